// Loading and saving a whole collection at a given path, with the report a
// caller needs to explain what happened. The program's own load and save at
// its data file, and other tools working on a collection, are built on these.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/ajout_fin.hpp"
#include "storage/descripteur.hpp"
#include "storage/flux_edition.hpp"
#include "storage/lecteur_citations.hpp"
#include "storage/remplacement.hpp"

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

struct TResultatSauvegarde {
  bool Reussi = false;
  // How the file was written, or was to be when the save failed.
  TRouteEcriture Route = TRouteEcriture::Remplacement;
  TErreur Erreur;             // the step that failed (RaisonEchec puts it in words)
  std::string Secours;        // rescue file written (program only), empty if none
  TErreur ErreurSecours;      // why no rescue file could be written
  std::string JournalEcarte;  // a journal not this file's (or torn) that the save removed
};

// Replaces the file at Chemin with the whole list, under the exclusive lock
// (or, for a file that does not exist yet, the lock of its directory); a lock
// held elsewhere for more than about a second refuses it. See
// EcritureCollection for the routes. On any failure, Chemin is as it was.
TResultatSauvegarde SauvegardeCollection(const char* Chemin, PCitation TeteListe,
                                         PCitation QueueListe) noexcept;

// What a run's load found, as its save needs it.
struct TEtatChargement {
  bool Entier = false;           // the file was loaded whole
  bool MemoireCourte = false;    // memory ran out before the load's end: the file is not
                                 // damaged for that, and the list holds only its beginning
  TIdentiteFichier Identite;     // the file loaded
  std::int32_t NbDuFichier = 0;  // the list's first quotations that came from it
};
TEtatChargement EtatChargement(const TRapportChargement& Rapport) noexcept;

// The save of a run that only adds quotations to what it loaded. If the file
// is still the one loaded whole, the list is written. Otherwise it is read
// again under the save's lock: loaded whole, the new file is its records
// followed by the list's quotations after the first Etat.NbDuFichier; not,
// it is kept as a backup (see secours.hpp) and the list is written. Nothing
// another process saved meanwhile is lost. A load that ran out of memory
// (Etat.MemoireCourte) only adds: the file is walked under the lock, building
// nothing, and when it is a sound collection as it stands the quotations
// after the first Etat.NbDuFichier are appended to it; nothing else is ever
// written, and nothing at all when there are none. A save that fails writes
// the list (after a short load, those quotations alone) to a rescue file
// instead (EcritureSecours), named in Secours.
TResultatSauvegarde SauvegardeAjouts(const char* Chemin, PCitation TeteListe, PCitation QueueListe,
                                     const TEtatChargement& Etat) noexcept;

// The running user's key for the indexes beside the collections
// (index_citations.hpp), read once for all a session's indexes.
using TCleIndex = std::array<unsigned char, 16>;
struct TCleLue {
  TCleIndex Cle{};
  int Lue = 0;  // 0 not yet, 1 read, -1 none to be had
};

// A writing command's hold on a collection: the exclusive lock (or the
// creation lock when the file does not exist yet) from its load to its replace.
struct TEcritureCollection {
  std::string Chemin;
  TDescripteur Fichier;        // the current file, locked; not Valide() when none could be opened
  struct stat Etat {};         // Fichier's fstat when it was locked
  bool NomDirect = false;      // the name is Fichier itself, no link: not looked at again
  TDescripteur Dossier;        // its directory, locked while no file exists or none can be opened
  bool Illisible = false;      // a file is there that cannot be opened for reading
  TDescripteur EcritureSeule;  // such a file that the user may write: locked through this
  TErreur ErreurReprise;       // what a killed save left could not be dealt with
  std::string JournalEcarte;   // a journal found for another file, or torn, and removed
  TRapportChargement Rapport;
  // After OuvertureAjoutCollection, the offsets of every PasIndex-th record
  // (index_citations.hpp) when the walk, or the index that spared it, gave
  // them all; the append extends them into the new index.
  std::vector<std::uint64_t> Releve;
  TCleLue Cle;
};

// Locks and loads; the report is the load's (Refuse with EWOULDBLOCK for a
// lock held elsewhere).
TRapportChargement OuvertureEcritureCollection(const char* Chemin, TEcritureCollection& Ecriture,
                                               PCitation& TeteListe, PCitation& QueueListe);
// Takes the same locks without loading: nothing failed, or what refuses them
// (TEtape::Verrouillage: held elsewhere; errno ENOENT: no file). The caller
// reads the file through Ecriture.Fichier.
TErreur VerrouillageEcritureCollection(const char* Chemin, TEcritureCollection& Ecriture);
// Replaces the collection with the list, after a backup when the load was not
// whole; the locks go with Ecriture.
TResultatSauvegarde ValidationEcritureCollection(TEcritureCollection& Ecriture, PCitation TeteListe,
                                                 PCitation QueueListe);

// A writing command that only adds quotations holds the same lock, but walks
// the file's records by their lengths instead of loading them: nothing of the
// list is built, so that its memory does not grow with the collection. Visite,
// when given, sees each record walked (its texts valid during the call only).
// Without Visite, a fresh index beside the file (index_citations.hpp) that
// vouches for it as it stands under the lock spares the walk: the append only
// needs the count and to know the file whole. The report is the load's,
// NbCharges the records walked (or vouched for).
TRapportChargement OuvertureAjoutCollection(
    const char* Chemin, TEcritureCollection& Ecriture,
    const std::function<void(const TEnregistrementLu&)>& Visite = {});
// Adds the list (the new quotations alone) to the collection opened by
// OuvertureAjoutCollection: at the end of the file walked whole, or as the
// new file where there was none. Where the append cannot be made (no journal
// possible), the collection is loaded and written by the routes of a whole
// save. The locks go with Ecriture.
TResultatSauvegarde ValidationAjoutCollection(TEcritureCollection& Ecriture, PCitation TeteListe,
                                              PCitation QueueListe);
// The new quotations of such a command as bytes rather than a list, so that
// they need not be held: Suite gives their records alone (the append),
// Entiere the whole new file, count first (a collection that does not exist
// yet), and Liste builds them as a list for the routes that need one. Each
// source is pulled from its start, at most once. Suite.Places, when given,
// serves both (with no file, the old count is 0).
struct TAjoutsFlux {
  TSuiteAjout Suite;
  TSourceOctets Entiere{};
  std::function<void(PCitation& TeteListe, PCitation& QueueListe)> Liste;
};
// ValidationAjoutCollection from them: the append, or the new file streamed
// where there is none; elsewhere (no journal possible, a file that cannot be
// read...) the list and ValidationAjoutCollection's routes. The steps and
// what each cut leaves are those of the list. Throws std::bad_alloc.
TResultatSauvegarde ValidationAjoutCollectionFlux(TEcritureCollection& Ecriture,
                                                  const TAjoutsFlux& Ajouts);
// A writing command that changes a few records holds none of the others: it
// locks as OuvertureEcritureCollection does and walks the file's lengths from
// its start for the records it wants (see ParcoursLecteur), never from an
// index's offsets, which cannot be checked without that walk. Then, while it still holds the lock,
// ValidationFluxCollection writes the file's records again with the edits
// made on the way (TFluxEdition), by the same routes as the list. Only a
// file the walk found whole is written. Both throw std::bad_alloc.
TRapportChargement OuvertureFluxCollection(const char* Chemin, TEcritureCollection& Ecriture,
                                           const TParcoursVoulu& Voulu);
TResultatSauvegarde ValidationFluxCollection(TEcritureCollection& Ecriture,
                                             const TEditionsFlux& Editions);
