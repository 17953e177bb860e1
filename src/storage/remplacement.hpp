// Crash-safe replacement of the collection file. Where a new file can carry
// everything the old one had, the new contents go to a new file in the same
// directory, made durable, then renamed over the old name, so that the name
// always holds either the whole old file or the whole new one. Where they
// cannot (other hard links, a directory closed to new files, an owner or
// attributes that cannot be kept), the file is written through, after a
// durable whole copy of its old contents has been put aside under a name of
// the program's own; the next run puts that copy back if the write was cut.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"
#include "storage/erreur.hpp"
#include "storage/flux_edition.hpp"
#include "storage/format_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/sauvegarde.hpp"

// A new file being written next to the name it will replace. Until it is
// renamed in, destroying it removes it (an unnamed file simply vanishes).
struct TRemplacant {
  TDescripteur Dossier;
  TDescripteur Fichier;
  std::string Cible;          // name to replace, within Dossier
  std::string NomTemporaire;  // name of the new file while it has one
  bool Anonyme = false;       // O_TMPFILE: no name until just before the rename

  TRemplacant() = default;
  TRemplacant(const TRemplacant&) = delete;
  TRemplacant& operator=(const TRemplacant&) = delete;
  ~TRemplacant();
};

enum class TOuvertureRemplacant { Ouvert, ProprietaireImpossible, Echec };

// Opens a new file beside Chemin. With Ancien (the file it replaces), it gets
// Ancien's permission bits and, where the process may, its owner and group;
// ProprietaireImpossible says that the owner could not be kept (the new file
// is then already removed). Without Ancien, it gets 0666 under the umask.
// SansAnonyme forces the named new file that serves where O_TMPFILE cannot.
// Throws std::bad_alloc.
TOuvertureRemplacant OuvertureRemplacant(const std::string& Chemin, const struct stat* Ancien,
                                         bool ExigerProprietaire, bool SansAnonyme,
                                         TRemplacant& Remplacant);

// fsync, rename over the target, fsync the directory: TEtape::Aucune once
// done, else the failed step, errno saying why. On failure the
// target is as it was (unless only the directory's fsync failed) and the new
// file goes when Remplacant is destroyed. Throws std::bad_alloc.
TEtape ValidationRemplacant(TRemplacant& Remplacant);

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
                                     PCitation TeteListe, PCitation QueueListe,
                                     bool SansFichierAnonyme = false);
// The same from any source. A stream through the file is written from the
// whole copy, once that copy is durable: the file it reads is the one being
// overwritten. With no place for a copy, a stream is not written through.
TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     const TSourceEcriture& Source, bool SansFichierAnonyme);

// EcritureCollection for contents too large to hold as a list: Source
// gives the whole new file. Only by the replace route (a new file renamed
// over the old name), whose steps are EcritureCollection's; nothing when the
// file must be written through instead (hard links, a directory closed to
// new files, attributes that cannot be kept): the caller then writes a list
// through EcritureCollection. Throws std::bad_alloc.
std::optional<TResultatEcriture> EcritureCollectionFlux(const std::string& Chemin,
                                                        const TDescripteur& Actuel,
                                                        TSourceOctets Source);

enum class TReprise {
  RienAReprendre,   // no copy left by a save cut short
  CopieRetiree,     // the file was whole: the copy is gone
  FichierRestaure,  // the file was not whole: the copy's bytes are back in it
  CopieGardee,      // the file was whole, saved since through another of its names, and
                    // lacked some of the copy's quotations: the copy is now its backup
  Echec             // errno says why; the copy stays for the next attempt
};

// What killed saves left for the file at Chemin, dealt with in one place:
// their new files, never renamed in, are removed (beside the file and beside
// the name used), and a whole copy that a save through the file kept is put
// back if the file does not hold a whole collection, removed otherwise
// (kept as a backup, see secours.hpp, when the file was saved since through
// another name and lacks some of its quotations). Only a copy that is the
// running user's own file with one name is used. To be called once per
// writing session, with the file's lock (or its directory's) held, before
// the file is read.
TReprise RepriseEcritureInterrompue(const std::string& Chemin) noexcept;

// The file a path names once every symbolic link in its last component is
// followed: its directory and its name there. False, errno set, on a loop, a
// link that cannot be read or a path that names no file name.
using TCible = TChemin;
bool ResolutionCible(const std::string& Chemin, TCible& Cible);

// The whole copy a save through the file at Chemin cut short left, that the
// next writing load puts back; empty when there is none. Throws std::bad_alloc.
std::string CheminCopieEntiere(const std::string& Chemin);

// The note an append to the file at Chemin cut short left (ajout_fin.hpp),
// that the next writing load acts on; empty when there is none. Throws
// std::bad_alloc.
std::string CheminNoteAjout(const std::string& Chemin);
