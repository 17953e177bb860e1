// The collection as the tool holds it while one command runs.
#pragma once

#include <cstdint>
#include <string>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"

// The list ends, released with every quotation when the holder goes.
struct TRecueil {
  PCitation TeteListe = nullptr;
  PCitation QueueListe = nullptr;

  TRecueil() = default;
  TRecueil(const TRecueil&) = delete;
  TRecueil& operator=(const TRecueil&) = delete;
  ~TRecueil() { DesallocationCitations(TeteListe, QueueListe); }

  std::int32_t Nombre() const { return QueueListe ? QueueListe->Index : 0; }
};

// Loads the file at Chemin through the data file code the program uses.
inline TRapportChargement ChargementRecueil(const std::string& Chemin, TRecueil& Recueil) {
  return ChargementCollection(Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe);
}
