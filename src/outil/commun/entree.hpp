// What the commands that show and change quotations by number share:
// the strict load, the numbered display, the terminal's dialogue, the list
// of faults of written quotations.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "outil/contexte.hpp"
#include "outil/formulaire.hpp"

// Loads the whole collection for a command that picks quotations by number;
// a message when it cannot, damaged included (the numbers would be wrong).
std::optional<std::string> ChargementEntier(const std::string& Chemin, TRecueil& Recueil);

// Whether standard input and output are both a terminal, where a person can answer.
bool DialogueTerminal() noexcept;

// "n/N", then the quotation as the program shows it.
void AjoutCitationNumerotee(TSortie& Sortie, const TCitation& Citation, std::int32_t Total);

// The nodes of the numbers (each from 1 to the count), in the order given.
std::vector<PCitation> CitationsNumerotees(const TRecueil& Recueil,
                                           std::span<const std::int32_t> Numeros);

// The faults on standard error, one a line after "Source, " (20 at most, then
// how many more).
void MessagesDefauts(std::string_view Source, std::span<const TDefautSaisie> Defauts);

// One line typed on standard input, without its line end; nothing at its end.
std::optional<std::string> LigneEntree();

// The whole of standard input; nothing, errno in Erreur, on a read error.
std::optional<std::string> ContenuEntree(int& Erreur);

// A node with the fields, numbered after the tail by the append. Throws std::bad_alloc.
std::unique_ptr<TCitation> CitationDeChamps(const TChampsCitation& Champs);

// The fields the options --texte, --opus, --page and --clefs give, over
// those of Champs; a fault for each value that cannot be stored.
std::vector<TDefautSaisie> ChampsOptions(const TArguments& Arguments, TChampsCitation& Champs);

// Whether any of those options was given.
bool AvecOptionsChamps(const TArguments& Arguments) noexcept;

// Sets a node's four fields. Throws std::bad_alloc, the node as it was.
void RemplacementChamps(TCitation& Citation, const TChampsCitation& Champs);

// "1 citation ajoutée", "3 citations ajoutées" from "ajouté"; no participle: "3 citations".
std::string NombreCitations(std::int64_t Nombre, std::string_view Participe);
