// The program's run from start to end: load, main menu, stop sequence.
#pragma once

#include <string_view>

inline constexpr std::string_view LigneAuteurs =
    "Recueil de citations, écrit par l'équipe de ses auteurs.";

// Runs the whole dialogue between ConsoleInit and ConsoleDone (the caller's);
// returns the exit status (1 when the save failed). Failures nobody catches
// propagate.
int ExecutionProgramme();
