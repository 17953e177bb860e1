// Reading UTF-8: the one decoder of the program. The console's display and
// line editor and citations-outil's checks all take characters from it.
#pragma once

#include <cstddef>
#include <string_view>

// Bytes a character beginning with Octet should have: 2 to 4 for a lead byte,
// 1 for ASCII and for a byte that cannot begin a character.
constexpr std::size_t ExpectedLength(char Byte) noexcept {
  const auto b = static_cast<unsigned char>(Byte);
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

// 10xxxxxx: a byte that continues a character.
constexpr bool IsContinuationByte(char Byte) noexcept {
  return (static_cast<unsigned char>(Byte) & 0xC0) == 0x80;
}

struct Utf8Character {
  std::size_t Length = 1;  // a lead byte with all its continuation bytes, else 1
  char32_t CodePoint = 0;  // its code point (for one byte, the byte)
  // Also in the strict sense: the shortest form, no surrogate, at most U+10FFFF.
  bool Valid = false;
};

// The character at the start of Text (not empty). A lead byte without all its
// continuation bytes, and a byte that begins no character, are one lone byte.
Utf8Character DecodeUtf8(std::string_view Text) noexcept;

// Length of the character at the start of Text (non-empty), as above.
std::size_t CharacterLength(std::string_view Text) noexcept;

// The length of the prefix of Bytes that is valid UTF-8 in the strict sense
// (no overlong form, no surrogate, nothing above U+10FFFF).
std::size_t ValidUtf8Length(std::string_view Bytes) noexcept;

// Where the last character of Text (non-empty) begins; an unfinished
// character counts as one, a stray continuation byte as one of its own.
std::size_t LastCharacterStart(std::string_view Text) noexcept;
