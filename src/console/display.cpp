/*
 * Turns text, one character at a time, into what may be shown on a terminal. Each character is cut
 * off by its UTF-8 length and replaced by a printable form when it is a control or hiding
 * character; the forms then go to the console output or into a new string. The width calculation
 * starts from that same form, so the columns the line editor erases match what it echoed.
 */
#include "console/display.hpp"

#include <algorithm>
#include <cstdint>

namespace {

// Both ends belong to the range; a single code point has First equal to Last.
struct Range {
  char32_t First;
  char32_t Last;
};

// Combining marks and zero-width characters: drawn over the previous character.
constexpr Range ZeroWidthRanges[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

// East Asian wide characters and emoji: two columns.
constexpr Range WideRanges[] = {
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
bool InRanges(const Range (&ranges)[N], char32_t point) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [point](const Range& p) { return point >= p.First && point <= p.Last; });
}

}  // namespace

namespace {

// Characters that reorder or hide the text around them on screen.
constexpr Range HidingRanges[] = {
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF}};

// Takes 0x80 to 0x9F only: less 0x40, they land on '@' to '_', so 0x9B gives "M-^[".
std::string_view C1Form(std::uint8_t byte, VisibleFormBuffer& buffer) {
  buffer = {'M', '-', '^', static_cast<char>(byte - 0x40)};
  return {buffer.data(), 4};
}

}  // namespace

// Character must not be empty, as its first byte is read unchecked. The result views either
// Character or Buffer, so it holds only until Buffer is written again.
std::string_view VisibleForm(std::string_view Character, VisibleFormBuffer& Buffer) {
  const auto first = static_cast<std::uint8_t>(Character[0]);
  if (Character.size() == 1) {
    if (first < 0x20 || first == 0x7F) {
      // Flipping bit 0x40 serves both cases: 0x1B becomes '[' and 0x7F becomes '?'.
      Buffer = {'^', static_cast<char>(first ^ 0x40)};
      return {Buffer.data(), 2};
    }
    if (first >= 0x80 && first <= 0x9F) return C1Form(first, Buffer);
    return Character;
  }
  const auto second = static_cast<std::uint8_t>(Character[1]);
  // In UTF-8 these controls are 0xC2 followed by a byte equal to the code point, so the second
  // byte alone gives the form.
  if (Character.size() == 2 && first == 0xC2 && second >= 0x80 && second <= 0x9F)
    return C1Form(second, Buffer);
  // Every such character is three bytes long, from 0xE2 or 0xEF.
  if (Character.size() == 3 && (first == 0xE2 || first == 0xEF)) {
    const Utf8Character character = DecodeUtf8(Character);
    if (character.Valid && InRanges(HidingRanges, character.CodePoint)) {
      static constexpr char Hex[] = "0123456789ABCDEF";
      // Four hex digits are enough, since HidingRanges ends at 0xFEFF.
      const char32_t point = character.CodePoint;
      Buffer = {'<',
                'U',
                '+',
                Hex[(point >> 12) & 0xF],
                Hex[(point >> 8) & 0xF],
                Hex[(point >> 4) & 0xF],
                Hex[point & 0xF],
                '>'};
      return {Buffer.data(), 8};
    }
  }
  return Character;
}

int VisibleWidth(std::string_view Character) {
  VisibleFormBuffer buffer;
  const std::string_view form = VisibleForm(Character, buffer);
  // A different address means the form was written to the buffer; it is plain ASCII, one column
  // per byte, so ESC takes 2.
  if (form.data() != Character.data()) return static_cast<int>(form.size());
  if (Character.size() == 1) return 1;
  const Utf8Character character = DecodeUtf8(Character);
  // A sequence that does not decode over its whole length counts as one column.
  if (character.Length != Character.size()) return 1;
  if (InRanges(ZeroWidthRanges, character.CodePoint)) return 0;
  return InRanges(WideRanges, character.CodePoint) ? 2 : 1;
}

namespace {

// Hands each character of Text on in its visible form; TAB and LF stay as
// they are, since they only move the cursor.
template <typename FEmit>
void ForEachVisibleForm(std::string_view Text, FEmit&& emit) {
  VisibleFormBuffer buffer;
  while (!Text.empty()) {
    const std::string_view character = Text.substr(0, CharacterLength(Text));
    // The buffer is reused for the next character, so emit must use or copy the form before it
    // returns.
    emit(character == "\n" || character == "\t" ? character : VisibleForm(character, buffer));
    Text.remove_prefix(character.size());
  }
}

}  // namespace

void AppendStoredText(ConsoleOutput& Output, std::string_view Text) {
  if (!Output.Terminal) {
    AppendText(Output, Text);
    return;
  }
  ForEachVisibleForm(Text, [&](std::string_view form) { AppendText(Output, form); });
}

std::string VisibleText(std::string_view Text) {
  std::string visible;
  // Only a starting size: replaced characters can take more bytes, and the string then grows.
  visible.reserve(Text.size());
  ForEachVisibleForm(Text, [&](std::string_view form) { visible += form; });
  return visible;
}
