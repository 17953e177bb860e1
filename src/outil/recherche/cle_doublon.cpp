#include "outil/recherche/cle_doublon.hpp"

#include <array>
#include <cstdint>
#include <cstring>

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

// Whether no byte of the text is beyond ASCII, eight at a time.
bool ToutAscii(std::string_view texte) {
  constexpr std::uint64_t Hauts = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= texte.size(); i += 8) {
    std::uint64_t bloc;
    std::memcpy(&bloc, texte.data() + i, 8);
    if ((bloc & Hauts) != 0) return false;  // the first is enough
  }
  for (; i < texte.size(); ++i)
    if (static_cast<unsigned char>(texte[i]) >= 0x80) return false;
  return true;
}

// What an ASCII byte gives the key: a letter in lower case, a digit, or
// nothing (0).
constexpr std::array<char, 128> GardeAscii = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) table[c] = static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') table[c] = static_cast<char>(c - 'A' + 'a');
  }
  return table;
}();

// The key of a folded text: its ASCII letters and digits and every other
// character that is not a separator. Written in place: it is never longer
// than the text.
void AjoutCleDePli(std::string_view plie, std::string& cle) {
  const std::size_t avant = cle.size();
  cle.resize(avant + plie.size());
  char* p = cle.data() + avant;
  const char* octets = plie.data();
  const std::size_t n = plie.size();
  for (std::size_t i = 0; i < n;) {
    const auto octet = static_cast<unsigned char>(octets[i]);
    if (octet < 0x80) {
      // One byte, one character: no decoding needed.
      *p = GardeAscii[octet];
      p += *p != 0 ? 1 : 0;
      ++i;
      continue;
    }
    if (octet >= 0xC2 && octet <= 0xDF && i + 1 < n &&
        (static_cast<unsigned char>(octets[i + 1]) & 0xC0) == 0x80) {
      // Two bytes, the Latin letters and their marks: decoded here.
      const auto point = static_cast<char32_t>((octet & 0x1F) << 6 |
                                               (static_cast<unsigned char>(octets[i + 1]) & 0x3F));
      if (!Separateur(point)) {
        p[0] = octets[i];
        p[1] = octets[i + 1];
        p += 2;
      }
      i += 2;
      continue;
    }
    const Utf8Character caractere = DecodeUtf8(plie.substr(i));
    if (!Separateur(caractere.CodePoint)) {
      std::memcpy(p, octets + i, caractere.Length);
      p += caractere.Length;
    }
    i += caractere.Length;
  }
  cle.resize(static_cast<std::size_t>(p - cle.data()));
}

// ASCII folds to itself but for A to Z; of it, the key keeps letters and digits.
void AjoutCleAscii(std::string_view texte, std::string& cle) {
  const std::size_t avant = cle.size();
  cle.resize(avant + texte.size());
  char* p = cle.data() + avant;
  for (const char c : texte) {
    *p = GardeAscii[static_cast<unsigned char>(c)];
    p += *p != 0 ? 1 : 0;
  }
  cle.resize(static_cast<std::size_t>(p - cle.data()));
}

}  // namespace

void AjoutCleDoublon(std::string_view Texte, std::string& Cle) {
  if (!ToutAscii(Texte)) return AjoutCleDoublonUnicode(Texte, Cle);
  AjoutCleAscii(Texte, Cle);
}

void AjoutCleDoublon(std::string_view Texte, TTamponCle& Tampon) {
  if (ToutAscii(Texte)) return AjoutCleAscii(Texte, Tampon.Cle);
  PliageDans(Texte, Tampon.Pli);
  AjoutCleDePli(Tampon.Pli.Vue(), Tampon.Cle);
}

void AffectationCleDoublon(std::string_view Texte, std::string& Cle) {
  Cle.clear();
  AjoutCleDoublon(Texte, Cle);
}

void AjoutCleDoublonUnicode(std::string_view Texte, std::string& Cle) {
  const std::string plie = PliageTexte(Texte);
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
