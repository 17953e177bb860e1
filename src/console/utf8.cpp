/*
 * Decodes and measures UTF-8. DecodeUtf8 checks structure, then strict validity; CharacterLength
 * and ValidUtf8Length build on it, while LastCharacterStart scans back from the end using only the
 * header's byte tests.
 */
#include "console/utf8.hpp"

#include <cstdint>
#include <cstring>

Utf8Character DecodeUtf8(std::string_view Text) noexcept {
  const auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(Text[i]); };
  Utf8Character character;
  // Early returns below keep this one-byte result, valid only for ASCII.
  character.CodePoint = byte_at(0);
  character.Valid = byte_at(0) < 0x80;
  const std::size_t expected = ExpectedLength(Text[0]);
  if (expected == 1 || Text.size() < expected) return character;
  for (std::size_t i = 1; i < expected; ++i)
    if (!IsContinuationByte(Text[i])) return character;
  // Drops the lead byte's length bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  char32_t point = byte_at(0) & (0x7F >> expected);
  for (std::size_t i = 1; i < expected; ++i) point = (point << 6) | (byte_at(i) & 0x3F);
  // The shortest form of each length begins here (two bytes: C2 and up).
  constexpr char32_t Minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  // Length is set even when Valid ends up false: ED A0 80, a surrogate, is one invalid character
  // of three bytes.
  character.Length = expected;
  character.CodePoint = point;
  character.Valid =
      point >= Minimum[expected] && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
  return character;
}

std::size_t CharacterLength(std::string_view Text) noexcept {
  return DecodeUtf8(Text).Length;
}

std::size_t LastCharacterStart(std::string_view Text) noexcept {
  const std::size_t end = Text.size();
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && IsContinuationByte(Text[start])) --start;
  // With E2 82 at the end, E2 expects 3 bytes and has 2, so it is the start; after "a", a stray 80
  // stands alone.
  if (!IsContinuationByte(Text[start]) && ExpectedLength(Text[start]) >= end - start) return start;
  return end - 1;
}

std::size_t ValidUtf8Length(std::string_view Bytes) noexcept {
  std::size_t i = 0;
  while (i < Bytes.size()) {
    // ASCII eight bytes at a time: most texts are mostly ASCII.
    while (i + 8 <= Bytes.size()) {
      std::uint64_t block;
      std::memcpy(&block, Bytes.data() + i, 8);
      // A high bit in one of the eight bytes hands over to the decoder, with i still on a
      // character boundary.
      if ((block & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= Bytes.size()) break;
    const Utf8Character character = DecodeUtf8(Bytes.substr(i));
    if (!character.Valid) return i;
    i += character.Length;
  }
  return Bytes.size();
}
