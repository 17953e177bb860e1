// Reading lines: the line editor on a terminal (stored bytes and echo), input
// that is not a terminal, and what happens once the input has ended.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "console/console.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

std::string Ligne() {
  std::array<char, TailleTexteMax + 1> tampon;
  tampon.fill('#');  // a missing NUL shows as a run of '#'
  ReadLine(tampon);
  return std::string(tampon.data());
}

// Each piece is typed at once; between pieces the typist pauses.
ScriptedSource Frappe(const std::vector<std::string>& morceaux) {
  ScriptedSource source;
  for (std::size_t i = 0; i < morceaux.size(); ++i) {
    if (i != 0) source.Pause();
    source.Add(morceaux[i]);
  }
  return source;
}

struct CasEdition {
  std::string nom;
  std::vector<std::string> morceaux;
  std::vector<std::string> lignes;
  std::string echo;
};

std::ostream& operator<<(std::ostream& os, const CasEdition& c) {
  return os << c.nom;
}

class Edition : public ::testing::TestWithParam<CasEdition> {};

TEST_P(Edition, StoresAndEchoes) {
  const CasEdition& cas = GetParam();
  ScriptedSource source = Frappe(cas.morceaux);
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, true, true);
  for (const std::string& attendue : cas.lignes) EXPECT_EQ(Escaped(Ligne()), Escaped(attendue));
  EXPECT_TRUE(source.Exhausted()) << "the whole line, its end included, is consumed";
  EXPECT_EQ(Escaped(sortie.out), Escaped(cas.echo));
  ConsoleDetachForTest();
}

const std::string k999(999, 'x');

INSTANTIATE_TEST_SUITE_P(
    Terminal, Edition,
    ::testing::Values(
        CasEdition{"plain line", {"abc\r"}, {"abc"}, "abc\r\n"},
        CasEdition{"Enter alone", {"\r"}, {""}, "\r\n"},
        CasEdition{"LF ends a line", {"ab\n"}, {"ab"}, "ab\r\n"},
        CasEdition{"CR LF is one line end", {"ab\r\ncd\r"}, {"ab", "cd"}, "ab\r\ncd\r\n"},
        CasEdition{"LF typed later is a line of its own", {"ab\r", "\n"}, {"ab", ""}, "ab\r\n\r\n"},
        CasEdition{"Backspace over ASCII",
                   {"ab\x7f"
                    "c\r"},
                   {"ac"},
                   "ab\b \bc\r\n"},
        CasEdition{"BS byte too", {"ab\x08\r"}, {"a"}, "ab\b \b\r\n"},
        CasEdition{"Backspace over e acute", {"\xc3\xa9\x7f\r"}, {""}, "\xc3\xa9\b \b\r\n"},
        CasEdition{"Backspace over a wide character",
                   {"a\xe6\x97\xa5\x7f\r"},
                   {"a"},
                   "a\xe6\x97\xa5\b \b\b \b\r\n"},
        CasEdition{"Backspace over an emoji",
                   {"\xf0\x9f\x98\x80\x7f\r"},
                   {""},
                   "\xf0\x9f\x98\x80\b \b\b \b\r\n"},
        CasEdition{"Backspace over a combining mark erases no column",
                   {"e\xcc\x81\x7f\r"},
                   {"e"},
                   "e\xcc\x81\r\n"},
        CasEdition{"Backspace over a lone invalid byte", {"a\xa9\x7f\r"}, {"a"}, "a\xa9\b \b\r\n"},
        CasEdition{"Backspace over an unfinished character erases it whole",
                   {"a\xe5\xad\x7f\r"},
                   {"a"},
                   "a\r\n"},
        CasEdition{"Backspace on an empty line",
                   {"\x7f\x7f"
                    "a\r"},
                   {"a"},
                   "a\r\n"},
        CasEdition{"cursor and function keys ignored",
                   {"a\x1b[Db\x1b[C\x1b[15~\x1bOP\r"},
                   {"ab"},
                   "ab\r\n"},
        CasEdition{"unknown sequence ignored, next key kept", {"a\x1b[1;5Db\r"}, {"ab"}, "ab\r\n"},
        CasEdition{"Alt key ignored", {"a\x1bxb\r"}, {"ab"}, "ab\r\n"},
        CasEdition{"lone ESC dropped", {"a\x1b", "b\r"}, {"ab"}, "ab\r\n"},
        CasEdition{"control byte stored, shown as caret",
                   {"a\x01"
                    "b\x1b\r"},
                   {"a\x01"
                    "b"},
                   "a^Ab\r\n"},
        CasEdition{"control byte erased by its width", {"a\x01\x7f\r"}, {"a"}, "a^A\b \b\b \b\r\n"},
        CasEdition{"C1 control shown visibly", {"\xc2\x9b\r"}, {"\xc2\x9b"}, "M-^[\r\n"},
        CasEdition{"lone C1 byte shown visibly", {"\x9b\r"}, {"\x9b"}, "M-^[\r\n"},
        CasEdition{"bidirectional control shown visibly, erased by its width",
                   {"a\xe2\x80\xae\x7f\r"},
                   {"a"},
                   "a<U+202E>\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\r\n"},
        CasEdition{"unfinished character with a C1 byte shown visibly",
                   {"\xe2\x9b"
                    "a\r"},
                   {"\xe2\x9b"
                    "a"},
                   "\xe2M-^[a\r\n"},
        CasEdition{"tag character shown visibly, erased by its width",
                   {"a\xf3\xa0\x80\x81\x7f\r"},
                   {"a"},
                   "a<U+E0001>\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\b \b\r\n"},
        CasEdition{"unfinished character then ASCII",
                   {"\xc3"
                    "a\r"},
                   {"\xc3"
                    "a"},
                   "\xc3"
                   "a\r\n"},
        CasEdition{
            "999 bytes stored whole", {k999 + "\rnext\r"}, {k999, "next"}, k999 + "\r\nnext\r\n"},
        CasEdition{"1000 bytes and more keep 999",
                   {k999 + "yyyy\rnext\r"},
                   {k999, "next"},
                   k999 + "yyyy\r\nnext\r\n"},
        CasEdition{"typed on past 999 bytes and erased back",
                   {k999 + "yy\x7f\x7f\x7f\r"},
                   {k999.substr(1)},
                   k999 + "yy\b \b\b \b\b \b\r\n"}));

