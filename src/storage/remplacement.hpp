// Crash-safe replacement of a file: the new contents go to a new file in the
// same directory, made durable, then renamed over the old name, so that the
// name always holds either the whole old file or the whole new one.
#pragma once

#include <sys/stat.h>

#include <string>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"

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

// fsync, rename over the target, fsync the directory. On failure the target
// is as it was (unless only the directory's fsync failed) and the new file
// goes when Remplacant is destroyed. Throws std::bad_alloc.
bool ValidationRemplacant(TRemplacant& Remplacant);

// How the new contents reached the file.
enum class TRouteEcriture {
  Remplacement,      // a new file renamed over the old name
  SurPlaceLiens,     // written through the existing file: a symbolic link or other hard links
  SurPlaceDossier,   // written through the existing file: no new file in its directory
  SurPlaceAttributs  // written through the existing file: its owner could not be kept
};

struct TResultatEcriture {
  bool Reussi = false;
  TRouteEcriture Route = TRouteEcriture::Remplacement;
  int Erreur = 0;          // errno of the failed step
  const char* Etape = "";  // French words for the failed step, for the message
};

// Replaces the collection at Chemin with the list. The caller holds the
// exclusive lock through Actuel (the open current file; not Valide() when none
// exists yet). Chooses the route and orders writes, renames and fsyncs so that
// a crash leaves the old collection or the new one. Throws std::bad_alloc.
TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     PCitation TeteListe, PCitation QueueListe,
                                     bool SansFichierAnonyme = false);
