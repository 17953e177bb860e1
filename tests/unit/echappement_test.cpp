// The lines of a field that would read back as labels go out behind a
// backslash, and come back as they were; every other text goes out as it is.
#include "outil/formats/echappement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"

namespace {

std::vector<std::string_view> Lignes(std::string_view texte) {
  std::vector<std::string_view> lignes;
  for (std::size_t debut = 0;;) {
    const std::size_t fin = texte.find('\n', debut);
    lignes.push_back(texte.substr(debut, fin == std::string_view::npos ? fin : fin - debut));
    if (fin == std::string_view::npos) return lignes;
    debut = fin + 1;
  }
}

// What a reader makes of a field's lines: the first as it is, the others unescaped.
std::string Desechappement(std::string_view texte) {
  const std::vector<std::string_view> lignes = Lignes(texte);
  std::string lu(lignes[0]);
  for (std::size_t k = 1; k < lignes.size(); ++k) {
    lu += '\n';
    lu += DesechappementLigne(lignes[k]);
  }
  return lu;
}

TEST(Echappement, OrdinaryTextsGoOutAsTheyAre) {
  const std::string textes[] = {
      "",
      "Un texte",
      "Deux\nlignes",
      "Opus: en tête, rien à craindre",  // the first line follows a quote or a label
      "a\nOpus magnum\nPages : 3\nclef: x",
      "a\n\\ oblique seule\n\\\\ deux",
      "a\n\n\n",
  };
  for (const std::string& texte : textes) {
    EXPECT_FALSE(ValeurAEchapper(texte)) << Escaped(texte);
    EXPECT_EQ(EchappementValeur(texte), texte);
  }
}

TEST(Echappement, LinesThatReadAsLabelsComeBackAsTheyWere) {
  struct Cas {
    std::string texte;
    std::string sortie;
  };
  const Cas cas[] = {
      {"a\n   Opus  : x", "a\n\\   Opus  : x"},
      {"a\"\n   Opus  : x\n   Page  : 1\n   Clefs : y\n\n\"b",
       "a\"\n\\   Opus  : x\n\\   Page  : 1\n\\   Clefs : y\n\n\"b"},
      {"a\ntexte:\n\tCLEFS\t:", "a\n\\texte:\n\\\tCLEFS\t:"},
      {"a\n\\   Opus  : x\n\\\\page:", "a\n\\\\   Opus  : x\n\\\\\\page:"},
      {"a\n   Opus  : x\n", "a\n\\   Opus  : x\n"},
  };
  for (const auto& [texte, sortie] : cas) {
    EXPECT_TRUE(ValeurAEchapper(texte)) << Escaped(texte);
    const std::string echappee = EchappementValeur(texte);
    EXPECT_EQ(Escaped(echappee), Escaped(sortie));
    std::string_view valeur;
    const std::vector<std::string_view> lignes = Lignes(echappee);
    for (std::size_t k = 1; k < lignes.size(); ++k)
      EXPECT_FALSE(ChampLibelle(lignes[k], valeur)) << Escaped(lignes[k]);
    EXPECT_EQ(Escaped(Desechappement(echappee)), Escaped(texte));
  }
}

}  // namespace
