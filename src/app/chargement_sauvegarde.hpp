// The program's load at start and save at quit, with their messages: the
// dialogue's line on standard output, the reason on standard error.
#pragma once

#include "collection/citation.hpp"
#include "storage/sauvegarde.hpp"

// What the load at start found, as the save at quit needs it: whether the
// file was loaded whole, which file it was, and how many of the list's
// quotations came from it (the run only adds after them).
struct TEtatFichier {
  TEtatChargement Chargement;
};

// Appends the stored quotations to the empty list; reports its failure by its
// message, and by one line on standard error naming the file and the reason
// (for memory run out, how many were loaded, and that the save only adds).
[[nodiscard]] TEtatFichier ChargementCitations(PCitation& TeteListe, PCitation& QueueListe);

// Saves the (non-empty) list, keeping what other processes saved meanwhile;
// the result says whether it was saved, by which route, and why not. On
// failure: its message, one line on standard error with the reason, and the
// whole list kept in a rescue file named on standard error.
[[nodiscard]] TResultatSauvegarde SauvegardeCitations(PCitation& TeteListe, PCitation& QueueListe,
                                                      const TEtatFichier& Etat);
