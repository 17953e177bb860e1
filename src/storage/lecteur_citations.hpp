// Reading a data file one record at a time: the next record, the end, or the
// damage with its cause and place. Nothing of the collection is built here;
// each caller keeps what it needs of a record before asking for the next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"
#include "storage/erreur.hpp"
#include "storage/format_fichier.hpp"

enum class TDefautFichier {
  Aucun,
  Coupe,                // the file ends inside the count or inside a record
  LongueurHorsLimites,  // a text length outside 0..TailleTexteMax
  OctetsEnTrop,         // bytes after the last announced record (or after a count <= 0)
  CompteFaux            // the count disagrees with the records (e.g. more whole records follow)
};

struct TEnregistrementLu {
  std::int32_t Numero = 0;              // from 1, in file order
  std::uint64_t Position = 0;           // byte offset of the record in the file
  std::string_view Texte, Opus, Clefs;  // valid until the next LectureSuivante
  std::uint16_t Page = 0;
};

enum class TLecture { Enregistrement, Fin, Defaut, ErreurLecture };

// Large enough that a whole record always fits.
inline constexpr std::size_t TailleTamponLecteur = std::size_t{64} * 1024;
static_assert(TailleTamponLecteur >= TailleEnregistrementMax);

struct TLecteurCitations {
  TDescripteur Fichier;
  struct stat Etat {};  // fstat of Fichier when the reading began
  // The bytes from RelaisDebut to RelaisFin read from Relais at RelaisPlace
  // instead: the old contents a write through the file keeps in its journal
  // (journal.hpp). Set before DebutLecture, which keeps them.
  int Relais = -1;
  std::uint64_t RelaisDebut = 0, RelaisFin = 0, RelaisPlace = 0;

  // After Defaut (NbAnnonces as soon as the count is read):
  std::int32_t NbAnnonces = 0;
  TDefautFichier Defaut = TDefautFichier::Aucun;
  std::uint64_t OctetDefaut = 0;          // where the faulty field / trailing bytes begin
  std::int32_t EnregistrementDefaut = 0;  // record number from 1; 0 for the count
  TErreur Erreur;  // after ErreurLecture, or a refused opening (its path then)

  std::int32_t NbLus = 0;  // records given so far

  // The window on the file: Tampon[Debut, Rempli) holds the bytes from Position on.
  // Held inline: a large block taken from the heap at each load would make
  // the allocator gather its freed small blocks first, a cost that grows with them.
  std::array<char, TailleTamponLecteur> Tampon;
  std::size_t Debut = 0;
  std::size_t Rempli = 0;
  std::uint64_t Position = 0;
  bool FinAtteinte = false;                        // read(2) has returned 0
  TLecture Conclusion = TLecture::Enregistrement;  // once Fin, Defaut or ErreurLecture: kept
};

enum class TOuvertureLecteur { Ouvert, Absent, Refuse, Verrouille };  // why: Lecteur.Erreur

// Opens O_RDONLY|O_NONBLOCK, fstat (regular files only), shared flock with a
// bounded retry (about 1 s in all), then the count; Etat is the fstat made
// once the lock is held. A file renamed over
// while the lock was awaited is left for the one that now has the name.
TOuvertureLecteur OuvertureLecteur(const char* Chemin, TLecteurCitations& Lecteur) noexcept;

// Same on a descriptor the caller already opened and locked (the save's re-read).
void DebutLecture(TLecteurCitations& Lecteur, TDescripteur Fichier) noexcept;

// The next record; Fin only when the file held exactly the announced records
// and nothing after them. Once it has returned anything but Enregistrement,
// it returns the same again.
TLecture LectureSuivante(TLecteurCitations& Lecteur, TEnregistrementLu& Enregistrement) noexcept;

// Where a record of a lot lies in it, its lengths and its page.
struct TPlaceLue {
  std::uint32_t Debut;
  std::uint16_t T, O, C, Page;
};

// Every whole record that the window holds from the next one on, at least
// one (the window read on when less than the largest record is left), each
// measured once, and at most as many as Places has room for. Each one's
// place is noted in Places and its binary fields (lengths and page) are then
// overwritten with spaces (no zero, no control, ASCII), so that one look
// over the lot's bytes answers for all its texts at once. The bytes stay until the next call.
struct TLotLu {
  std::int32_t Premier = 0;      // number of the first record
  std::int32_t Nombre = 0;       // records in the lot
  std::uint64_t Position = 0;    // byte offset of the first in the file
  std::span<const char> Octets;  // the records end to end
};

// Room in Places for the largest lot.
inline constexpr std::size_t PlacesLotMax = TailleTamponLecteur / SurcoutEnregistrement + 1;

// Enregistrement with a lot; otherwise as LectureSuivante, whose records
// and conclusions it gives in the same order.
TLecture LotSuivant(TLecteurCitations& Lecteur, TLotLu& Lot, std::span<TPlaceLue> Places) noexcept;

// The reading handed over to Vers, which goes on from where De stands: its
// descriptor, its place and the bytes it holds not yet given. De keeps its
// last lot's bytes until it is given a reading again.
void RelaisLecture(TLecteurCitations& De, TLecteurCitations& Vers) noexcept;
