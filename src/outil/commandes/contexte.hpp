// What every command of citations-outil is given: its arguments, standard
// output, and the way it reports on standard error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outil/commun/chargement.hpp"
#include "outil/commun/couleur.hpp"
#include "outil/commun/messages.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/session.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/recherche/recherche.hpp"
#include "outil/sortie/sortie.hpp"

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

struct TContexte {
  const TArguments& Arguments;
  TSortie& Sortie;
  std::string_view Commande;  // as the usage writes it

  // Reports a failure; the command then ends with this status.
  int Echec(std::string_view Message) const noexcept {
    FinProgression(Sortie.Progression);
    MessageErreur(Message);
    return StatutEchec;
  }
  // Reports a usage error found once the command runs; it then ends with this status.
  int Usage(std::string_view Message) const noexcept {
    FinProgression(Sortie.Progression);
    MessageUsage(Message, Commande);
    return StatutUsage;
  }
  // Reports something the user should know; the command goes on.
  void Avertissement(std::string_view Message) const noexcept {
    EffacementProgression(Sortie.Progression);
    MessageErreur(Message);
  }
};
