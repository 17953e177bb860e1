// Typed bytes to key codes: the escape table, Alt keys, the wait after ESC,
// sequences no key of ours sends, and bytes that pass as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

// Each piece is typed at once; between pieces the typist pauses.
struct CasTouches {
  std::string nom;
  std::vector<std::string> morceaux;
  std::vector<int> codes;
};

std::ostream& operator<<(std::ostream& os, const CasTouches& c) {
  return os << c.nom;
}

// Reads the expected number of keys, then one more, which must be the 'Q' of
// the end of input: any byte leaking out of a sequence would show there.
std::vector<int> Lecture(const CasTouches& cas) {
  ScriptedSource source;
  for (std::size_t i = 0; i < cas.morceaux.size(); ++i) {
    if (i != 0) source.Pause();
    source.Add(cas.morceaux[i]);
  }
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, true, true);
  std::vector<int> codes;
  for (std::size_t i = 0; i <= cas.codes.size(); ++i) codes.push_back(ReadKey());
  ConsoleDetachForTest();
  EXPECT_EQ(sortie.out, "") << "a key is never shown";
  return codes;
}

std::vector<int> AvecQ(std::vector<int> codes) {
  codes.push_back('Q');
  return codes;
}

std::vector<CasTouches> TableEchappement() {
  // Key, sequence after ESC, extended code: the sequences cursor and function keys send.
  const std::vector<std::pair<std::string, int>> etendues = {
      {"[A", 72},   {"OA", 72},   {"[B", 80},   {"OB", 80},   {"[C", 77},    {"OC", 77},
      {"[D", 75},   {"OD", 75},   {"[H", 71},   {"[1~", 71},  {"OH", 71},    {"[K", 79},
      {"[4~", 79},  {"[F", 79},   {"OF", 79},   {"[5~", 73},  {"[6~", 81},   {"[2~", 82},
      {"[3~", 83},  {"[[A", 59},  {"[[B", 60},  {"[[C", 61},  {"[[D", 62},   {"[[E", 63},
      {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},   {"[15~", 63},  {"[17~", 64},
      {"[18~", 65}, {"[19~", 66}, {"[20~", 67}, {"[21~", 68}, {"[23~", 133}, {"[24~", 134},
      {"[25~", 86}, {"[26~", 87}, {"[28~", 88}, {"[29~", 89}, {"[31~", 90},  {"[32~", 91},
      {"[33~", 92}, {"[34~", 93},
  };
  std::vector<CasTouches> cas;
  for (const auto& [sequence, code] : etendues)
    cas.push_back({"ESC " + sequence, {"\x1b" + sequence}, {0, code}});
  cas.push_back({"keypad centre", {"\x1b[G"}, {'5'}});
  cas.push_back({"ESC LF", {"\x1b\n"}, {'\n'}});

  // Alt keys: q..p 16..25, a..l 30..38, z..m 44..50, 1..9 120..128, 0 129, - 130, = 131.
  const std::vector<std::pair<std::string, int>> rangees = {
      {"qwertyuiop", 16}, {"asdfghjkl", 30}, {"zxcvbnm", 44}, {"1234567890-=", 120}};
  for (const auto& [touches, premier] : rangees)
    for (std::size_t i = 0; i < touches.size(); ++i)
      cas.push_back({std::string("Alt ") + touches[i],
                     {std::string("\x1b") + touches[i]},
                     {0, premier + static_cast<int>(i)}});
  return cas;
}

class ToucheTable : public ::testing::TestWithParam<CasTouches> {};

TEST_P(ToucheTable, GivesTheCodes) {
  const CasTouches& cas = GetParam();
  std::string entree;
  for (const auto& m : cas.morceaux) entree += m + "|";
  EXPECT_EQ(Lecture(cas), AvecQ(cas.codes)) << Escaped(entree);
}

INSTANTIATE_TEST_SUITE_P(Echappement, ToucheTable, ::testing::ValuesIn(TableEchappement()));

