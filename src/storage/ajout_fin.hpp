// Adding quotations at the end of the collection file, in place: when the
// file is still the one a load read whole, only the new records are written
// after the last one, then the new count, instead of the whole file again.
//
// The calling sequence, under the file's exclusive lock:
//   1. RepriseAjout (through RepriseEcritureInterrompue) has dealt with what
//      an append cut short left: see below.
//   2. AjoutFinCollection checks that the file still has the size and count
//      of the load, reserves the disk space, and writes a note (old size, new
//      size, old count, new count, a checksum of the bytes just before the
//      old end, a checksum of its own) named by the file's device and inode
//      (NomNoteAjout, noms_fichiers.hpp), made durable with its directory
//      before the first byte is appended.
//   3. The records go after the old end and are made durable (fsync); only
//      then is the new count written over the old one, and made durable.
//   4. The note is removed; the file is done.
// A cut (kill, power loss) before the count is durable leaves the old count
// and some bytes after the old records: the note says so, and the next load
// or save cuts the file back to its old size. A cut after it leaves the new
// collection whole: the note is only removed. Without the note (lost with
// /tmp, say), a file with bytes after its records is damaged as any other.
// A failure at step 3 puts the old count back and cuts the file back to its
// old size before the note goes; the note stays only when that too failed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/erreur.hpp"
#include "storage/remplacement.hpp"

enum class TIssueAjout {
  Ajoute,        // the new records and their count are durable in the file
  RienAAjouter,  // no quotation to add: nothing was written
  Impossible,    // no note could be made, or the file is no longer as loaded:
                 // nothing was written, another route must serve
  Echec          // Erreur says why; the file holds its old collection (or, when
                 // that could not be put back, the note stays for the next run)
};

struct TResultatAjout {
  TIssueAjout Issue = TIssueAjout::Impossible;
  TErreur Erreur;  // Echec: the failed step and its errno
};

// Appends the quotations from Premiere to the end of the list to the file at
// Chemin (symbolic links followed), which the caller holds open and locked
// exclusively through Fichier and which its load found whole with Taille
// bytes and NbEnregistrements records. A file with other hard links is
// appended to as well: the write is in place, every name sees it, and the
// note goes to a temporary directory that every name leads to by the file's
// identity. Throws std::bad_alloc.
TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, PCitation Premiere);

// The records to append as bytes of the file format, pulled from a source
// instead of a list: Source gives exactly Octets bytes, Nombre records.
struct TSuiteAjout {
  std::uint64_t Nombre = 0;
  std::uint64_t Octets = 0;
  TSourceOctets Source{};
  // Where the source knows them once it has given all: the offsets, from the
  // first new record, of those the index beside the file keeps (the k-th
  // new record when the old count plus k is a multiple of PasIndex).
  const std::vector<std::uint64_t>* Places = nullptr;
};

// The same steps for records that a source gives. A source that fails, or
// gives more or fewer bytes than it announced, fails the append, which is
// then undone as any failed write. Throws std::bad_alloc.
TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, const TSuiteAjout& Suite);

enum class TRepriseAjout {
  RienAReprendre,  // no note for this file
  Acheve,          // the append had ended: the file is made durable, the note removed
  Defait,          // the append was cut short: the file is back at its old size
  Ecarte,          // a note of ours that does not describe the file: removed, file untouched
  Echec            // errno says why; the note stays for the next attempt
};

// Deals with the note an append cut short left for the file Nom in Dossier
// (links not followed), of which Etat is the lstat. To be called with the
// file's exclusive lock held, before the file is read. Only a note that is a
// regular file of the running user with one link is trusted; the file is cut
// back only when its count, size and the bytes before the old end are those
// the note describes.
TRepriseAjout RepriseAjout(int Dossier, const std::string& Nom, const struct stat& Etat) noexcept;
