// What chercher and hasard look for in a quotation: words, a keyword, an
// expression, a length, each by the same Unicode folding.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outil/arguments.hpp"
#include "outil/exportation.hpp"

struct TMotifCompile;  // an ICU regular expression, ready to match

struct TRecherche {
  std::vector<std::string> Mots;  // folded
  std::string Clef;               // folded; empty: any
  TChamp Champ = TChamp::Tous;
  bool MotEntier = false;
  std::size_t Court = 0;  // 0: any length
  std::shared_ptr<TMotifCompile> Motif;
  bool Vide = true;  // nothing asked: every quotation matches
};

// From the arguments; a message (without prefix) when the expression is not
// one. Throws std::bad_alloc.
std::optional<std::string> PreparationRecherche(const TArguments& Arguments, TRecherche& Recherche);

// Whether the quotation is one looked for.
bool Correspond(TRecherche& Recherche, const TVueCitation& Citation);
