// One quotation's fields as views, as the outputs write them and the
// searches read them: from a list node or from the file's reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collection/citation.hpp"

struct TVueCitation {
  std::int32_t Numero = 0;  // from 1, in file order
  std::string_view Texte, Opus, Clefs;
  std::uint16_t Page = 0;
};

// The fields of a node, as the program holds them.
TVueCitation VueCitation(const TCitation& Citation) noexcept;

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
