// Every name the program makes on disk beside a collection, in one place.
// For a collection file named N (its last component, links followed) in
// directory D:
//
//   D/.N.nouveau             a new file being written, exchanged with N once
//                             durable (or a backup on its way to its name);
//                             the name is fixed: one left by a killed save is
//                             removed by the next save, under the lock
//   D/.N.journal              the journal of a write through N (journal.hpp):
//                             the bytes it overwrites, until it is done; the
//                             next writing session rolls a left one back
//   ~/.local/state/citations/journal-DEV-INO
//                             the same for a file with other hard links, or
//                             in a directory closed to new files, named after
//                             the file's identity so that each name finds it
//   N.bak, N.bak.1 ... N.bak.999, then N.bak-YYYYMMDD-HHMMSS[-K]
//                             backups of a file replaced without being loaded
//                             whole (beside the name used)
//   N.secours-YYYYMMDD-HHMMSS[-K]
//                             a list whose save failed: in the user's state
//                             directory, else beside the name used, else in
//                             one of DossiersTemporaires (there, and wherever
//                             others may write, written whole before it is
//                             named, K then perhaps 8 hex digits no one can
//                             foresee)
//   D/.N.index                the offsets of every 1,024th record with the
//                             file's identity, for a draw without a scan;
//                             a cache: rewritten whole, never cleaned up;
//                             written as D/.N.index.nouveau, then renamed
//   ~/.local/state/citations/ the user's own directory (dossier_etat.hpp):
//                             what cannot lie beside a collection, named by
//                             that collection's identity, and rescue files
//   D itself                  locked while no file of the name exists yet (or
//                             none that can be opened), to serialise its making
//
// Names made by the program begin with N's own name or with ".citations-",
// so that a look at a directory tells them from the user's files.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

// The last component of the user's state directory (dossier_etat.hpp).
inline constexpr std::string_view NomDossierEtat = "citations";
// In that directory, the key that signs the indexes this user's runs write
// (index_citations.hpp).
inline constexpr std::string_view NomCleIndex = "cle-index";

// A path's directory ("." when it has none) and its last component.
struct TChemin {
  std::string Dossier;
  std::string Nom;
};
TChemin DecoupageChemin(const std::string& Chemin);
// The directory's path joined to a name in it, as a message gives it.
std::string CheminDans(const std::string& Dossier, const std::string& Nom);

// The new file being written to replace the file named Nom.
std::string NomTemporaire(const std::string& Nom);

// The journal of a write through the file named Nom, beside it.
std::string NomJournal(const std::string& Nom);
// The same in the state directory, for the file whose fstat is Etat.
inline constexpr std::string_view PrefixeJournalEtat = "journal-";
std::string NomJournalEtat(const struct stat& Etat);

// Names the previous layout left, that verifier tells of: the whole copy
// (PrefixeCopieEntiere, then the file's device and inode in hex), an
// append's note, and new files under a random suffix (PrefixeTemporaire).
inline constexpr std::string_view PrefixeCopieEntiere = ".citations-entiere-";
inline constexpr std::string_view PrefixeNoteAjout = ".citations-ajout-";
std::string PrefixeTemporaire(const std::string& Nom);
std::string NomCopieEntiere(const struct stat& Etat);
std::string NomNoteAjout(const struct stat& Etat);

// The index of the records of the file named Nom (index_citations.hpp).
std::string NomIndex(const std::string& Nom);

// Where rescue files and set-aside entries go that cannot lie beside the
// collection, in the order tried: $TMPDIR when it is an absolute path, /var/tmp (which
// survives a reboot), /tmp.
std::vector<std::string> DossiersTemporaires();

// Numbered backups of one name before dated ones.
inline constexpr unsigned NbCopiesSecoursMax = 1000;
// The Rang-th backup name of Base (from 0); past NbCopiesSecoursMax, by Date.
std::string NomCopieSecours(const std::string& Base, unsigned Rang, const std::string& Date);

// The Rang-th rescue file name of Base (from 0) on Date.
std::string NomFichierSecours(const std::string& Base, const std::string& Date, unsigned Rang);
// The same with a suffix no one can foresee, past the numbered ones.
std::string NomFichierSecoursAlea(const std::string& Base, const std::string& Date,
                                  std::string_view Suffixe);

// The local date and time as YYYYMMDD-HHMMSS.
std::string Horodatage();
