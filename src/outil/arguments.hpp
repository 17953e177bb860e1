// The command line of citations-outil: one command, its arguments and its
// options, read with getopt_long.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outil/importation.hpp"
#include "outil/numeros.hpp"

enum class TCommande {
  Chercher,
  Hasard,
  Exporter,
  Importer,
  Verifier,
  Clefs,
  Ajouter,
  Afficher,
  Modifier,
  Supprimer,
  Doublons,
  Fusionner,
  ConfigGit
};
enum class TFormat { Aucun, Texte, Fortune, Csv, Json, Jsonl };
// The fields a search looks in.
enum class TChamp { Tous, Texte, Opus, Clefs };

// What the command line asks for. Commands take what they need from it; an
// option a command does not take has been refused before any command runs.
struct TArguments {
  TCommande Commande = TCommande::Verifier;
  std::string Fichier = "citations.dat";  // --fichier, else $CITATIONS_FICHIER
  TFormat Format = TFormat::Aucun;        // --format
  std::vector<std::string> Positionnels;  // the words after the command
  std::vector<std::string> Mots;          // chercher: the words searched
  std::string FichierImport;              // importer: the file read
  std::string Clef;                       // --clef; empty: any quotation
  TChamp Champ = TChamp::Tous;            // --champ
  bool Compter = false;                   // --compter
  bool MotEntier = false;                 // --mot
  bool AvecMotif = false;                 // --motif given
  std::string Motif;                      // --motif
  bool Exact = false;                     // --exact
  std::size_t Court = 0;                  // --court N; 0: any length
  bool Jour = false;                      // --jour
  // ajouter and modifier: the fields given (an empty value empties the field).
  std::optional<std::string> NouveauTexte;    // --texte
  std::optional<std::string> NouvelOpus;      // --opus
  std::optional<std::string> NouvellePage;    // --page, read as the program reads it
  std::optional<std::string> NouvellesClefs;  // --clefs
  bool DepuisEntree = false;                  // ajouter -: the texte form on standard input
  std::vector<TPlageNumeros> Plages;          // afficher, modifier, supprimer
  bool Oui = false;                           // supprimer --oui: no question
  TOptionsImport Import;                      // importer: its format, --encodage, --couper
  bool IgnorerInvalides = false;              // --ignorer-invalides
  bool GarderDoublons = false;                // --garder-doublons
  bool Essai = false;                         // --essai
  bool Ecrire = false;                        // config-git --ecrire
};

struct TAnalyseArguments {
  enum TEtat { Commande, Aide, Version, Erreur } Etat = Erreur;
  TArguments Arguments;
  std::string Message;  // for Erreur: one line, without its line end
};

// The usage text, several lines each ending with a line end.
extern const std::string_view TexteUsage;

// The command's name as it is typed.
std::string_view NomCommande(TCommande Commande);

TAnalyseArguments AnalyseArguments(std::span<const std::string_view> Arguments);
