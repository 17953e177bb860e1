// A small index beside a collection file: the byte offset of every
// PasIndex-th record, with the identity (device, inode, size, modification
// and change time) and the record count of the file it describes, signed. It
// lets a reader reach any record by reading one stretch of at most PasIndex
// records, instead of walking the file from its start, and an append skip the
// walk that would only tell it the count and that the file is whole.
//
// Its life, whole:
// - Written after every successful save of the collection, under the save's
//   lock, and by a command that has just walked the whole file anyway; each
//   time to a fixed temporary name (NomTemporaire of NomIndex: one a killed
//   writer left goes with one unlink under the exclusive lock), then renamed
//   over NomIndex. Never synced: it is only a cache, and a crash leaves the old
//   index, a stale one or none.
// - Signed with a key of the running user's own (NomCleIndex in the state
//   directory, dossier_etat.hpp), which no one else can read: its offsets
//   cannot be checked without walking the file, so only an index one of this
//   user's runs wrote, from a file it knew whole, is believed. Taken only
//   when that signature holds, its owner is the running user or the
//   collection's, and the identity it carries is the file's as it is now;
//   anything else (another user's, one planted or copied, one of an older
//   layout) is as if there were none.
// - What it may decide: where a reading command that only shows starts to
//   read (the reader still checks the stretch, see the user in outil), and
//   whether an append needs to walk the file first. Never what a rewrite
//   writes: modifier and supprimer find their records by walking the file.
// - Its failures are silent: no caller's outcome depends on it.
//
// It stays out of the system-call table of descripteur.hpp: the save's
// fault and call-order drills are about the collection, not about a cache.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"
#include "storage/sauvegarde.hpp"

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

// The running user's key for the indexes, made the first time; false when
// none can be had (no state directory): then no index is written or taken.
bool CleIndex(TCleIndex& Cle) noexcept;

// The index beside the collection at Chemin, when there is one to trust for
// the file of identity Actuel (its owner Proprietaire, from the same stat),
// change time included.
// Cle, when given, keeps the key for the session's next index.
bool LectureIndex(const std::string& Chemin, const TIdentiteFichier& Actuel, uid_t Proprietaire,
                  TIndexCitations& Index, TCleLue* Cle = nullptr) noexcept;

// Writes Index beside the collection at Chemin, readable by those who may
// read the collection (Droits, its permission bits, under the umask); false,
// with nothing else changed, on any failure. Exclusif: the caller holds the
// collection's exclusive lock, which makes the new index's fixed name its own.
bool EcritureIndex(const std::string& Chemin, const TIndexCitations& Index, mode_t Droits,
                   bool Exclusif = false) noexcept;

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

// After an append of Nombre records, Octets bytes, to the file at Chemin,
// which held NbAvant records as Avant, with the append's lock still held
// through Verrouille: the index of the file before extended with the new
// records, those it keeps at Places from the old end (see TSuiteAjout). The
// offsets before are Avant's index's, or Base when given (what a walk of
// that file under the same lock found, or the index that spared it).
// Skipped, in silence (false), when there are none or the file is not
// plainly the one written.
bool IndexApresAjout(const std::string& Chemin, const TDescripteur& Verrouille,
                     const TIdentiteFichier& Avant, std::int32_t NbAvant, std::int32_t Nombre,
                     const std::vector<std::uint64_t>& Places, std::uint64_t Octets,
                     const std::vector<std::uint64_t>* Base = nullptr,
                     TCleLue* Cle = nullptr) noexcept;

// The bytes of an index file signed with Cle, and back (false for anything
// but a whole, sound index signed with Cle). For the writer above and for
// tests.
std::string EncodageIndex(const TIndexCitations& Index, const TCleIndex& Cle);
bool DecodageIndex(std::string_view Octets, const TCleIndex& Cle, TIndexCitations& Index);

// The signature: SipHash-2-4 of Octets under Cle, a keyed hash that one who
// sees signed bytes cannot forge for others without the key.
std::uint64_t SignatureIndex(std::string_view Octets, const TCleIndex& Cle) noexcept;
