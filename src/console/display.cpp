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

// Characters that reorder or hide the text around them on screen: bidirectional
// marks, embeddings and isolates, line and paragraph separators, zero-width
// and invisible characters, the soft hyphen, the byte order mark and the tags.
constexpr Range HidingRanges[] = {
    {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x2029},
    {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069}, {0xFEFF, 0xFEFF}, {0xE0000, 0xE007F}};

std::string_view C1Form(std::uint8_t byte, char* out) {
  out[0] = 'M';
  out[1] = '-';
  out[2] = '^';
  out[3] = static_cast<char>(byte - 0x40);
  return {out, 4};
}

// One byte on its own: caret notation for C0 controls and DEL, "M-^" and the
// caret for 0x80 to 0x9F, any other as it is.
std::string_view ByteForm(std::uint8_t byte, char* out) {
  if (byte < 0x20 || byte == 0x7F) {
    out[0] = '^';
    out[1] = static_cast<char>(byte ^ 0x40);
    return {out, 2};
  }
  if (byte >= 0x80 && byte <= 0x9F) return C1Form(byte, out);
  out[0] = static_cast<char>(byte);
  return {out, 1};
}

// "<U+202E>", "<U+E0001>": four hexadecimal digits, or five.
std::string_view CodePointForm(char32_t point, VisibleFormBuffer& buffer) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::size_t n = 0;
  buffer[n++] = '<';
  buffer[n++] = 'U';
  buffer[n++] = '+';
  for (int shift = point > 0xFFFF ? 16 : 12; shift >= 0; shift -= 4)
    buffer[n++] = Hex[(point >> shift) & 0xF];
  buffer[n++] = '>';
  return {buffer.data(), n};
}

}  // namespace

std::string_view VisibleForm(std::string_view Character, VisibleFormBuffer& Buffer) {
  const auto first = static_cast<std::uint8_t>(Character[0]);
  if (Character.size() == 1) {
    const std::string_view form = ByteForm(first, Buffer.data());
    return form.size() == 1 ? Character : form;
  }
  const Utf8Character character = DecodeUtf8(Character);
  if (character.Valid && character.Length == Character.size()) {
    const char32_t point = character.CodePoint;
    if (point >= 0x80 && point <= 0x9F)
      return C1Form(static_cast<std::uint8_t>(point), Buffer.data());
    if (InRanges(HidingRanges, point)) return CodePointForm(point, Buffer);
    return Character;
  }
  // An ill-formed sequence (an overlong form, a surrogate, past U+10FFFF, a
  // character not finished): byte by byte, so that a byte 0x80 to 0x9F in it
  // cannot reach a terminal that would take it for a C1 control (0x9B: CSI).
  if (Character.size() > 4) return Character;
  std::size_t n = 0;
  for (const char byte : Character)
    n += ByteForm(static_cast<std::uint8_t>(byte), Buffer.data() + n).size();
  return {Buffer.data(), n};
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
