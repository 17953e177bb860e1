#include "outil/sortie/vue_citation.hpp"

TVueCitation VueCitation(const TCitation& Citation) noexcept {
  // An empty field is a view of no bytes that still points somewhere: the
  // output copies views with memcpy, which must not be given null.
  auto vue = [](const TTexte& texte) { return texte ? VueTexte(texte) : std::string_view(""); };
  return {Citation.Index, vue(Citation.Texte), vue(Citation.Opus), vue(Citation.Clefs),
          Citation.Page};
}
