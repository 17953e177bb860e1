#include "console/keys.hpp"

#include <array>
#include <utility>

namespace {

// What follows the ESC of one sequence, and the key it stands for.
struct KeySequence {
  std::string_view Bytes;
  std::uint8_t Code;
  bool Extended;  // sent as NUL then code, like the PC keyboard's extended keys
};

constexpr KeySequence SpecialKeys[] = {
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
constexpr std::string_view AltKeys = "qwertyuiopasdfghjklzxcvbnm1234567890-=";
constexpr std::uint8_t AltCodes[] = {16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  30,  31, 32,
                                     33,  34,  35,  36,  37,  38,  44,  45,  46,  47,  48,  49, 50,
                                     120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131};
static_assert(std::size(AltCodes) == AltKeys.size());

constexpr auto EscapeTable = [] {
  std::array<KeySequence, std::size(SpecialKeys) + AltKeys.size()> table{};
  std::size_t i = 0;
  for (const KeySequence& s : SpecialKeys) table[i++] = s;
  for (std::size_t a = 0; a < AltKeys.size(); ++a)
    table[i++] = {AltKeys.substr(a, 1), AltCodes[a], true};
  return table;
}();

enum class Shape { Incomplete, Complete, Invalid };

constexpr bool IsFinalByte(unsigned char c) {
  return c >= 0x40 && c <= 0x7E;
}

// Where the bytes after an ESC stand in the grammar of terminal sequences:
// CSI is "[", parameters 0x30-0x3F, intermediates 0x20-0x2F and one final byte;
// SS3 ("O") and the Linux console's function keys ("[[") take one final byte.
constexpr Shape SequenceShape(std::string_view s) {
  if (s.empty() || (s[0] != '[' && s[0] != 'O')) return Shape::Invalid;
  const std::size_t head = s[0] == 'O' ? 1 : (s.size() >= 2 && s[1] == '[') ? 2 : 0;
  if (head != 0) {
    if (s.size() == head) return Shape::Incomplete;
    return s.size() == head + 1 && IsFinalByte(s.back()) ? Shape::Complete : Shape::Invalid;
  }
  std::size_t i = 1;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x30 &&
         static_cast<unsigned char>(s[i]) <= 0x3F)
    ++i;
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= 0x20 &&
         static_cast<unsigned char>(s[i]) <= 0x2F)
    ++i;
  if (i == s.size()) return Shape::Incomplete;
  return i + 1 == s.size() && IsFinalByte(s[i]) ? Shape::Complete : Shape::Invalid;
}

// The first row that matches is the only one: no row begins another.
constexpr bool NoRowBeginsAnother() {
  for (std::size_t i = 0; i < EscapeTable.size(); ++i)
    for (std::size_t j = 0; j < EscapeTable.size(); ++j)
      if (i != j && EscapeTable[j].Bytes.starts_with(EscapeTable[i].Bytes)) return false;
  return true;
}
static_assert(NoRowBeginsAnother(), "an escape sequence row is a prefix of another");

// The decoder follows a sequence while the grammar says it is unfinished, so
// every row must be a finished sequence whose beginnings are all unfinished.
constexpr bool RowsFollowTheGrammar() {
  for (const KeySequence& s : EscapeTable) {
    if (s.Bytes.size() == 1) continue;  // Alt keys and LF: one byte, no sequence
    if (SequenceShape(s.Bytes) != Shape::Complete) return false;
    for (std::size_t n = 1; n < s.Bytes.size(); ++n)
      if (SequenceShape(s.Bytes.substr(0, n)) != Shape::Incomplete) return false;
  }
  return MaxSequenceLength >= 5;
}
static_assert(RowsFollowTheGrammar(), "an escape sequence row breaks the sequence grammar");

const KeySequence* FindSequence(std::string_view bytes) {
  for (const KeySequence& s : EscapeTable)
    if (s.Bytes == bytes) return &s;
  return nullptr;
}

// After an ESC: a known sequence gives its codes; an unknown but well-formed
// one is dropped whole; ESC alone (nothing within the wait) gives ESC, and so
// does ESC before a byte that begins no sequence, that byte being the next key.
KeyCodes DecodeEscape(ConsoleInput& Input) {
  std::array<char, MaxSequenceLength> seen{};
  std::size_t n = 0;
  for (;;) {
    const InputByte next = PeekByte(Input, SequenceWaitMs);
    if (next.Kind != InputByte::Byte) break;
    seen[n] = static_cast<char>(next.Value);
    const std::string_view candidate(seen.data(), n + 1);
    if (const KeySequence* s = FindSequence(candidate)) {
      TakeByte(Input, 0);
      if (s->Extended) return {CodeNul, s->Code};
      return {s->Code};
    }
    const Shape shape = SequenceShape(candidate);
    if (shape == Shape::Invalid) break;
    TakeByte(Input, 0);
    ++n;
    if (shape == Shape::Complete || n == MaxSequenceLength) return {};
  }
  if (n == 0) return {CodeEsc};
  return {};
}

}  // namespace

KeyCodes DecodeKey(ConsoleInput& Input) {
  const InputByte first = TakeByte(Input, -1);
  if (first.Kind == InputByte::End) return {.Ended = true};
  if (first.Kind != InputByte::Byte) return {};
  switch (first.Value) {
    case CodeDel:  // what the Backspace key sends on most terminals
      return {CodeBs};
    case CodeEsc:
      return DecodeEscape(Input);
    default:
      return {first.Value};
  }
}

std::optional<std::uint8_t> ReadCode(ConsoleInput& Input, PendingCode& Pending) {
  if (Pending) return std::exchange(Pending, std::nullopt);
  for (;;) {
    const KeyCodes key = DecodeKey(Input);
    if (key.Ended) return std::nullopt;
    if (key.First) {
      Pending = key.Second;
      return key.First;
    }
  }
}
