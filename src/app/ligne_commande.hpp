// The program's command line: only the usage and the version; any other
// argument is a mistake, and no session starts on it.
#pragma once

#include <span>
#include <string>
#include <string_view>

inline constexpr std::string_view TexteUsage =
    "Usage : citations [--aide | --version]\n"
    "Recueil de citations au clavier, gardé dans le fichier citations.dat du dossier courant.\n"
    "Sans argument, ouvre le menu principal.\n"
    "  -h, --aide, --help  affiche cette aide\n"
    "  --version           affiche la version\n";

inline constexpr int StatutUsage = 2;

struct TLigneCommande {
  enum TDemande { Session, Aide, Version, Erreur } Demande = Session;
  std::string Message;  // for Erreur: what was wrong, in French, without a line end
};

// The arguments after the program's name.
TLigneCommande AnalyseLigneCommande(std::span<const std::string_view> Arguments);

// The line --version prints, with its line end.
std::string_view TexteVersion();
