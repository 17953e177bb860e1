// What chercher and hasard look for in a quotation: words, a keyword, a
// regular expression, a length; by the Unicode folding of pliage.hpp unless
// --exact asks for the bytes as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outil/arguments.hpp"
#include "outil/formats/format.hpp"
#include "outil/recherche/pliage.hpp"

struct TMotifCompile;  // an ICU regular expression, ready to match
struct TMotifLibere {
  void operator()(TMotifCompile* Motif) const noexcept;
};

struct TRecherche {
  std::vector<std::string> Mots;       // folded unless Exact
  std::vector<std::string> AvecClefs;  // folded unless Exact: all of them needed
  std::vector<std::string> SansClefs;  // folded unless Exact: none of them allowed
  TChamp Champ = TChamp::Tous;
  bool MotEntier = false;
  bool Exact = false;
  std::size_t Court = 0;  // 0: any length
  std::unique_ptr<TMotifCompile, TMotifLibere> Motif;
  bool Vide = true;  // nothing asked: every quotation matches
  // The pattern needed more than ICU's bounds allow on a quotation, or more
  // than the whole search may take: it is counted as not matching there,
  // and the caller gives up.
  bool MotifDepasse = false;
  // Working buffers, kept from one quotation to the next.
  TPli Plis[3];
  TPli Clefs;
  std::vector<bool> ClefsVues;  // which of AvecClefs the quotation has
};

// From the options; a message (without prefix) when the expression is not
// one. Throws std::bad_alloc.
std::optional<std::string> PreparationRecherche(const TOptionsRecherche& Options,
                                                TRecherche& Recherche);

struct TLectureRecueil;

// How chercher and hasard begin: the search prepared from Arguments, then the
// collection opened for reading; a message when either cannot serve.
// Throws std::bad_alloc.
std::optional<std::string> OuvertureRecherche(const TArguments& Arguments, TRecherche& Recherche,
                                              TLectureRecueil& Lecture);

// Whether the quotation is one looked for. Throws std::bad_alloc.
bool Correspond(TRecherche& Recherche, const TVueCitation& Citation);

// What to say, on standard error, when MotifDepasse stopped a search at the
// quotation numbered Numero; the command then ends with StatutUsage.
std::string MessageMotifDepasse(const TOptionsRecherche& Options, std::int32_t Numero);

// Each keyword of a keywords field (separated by commas or semicolons, spaces
// around them dropped), in order; empty ones left out.
template <typename F>
void ParClef(std::string_view Clefs, F&& Action) {
  while (!Clefs.empty()) {
    const std::size_t fin = Clefs.find_first_of(",;");
    std::string_view clef = Clefs.substr(0, fin);
    Clefs.remove_prefix(fin == std::string_view::npos ? Clefs.size() : fin + 1);
    const std::size_t debut = clef.find_first_not_of(" \t");
    if (debut == std::string_view::npos) continue;
    clef = clef.substr(debut, clef.find_last_not_of(" \t") - debut + 1);
    Action(clef);
  }
}
