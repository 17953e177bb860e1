#include "console/keys.hpp"

#include <array>
#include <utility>

namespace {

// What follows the ESC of one sequence, and the key it stands for.
struct SequenceTouche {
  std::string_view Octets;
  std::uint8_t Code;
  bool Etendue;  // sent as NUL then code, like the PC keyboard's extended keys
};

constexpr SequenceTouche TouchesSpeciales[] = {
    {"[A", 72, true},      {"OA", 72, true},   {"[B", 80, true},    {"OB", 80, true},
    {"[C", 77, true},      {"OC", 77, true},   {"[D", 75, true},    {"OD", 75, true},
    {"[H", 71, true},      {"[1~", 71, true},  {"OH", 71, true},    {"[K", 79, true},
    {"[4~", 79, true},     {"[F", 79, true},   {"OF", 79, true},    {"[5~", 73, true},
    {"[6~", 81, true},     {"[2~", 82, true},  {"[3~", 83, true},   {"[[A", 59, true},
    {"[[B", 60, true},     {"[[C", 61, true},  {"[[D", 62, true},   {"[[E", 63, true},
    {"OP", 59, true},      {"OQ", 60, true},   {"OR", 61, true},    {"OS", 62, true},
    {"[15~", 63, true},    {"[17~", 64, true}, {"[18~", 65, true},  {"[19~", 66, true},
    {"[20~", 67, true},    {"[21~", 68, true}, {"[23~", 133, true}, {"[24~", 134, true},
    {"[25~", 86, true},    {"[26~", 87, true}, {"[28~", 88, true},  {"[29~", 89, true},
    {"[31~", 90, true},    {"[32~", 91, true}, {"[33~", 92, true},  {"[34~", 93, true},
    {"[G", '5', false},  // keypad centre
    {"\n", CodeLf, false},
};

// Alt with one of these keys: NUL and the key's PC Alt code.
constexpr std::string_view TouchesAlt = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
constexpr std::uint8_t CodesAlt[] = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  30,  31, 32,
                                     33,  34,  35,  36,  37,  38,  44,  45,  46,  47,  48,  49, 50,
                                     120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131};
static_assert(std::size(CodesAlt) == TouchesAlt.size());

constexpr auto TableEchappement = [] {
  std::array<SequenceTouche, std::size(TouchesSpeciales) + TouchesAlt.size()> table{};
  std::size_t i = 0;
  for (const SequenceTouche& s : TouchesSpeciales) table[i++] = s;
  for (std::size_t a = 0; a < TouchesAlt.size(); ++a)
    table[i++] = {TouchesAlt.substr(a, 1), CodesAlt[a], true};
  return table;
}();

enum class Forme { Incomplete, Complete, Invalide };

constexpr bool OctetFinal(unsigned char c) {
  return c >= 0x40 && c <= 0x7E;
}

// Where the bytes after an ESC stand in the grammar of terminal sequences:
// CSI is "[", parameters 0x30-0x3F, intermediates 0x20-0x2F and one final byte;
// SS3 ("O") and the Linux console's function keys ("[[") take one final byte.
constexpr Forme FormeSequence(std::string_view s) {
  if (s.empty() || (s[0] != '[' && s[0] != 'O')) return Forme::Invalide;
  const std::size_t tete = s[0] == 'O' ? 1 : (s.size() >= 2 && s[1] == '[') ? 2 : 0;
  if (tete != 0) {
    if (s.size() == tete) return Forme::Incomplete;
    return s.size() == tete + 1 && OctetFinal(s.back()) ? Forme::Complete : Forme::Invalide;
  }
  std::size_t i = 1;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x30 &&
         static_cast<unsigned char>(s[i]) <= 0x3F)
    ++i;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
         static_cast<unsigned char>(s[i]) <= 0x2F)
    ++i;
  if (i == s.size()) return Forme::Incomplete;
  return i + 1 == s.size() && OctetFinal(s[i]) ? Forme::Complete : Forme::Invalide;
}

// The first row that matches is the only one: no row begins another.
constexpr bool AucunPrefixe() {
  for (std::size_t i = 0; i < TableEchappement.size(); ++i)
    for (std::size_t j = 0; j < TableEchappement.size(); ++j)
      if (i != j && TableEchappement[j].Octets.starts_with(TableEchappement[i].Octets))
        return false;
  return true;
}
static_assert(AucunPrefixe(), "an escape sequence row is a prefix of another");

// The decoder follows a sequence while the grammar says it is unfinished, so
// every row must be a finished sequence whose beginnings are all unfinished.
constexpr bool ConformeGrammaire() {
  for (const SequenceTouche& s : TableEchappement) {
    if (s.Octets.size() == 1) continue;  // Alt keys and LF: one byte, no sequence
    if (FormeSequence(s.Octets) != Forme::Complete) return false;
    for (std::size_t n = 1; n < s.Octets.size(); ++n)
      if (FormeSequence(s.Octets.substr(0, n)) != Forme::Incomplete) return false;
  }
  return LongueurSequenceMax >= 5;
}
static_assert(ConformeGrammaire(), "an escape sequence row breaks the sequence grammar");

const SequenceTouche* RechercheSequence(std::string_view octets) {
  for (const SequenceTouche& s : TableEchappement)
    if (s.Octets == octets) return &s;
  return nullptr;
}

// After an ESC: a known sequence gives its codes; an unknown but well-formed
// one is dropped whole; ESC alone (nothing within the wait) gives ESC, and so
// does ESC before a byte that begins no sequence, that byte being the next key.
CodesTouche DecodageEchappement(EntreeConsole& Entree) {
  std::array<char, LongueurSequenceMax> lus{};
  std::size_t n = 0;
  for (;;) {
    const InputByte suivant = RegardOctet(Entree, AttenteSequenceMs);
    if (suivant.Kind != InputByte::Byte) break;
    lus[n] = static_cast<char>(suivant.Value);
    const std::string_view candidat(lus.data(), n + 1);
    if (const SequenceTouche* s = RechercheSequence(candidat)) {
      PriseOctet(Entree, 0);
      if (s->Etendue) return {CodeNul, s->Code};
      return {s->Code};
    }
    const Forme forme = FormeSequence(candidat);
    if (forme == Forme::Invalide) break;
    PriseOctet(Entree, 0);
    ++n;
    if (forme == Forme::Complete || n == LongueurSequenceMax) return {};
  }
  if (n == 0) return {CodeEsc};
  return {};
}

}  // namespace

CodesTouche DecodageTouche(EntreeConsole& Entree) {
  const InputByte premier = PriseOctet(Entree, -1);
  if (premier.Kind == InputByte::End) return {.Fin = true};
  if (premier.Kind != InputByte::Byte) return {};
  switch (premier.Value) {
    case CodeDel:  // what the Backspace key sends on most terminals
      return {CodeBs};
    case CodeEsc:
      return DecodageEchappement(Entree);
    default:
      return {premier.Value};
  }
}

std::optional<std::uint8_t> LectureCode(EntreeConsole& Entree, CodeEnAttente& EnAttente) {
  if (EnAttente) return std::exchange(EnAttente, std::nullopt);
  for (;;) {
    const CodesTouche touche = DecodageTouche(Entree);
    if (touche.Fin) return std::nullopt;
    if (touche.Premier) {
      EnAttente = touche.Second;
      return touche.Premier;
    }
  }
}
