// Colours: when they are on, which bytes the searched words cover, and the
// display form they give.
#include "outil/commun/couleur.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "outil/recherche/pliage.hpp"
#include "support/process.hpp"

namespace {

TEST(Couleur, OnForATerminalUnlessNoColorOrAskedOtherwise) {
  struct Cas {
    TChoixCouleur choix;
    bool terminal;
    const char* noColor;
    bool active;
  };
  // An empty noColor counts as unset, so colour stays on; "1" turns it off, but only under Auto.
  // Toujours wins over both a missing terminal and noColor, and Jamais wins over a terminal.
  const Cas cas[] = {
      {TChoixCouleur::Auto, true, nullptr, true},  {TChoixCouleur::Auto, true, "", true},
      {TChoixCouleur::Auto, true, "1", false},     {TChoixCouleur::Auto, false, nullptr, false},
      {TChoixCouleur::Toujours, false, "1", true}, {TChoixCouleur::Jamais, true, nullptr, false},
  };
  for (const auto& [choix, terminal, noColor, active] : cas) {
    EXPECT_EQ(CouleurActive(choix, terminal, noColor), active)
        << static_cast<int>(choix) << " " << terminal << " " << (noColor ? noColor : "(unset)");
  }
  EXPECT_EQ(LectureChoixCouleur("toujours"), TChoixCouleur::Toujours);
  // An unknown word gives nullopt rather than falling back to a default choice.
  EXPECT_EQ(LectureChoixCouleur("always"), std::nullopt);
}

TEST(Couleur, WordsCoverTheirWholeCharacters) {
  using Plages = std::vector<std::pair<std::size_t, std::size_t>>;
  // Each range in plages is a pair of byte offsets, end excluded. In "L'Été est là" the É starts
  // at byte 2 and both accented letters take two bytes, so the word covers {2, 7}.
  struct Cas {
    std::string texte;
    std::vector<std::string> mots;
    bool exact;
    bool entier;
    Plages plages;
  };
  const Cas cas[] = {
      {"L'Été est là", {"ete"}, false, false, {{2, 7}}},
      {"e\xcc\x81t\xc3\xa9 ete",
       {"ete"},
       false,
       false,
       {{0, 6}, {7, 10}}},  // a mark kept with its e
      {"L'Été", {"ete"}, true, false, {}},
      {"L'Été", {"Été"}, true, false, {{2, 7}}},
      {"abcd", {"ab", "bc"}, false, false, {{0, 3}}},    // overlapping words joined
      {"étés été", {"ete"}, false, true, {{7, 12}}},     // --mot: not inside a longer word
      {"\xef\xac\x81n", {"f"}, false, false, {{0, 3}}},  // one letter of a ligature: all of it
      {"rien", {"x"}, false, false, {}},
  };
  for (const auto& [texte, mots, exact, entier, plages] : cas) {
    TMarquage marquage;
    // Unless exact is set, the words must be folded before the call: "ete" then finds "Été", while
    // in exact mode only "Été" itself does.
    for (const std::string& mot : mots) marquage.Mots.push_back(exact ? mot : PliageTexte(mot));
    marquage.Exact = exact;
    marquage.MotEntier = entier;
    EXPECT_EQ(PlagesMots(texte, marquage), plages) << Escaped(texte);
  }
}

TEST(Couleur, DisplayFormWithMarkedWordsAndLabels) {
  // With -1 as descriptor there is nowhere to write, so the result is read back from Tampon, up to
  // Rempli.
  TSortie sortie = OuvertureSortie(-1);
  sortie.Visible = false;
  TMarquage marquage;
  marquage.Mots = {PliageTexte("rose")};
  // "Roses" contains the searched word, yet it is expected plain below: with Opus false, that
  // field gets no marks while the text and the keywords do.
  marquage.Opus = false;
  const TVueCitation citation{1, "Une Rose", "Roses", "fleur, rose", 12};
  AjoutFormeCouleur(sortie, citation, marquage);
  const std::string attendu =
      "\"Une \x1b[1;31mRose\x1b[m\"\n"
      "   \x1b[36mOpus  :\x1b[m Roses\n"
      "   \x1b[36mPage  :\x1b[m 12\n"
      "   \x1b[36mClefs :\x1b[m fleur, \x1b[1;31mrose\x1b[m\n";
  EXPECT_EQ(Escaped(std::string(sortie.Tampon.get(), sortie.Rempli)), Escaped(attendu));
}

}  // namespace
