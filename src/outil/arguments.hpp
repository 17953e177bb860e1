// The command line of citations-outil read with getopt_long by the command
// table (table.hpp): one command, and its words and options stored in the
// TArguments the commands are given (commandes/contexte.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "outil/commandes/contexte.hpp"

struct TCommandeOutil;  // table.hpp

struct TAnalyseArguments {
  enum TEtat { Commande, Aide, Version, Completion, Erreur } Etat = Erreur;
  // The command named, for Aide and Erreur too when there is one.
  const TCommandeOutil* Choisie = nullptr;
  TArguments Arguments;
  std::string Message;  // for Erreur: one line, without its line end; for Completion: the shell
};

TAnalyseArguments AnalyseArguments(std::span<const std::string_view> Arguments);
