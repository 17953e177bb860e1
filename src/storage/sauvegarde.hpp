// Writing a collection: the one header the programs include to write one,
// and the save's protocol, in the order it runs. Each step says what a
// crash there (a kill, or a power cut before the next fsync) leaves on disk,
// and who puts it right. The names are noms_fichiers.hpp's; the journal's
// own protocol is told in journal.hpp.
//
// 1. Lock (VerrouillageNom, verrou.hpp). The file at the name is opened and
//    locked exclusively, waited for about a second; if the name meanwhile
//    gives another file, it is opened again. The name is looked at without
//    following a link: when it is the file itself, the steps below take it
//    as the lock saw it and do not look again. While no file of the name
//    exists, or none that can be opened, its directory is locked instead.
//    Readers take the same lock shared.
//    Crash: locks go with the process; nothing on disk.
//
// 2. Recover (RepriseEcritureInterrompue, remplacement.hpp), once per
//    writing session, under that lock: one look at each of the journal's two
//    names (beside the file; the state directory, by the file's identity).
//    A journal of this file is rolled back; any other is removed and named
//    to the caller, the file untouched. No directory is ever listed. A load
//    (ChargementCollection) that finds a journal under its shared lock opens
//    such a session first, then reads again.
//    Crash: the rollback writes fixed bytes and removes the journal last:
//    the next session does it over.
//
// 3. Read again (SauvegardeAjouts, collection_fichier.hpp). The file is
//    looked at once the lock is ours, never before: a writer that held it
//    while we waited may have changed it in place. A file changed since the
//    run loaded it (device, inode, size, modification and change times) is
//    read again under the lock, and the run's new quotations go after its
//    records. After a load that memory stopped short, the file is only
//    walked (nothing built) and, sound, appended to; nothing else is written.
//
// 4. Back up (CopieSecours, secours.hpp). A file that was not loaded whole is
//    copied to a new file, synced, given the first free backup name, and the
//    directory synced, before anything else; one that cannot be read is
//    kept by a hard link instead.
//    Crash: a temporary file (the next save removes it), or a durable
//    backup; the file untouched.
//
// 5. Choose the route (TRouteEcriture, remplacement.hpp; ChoixRoute in
//    remplacement.cpp; the append is chosen where the run knows it only
//    adds, EcritureAjouts).
//
// 6. Write and commit.
//    Replacing: the new file beside the name (.N.nouveau, the fixed name the
//    lock makes ours: one a killed save left goes with one unlink), locked
//    at once, given the old one's owner, mode and extended attributes,
//    written, synced, exchanged with the old name (RENAME_EXCHANGE; a plain
//    rename where the file system lacks it), the directory synced, the old
//    file unlinked. Crash: before the directory sync either file may hold
//    the name; both are whole.
//    Through the file (other hard links, a directory closed to new files,
//    attributes a new file cannot carry) and appending: under the journal
//    (journal.hpp) of the count and of the old bytes from the first one
//    that changes (for an append, the count and the old size), made durable
//    with its directory; then the file written and synced; then the journal
//    removed and its directory synced, the commit. A stream of edits reads
//    the old bytes it still needs from the journal; so does a source of
//    bytes that reads the old file (a merge), for which the journal keeps
//    all the old contents. Crash: the journal rolls the file back at step 2.
//    Where neither a new file nor a journal can be made, nothing is written
//    and the save fails.
//
// 7. Rescue (SauvegardeAjouts). When the save fails, the run's list is
//    written to N.secours-DATE (mode 0600) in the user's state directory,
//    else beside the name, else in a temporary directory; where others may
//    write, with no name until it is whole, then linked under a free one.
//    File and directory synced before its path is told.
//    Crash: a partial rescue file (or none, where it had no name yet); the
//    collection as steps 1-6 left it.
//
// A file that is not a collection (an export, a setting) is only ever
// replaced whole, by TFichierNouveau below.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/ajout_fin.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/descripteur.hpp"
#include "storage/erreur.hpp"
#include "storage/flux_edition.hpp"
#include "storage/remplacement.hpp"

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

// A file that is not a collection (an export, a setting of git's), replaced
// whole by a new one, never written through: the new file made unnamed
// where the file system allows it and Anonyme asks (O_TMPFILE), else under
// Temporaire beside the name, which no lock makes ours (one already there is
// refused, EEXIST); its permission bits *Droits, else 0666 under the umask.
// The caller writes it through Fichier; then ValidationFichierNouveau syncs
// it, names it (straight at the name when none is there), asks Inchange,
// when given, whether the old file is still as the caller read it (false:
// ESTALE, nothing replaced), renames it over the name (a symbolic link
// there is replaced, never followed) and syncs the directory. A kill leaves
// the old file whole, and at most the new one under Temporaire; destroyed
// before it is renamed in, the new file goes.
struct TFichierNouveau {
  TDescripteur Dossier;
  TDescripteur Fichier;  // open for writing
  std::string CheminDossier, Nom, Temporaire;
  bool Nomme = false;  // Temporaire is its name
  TFichierNouveau() = default;
  TFichierNouveau(const TFichierNouveau&) = delete;
  TFichierNouveau& operator=(const TFichierNouveau&) = delete;
  ~TFichierNouveau();
};
TErreur OuvertureFichierNouveau(const std::string& Chemin, const std::string& Temporaire,
                                const mode_t* Droits, bool Anonyme, TFichierNouveau& Nouveau);
TErreur ValidationFichierNouveau(TFichierNouveau& Nouveau,
                                 const std::function<bool()>& Inchange = {});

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
