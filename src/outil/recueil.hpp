// The tool's collection, loaded through the same data file code as the program.
#pragma once

#include <string>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"

// Loads the file at Chemin through the data file code the program uses.
inline TRapportChargement ChargementRecueil(const std::string& Chemin, TRecueil& Recueil) {
  return ChargementCollection(Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe);
}
