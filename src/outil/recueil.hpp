// The collection as the read-only commands see it: one quotation at a time,
// in file order, under a shared lock, then whether the file was read whole.
// Nothing of the collection is held beyond the quotation being read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "outil/exportation.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/lecteur_citations.hpp"

struct TLectureRecueil {
  std::string Chemin;
  std::unique_ptr<TLecteurCitations> Lecteur;
  TLecture Issue = TLecture::Enregistrement;
  std::int32_t NbLus = 0;
  std::uint64_t OctetsLus = 0;   // the count and the records given so far
  TRapportChargement Ouverture;  // why the opening failed, when it did
};

// Opens the collection at Chemin for reading; a message when it cannot serve
// (absent, locked, unreadable), which says what to do.
std::optional<std::string> OuvertureRecueil(const std::string& Chemin, TLectureRecueil& Lecture);

// The next quotation, valid until the next call; false at the end of what
// could be read. Each text stops at its first NUL byte, as the program loads it.
bool CitationSuivante(TLectureRecueil& Lecture, TVueCitation& Citation) noexcept;

// Passes the next quotation without looking at its texts; false as above.
bool CitationPassee(TLectureRecueil& Lecture) noexcept;

// From the start of the file, passes every quotation before the one numbered
// Numero by their lengths alone, read in a mapping of the file, so that the
// reading goes on there without the bytes before it being read at all.
// False, with nothing moved, when that cannot be done (no mapping, or a
// length that the reader would call damage): the caller then reads on.
bool PassageRapide(TLectureRecueil& Lecture, std::int32_t Numero) noexcept;

// After the last quotation: what the reading found, as the load reports it.
TRapportChargement RapportRecueil(const TLectureRecueil& Lecture);

// After the last quotation: nothing when the file was read whole, else what
// stopped the reading, as a message.
std::optional<std::string> DefautRecueil(const TLectureRecueil& Lecture);

// The number of quotations the file announces.
std::int32_t NombreAnnonce(const TLectureRecueil& Lecture) noexcept;
