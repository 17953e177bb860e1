#include "outil/recherche/cle_doublon.hpp"

#include "console/utf8.hpp"
#include "outil/recherche/pliage.hpp"

namespace {

// A character of U+0080 and above that only separates words: no-break and
// typographic spaces, guillemets, dashes, curly quotes, the ellipsis,
// inverted marks, ideographic punctuation.
bool Separateur(char32_t c) {
  return c == 0xA0 || c == 0xA1 || c == 0xAB || c == 0xB7 || c == 0xBB || c == 0xBF ||
         (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || c == 0xFEFF;
}

}  // namespace

void AffectationCleDoublon(std::string_view Texte, std::string& Cle) {
  const std::string plie = PliageTexte(Texte);
  Cle.clear();
  for (std::size_t i = 0; i < plie.size();) {
    const Utf8Character caractere = DecodeUtf8(std::string_view(plie).substr(i));
    const char32_t c = caractere.CodePoint;
    const std::size_t n = caractere.Length;
    const bool garde =
        c < 0x80 ? (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')
                 : !Separateur(c);
    if (garde) Cle.append(plie, i, n);
    i += n;
  }
}

std::string CleDoublon(std::string_view Texte) {
  std::string cle;
  AffectationCleDoublon(Texte, cle);
  return cle;
}
