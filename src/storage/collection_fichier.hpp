// Loading and walking a whole collection at a given path, with the report a
// caller needs to explain what happened; the writing is sauvegarde.hpp's.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"
#include "storage/erreur.hpp"
#include "storage/lecteur_citations.hpp"

enum class TStatutChargement {
  Absent,          // no file of that name
  Refuse,          // locked by another process, not a readable file, or a read error
  Endommage,       // not loaded whole: Defaut says why
  MemoireEpuisee,  // memory ran out; the quotation being read was dropped
  Complet          // every announced record loaded and nothing after them
};

// What tells one state of a file from another: a file replaced, or changed
// in place, since differs in one of these. Read only with the file's lock
// held, so that a change made while the lock was awaited is seen.
struct TIdentiteFichier {
  dev_t Peripherique = 0;
  ino_t Inode = 0;
  off_t Taille = 0;
  timespec Modification{};
  timespec Changement{};  // ctime: also moves when a writer restores the mtime
};
TIdentiteFichier IdentiteFichier(const struct stat& Etat) noexcept;
bool MemeEtat(const TIdentiteFichier& A, const TIdentiteFichier& B) noexcept;
// The same, and the inode's change time too: what a save compares with its
// load's, since a writer may put the modification time back.
bool MemeEtatChange(const TIdentiteFichier& A, const TIdentiteFichier& B) noexcept;

struct TRapportChargement {
  TStatutChargement Statut = TStatutChargement::Absent;
  TErreur Erreur;               // Absent and Refuse: the step, errno and path, where one applies
  std::int32_t NbAnnonces = 0;  // the count the file announces
  std::int32_t NbCharges = 0;   // records appended to the list
  std::uint64_t TailleFichier = 0;                // as fstat saw it
  std::uint64_t OctetsLus = 0;                    // bytes of the count and the records loaded
  TDefautFichier Defaut = TDefautFichier::Aucun;  // Endommage: the cause
  std::uint64_t OctetDefaut = 0;          // Endommage: where the faulty field or extra bytes begin
  std::int32_t EnregistrementDefaut = 0;  // Endommage: its record, from 1; 0 for the count
  TIdentiteFichier Identite;              // the file read, once locked (not for Absent, Refuse)
  bool JournalEnAttente = false;          // a journal was beside the file as it was read
  std::string JournalEcarte;              // such a journal that was not this file's, removed
};

// Appends the quotations of the file at Chemin to the list, in file order,
// under a shared lock (waited for about a second). Whatever stops it, the
// records completed before stay, well linked. A file that a write through it
// cut short left with its journal is first rolled back (see
// RepriseEcritureInterrompue) under the exclusive lock, then read again.
TRapportChargement ChargementCollection(const char* Chemin, PCitation& TeteListe,
                                        PCitation& QueueListe) noexcept;

// What the reader's last outcome says in Rapport: Complet at the end, Endommage
// with the damage and where, Refuse with the errno of a read error.
void ConclusionChargement(const TLecteurCitations& Lecteur, TLecture Issue,
                          TRapportChargement& Rapport) noexcept;

// What a walk through a file shows its caller: Numeros, asked once the count
// the file announces is known (again when the walk starts over), gives the
// numbers of the records wanted, ascending; Vu then sees each of them, in
// file order, its texts valid only during the call. Both may throw
// std::bad_alloc.
struct TParcoursVoulu {
  std::function<std::vector<std::int32_t>(std::int32_t NbAnnonces)> Numeros;
  std::function<void(const TEnregistrementLu&)> Vu;
};

// Reads the file through from a reader already opened (and locked) on it,
// building nothing; the report as the load's, NbCharges the records read.
// Throws what Voulu throws.
void ParcoursLecteur(TLecteurCitations& Lecteur, const TParcoursVoulu& Voulu,
                     TRapportChargement& Rapport);

// ChargementCollection's walk: the same lock, the same rollback of a file
// cut by a write through it (then walked again from its start), but
// nothing built. Throws what Voulu throws.
TRapportChargement ParcoursCollection(const char* Chemin, const TParcoursVoulu& Voulu);
