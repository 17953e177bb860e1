// The command table against what is derived from it: the manual's synopsis,
// the help texts, and the reading of each option it lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "outil/aide.hpp"
#include "outil/arguments.hpp"
#include "outil/table.hpp"

namespace {

// The arguments of a man macro line: words, or "quoted words".
std::vector<std::string> ArgumentsMacro(std::string_view ligne) {
  std::vector<std::string> mots;
  std::size_t i = 0;
  while (i < ligne.size()) {
    while (i < ligne.size() && ligne[i] == ' ') ++i;
    if (i == ligne.size()) break;
    std::string mot;
    if (ligne[i] == '"') {
      const std::size_t fin = ligne.find('"', i + 1);
      mot = ligne.substr(i + 1, fin - i - 1);
      i = fin == std::string_view::npos ? ligne.size() : fin + 1;
    } else {
      const std::size_t fin = std::min(ligne.find(' ', i), ligne.size());
      mot = ligne.substr(i, fin - i);
      i = fin;
    }
    for (std::size_t p; (p = mot.find("\\-")) != std::string::npos;) mot.erase(p, 1);
    mots.push_back(mot);
  }
  return mots;
}

// The SYNOPSIS of a manual as plain lines: .B and .I join their words with
// spaces, the alternating macros (.RB, .IR...) without; .br ends a line.
std::vector<std::string> SynopsisManuel(const std::filesystem::path& manuel) {
  std::ifstream flux(manuel);
  std::vector<std::string> lignes;
  std::string courante;
  bool section = false;
  for (std::string ligne; std::getline(flux, ligne);) {
    if (ligne.starts_with(".SH")) {
      if (section) break;
      section = ligne.find("SYNOPSIS") != std::string::npos;
      continue;
    }
    if (!section || !ligne.starts_with(".")) continue;
    const std::string macro = ligne.substr(1, ligne.find(' ') - 1);
    const std::vector<std::string> mots =
        ArgumentsMacro(ligne.find(' ') == std::string::npos ? "" : ligne.substr(ligne.find(' ')));
    if (macro == "br") {
      lignes.push_back(courante);
      courante.clear();
      continue;
    }
    std::string piece;
    const bool alterne = macro.size() == 2 && macro != "nh" && macro != "ad" && macro != "hy";
    if (macro == "B" || macro == "I") {
      for (const std::string& mot : mots) piece += (piece.empty() ? "" : " ") + mot;
    } else if (alterne) {
      for (const std::string& mot : mots) piece += mot;
    } else {
      continue;
    }
    courante += (courante.empty() ? "" : " ") + piece;
  }
  if (!courante.empty()) lignes.push_back(courante);
  return lignes;
}

TEST(TableCommandes, TheManualsSynopsisIsTheTables) {
  std::vector<std::string> attendues;
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const TForme& forme : commande.Formes) {
      attendues.push_back("citations-outil [--fichier CHEMIN] " + Synopsis(commande, forme));
    }
  }
  attendues.push_back("citations-outil -h | --aide | --help | --version");
  EXPECT_EQ(
      SynopsisManuel(std::filesystem::path(CITATIONS_SOURCE_DIR) / "man" / "citations-outil.1"),
      attendues);
}

bool Contient(const std::string& texte, std::string_view mot) {
  return texte.find(mot) != std::string::npos;
}

// "--clef" as a whole word: not the start of "--clefs".
bool ContientOption(const std::string& texte, const std::string& option) {
  for (std::size_t p = texte.find(option); p != std::string::npos; p = texte.find(option, p + 1)) {
    const std::size_t fin = p + option.size();
    if (fin == texte.size() ||
        !(std::isalnum(static_cast<unsigned char>(texte[fin])) || texte[fin] == '-')) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> NomsOptions(const TCommandeOutil& commande) {
  std::vector<std::string> noms;
  for (const TOption* option : OptionsCommunes()) noms.push_back("--" + std::string(option->Nom));
  for (const TOption* option : commande.Options) noms.push_back("--" + std::string(option->Nom));
  return noms;
}

TEST(TableCommandes, EachCommandsHelpShowsItsFormsAndOnlyItsOptions) {
  std::vector<std::string> toutes;
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const std::string& nom : NomsOptions(commande)) toutes.push_back(nom);
  }
  const std::string usage = TexteUsage();
  for (const TCommandeOutil& commande : TableCommandes()) {
    const std::string aide = AideCommande(commande);
    const std::vector<std::string> siennes = NomsOptions(commande);
    for (const std::string& nom : toutes) {
      const bool sienne = std::find(siennes.begin(), siennes.end(), nom) != siennes.end();
      EXPECT_EQ(ContientOption(aide, nom), sienne) << commande.Nom << " " << nom;
    }
    for (const TOption* option : commande.Options) {
      EXPECT_TRUE(Contient(aide, option->Aide)) << commande.Nom << " --" << option->Nom;
      // Every value a choice takes is shown, in the synopsis or after the help line.
      for (const TChoixOption& choix : option->Choix)
        EXPECT_TRUE(Contient(aide, choix.Nom)) << commande.Nom << " --" << option->Nom;
      EXPECT_TRUE(ContientOption(usage, "--" + std::string(option->Nom))) << option->Nom;
    }
    for (const TForme& forme : commande.Formes) {
      EXPECT_TRUE(Contient(aide, forme.Aide)) << commande.Nom;
      EXPECT_TRUE(Contient(usage, forme.Aide)) << commande.Nom;
    }
    EXPECT_TRUE(Contient(usage, "\n  " + std::string(commande.Nom))) << commande.Nom;
  }
}

