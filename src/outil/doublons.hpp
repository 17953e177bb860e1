// Quotations whose texts are the same once case, accents, spaces and
// punctuation are folded away.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"

// The folded text (the search's folding) without its blanks and punctuation:
// two texts that differ only there have the same key.
std::string CleDoublon(std::string_view Texte);

// Every group of two quotations or more with the same non-empty key, each
// group in list order, the groups in the order of their first quotation.
std::vector<std::vector<PCitation>> GroupesDoublons(PCitation TeteListe);
