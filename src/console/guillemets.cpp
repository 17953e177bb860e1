/*
 * Joins the marks and the word in a string reserved at full size.
 */
#include "console/guillemets.hpp"

std::string Guillemets(std::string_view Texte) {
  std::string cite;
  cite.reserve(GuillemetOuvrant.size() + Texte.size() + GuillemetFermant.size());
  cite += GuillemetOuvrant;
  cite += Texte;
  cite += GuillemetFermant;
  return cite;
}
