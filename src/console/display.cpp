#include "console/display.hpp"

#include <algorithm>
#include <cstdint>

namespace {

struct Plage {
  char32_t Premier;
  char32_t Dernier;
};

// Combining marks and zero-width characters: drawn over the previous character.
constexpr Plage PlagesNulles[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// East Asian wide characters and emoji: two columns.
constexpr Plage PlagesLarges[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},
    {0x2753, 0x2757},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F004, 0x1F004},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <std::size_t N>
bool Dans(const Plage (&plages)[N], char32_t point) {
  return std::any_of(std::begin(plages), std::end(plages),
                     [point](const Plage& p) { return point >= p.Premier && point <= p.Dernier; });
}

}  // namespace

namespace {

// Characters that reorder or hide the text around them on screen.
constexpr Plage PlagesInvisibles[] = {
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF}};

std::string_view FormeC1(std::uint8_t octet, TTamponForme& tampon) {
  tampon = {'M', '-', '^', static_cast<char>(octet - 0x40)};
  return {tampon.data(), 4};
}

}  // namespace

std::string_view FormeVisible(std::string_view Caractere, TTamponForme& Tampon) {
  const auto premier = static_cast<std::uint8_t>(Caractere[0]);
  if (Caractere.size() == 1) {
    if (premier < 0x20 || premier == 0x7F) {
      Tampon = {'^', static_cast<char>(premier ^ 0x40)};
      return {Tampon.data(), 2};
    }
    if (premier >= 0x80 && premier <= 0x9F) return FormeC1(premier, Tampon);
    return Caractere;
  }
  const auto second = static_cast<std::uint8_t>(Caractere[1]);
  if (Caractere.size() == 2 && premier == 0xC2 && second >= 0x80 && second <= 0x9F)
    return FormeC1(second, Tampon);
  // Every such character is three bytes long, from 0xE2 or 0xEF.
  if (Caractere.size() == 3 && (premier == 0xE2 || premier == 0xEF)) {
    const TCaractereUtf8 caractere = DecodageUtf8(Caractere);
    if (caractere.Valide && Dans(PlagesInvisibles, caractere.Point)) {
      static constexpr char Hexa[] = "0123456789ABCDEF";
      const char32_t point = caractere.Point;
      Tampon = {'<',
                'U',
                '+',
                Hexa[(point >> 12) & 0xF],
                Hexa[(point >> 8) & 0xF],
                Hexa[(point >> 4) & 0xF],
                Hexa[point & 0xF],
                '>'};
      return {Tampon.data(), 8};
    }
  }
  return Caractere;
}

int LargeurVisible(std::string_view Caractere) {
  TTamponForme tampon;
  const std::string_view forme = FormeVisible(Caractere, tampon);
  if (forme.data() != Caractere.data()) return static_cast<int>(forme.size());
  if (Caractere.size() == 1) return 1;
  const TCaractereUtf8 caractere = DecodageUtf8(Caractere);
  if (caractere.Longueur != Caractere.size()) return 1;
  if (Dans(PlagesNulles, caractere.Point)) return 0;
  return Dans(PlagesLarges, caractere.Point) ? 2 : 1;
}

namespace {

// Hands each character of Texte on in its visible form; TAB and LF stay as
// they are, since they only move the cursor.
template <typename Emission>
void ParFormeVisible(std::string_view Texte, Emission&& emission) {
  TTamponForme tampon;
  while (!Texte.empty()) {
    const std::string_view caractere = Texte.substr(0, LongueurCaractere(Texte));
    emission(caractere == "\n" || caractere == "\t" ? caractere : FormeVisible(caractere, tampon));
    Texte.remove_prefix(caractere.size());
  }
}

}  // namespace

void AjoutTexteStocke(SortieConsole& Sortie, std::string_view Texte) {
  if (!Sortie.Terminal) {
    AjoutTexte(Sortie, Texte);
    return;
  }
  ParFormeVisible(Texte, [&](std::string_view forme) { AjoutTexte(Sortie, forme); });
}

std::string TexteVisible(std::string_view Texte) {
  std::string visible;
  visible.reserve(Texte.size());
  ParFormeVisible(Texte, [&](std::string_view forme) { visible += forme; });
  return visible;
}
