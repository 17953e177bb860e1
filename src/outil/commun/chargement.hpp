// What the reading of the data file found, in words.
#pragma once

#include <string>

#include "storage/collection_fichier.hpp"

// Where the collection's path came from, so that a message about a missing
// collection suggests only what was not given already.
enum class TOrigineRecueil { Defaut, Option, Environnement };

// What follows "le fichier X n'existe pas": " ; indiquez le recueil avec ...".
std::string ConseilAbsent(TOrigineRecueil Origine);

// One line (without its line end) for a file that a command cannot use:
// absent, locked, unreadable, damaged (with where) or too big for memory.
// Empty when the file was loaded whole.
std::string DescriptionChargement(const std::string& Chemin, const TRapportChargement& Rapport);

// What to do with a damaged file, after its verdict.
inline constexpr std::string_view ConseilDommage =
    " Le programme citations en lit les citations complètes et, en enregistrant, garde "
    "l'original en copie .bak.";

struct TVerdict {
  bool Sain = false;
  std::string Ligne;  // without its line end
};

// The strict reading of verifier: beyond what loading refuses, a negative
// count and bytes after the last record also count as damage.
TVerdict Verification(const std::string& Chemin, TOrigineRecueil Origine,
                      const TRapportChargement& Rapport);
