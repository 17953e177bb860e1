// The collection as the tool holds it while one command runs.
#pragma once

#include <string>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"

// Loads the file at Chemin through the data file code the program uses.
inline TRapportChargement ChargementRecueil(const std::string& Chemin, TRecueil& Recueil) {
  return ChargementCollection(Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe);
}
