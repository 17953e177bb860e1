// Comparison by Unicode rules, without case and without accents: what the
// search of citations-outil compares. The rules are ICU's, so the result does
// not depend on the locale:
// - compatibility decomposition (NFKD: "ﬁ" gives "fi", a no-break space a space),
//   with the combining marks then dropped (a decomposed é is an e);
// - full case folding, for every script (Cyrillic, Greek, ...);
// - œ and æ written oe and ae, as most keyboards type them;
// - the apostrophes (’ ‘ ʼ ') one, the quotation marks (« » “ ” „ ") another.
// Each character folds on its own, so a text folds character by character,
// through a table filled from ICU the first time a character is met; ASCII
// needs no table at all.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// A folded text kept from one call to the next, so that folding allocates
// only while texts grow.
struct TPli {
  std::unique_ptr<char[]> Octets;
  std::size_t Capacite = 0;
  std::size_t Longueur = 0;
  std::string_view Vue() const noexcept { return {Octets.get(), Longueur}; }
};

// The folded form of a whole text. Bytes that are not UTF-8 are kept as they are.
std::string PliageTexte(std::string_view Texte);

// The same, into Plie. Throws std::bad_alloc.
void PliageDans(std::string_view Texte, TPli& Plie);

// The same without the case folding: for a regular expression matched
// without regard to case by the expression engine itself.
void PliageAccentsDans(std::string_view Texte, TPli& Plie);

// Whether the folded form of Champ contains the folded word MotPlie.
bool ContientMot(std::string_view Champ, std::string_view MotPlie);

// Whether the character that begins at Texte[Position] (or ends just before
// it, for Avant) is a letter or a digit; false at either end of the text.
bool LettreAvant(std::string_view Texte, std::size_t Position);
bool LettreApres(std::string_view Texte, std::size_t Position);