TEST(EditionSansEcho, EditsButWritesNothingWhenOutputIsElsewhere) {
  ScriptedSource source(
      "ab\x7f"
      "c\x1b[Ad\r");
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, true, false);
  EXPECT_EQ(Ligne(), "acd");
  EXPECT_EQ(sortie.out, "");
  ConsoleDetachForTest();
}

TEST(LignesBrutes, BytesAsTheyStandAndEveryKindOfLineEnd) {
  const std::string long_ligne = std::string(1500, 'z');
  ScriptedSource source("a\rb\nc\r\nd\x1b[A\x7f\x08\r\r\n\n" + long_ligne + "\nend");
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, false, true);
  for (const std::string& attendue : std::vector<std::string>{
           "a", "b", "c", "d\x1b[A\x7f\x08", "", "", std::string(999, 'z'), "end", "", ""})
    EXPECT_EQ(Escaped(Ligne()), Escaped(attendue));
  EXPECT_EQ(sortie.out, "") << "no echo";
  ConsoleDetachForTest();
}

// A pipe may cut between the CR and the LF of one line end.
TEST(LignesBrutes, ACrAndItsLfInTwoReadsAreOneLineEnd) {
  ScriptedSource source = Frappe({"ab\r", "\ncd\r", "\n", "ef\r", "g\r", "\r\n", "\nx"});
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, false, false);
  for (const std::string& attendue : std::vector<std::string>{"ab", "cd", "ef", "g", ""})
    EXPECT_EQ(Escaped(Ligne()), Escaped(attendue));
  EXPECT_EQ(ReadKey(), '\n') << "an LF after a whole CR LF is a key of its own";
  EXPECT_EQ(ReadKey(), 'x');
  ConsoleDetachForTest();
}

TEST(LignesBrutes, KeysAndLinesInTheOrderOfTheInput) {
  ScriptedSource source("Nabc\ndef\r\nxq");
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, false, false);
  EXPECT_EQ(ReadKey(), 'N');
  EXPECT_EQ(Ligne(), "abc");
  EXPECT_EQ(Ligne(), "def");
  EXPECT_EQ(ReadKey(), 'x');
  EXPECT_EQ(ReadKey(), 'q');
  EXPECT_EQ(ReadKey(), 'Q');
  ConsoleDetachForTest();
}

// Once a read has found the end, nothing is read again and every call returns.
class FinEntree : public ::testing::TestWithParam<bool> {};

TEST_P(FinEntree, KeysGiveQAndLinesWhatIsLeft) {
  const bool terminal = GetParam();
  ScriptedSource source("ab\r\x1b[Bcd");
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, terminal, terminal);
  EXPECT_EQ(Ligne(), "ab");
  EXPECT_EQ(ReadKey(), 0) << "keys typed before the end are not lost";
  EXPECT_EQ(ReadKey(), 80);
  EXPECT_EQ(Ligne(), "cd");
  const int lectures = source.Reads();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Ligne(), "");
    EXPECT_EQ(ReadKey(), 'Q');
  }
  EXPECT_EQ(source.Reads(), lectures);
  ConsoleDetachForTest();
}

INSTANTIATE_TEST_SUITE_P(Terminal, FinEntree, ::testing::Values(true, false));

TEST(FinEntree, NulAtTheEndStillEndsTheLine) {
  ScriptedSource source(std::string("ab\0", 3));
  CaptureSink sortie;
  ConsoleAttachForTest(source, sortie, true, true);
  EXPECT_EQ(Ligne(), "ab");
  EXPECT_EQ(ReadKey(), 'Q');
  ConsoleDetachForTest();
}

}  // namespace
