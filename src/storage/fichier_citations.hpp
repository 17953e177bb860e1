// The data file: the whole collection, loaded once at start and saved once at quit.
#pragma once

#include "collection/citation.hpp"

inline constexpr const char* NomFichier = "citations.dat";

// What the load at start found, as the save at quit needs it: a file that
// existed but could not be loaded whole is kept as a backup before it is replaced.
struct TEtatFichier {
  bool CopieAvantRemplacement = false;
};

// Appends the stored quotations to the empty list; reports its failure by its message.
[[nodiscard]] TEtatFichier ChargementCitations(PCitation& TeteListe, PCitation& QueueListe);

// Replaces the file with the whole (non-empty) list; reports its failure by its message.
void SauvegardeCitations(PCitation& TeteListe, PCitation& QueueListe, const TEtatFichier& Etat);
