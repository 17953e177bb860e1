// The command line of citations-outil: one command, its arguments and the common options.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outil/importation.hpp"

enum class TCommande { Chercher, Hasard, Exporter, Importer, Verifier };
enum class TFormat { Aucun, Texte, Fortune, Csv, Json };

struct TArguments {
  TCommande Commande = TCommande::Verifier;
  std::string Fichier = "citations.dat";
  TFormat Format = TFormat::Aucun;
  std::string Clef;               // hasard --clef; empty: every quotation
  std::vector<std::string> Mots;  // chercher
  std::string FichierImport;      // importer; "-" for standard input
  TOptionsImport Import;          // importer: format, --encodage, --couper
  bool IgnorerInvalides = false;  // importer
  bool GarderDoublons = false;    // importer
  bool Essai = false;             // importer
};

struct TAnalyseArguments {
  enum TEtat { Commande, Aide, Version, Erreur } Etat = Erreur;
  TArguments Arguments;
  std::string Message;  // for Erreur: one line, without its line end
};

// The usage text, several lines each ending with a line end.
extern const std::string_view TexteUsage;

TAnalyseArguments AnalyseArguments(std::span<const std::string_view> Arguments);
