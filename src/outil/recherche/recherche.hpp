// What chercher and hasard look for in a quotation: words, a keyword, a
// regular expression, a length; by the Unicode folding of pliage.hpp unless
// --exact asks for the bytes as they are.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outil/recherche/pliage.hpp"
#include "outil/sortie/vue_citation.hpp"

// The fields a search looks in.
enum class TChamp { Tous, Texte, Opus, Clefs };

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

// Whether the quotation is one looked for. Throws std::bad_alloc.
bool Correspond(TRecherche& Recherche, const TVueCitation& Citation);

// What to say, on standard error, when MotifDepasse stopped a search at the
// quotation numbered Numero; the command then ends with StatutUsage.
std::string MessageMotifDepasse(const TOptionsRecherche& Options, std::int32_t Numero);
