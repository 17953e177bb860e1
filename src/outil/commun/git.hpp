// The collection kept in git: git run as the user runs it (found on the
// PATH, their environment, configuration, hooks and credentials, no shell
// between), the set-up that gives it the merge driver and the textconv, and
// the cheap look that tells when a work tree expects that set-up but lacks it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a git command did.
struct TResultatGit {
  bool Lance = false;  // git could be started
  int Statut = -1;     // its exit status; -1 when it did not exit by itself
  std::string Sortie;  // its standard output (unless sent elsewhere)
  std::string Erreur;  // its standard error
  bool Reussi() const noexcept { return Lance && Statut == 0; }
};

// Runs git -C Dossier ARGUMENTS..., its standard input the caller's; its
// standard output captured, or given to SortieFd when that is not -1.
TResultatGit ExecutionGit(const std::string& Dossier, std::span<const std::string> Arguments,
                          int SortieFd = -1);

// "git fetch origin a échoué : <git's own message>", or that git could not run.
std::string EchecGit(std::span<const std::string> Arguments, const TResultatGit& Resultat);

// The work tree that holds a collection, and the collection's path there.
struct TDepotGit {
  std::string Racine;
  std::string Prefixe;  // the collection's directory from the top, "" or ending in /
  std::string Recueil;  // Prefixe + the collection's name, as git names it
};

// The work tree of the collection at Chemin; a message when there is none,
// which says how to start one (git init, then citations-outil synchroniser).
std::optional<std::string> DepotRecueil(const std::string& Chemin, TDepotGit& Depot);

// What a new .gitattributes or .gitignore took the place of, other than a plain file.
enum class TLienRemplace {
  Aucun,
  Symbolique,  // a symbolic link, its target left as it was
  Physique     // a file of several names, the others keeping the old contents
};

// The set-up of a collection kept in git, each piece found there already or put in place.
struct TPieceReglage {
  std::string Nom;       // ".gitattributes", "git config merge.citations.driver"...
  std::string Valeur;    // the line or the value
  bool Ecrite = false;   // put in place now
  bool Changee = false;  // a git config value replaced
  TLienRemplace Lien = TLienRemplace::Aucun;
};

// Whether the collection's name can stand in .gitattributes and .gitignore
// for itself alone: its patterns would read spaces, globs and such otherwise.
bool NomPatronSur(std::string_view Nom);

// The lines of .gitattributes and .gitignore and the git config values for
// the collection at Chemin.
std::vector<TPieceReglage> ReglagesAttendus(const std::string& Chemin);

// Puts the set-up in place beside the collection at Chemin: what is missing
// only, or (Toujours) the git config values too where they differ. Each
// piece says what was done; a message when one could not be put in place.
// All is checked before anything is written (a work tree, the files regular
// or links or absent, git's configuration writable), git config is written
// before the files, and each file is written whole as a new file renamed
// over the old: a link is replaced, never written through.
std::optional<std::string> MiseEnPlaceReglages(const std::string& Chemin, bool Toujours,
                                               std::vector<TPieceReglage>& Pieces);

// One line when the collection at Chemin lies in a git work tree whose
// .gitattributes names the merge driver but whose configuration lacks it:
// git would then merge the file as a binary one and keep one side. Starts
// no git unless a .gitattributes up the tree names the driver.
std::optional<std::string> AvertissementReglagesGit(const std::string& Chemin);
