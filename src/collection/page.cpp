#include "collection/page.hpp"

#include <cstddef>
#include <limits>

namespace {

// Worth of a digit byte, or -1 for a byte that is no digit in any base.
int ValeurChiffre(char Octet) noexcept {
  if (Octet >= '0' && Octet <= '9') return Octet - '0';
  if (Octet >= 'A' && Octet <= 'F') return Octet - 'A' + 10;
  if (Octet >= 'a' && Octet <= 'f') return Octet - 'a' + 10;
  return -1;
}

}  // namespace

std::uint16_t ConversionPage(std::string_view Reponse) noexcept {
  if (const auto fin = Reponse.find('\0'); fin != std::string_view::npos) {
    Reponse = Reponse.substr(0, fin);
  }
  // Anything longer cannot be a page number worth reading.
  if (Reponse.size() > 255) return 0;

  std::size_t i = 0;
  while (i < Reponse.size() && (Reponse[i] == ' ' || Reponse[i] == '\t')) ++i;

  if (i < Reponse.size() && Reponse[i] == '-') return 0;  // never a wrapped-around negative
  if (i < Reponse.size() && Reponse[i] == '+') ++i;

  // One prefix at most, and only right here.
  unsigned Base = 10;
  if (i < Reponse.size()) {
    const char c = Reponse[i];
    if (c == '$' || c == 'x' || c == 'X') {
      Base = 16;
      ++i;
    } else if (c == '%') {
      Base = 2;
      ++i;
    } else if (c == '&') {
      Base = 8;
      ++i;
    } else if (c == '0' && i + 1 < Reponse.size() &&
               (Reponse[i + 1] == 'x' || Reponse[i + 1] == 'X')) {
      Base = 16;
      i += 2;
    }
  }

  // Leading zeros do not count, but a lone final zero is the number 0.
  while (i + 1 < Reponse.size() && Reponse[i] == '0') ++i;
  if (i == Reponse.size()) return 0;

  constexpr std::uint64_t Maximum = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t Valeur = 0;
  for (; i < Reponse.size(); ++i) {
    const int Chiffre = ValeurChiffre(Reponse[i]);
    if (Chiffre < 0 || static_cast<unsigned>(Chiffre) >= Base) return 0;
    const auto c = static_cast<std::uint64_t>(Chiffre);
    if (Valeur > (Maximum - c) / Base) return 0;
    Valeur = Valeur * Base + c;
  }
  return static_cast<std::uint16_t>(Valeur & 0xFFFFu);
}
