// What keeps an export from destroying the collection: the fortune file and
// its index written by citations-outil itself (so strfile is never run beside
// the collection), and the traps of a redirection named out loud.
//
// A file given with --sortie is refused when it is not a regular file (see
// RefusCibleExport), else written as a file without a name in its
// directory (O_TMPFILE; where that is refused, under a temporary name beside
// it), made durable and given the name only when whole, by a rename over
// what is there: a killed export leaves the old file and nothing else, and a
// symbolic link at the name is replaced, never followed. The index
// CHEMIN.dat is written the same way after the file, the old one removed
// before the file is renamed (RetraitIndexFortune).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "storage/descripteur.hpp"
#include "storage/sauvegarde.hpp"

// Why CHEMIN and its index CHEMIN.dat cannot be written for the collection
// at Recueil: CHEMIN or CHEMIN.dat is the collection (the same file), or the
// index would be named citations.dat or as the collection is. Nothing when
// they can.
std::optional<std::string> RefusCheminFortune(const std::string& Chemin,
                                              const std::string& Recueil);

// The newest of the backups (Recueil.bak, Recueil.bak.N, Recueil.bak-DATE)
// and rescue files (Recueil.secours-DATE) beside the collection; empty when
// there is none.
std::string DerniereCopie(const std::string& Recueil);

// Whether Sortie (standard output's fstat) is the regular file named as the
// collection without its ".dat": where strfile would write its index over
// the collection.
bool SortiePiegeStrfile(const struct stat& Sortie, const std::string& Recueil);

// Why the name Chemin cannot take an export given with --sortie; nothing
// when it can, or when nothing is there. Refused: what the name gives,
// links followed, is not a regular file (a device, a pipe, a socket, a
// directory: the export would put a new file in its place, never write into
// it), or is reached through /proc (a descriptor of the process, as
// /dev/stdout is), or reads as a sound collection (a slip of the argument
// must not replace a collection by its export). A file that cannot be read
// is left to the writing, as before.
std::optional<std::string> RefusCibleExport(const std::string& Chemin);

struct TFichierSortie {
  std::string Chemin;       // the name asked for
  TFichierNouveau Nouveau;  // written through Nouveau.Fichier
};

// Creates the new file for Chemin (with the permissions of the regular
// file it will replace, else 0666 under the umask); a message when it cannot be.
std::optional<std::string> OuvertureFichierSortie(const std::string& Chemin,
                                                  TFichierSortie& Sortie);

// Makes the new file durable and gives it its name; a message, the
// new file removed, when it cannot.
std::optional<std::string> ValidationFichierSortie(TFichierSortie& Sortie);

// Removes the new file: the export did not finish.
void AbandonFichierSortie(TFichierSortie& Sortie) noexcept;

// Removes the index Chemin.dat of an earlier export, durably, before the new
// fortune file takes the name: a cut between the two renames then leaves a
// file without an index, which fortune refuses, never a new file with the old
// index, which it would read at the wrong offsets. A message when it cannot.
std::optional<std::string> RetraitIndexFortune(const std::string& Chemin);

// Reads the fortune file at Chemin and writes its index at Chemin.dat; a
// message when it cannot.
std::optional<std::string> EcritureIndexFortune(const std::string& Chemin);
