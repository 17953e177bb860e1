// The routes of a whole write of the collection file: a new file exchanged
// with the name, or the file written through under its journal; their order
// and what a cut leaves: sauvegarde.hpp, step 6.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"
#include "storage/erreur.hpp"
#include "storage/flux_edition.hpp"
#include "storage/format_citations.hpp"
#include "storage/journal.hpp"
#include "storage/noms_fichiers.hpp"

// How the new contents reach the file.
enum class TRouteEcriture {
  Remplacement,       // a new file renamed over the old name
  SurPlaceLiens,      // written through the existing file, under its journal: it has other
                      // hard links
  SurPlaceDossier,    // written through the existing file: no new file in its directory
  SurPlaceAttributs,  // written through the existing file: its owner, group or attributes
                      // could not be given to a new file
  Illisible,          // a file the user cannot read: kept by a hard link as its backup,
                      // then replaced by a new file renamed in
  // Routes that write less than the whole file (new records, then the new
  // count) come after these.
  AjoutFin,  // the file still the one loaded whole: only the new records after the old
             // ones, then the new count, under the smallest journal (ajout_fin.hpp)
};

// A new file being written next to the name it will replace, under the
// fixed name NomTemporaire gives (the caller's lock makes it ours). Until it
// is exchanged in, destroying it removes it.
struct TRemplacant {
  TDescripteur Dossier;
  TDescripteur Fichier;
  std::string CheminDossier;  // Dossier's path, for messages
  std::string Cible;          // name to replace, within Dossier
  std::string NomTemporaire;  // name of the new file while it has one

  TRemplacant() = default;
  TRemplacant(const TRemplacant&) = delete;
  TRemplacant& operator=(const TRemplacant&) = delete;
  ~TRemplacant();
};

// Opens a new file beside Chemin. With Ancien (the file it replaces), it gets
// Ancien's permission bits and, where the process may, its owner and group.
// Without Ancien, it gets 0666 under the umask. False, errno set, on a
// failure. Throws std::bad_alloc.
bool OuvertureRemplacant(const std::string& Chemin, const struct stat* Ancien,
                         TRemplacant& Remplacant);

// The path of the new file, or of its target once exchanged in, for messages.
std::string CheminRemplacant(const TRemplacant& Remplacant, bool Cible = false);

// fsync, exchange with the target, fsync the directory: nothing failed once
// done, else the failed step. On failure the target is as it was (unless
// only the directory's fsync failed) and the new file goes when Remplacant
// is destroyed. Throws std::bad_alloc.
TErreur ValidationRemplacant(TRemplacant& Remplacant);

// What a save writes: the list, or (Flux given) a whole file's records
// streamed with edits made on the way.
struct TSourceEcriture {
  PCitation TeteListe = nullptr;
  PCitation QueueListe = nullptr;
  const TFluxEdition* Flux = nullptr;
};

// Writes the whole source in the file format to Fd, from where it stands,
// through a buffer of its own; false, errno set, on a failed write (or a
// stream's failed reading).
bool EcritureSource(int Fd, const TSourceEcriture& Source) noexcept;
bool EcritureListe(int Fd, PCitation TeteListe, PCitation QueueListe) noexcept;

// Copies the first Longueur bytes of Source (fewer if it is shorter) to the
// same places of Destination; false, errno set, on a failed read or write.
bool CopieOctets(int Source, int Destination, std::uint64_t Longueur) noexcept;

struct TResultatEcriture {
  bool Reussi = false;
  TRouteEcriture Route = TRouteEcriture::Remplacement;
  TErreur Erreur;  // the failed step and its errno
};

// Replaces the collection at Chemin (symbolic links resolved: the replace
// happens in the target's directory) with the list. The caller holds the
// exclusive lock through Actuel (the open current file; invalid when none
// exists yet and the caller holds the creation lock). Chooses the route,
// carries owner, group, mode and extended attributes (ACLs), orders writes,
// renames and fsyncs for power loss. What killed saves left is the caller's
// to deal with first, under the same lock (RepriseEcritureInterrompue).
// A file the running user may not write (access(2) W_OK) is not replaced.
// Throws std::bad_alloc.
TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     PCitation TeteListe, PCitation QueueListe);
// The same from any source. A stream through the file reads the old bytes
// it overwrites from the journal, where they are durable before the first
// one changes.
TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     const TSourceEcriture& Source);

// EcritureCollection for contents too large to hold as a list: Source
// gives the whole new file, by the routes and steps of EcritureCollection.
// Through the file (hard links, a directory closed to new files, attributes
// that cannot be kept), the journal holds all the old contents and Relais
// is told where before the first byte is pulled, so that a source that
// reads the old file reads them from there (false: nothing is written);
// without Relais, those routes do nothing (empty). Throws std::bad_alloc.
std::optional<TResultatEcriture> EcritureCollectionFlux(
    const std::string& Chemin, const TDescripteur& Actuel, TSourceOctets Source,
    const std::function<bool(const TRelaisJournal&)>& Relais = {});

// What killed writes left for the file at Chemin (links followed): its
// journal, rolled back or set aside (journal.hpp, RepriseJournal; Ecarte,
// when given, names a journal set aside). To be called once per writing
// session, with the file's lock (or its directory's) held, before the file
// is read.
TReprise RepriseEcritureInterrompue(const std::string& Chemin,
                                    std::string* Ecarte = nullptr) noexcept;
// The same for a caller that holds the file's lock and knows it at Cible
// (links followed), with Etat its stat: the name is not looked at again.
TReprise RepriseEcritureInterrompue(const TChemin& Cible, struct stat Etat,
                                    std::string* Ecarte = nullptr) noexcept;

// The journal found for the file at Chemin, as JournalTrouve tells it;
// empty when none. Throws std::bad_alloc.
TJournalTrouve JournalCollection(const std::string& Chemin);

// Whether a journal lies at either of the names of the file at Chemin, open
// with fstat Etat: a look at each, taking no memory (a load that has just
// run out of it still asks).
bool JournalEnAttente(const char* Chemin, const struct stat& Etat) noexcept;

// The file a path names once every symbolic link in its last component is
// followed: its directory and its name there. False, errno set, on a loop, a
// link that cannot be read or a path that names no file name. Etat, when
// given, gets the file's lstat (st_mode 0 when there is none).
using TCible = TChemin;
bool ResolutionCible(const std::string& Chemin, TCible& Cible, struct stat* Etat = nullptr);
