// The collection as the read-only commands see it: one quotation at a time,
// in file order, then whether the file was read whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "collection/citation.hpp"
#include "outil/exportation.hpp"
#include "storage/collection_fichier.hpp"

struct TLectureRecueil {
  std::string Chemin;
  TRecueil Recueil;
  TRapportChargement Rapport;
  PCitation Courante = nullptr;
  bool Commence = false;
};

// Opens the collection at Chemin for reading; a message when it cannot serve
// (absent, locked, unreadable), which says what to do.
std::optional<std::string> OuvertureRecueil(const std::string& Chemin, TLectureRecueil& Lecture);

// The next quotation, valid until the next call; false at the end of what
// could be read.
bool CitationSuivante(TLectureRecueil& Lecture, TVueCitation& Citation);

// After the last quotation: nothing when the file was read whole, else what
// stopped the reading, as a message.
std::optional<std::string> DefautRecueil(const TLectureRecueil& Lecture);

// The number of quotations the file announces.
std::int32_t NombreAnnonce(const TLectureRecueil& Lecture);

// Loads the file at Chemin through the data file code the program uses.
inline TRapportChargement ChargementRecueil(const std::string& Chemin, TRecueil& Recueil) {
  return ChargementCollection(Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe);
}
