// The collection as the tool uses it: loaded from and saved to a path through
// the data file code that the program itself uses.
#pragma once

#include <cstdint>
#include <string>

#include "collection/citation.hpp"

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

struct TLectureRecueil {
  enum TEtat { Absent, Verrouille, Illisible, Abime, Complet } Etat = Absent;
  std::uint64_t Octet = 0;          // Abime: where the damage starts
  std::int32_t Enregistrement = 0;  // Abime: the record it lies in, from 1
  std::string Raison;               // Illisible, Abime: what went wrong, in words
};

// Appends the stored quotations to the empty Recueil; on damage the complete
// ones before it stay.
TLectureRecueil LectureRecueil(const std::string& Chemin, TRecueil& Recueil);

struct TEcritureRecueil {
  enum TEtat { Ecrit, Verrouille, Echec } Etat = Echec;
  std::string Raison;  // Echec: what went wrong, in words
};

// Replaces the file with the whole (non-empty) collection, under the lock and
// without ever leaving a half-written file.
TEcritureRecueil EcritureRecueil(const std::string& Chemin, TRecueil& Recueil);
