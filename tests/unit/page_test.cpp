// Page numbers from typed answers: bases, blanks, signs, the length rule,
// 64-bit overflow and the low 16 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "collection/page.hpp"
#include "support/process.hpp"

namespace {

struct CasPage {
  std::string reponse;
  std::uint16_t page;
};

std::string Fois(std::size_t n, char c) {
  return std::string(n, c);
}

const CasPage kCas[] = {
    // Empty or blank answers.
    {"", 0},
    {" ", 0},
    {Fois(40, ' '), 0},
    {"\t \t", 0},
    // Plain decimal, leading blanks, tabs, plus sign, leading zeros.
    {"12", 12},
    {" 12", 12},
    {"\t12", 12},
    {" \t 12", 12},
    {"+12", 12},
    {" +12", 12},
    {"0012", 12},
    {"0", 0},
    {"000", 0},
    {"7", 7},
    // Only blanks and tabs are skipped; any stray byte spoils the whole answer.
    {"\n12", 0},
    {"\r12", 0},
    {"\v12", 0},
    {"12 ", 0},
    {"12\t", 0},
    {"1 2", 0},
    {"12a", 0},
    {"1A", 0},
    {"12.5", 0},
    {"1e3", 0},
    {"+ 12", 0},
    {"++12", 0},
    {"+-3", 0},
    {"\xc3\xa9", 0},
    {"12\xff", 0},
    // A minus sign never wraps around to a large page.
    {"-3", 0},
    {"-0", 0},
    {"-", 0},
    {" -3", 0},
    {"+", 0},
    // Base prefixes.
    {"$1F", 31},
    {"0x1F", 31},
    {"0X1f", 31},
    {"x1F", 31},
    {"X1f", 31},
    {"$ff", 255},
    {"+$1F", 31},
    {" 0x1F", 31},
    {"$001F", 31},
    {"0x0", 0},
    {"%101", 5},
    {"%0", 0},
    {"&17", 15},
    {"&7", 7},
    {"%12", 0},
    {"&8", 0},
    {"&08", 0},
    {"$G", 0},
    {"$1g", 0},
    {"$", 0},
    {"%", 0},
    {"&", 0},
    {"x", 0},
    {"0x", 0},
    // The prefix is looked for once, and only before the zeros.
    {"$$1", 0},
    {"0x0x1", 0},
    {"x0x1", 0},
    {"00x1F", 0},
    {"0$1", 0},
    {"-$1", 0},
    // The low 16 bits of the number.
    {"65535", 65535},
    {"65536", 0},
    {"65537", 1},
    {"70000", 4464},
    {"131071", 65535},
    {"4294967297", 1},
    {"$FFFF", 65535},
    {"$10000", 0},
    {"%1111111111111111", 65535},
    {"%10000000000000001", 1},
    // The unsigned 64-bit limit: reached is fine, passed gives 0.
    {"18446744073709551615", 65535},
    {"18446744073709551616", 0},  // passes it on the addition
    {"18446744073709551620", 0},  // passes it on the multiplication
    {"18446744073709486081", 1},
    {Fois(19, '9'), 65535},
    {"12345678901234567890", 2770},
    {Fois(20, '9'), 0},
    {"$FFFFFFFFFFFFFFFF", 65535},
    {"$10000000000000000", 0},
    {"%" + Fois(64, '1'), 65535},
    {"%1" + Fois(64, '0'), 0},
    {"&1777777777777777777777", 65535},
    {"&2000000000000000000000", 0},
    // Leading zeros never count towards the overflow.
    {Fois(200, '0') + "42", 42},
    {"$" + Fois(240, '0') + "1", 1},
    // At most 255 bytes are looked at; a longer answer is no number at all.
    {Fois(252, ' ') + "123", 123},
    {Fois(253, ' ') + "123", 0},
    {Fois(254, '0') + "7", 7},
    {Fois(255, '0') + "7", 0},
    {Fois(297, '0') + "123", 0},
    {Fois(300, '9'), 0},
    {Fois(999, '1'), 0},
    // The answer ends at its first NUL, also for the length rule.
    {std::string("12\0"
                 "34",
                 5),
     12},
    {std::string("\0"
                 "12",
                 3),
     0},
    {"123" + std::string(1, '\0') + Fois(300, ' '), 123},
};

TEST(ConversionPage, EveryAnswerGivesItsPage) {
  for (const CasPage& cas : kCas) {
    EXPECT_EQ(ConversionPage(cas.reponse), cas.page)
        << "answer: \"" << Escaped(cas.reponse) << "\" (" << cas.reponse.size() << " bytes)";
  }
}

}  // namespace
