// The one UTF-8 decoder: how many bytes a character takes, its code point, and
// whether it is UTF-8 in the strict sense; what the console draws and what
// citations-outil checks both come from it.
#include <gtest/gtest.h>

#include <string_view>

#include "console/utf8.hpp"

namespace {

struct Cas {
  std::string_view octets;
  std::size_t longueur;
  char32_t point;
  bool valide;
};

TEST(DecodeUtf8, LengthPointAndValidityOfTheFirstCharacter) {
  const Cas cas[] = {
      {"a", 1, U'a', true},
      {"\xC3\xA9t\xC3\xA9", 2, U'é', true},
      {"\xE2\x82\xAC", 3, U'€', true},
      {"\xF0\x9F\x98\x80", 4, 0x1F600, true},
      {"\xC3", 1, 0xC3, false},                  // cut short: a lone byte
      {"\xC3x", 1, 0xC3, false},                 // no continuation byte
      {"\x80", 1, 0x80, false},                  // a stray continuation byte
      {"\xC0\xAF", 1, 0xC0, false},              // C0 begins no character
      {"\xE0\x80\xAF", 3, U'/', false},          // overlong: whole, but not valid
      {"\xED\xA0\x80", 3, 0xD800, false},        // a surrogate
      {"\xF4\x90\x80\x80", 4, 0x110000, false},  // above U+10FFFF
      {"\xFF", 1, 0xFF, false},
  };
  for (const Cas& c : cas) {
    const Utf8Character caractere = DecodeUtf8(c.octets);
    EXPECT_EQ(caractere.Length, c.longueur) << testing::PrintToString(c.octets);
    EXPECT_EQ(caractere.CodePoint, c.point) << testing::PrintToString(c.octets);
    EXPECT_EQ(caractere.Valid, c.valide) << testing::PrintToString(c.octets);
  }
}

TEST(DecodeUtf8, TheValidPrefixStopsAtTheFirstFaultPastTheAsciiRuns) {
  EXPECT_EQ(ValidUtf8Length("0123456789abcdef\xC3\xA9!"), 19u);
  EXPECT_EQ(ValidUtf8Length("0123456789abcdef\xC3"), 16u);
  EXPECT_EQ(ValidUtf8Length("abcdefgh\xE0\x80\xAF"), 8u);
}

}  // namespace
