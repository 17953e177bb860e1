// A small index beside a collection file: the byte offset of every
// PasIndex-th record, with the identity (device, inode, size, modification
// time) and the record count of the file it describes, and a checksum of its
// own. It lets a reader reach any record by reading one stretch of at most
// PasIndex records, instead of walking the file from its start.
//
// Its life, whole:
// - Written after every successful save of the collection, under the save's
//   lock, and by a reader that has just walked the whole file anyway under
//   its shared lock; each time to a temporary name (PrefixeTemporaire of the
//   collection, so the save's cleanup removes what a killed writer left),
//   then renamed over NomIndex. Never synced: it is only a cache, and a crash
//   leaves the old index, a stale one or none.
// - Trusted only when its checksum holds, its owner is the running user or
//   the collection's, and the identity it carries is the file's as it is
//   now; anything else is as if there were none. A reader still checks the
//   stretch it reads against the next offset (see the user in outil).
// - Its failures are silent: no caller's outcome depends on it.
//
// It stays out of the system-call table of descripteur.hpp: the save's
// fault and call-order drills are about the collection, not about a cache.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/descripteur.hpp"

// Records between two offsets of the index.
inline constexpr std::int32_t PasIndex = 1024;

struct TIndexCitations {
  TIdentiteFichier Identite;  // of the file described
  std::int32_t NbEnregistrements = 0;
  std::vector<std::uint64_t> Positions;  // of records 1, 1 + PasIndex, 1 + 2 PasIndex, ...
};

// Number of offsets an index of Nombre records holds.
constexpr std::size_t NombrePositions(std::int32_t Nombre) noexcept {
  return Nombre <= 0 ? 0 : static_cast<std::size_t>((Nombre - 1) / PasIndex + 1);
}

// The index beside the collection at Chemin, when there is one to trust for
// the file of identity Actuel (its owner Proprietaire, from the same stat).
bool LectureIndex(const std::string& Chemin, const TIdentiteFichier& Actuel, uid_t Proprietaire,
                  TIndexCitations& Index) noexcept;

// Writes Index beside the collection at Chemin, readable by those who may
// read the collection (Droits, its permission bits, under the umask); false,
// with nothing else changed, on any failure.
bool EcritureIndex(const std::string& Chemin, const TIndexCitations& Index, mode_t Droits) noexcept;

// After a save that wrote the list to Chemin, with the save's lock still
// held through Verrouille (the file written through, or the old one a new
// file was renamed over; invalid when there was none): the index of what was
// written. Skipped, in silence, when the file now at the name is not plainly
// the one written (its size or count differ, or another writer holds it).
void IndexApresSauvegarde(const std::string& Chemin, const TDescripteur& Verrouille,
                          PCitation TeteListe, PCitation QueueListe) noexcept;
// The same from what was written when it was not a list: Nombre records,
// those numbered 1, 1 + PasIndex, ... at Positions, Taille bytes in all.
void IndexApresSauvegarde(const std::string& Chemin, const TDescripteur& Verrouille,
                          std::int32_t Nombre, std::vector<std::uint64_t> Positions,
                          std::uint64_t Taille) noexcept;

// After an append of the records from Premiere on to the file at Chemin,
// which held NbAvant records as Avant, with the append's lock still held
// through Verrouille: the index of the file before, when there was a fresh
// one, extended with the new records. Skipped, in silence, when there was
// none (a reading command makes it) or the file is not plainly the one written.
void IndexApresAjout(const std::string& Chemin, const TDescripteur& Verrouille,
                     const TIdentiteFichier& Avant, std::int32_t NbAvant,
                     PCitation Premiere) noexcept;
// The same from what was appended when it was not a list: Nombre records,
// Octets bytes, those the index keeps at Places from the old end (see
// TSuiteAjout).
void IndexApresAjout(const std::string& Chemin, const TDescripteur& Verrouille,
                     const TIdentiteFichier& Avant, std::int32_t NbAvant, std::int32_t Nombre,
                     const std::vector<std::uint64_t>& Places, std::uint64_t Octets) noexcept;

// The bytes of an index file, and back (false for anything but a whole,
// sound index). For the writer above and for tests.
std::string EncodageIndex(const TIndexCitations& Index);
bool DecodageIndex(std::string_view Octets, TIndexCitations& Index);
