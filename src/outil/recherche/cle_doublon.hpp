// Quotations whose texts are the same once case, accents, spaces and
// punctuation are folded away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "outil/recherche/pliage.hpp"

// The folded text (the search's folding) without its blanks and punctuation:
// two texts that differ only there have the same key.
std::string CleDoublon(std::string_view Texte);

// The same, into Cle, for a loop that keeps one buffer.
void AffectationCleDoublon(std::string_view Texte, std::string& Cle);

// The key appended to Cle. A text all of ASCII takes a short way (its
// letters in lower case and its digits), the same key as the whole folding.
void AjoutCleDoublon(std::string_view Texte, std::string& Cle);

// The whole folding's key, whatever the text: the measure the short way is
// held to.
void AjoutCleDoublonUnicode(std::string_view Texte, std::string& Cle);

// The buffers a loop over many texts keeps, so that their keys allocate
// only while texts grow.
struct TTamponCle {
  std::string Cle;
  TPli Pli;
};

// AjoutCleDoublon into Tampon.Cle, folding through Tampon.Pli.
void AjoutCleDoublon(std::string_view Texte, TTamponCle& Tampon);
