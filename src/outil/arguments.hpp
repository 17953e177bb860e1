// The command line of citations-outil: one command, its arguments and its
// options, read with getopt_long by the command table (table.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outil/commun/chargement.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"

// The fields a search looks in.
enum class TChamp { Tous, Texte, Opus, Clefs };
// --couleur: auto (a terminal, unless $NO_COLOR), toujours, jamais.
enum class TChoixCouleur { Auto, Toujours, Jamais };

// chercher and hasard: what a quotation must hold.
struct TOptionsRecherche {
  std::vector<std::string> Mots;       // chercher: the words searched
  std::vector<std::string> Clefs;      // --clef, each: the quotations with all of them
  std::vector<std::string> SansClefs;  // --sans-clef, each: without any of them
  TChamp Champ = TChamp::Tous;         // --champ
  bool Compter = false;                // --compter
  bool MotEntier = false;              // --mot
  bool AvecMotif = false;              // --motif given
  std::string Motif;                   // --motif
  bool Exact = false;                  // --exact
  std::size_t Court = 0;               // --court N; 0: any length
  bool Jour = false;                   // --jour
};

// ajouter and modifier: the fields given (an empty value empties the field).
struct TOptionsChamps {
  std::optional<std::string> Texte;  // --texte
  std::optional<std::string> Opus;   // --opus
  std::optional<std::string> Page;   // --page, read as the program reads it
  std::optional<std::string> Clefs;  // --clefs
  bool DepuisEntree = false;         // ajouter -: the texte form on standard input
};

// importer: where from, and how the input is read and added.
struct TOptionsImporter {
  std::vector<std::string> Sources;  // the files read, in order; "-" alone: standard input
  TOptionsImport Lecture;            // its format, --encodage, --couper
  bool IgnorerInvalides = false;     // --ignorer-invalides
  bool GarderDoublons = false;       // --garder-doublons
  bool Essai = false;                // --essai
};

// hasard: the collections drawn together, and the form of what is shown.
struct TRecueilTire {
  std::string Chemin;
  int Pourcent = -1;  // "30% a.dat": the share of its draws; -1: by its number of quotations
};
struct TOptionsHasard {
  std::vector<TRecueilTire> Recueils;  // two or more, or named as arguments; else Fichier alone
  bool Simple = false;                 // --simple: the text, then "    -- Opus, page N"
};

// doublons: what it does with the groups.
struct TOptionsDoublons {
  bool Complet = false;    // --complet: every copy in full
  bool Compter = false;    // --compter: the count alone
  bool Supprimer = false;  // --supprimer: all but the first of each group go
};

// What the command line asks for: the options every command takes, then one
// record per kind of command. A command reads its own record only; an option
// it does not take has been refused before it runs.
struct TArguments {
  std::string Fichier = "citations.dat";  // --fichier, else $CITATIONS_FICHIER
  TOrigineRecueil Origine = TOrigineRecueil::Defaut;
  std::vector<std::string> Positionnels;        // the words after the command
  TOptionsRecherche Recherche;                  // chercher, hasard
  TOptionsChamps Champs;                        // ajouter, modifier
  TFormat Format = TFormat::Aucun;              // exporter
  std::string SortieExport;                     // exporter --sortie CHEMIN; empty: standard output
  TChoixCouleur Couleur = TChoixCouleur::Auto;  // --couleur: chercher, hasard, afficher, doublons
  TOptionsImporter Import;                      // importer
  std::vector<TPlageNumeros> Plages;            // afficher, modifier, supprimer
  std::vector<std::string> Fichiers;            // every --fichier, in order (hasard takes several)
  TOptionsHasard Hasard;                        // hasard
  TOptionsDoublons Doublons;                    // doublons
  bool Silencieux = false;                      // --silencieux: no progress line on the terminal
  bool Oui = false;                             // supprimer, doublons --oui: no question
  bool Ecrire = false;                          // config-git --ecrire: the set-up put in place
  std::string NomFusion;  // fusionner --nom: the collection as git names it (%P)
  bool Refs = false;      // --refs: afficher, chercher, hasard show each quotation's reference
  std::string ReferenceHistorique;  // historique @REF: resolved by the command, in the history too
  bool SansIndex = false;           // exporter --sans-index: nothing left beside the file
  char SeparateurExport = '\0';     // exporter --separateur; nothing given: a comma
  bool Bom = false;                 // exporter --bom: a byte order mark before the CSV
};

struct TCommandeOutil;  // table.hpp

struct TAnalyseArguments {
  enum TEtat { Commande, Aide, Version, Completion, Erreur } Etat = Erreur;
  // The command named, for Aide and Erreur too when there is one.
  const TCommandeOutil* Choisie = nullptr;
  TArguments Arguments;
  std::string Message;  // for Erreur: one line, without its line end; for Completion: the shell
};

TAnalyseArguments AnalyseArguments(std::span<const std::string_view> Arguments);
