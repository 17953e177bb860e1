// Copies kept aside: the backup of a file about to be replaced without being
// loaded whole, which never replaces an older backup, and the rescue file of
// a list whose save failed.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "collection/citation.hpp"
#include "storage/noms_fichiers.hpp"

// Keeps the bytes of Source (the first Longueur of them; Etat the fstat of the
// file at Chemin, whose owner and mode the copy gets) under the
// first free backup name beside Chemin (noms_fichiers.hpp): written whole and made durable
// before it takes that name, so that a name never holds half a copy, and the
// name made durable before this returns. false, errno set, when no copy could be made.
// Throws std::bad_alloc.
bool CopieSecours(const std::string& Chemin, int Source, const struct stat& Etat,
                  std::uint64_t Longueur = UINT64_MAX);

// The same by a hard link to the file at Chemin, for a file that cannot be read.
// Throws std::bad_alloc.
bool LienSecours(const std::string& Chemin);

// Writes the list in the file format to a new file N.secours-YYYYMMDD-HHMMSS
// (then -1, -2...; N the last component of Chemin), mode 0600, made durable
// with its directory: in the user's state directory (dossier_etat.hpp), else
// beside Chemin, else in the first of DossiersTemporaires() that takes it.
// In a directory others may write, it is written whole with no name
// (O_TMPFILE) and then linked under the first free name, a name past the
// numbered ones that no one can foresee at the end, so that names planted
// there cannot make it fail. Returns its path, empty (errno set) when none
// could be written. Throws std::bad_alloc.
std::string EcritureSecours(const std::string& Chemin, PCitation TeteListe, PCitation QueueListe);
