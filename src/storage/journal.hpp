// The rollback journal of a write through the collection file: the bytes a
// write is about to overwrite, made durable aside before it begins, so that
// whatever cuts the write the file can be put back as it was. Every write
// that changes the file in place (an append, a rewrite through a file with
// other hard links or in a directory closed to new files) goes under one.
//
// Invariants:
//   - The file is written only while a durable journal for it exists: the
//     journal, then its directory, are synced before the first byte of the
//     file changes. No journal, no write.
//   - The journal names the file fully: device, inode and birth time (statx;
//     0 where the file system keeps none), and its old size; then the saved
//     segments, each an offset, a length and the old bytes there: the
//     4-byte count, and for a rewrite the old contents from the first byte
//     that changes to the old end. A checksum of all that ends it, so that a
//     journal cut while it was written fails its check.
//   - Only the file's writer, under the file's exclusive lock, makes,
//     removes or rolls back a journal; readers never act on one.
//   - A journal lies under one of two fixed names: .N.journal beside the file
//     N, or, for a file with other hard links or in a directory closed to new
//     files, journal-DEV-INO in the user's state directory (dossier_etat.hpp).
//     It is found by one look at each, never by reading a directory.
//
// The steps of a write in place, and what a crash (a kill, or a power cut
// before the next fsync) at each leaves:
//   1. CreationJournal: the journal written, synced, its directory synced.
//      Crash: no journal, or a torn one (fails its check), or a whole one;
//      the file untouched in every case.
//   2. The caller writes the file (new records, new count, new contents from
//      the first changed byte, a truncation) and syncs it. A stream that
//      reads the old file while it is overwritten reads the bytes from the
//      first changed one on from the journal (RelaisJournal).
//      Crash: a file partly written and a whole journal: step 5 rolls back.
//   3. ValidationJournal, the commit: the journal unlinked, its directory
//      synced. Once that sync returns, the new contents are the file's;
//      should either fail, the write is rolled back as in step 4.
//      Crash before it: the journal may come back; step 5 puts the old file
//      back, whole, as it was before step 2.
//   4. On a failure in step 2, RetourJournal at once: the saved segments
//      written back, the file cut to its old size and synced, then the
//      journal removed and its directory synced. If that fails too, the
//      journal stays for step 5.
//   5. RepriseJournal, at the start of each writing session, under the
//      lock, before the file is read: a trusted journal (a regular file of
//      this user with one link) that names this file and passes its check is
//      rolled back as in step 4, a crash there leaving the journal to do it
//      over (the rollback writes fixed bytes: it may run any number of
//      times). Any other journal at those names (another file's that had the
//      same inode number, a torn one, one not this user's) is removed and
//      named to the caller, and never touches the file.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <string>

#include "storage/descripteur.hpp"
#include "storage/erreur.hpp"
#include "storage/format_fichier.hpp"
#include "storage/noms_fichiers.hpp"

// Who a journal is for.
struct TIdentiteJournal {
  std::uint64_t Peripherique = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Naissance = 0;  // birth time in ns since the epoch; 0 when unknown
  bool operator==(const TIdentiteJournal&) const = default;
};

// A journal made durable, until its commit or its rollback.
struct TJournal {
  int Dossier = -1;   // where it lies: the file's directory (the caller's), or Etat
  TDescripteur Etat;  // the state directory, when it lies there
  std::string Nom;
  std::string Chemin;          // its path, for messages
  std::string CheminDossier;   // its directory's
  TDescripteur Fichier;        // open for reading
  std::uint64_t Ancienne = 0;  // the file's old size
  // The count, when the caller has just read it: not read again.
  std::array<char, TailleCompte> Compte{};
  bool CompteConnu = false;
  std::uint64_t Debut = 0;  // where the saved contents begin (the old size for an append)
};

// Where a stream finds the old bytes of a file being rewritten under the
// journal: from Debut to Fin, in Journal at Place.
struct TRelaisJournal {
  int Journal = -1;
  std::uint64_t Debut = 0, Fin = 0, Place = 0;
};
TRelaisJournal RelaisJournal(const TJournal& Journal) noexcept;

enum class TReprise {
  RienAReprendre,   // no journal at either name
  FichierRestaure,  // a journal of this file rolled back: the file is as before its write
  JournalEcarte,    // another journal removed (named in Ecarte), the file untouched
  Echec             // errno says why; the journal stays for the next session
};

// Step 5 for the file Nom in Dossier (CheminDossier, for Ecarte), locked, whose fstat is Etat.
// Ecarte names the journal set aside. Throws std::bad_alloc.
TReprise RepriseJournal(int Dossier, const std::string& CheminDossier, const std::string& Nom,
                        const struct stat& Etat, std::string& Ecarte);

// What lies at the two names for the file Nom in Dossier with fstat Etat,
// as verifier tells it: the journal's path (empty when none) and whether
// the next writing session rolls it back (else it only removes it).
struct TJournalTrouve {
  std::string Chemin;
  bool Retour = false;
};
TJournalTrouve JournalTrouve(int Dossier, const std::string& CheminDossier, const std::string& Nom,
                             const struct stat& Etat);

// A write through a file under its journal, as the routes in place make it:
// the file opened for reading and writing and checked to be the one whose
// fstat is Etat (and locked, unless Verrouille says the caller holds its
// lock), then the journal from Debut made durable (step 1).
struct TSurPlace {
  TDescripteur Fichier;
  std::string Chemin;  // its path, for messages
  TJournal Journal;
};
TErreur DebutSurPlace(int Dossier, const TChemin& Cible, const struct stat& Etat, bool Verrouille,
                      std::uint64_t Debut, TSurPlace& SurPlace);
// Once the caller has written the file (Ecriture its outcome): the file
// cut to Taille and synced, then the commit (step 3); on any failure,
// the rollback (step 4). The error returned is the first one.
TErreur FinSurPlace(TSurPlace& SurPlace, TErreur Ecriture, std::uint64_t Taille) noexcept;
