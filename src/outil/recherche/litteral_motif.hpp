// A run of plain ASCII characters that every match of a regular expression
// holds, found by a cautious reading of the expression: a text without it
// cannot match, and the engine need not be run on it. Where the expression
// also bounds what a match holds before that run, the engine starts its
// search just before the run's first place in the text.
//
// Only the expression's top-level sequence is read. Anything it cannot vouch
// for (an alternation at the top, a group's flags, an escape other than a
// punctuation mark or \s \S \d \D \w \W \b \B, a stray bracket) gives no run
// at all, so that the engine alone decides, as without this reading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/umachine.h>

struct TLitteralMotif {
  std::u16string Litteral;  // lower case unless Exact; empty: none found
  // At most this many UTF-16 units of a match come before the run; -1 when
  // the expression does not bound them.
  std::int32_t Avant = -1;
  bool Exact = false;  // compared byte for byte; else without ASCII case
};

// From the expression as it is compiled (its accents already folded unless
// Exact, which also means compiled with regard to case).
TLitteralMotif AnalyseLitteral(std::string_view Motif, bool Exact);

// The first place of the run in Texte (N units), -1 when it is not there.
std::int32_t PositionLitteral(const TLitteralMotif& Litteral, const UChar* Texte, std::int32_t N);