// Words that make each command's line valid, apart from the option tried.
const std::map<std::string_view, std::vector<std::string_view>> kSuffisants = {
    {"chercher", {"mot"}},
    {"importer", {"--format=csv", "f.csv"}},
    {"exporter", {"--format=csv"}},
    {"ajouter", {"--texte=t"}},
    {"afficher", {"1"}},
    {"modifier", {"1", "--opus=o"}},
    {"supprimer", {"1"}},
    {"fusionner", {"b", "n", "l"}},
};
// The options that serve some formats only, tried with one of those.
const std::map<std::string_view, std::string_view> kFormatsDemandes = {
    {"--clefs", "--format=liseuse"},
};

// The values the option is tried with: each choice and its other spelling.
std::vector<std::string> Valeurs(const TOption& option) {
  switch (option.Valeur) {
    case TValeur::Aucune:
      return {""};
    case TValeur::Nombre:
      return {"160"};
    case TValeur::Choix: {
      std::vector<std::string> valeurs;
      for (const TChoixOption& choix : option.Choix) {
        valeurs.emplace_back(choix.Nom);
        if (!choix.Alias.empty()) valeurs.emplace_back(choix.Alias);
      }
      return valeurs;
    }
    case TValeur::Mot:
    case TValeur::Clef:
    case TValeur::Champ:
    case TValeur::Chemin:
      break;
  }
  // A value of pairs, as its name in the synopsis shows: "CHAMP=COLONNE,...".
  if (option.Metavar.find('=') != std::string_view::npos) return {"texte=valeur"};
  return {"valeur"};
}

TAnalyseArguments Analyse(const TCommandeOutil& commande, const std::string& option) {
  std::vector<std::string_view> mots = {commande.Nom};
  const auto suffisants = kSuffisants.find(commande.Nom);
  if (suffisants != kSuffisants.end()) {
    for (std::string_view mot : suffisants->second) {
      // The option tried stands in for the one the line has already.
      if (option.starts_with(mot.substr(0, mot.find('=') + 1)) && mot.starts_with("--")) continue;
      const auto demande = kFormatsDemandes.find(option.substr(0, option.find('=')));
      if (commande.Nom == "importer" && mot.starts_with("--format=") &&
          demande != kFormatsDemandes.end()) {
        mot = demande->second;
      }
      mots.push_back(mot);
    }
  }
  mots.push_back(option);
  return AnalyseArguments(mots);
}

TEST(TableCommandes, EveryOptionIsTakenWithEachOfItsValuesByItsCommandsOnly) {
  for (const TCommandeOutil& commande : TableCommandes()) {
    for (const TCommandeOutil& autre : TableCommandes()) {
      for (const TOption* option : autre.Options) {
        const bool sienne = std::find(commande.Options.begin(), commande.Options.end(), option) !=
                            commande.Options.end();
        const bool meme_nom =
            std::any_of(commande.Options.begin(), commande.Options.end(),
                        [option](const TOption* o) { return o->Nom == option->Nom; });
        if (!sienne && meme_nom) continue;  // --format: the same name, other values
        for (const std::string& valeur : Valeurs(*option)) {
          const std::string mot =
              "--" + std::string(option->Nom) + (valeur.empty() ? "" : "=" + valeur);
          const TAnalyseArguments analyse = Analyse(commande, mot);
          EXPECT_EQ(analyse.Etat == TAnalyseArguments::Commande, sienne)
              << commande.Nom << " " << mot << " : " << analyse.Message;
          if (!sienne) {
            EXPECT_TRUE(analyse.Message.starts_with("l'option --" + std::string(option->Nom) +
                                                    " ne sert qu"))
                << analyse.Message;
          }
        }
      }
    }
  }
}

TEST(TableCommandes, EverySpellingNamesItsCommand) {
  for (const TCommandeOutil& commande : TableCommandes()) {
    EXPECT_EQ(CommandeNommee(commande.Nom), &commande);
    for (std::string_view autre : commande.Autres) EXPECT_EQ(CommandeNommee(autre), &commande);
  }
  EXPECT_EQ(CommandeNommee("v\xC3\xA9rifier"), CommandeNommee("verifier"));
  EXPECT_EQ(CommandeNommee("effacer"), nullptr);
}

}  // namespace
