// ConversionPage against a second reading of the same rule, written as plainly
// as possible: string surgery and a 128-bit accumulator instead of indexes and
// an overflow test by division.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "collection/page.hpp"

namespace {

bool Commence(const std::string& s, std::string_view debut) {
  return s.compare(0, debut.size(), debut) == 0;
}

std::uint16_t PageAttendue(std::string_view Reponse) {
  std::string s(Reponse.substr(0, Reponse.find('\0')));
  if (s.size() > 255) return 0;
  s.erase(0,
          s.find_first_not_of(" \t") == std::string::npos ? s.size() : s.find_first_not_of(" \t"));
  if (Commence(s, "-")) return 0;
  if (Commence(s, "+")) s.erase(0, 1);
  unsigned base = 10;
  if (Commence(s, "$") || Commence(s, "x") || Commence(s, "X")) {
    base = 16;
    s.erase(0, 1);
  } else if (Commence(s, "%")) {
    base = 2;
    s.erase(0, 1);
  } else if (Commence(s, "&")) {
    base = 8;
    s.erase(0, 1);
  } else if (Commence(s, "0x") || Commence(s, "0X")) {
    base = 16;
    s.erase(0, 2);
  }
  while (s.size() >= 2 && s[0] == '0') s.erase(0, 1);
  if (s.empty()) return 0;
  constexpr std::string_view Chiffres = "0123456789abcdef";
  unsigned __int128 valeur = 0;
  for (char c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::size_t chiffre = Chiffres.find(c);
    if (chiffre == std::string_view::npos || chiffre >= base) return 0;
    valeur = valeur * base + chiffre;
    if (valeur > UINT64_MAX) return 0;
  }
  return static_cast<std::uint16_t>(valeur % 65536);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An answer is at most 999 bytes, as the line reader delivers it.
  const std::string_view Reponse(reinterpret_cast<const char*>(data), size < 999 ? size : 999);
  const std::uint16_t obtenue = ConversionPage(Reponse);
  const std::uint16_t attendue = PageAttendue(Reponse);
  if (obtenue != attendue) {
    std::fprintf(stderr, "ConversionPage gives %u, expected %u\n", obtenue, attendue);
    std::abort();
  }
  return 0;
}
