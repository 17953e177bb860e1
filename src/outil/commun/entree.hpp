// What a command reads from the person or the program before it: the
// terminal's dialogue, a typed line, the whole of standard input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether standard input and output are both a terminal, where a person can answer.
bool DialogueTerminal() noexcept;

// One line typed on standard input, without its line end; nothing at its end.
std::optional<std::string> LigneEntree();

// The whole of standard input; nothing, errno in Erreur, on a read error.
std::optional<std::string> ContenuEntree(int& Erreur);

// When standard input is a terminal, says on standard error what Commande
// reads there and how to end it: else the command would wait without a word.
void AnnonceLectureTerminal(std::string_view Commande, std::string_view Lu);
