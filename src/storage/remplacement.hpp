// Crash-safe replacement of a file: the new contents go to a new file in the
// same directory, made durable, then renamed over the old name, so that the
// name always holds either the whole old file or the whole new one.
#pragma once

#include <sys/stat.h>

#include <string>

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
