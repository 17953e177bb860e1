/*
 * Joins the header's marks around the text, reserving the byte total up front.
 */
#include "console/quotes.hpp"

std::string Quoted(std::string_view Text) {
  std::string quoted;
  quoted.reserve(OpeningQuote.size() + Text.size() + ClosingQuote.size());
  quoted += OpeningQuote;
  quoted += Text;
  quoted += ClosingQuote;
  return quoted;
}
