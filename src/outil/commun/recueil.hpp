// The collection as the read-only commands see it: one quotation at a time,
// in file order, under a shared lock, then whether the file was read whole.
// Nothing of the collection is held beyond the quotation being read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outil/commun/chargement.hpp"
#include "outil/formats/format.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/format_fichier.hpp"
#include "storage/index_citations.hpp"
#include "storage/lecteur_citations.hpp"

struct TLectureRecueil {
  std::string Chemin;
  std::unique_ptr<TLecteurCitations> Lecteur;
  TLecture Issue = TLecture::Enregistrement;
  std::int32_t NbLus = 0;
  std::uint64_t OctetsLus = 0;   // the count and the records given so far
  TRapportChargement Ouverture;  // why the opening failed, when it did
  // The records the reader's window holds, taken as one lot (see LotSuivant).
  TLotLu Lot;
  std::unique_ptr<TPlaceLue[]> Places;
  std::int32_t Suivante = 0;  // in Places: the next record to give
  std::uint64_t NumeroLot = 0;
  bool NulDansLot = false;
  // Asked for by those that escape: whether the lot's texts hold no control
  // (no zero either), no quote and no backslash, so that they go out as they are.
  bool ExamenPropre = false;
  bool LotPropre = false;
  enum class TUtf8 { Inconnu, Valide, Invalide } Utf8Lot = TUtf8::Inconnu;
  // The offset of every PasIndex-th record as the lots go by, for the index a
  // reading that went through the whole file leaves when none is fresh
  // (storage/index_citations.hpp). SuiteReleve: the record the next lot must
  // begin with for the tally to hold; 0 once a record went by unseen.
  std::vector<std::uint64_t> Releve;
  std::int32_t SuiteReleve = 1;
};

// Opens the collection at Chemin (named by Origine) for reading; a message
// when it cannot serve (absent, locked, unreadable), which says what to do.
// With Reprise, a journal a cut write left is rolled back first.
std::optional<std::string> OuvertureRecueil(const std::string& Chemin, TOrigineRecueil Origine,
                                            TLectureRecueil& Lecture, bool Reprise = true);

// Takes the next lot from the reader; false, with Issue set, at the end of
// what could be read.
bool LotSuivantRecueil(TLectureRecueil& Lecture) noexcept;

// The place of the next quotation, the lot taken first when it is spent;
// null at the end. Inline, as what follows: it runs once per quotation.
inline const TPlaceLue* PlaceSuivante(TLectureRecueil& Lecture) noexcept {
  if (Lecture.Issue != TLecture::Enregistrement) return nullptr;
  if (Lecture.Suivante >= Lecture.Lot.Nombre && !LotSuivantRecueil(Lecture)) return nullptr;
  const TPlaceLue* place = &Lecture.Places[static_cast<std::size_t>(Lecture.Suivante++)];
  Lecture.NbLus = Lecture.Lot.Premier + Lecture.Suivante - 1;
  Lecture.OctetsLus =
      Lecture.Lot.Position + place->Debut + TailleEnregistrement(place->T, place->O, place->C);
  return place;
}

// Each of the three texts cut at its first zero byte.
void CoupeAuNul(TVueCitation& Citation) noexcept;

// The next quotation, valid until the next call; false at the end of what
// could be read. Each text stops at its first NUL byte, as the program loads it.
inline bool CitationSuivante(TLectureRecueil& Lecture, TVueCitation& Citation) noexcept {
  const TPlaceLue* place = PlaceSuivante(Lecture);
  if (place == nullptr) return false;
  const char* r = Lecture.Lot.Octets.data() + place->Debut;
  Citation.Numero = Lecture.NbLus;
  Citation.Texte = TexteEnregistrement(r, place->T);
  Citation.Opus = OpusEnregistrement(r, place->T, place->O);
  Citation.Clefs = ClefsEnregistrement(r, place->T, place->O, place->C);
  Citation.Page = place->Page;
  if (Lecture.NulDansLot) CoupeAuNul(Citation);
  return true;
}

// The bytes of the lot that holds the quotation last given, its binary
// fields made spaces: a byte found nowhere in it is in none of its texts.
// NumeroLot tells one lot from the next.
inline std::string_view TextesDuLot(const TLectureRecueil& Lecture) noexcept {
  return {Lecture.Lot.Octets.data(), Lecture.Lot.Octets.size()};
}

// Whether every text of that lot is valid UTF-8, checked once per lot:
// true answers for the quotation last given; false says nothing of it.
bool Utf8ValideDuLot(TLectureRecueil& Lecture) noexcept;

// Passes the next quotation without looking at its texts; false as above.
inline bool CitationPassee(TLectureRecueil& Lecture) noexcept {
  return PlaceSuivante(Lecture) != nullptr;
}

// From the start of the file, passes every quotation before the one numbered
// Numero by their lengths alone, read in a mapping of the file, so that the
// reading goes on there without the bytes before it being read at all.
// False, with nothing moved, when that cannot be done (no mapping, or a
// length that the reader would call damage): the caller then reads on.
bool PassageRapide(TLectureRecueil& Lecture, std::int32_t Numero) noexcept;

// Moves the reading to the quotation numbered Numero, which begins at byte
// Position of the file (as an index says): the next one given is read from
// there, and checked as any other.
void PlacementRecueil(TLectureRecueil& Lecture, std::uint64_t Position,
                      std::int32_t Numero) noexcept;

// For a reading that takes its lots from the reader itself: the offsets of
// Lot's records that the index keeps, while the lots follow one another
// from the first record (see Releve)...
void ReleveLot(TLectureRecueil& Lecture, const TLotLu& Lot, const TPlaceLue* Places) noexcept;
// ...and once it has ended whole (Issue Fin) with every record seen, the
// index, unless a fresh one is there already or the file changed meanwhile.
void IndexApresLecture(TLectureRecueil& Lecture) noexcept;

// The index beside the collection, when there is one to trust for the file
// as it was when the reading began.
bool IndexRecueil(const TLectureRecueil& Lecture, TIndexCitations& Index) noexcept;

// After the last quotation: what the reading found, as the load reports it.
TRapportChargement RapportRecueil(const TLectureRecueil& Lecture);

// After the last quotation: nothing when the file was read whole, else what
// stopped the reading, as a message.
std::optional<std::string> DefautRecueil(const TLectureRecueil& Lecture);

// The number of quotations the file announces.
std::int32_t NombreAnnonce(const TLectureRecueil& Lecture) noexcept;