INSTANTIATE_TEST_SUITE_P(
    Autres, ToucheTable,
    ::testing::Values(
        CasTouches{"Enter is CR", {"\r"}, {13}}, CasTouches{"Backspace DEL is BS", {"\x7f"}, {8}},
        CasTouches{"Ctrl-C and Ctrl-Z are keys", {"\x03\x1a"}, {3, 26}},
        CasTouches{"UTF-8 one byte at a time", {"\xc3\xa9"}, {0xC3, 0xA9}},
        CasTouches{"lone ESC after the wait", {"\x1b", "x"}, {27, 'x'}},
        CasTouches{"ESC at end of input", {"\x1b"}, {27}},
        CasTouches{"the wait bounds a sequence", {"\x1b", "[A"}, {27, '[', 'A'}},
        CasTouches{"unfinished sequence cut by the wait is dropped", {"\x1b[", "A"}, {'A'}},
        CasTouches{"ESC before a byte that begins nothing", {"\x1bX"}, {27, 'X'}},
        CasTouches{"ESC before Enter", {"\x1b\r"}, {27, 13}},
        CasTouches{"ESC ESC then a sequence", {"\x1b\x1b[A"}, {27, 0, 72}},
        CasTouches{"Ctrl-Up dropped whole", {"\x1b[1;5Ax"}, {'x'}},
        CasTouches{"Shift-Tab dropped whole", {"\x1b[Z"}, {}},
        CasTouches{"unknown SS3 dropped whole", {"\x1bOxy"}, {'y'}},
        CasTouches{"bracketed paste mark dropped", {"\x1b[200~ab\x1b[201~"}, {'a', 'b'}},
        CasTouches{"unknown Linux console key dropped", {"\x1b[[Zq"}, {'q'}},
        CasTouches{"malformed CSI leaves the odd byte", {"\x1b[1\r"}, {13}},
        CasTouches{"sequence then ordinary keys", {"\x1b[Bab"}, {0, 80, 'a', 'b'}}));

// Pieces of input with the milliseconds of silence before each: the bytes of
// one key that arrive a little apart (a slow link, a loaded machine) are still
// that key; a longer silence ends it.
struct CasLent {
  std::string nom;
  std::vector<std::pair<int, std::string>> morceaux;
  std::vector<int> codes;
};

std::ostream& operator<<(std::ostream& os, const CasLent& c) {
  return os << c.nom;
}

class ToucheLente : public ::testing::TestWithParam<CasLent> {};

TEST_P(ToucheLente, GivesTheCodes) {
  const CasLent& cas = GetParam();
  ScriptedSource source;
  std::string entree;
  for (const auto& [silence, octets] : cas.morceaux) {
    source.Delay(silence).Add(octets);
    const std::string ms = std::to_string(silence);
    for (std::string_view morceau : {std::string_view("("), std::string_view(ms),
                                     std::string_view(" ms)"), std::string_view(octets)})
      entree += morceau;
  }
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, true, true);
  std::vector<int> codes;
  for (std::size_t i = 0; i <= cas.codes.size(); ++i) codes.push_back(ReadKey());
  ConsoleDetachForTest();
  EXPECT_EQ(codes, AvecQ(cas.codes)) << Escaped(entree);
}

INSTANTIATE_TEST_SUITE_P(
    Attente, ToucheLente,
    ::testing::Values(CasLent{"4 ms after ESC", {{0, "\x1b"}, {4, "[A"}}, {0, 72}},
                      CasLent{"4 ms inside the sequence", {{0, "\x1b["}, {4, "5~"}}, {0, 73}},
                      CasLent{"4 ms before each byte", {{0, "\x1b"}, {4, "["}, {4, "C"}}, {0, 77}},
                      CasLent{"9 ms after ESC", {{0, "\x1b"}, {9, "OP"}}, {0, 59}},
                      CasLent{"a silence past the wait ends the key",
                              {{0, "\x1b"}, {11, "[A"}},
                              {27, '[', 'A'}}));

TEST(Touches, SecondCodeComesWithoutReadingInput) {
  ScriptedSource source("\x1b[A");
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, true, true);
  EXPECT_EQ(ReadKey(), 0);
  const int lectures = source.Reads();
  EXPECT_EQ(ReadKey(), 72);
  EXPECT_EQ(source.Reads(), lectures);
  ConsoleDetachForTest();
}

TEST(Touches, OverlongParametersAreGivenUpAndDoNotHang) {
  const std::string parametres(200, '1');
  ScriptedSource source("\x1b[" + parametres + "A");
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, true, true);
  std::vector<int> codes;
  for (int c = ReadKey(); c != 'A' && codes.size() < 300; c = ReadKey()) codes.push_back(c);
  ConsoleDetachForTest();
  // The first bytes were swallowed as a sequence; the rest came as plain keys.
  EXPECT_LT(codes.size(), parametres.size());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), '1'), static_cast<long>(codes.size()));
}

}  // namespace
