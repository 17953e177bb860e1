#include "outil/recherche.hpp"

#include "outil/pliage.hpp"

struct TMotifCompile {};

std::optional<std::string> PreparationRecherche(const TArguments& Arguments,
                                                TRecherche& Recherche) {
  for (const std::string& mot : Arguments.Mots) Recherche.Mots.push_back(PliageTexte(mot));
  Recherche.Clef = PliageTexte(Arguments.Clef);
  Recherche.Champ = Arguments.Champ;
  Recherche.MotEntier = Arguments.MotEntier;
  Recherche.Court = Arguments.Court;
  Recherche.Vide = Recherche.Mots.empty() && Recherche.Clef.empty() && Recherche.Court == 0;
  return std::nullopt;
}

bool Correspond(TRecherche& Recherche, const TVueCitation& Citation) {
  if (Recherche.Vide) return true;
  if (!Recherche.Clef.empty() && !ContientMot(Citation.Clefs, Recherche.Clef)) return false;
  if (Recherche.Mots.empty()) return true;
  const std::string champs[] = {PliageTexte(Citation.Texte), PliageTexte(Citation.Opus),
                                PliageTexte(Citation.Clefs)};
  for (const std::string& mot : Recherche.Mots) {
    bool present = false;
    for (const std::string& champ : champs) {
      present = present || champ.find(mot) != std::string::npos;
    }
    if (!present) return false;
  }
  return true;
}
