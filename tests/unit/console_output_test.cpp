// Output: line ends for a terminal or not, the buffer delivered once per
// operation and whenever full, the safe display of stored texts, numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

// Keeps every delivery apart, to see how the bytes were cut.
class SinkParEcriture final : public ByteSink {
 public:
  void Write(std::string_view bytes) override { ecritures.emplace_back(bytes); }
  std::string Tout() const {
    std::string tout;
    for (const auto& e : ecritures) tout += e;
    return tout;
  }
  std::vector<std::string> ecritures;
};

class Sortie : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ConsoleAttachForTest(source, sink, GetParam(), GetParam()); }
  void TearDown() override { ConsoleDetachForTest(); }
  bool Terminal() const { return GetParam(); }
  std::string Fin() const { return Terminal() ? "\r\n" : "\n"; }

  ScriptedSource source;
  SinkParEcriture sink;
};

TEST_P(Sortie, LineEndsAreCrLfOnlyOnATerminal) {
  EndLine();
  WriteText("a\nb");
  PutChar('\n');
  WriteStoredText("c\nd");
  EXPECT_EQ(Escaped(sink.Tout()), Escaped(Fin() + "a" + Fin() + "b" + Fin() + "c" + Fin() + "d"));
}

TEST_P(Sortie, EachOperationIsOneWrite) {
  WriteText("Recueil é");
  PutChar('x');
  WriteUnsigned(42);
  EndLine();
  WriteStoredText("");
  WriteStoredText(nullptr);
  const std::vector<std::string> attendues = {"Recueil é", "x", "42", Fin()};
  EXPECT_EQ(sink.ecritures, attendues);
}

TEST_P(Sortie, FullBufferIsDeliveredAt1024Bytes) {
  const std::string texte(3000, 'a');
  WriteText(texte);
  ASSERT_EQ(sink.ecritures.size(), 3u);
  EXPECT_EQ(sink.ecritures[0].size(), 1024u);
  EXPECT_EQ(sink.ecritures[1].size(), 1024u);
  EXPECT_EQ(sink.Tout(), texte);
}

TEST_P(Sortie, CrLfMaySpanTwoDeliveries) {
  WriteText(std::string(1023, 'a') + "\nb");
  ASSERT_EQ(sink.ecritures.size(), 2u);
  EXPECT_EQ(sink.Tout(), std::string(1023, 'a') + Fin() + "b");
}

TEST_P(Sortie, UnsignedNumbersAreDigitsOnly) {
  for (std::uint64_t n : {0u, 7u, 10u, 65535u}) {
    WriteUnsigned(n);
    PutChar(' ');
  }
  WriteUnsigned(18446744073709551615u);
  EXPECT_EQ(sink.Tout(), "0 7 10 65535 18446744073709551615");
}

TEST_P(Sortie, FixedMessagesAreWrittenAsTheyStand) {
  const std::string message = "\x1b[1m\x07\x7f\xc2\x9b écrit";
  WriteText(message);
  EXPECT_EQ(sink.Tout(), message);
}

// The bytes of a stored text, and what a terminal gets to see of them.
struct CasAffichage {
  std::string stocke;
  std::string terminal;
};

TEST_P(Sortie, StoredTextsCannotDriveTheTerminal) {
  const CasAffichage cas[] = {
      {"Ça va, l'été", "Ça va, l'été"},
      {"a\x1b[2Jb", "a^[[2Jb"},
      {"tab\there", "tab\there"},
      {"\x01\x07\x08\x0d\x1f\x7f", "^A^G^H^M^_^?"},
      {"\xc2\x80\xc2\x9b\xc2\x9f\xc2\xa0", "M-^@M-^[M-^_\xc2\xa0"},
      // A lone C1 byte is a control to an 8-bit terminal; a lone lead byte is not.
      {"\x9b\xc2", "M-^[\xc2"},
      {"\xe2\x80\x9d\xe2\x80", "\xe2\x80\x9d\xe2M-^@"},  // a cut-off character
      // Controls that reorder or hide text: RLO, LRI..PDI, ZWSP..RLM, BOM.
      {"a\xe2\x80\xae"
       "b",
       "a<U+202E>b"},
      {"\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9", "<U+202A><U+2066><U+2069>"},
      {"\xe2\x80\x8b\xe2\x80\x8f\xef\xbb\xbf", "<U+200B><U+200F><U+FEFF>"},
      // ALM, the line and paragraph separators, WJ to the invisible plus, the
      // soft hyphen, the Mongolian vowel separator and the tags; their
      // neighbours (NNBSP, U+2065, U+E0080) as they are.
      {"\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf", "<U+061C><U+2028><U+2029>\xe2\x80\xaf"},
      {"\xe2\x81\xa0\xe2\x81\xa4\xe2\x81\xa5", "<U+2060><U+2064>\xe2\x81\xa5"},
      {"co\xc2\xad"
       "de\xe1\xa0\x8e",
       "co<U+00AD>de<U+180E>"},
      {"\xf3\xa0\x80\x80\xf3\xa0\x80\x81\xf3\xa0\x81\xbf\xf3\xa0\x82\x80",
       "<U+E0000><U+E0001><U+E007F>\xf3\xa0\x82\x80"},
      // Ill-formed sequences whole in their bytes: overlong, past U+10FFFF, a
      // surrogate; each byte 0x80 to 0x9F in them, 0x9B above all, made visible.
      {"\xe0\x9b\x80|\xf4\x9b\x80\x80|\xf0\x80\x9b\xbf|\xed\xa0\x9b",
       "\xe0M-^[M-^@|\xf4M-^[M-^@M-^@|\xf0M-^@M-^[\xbf|\xed\xa0M-^["},
      {"\xe2\x9bx\xf0\x9f\x9b", "\xe2M-^[x\xf0M-^_M-^["},                // characters not finished
      {"\xed\x9b\x80\xf0\x9b\x80\x80", "\xed\x9b\x80\xf0\x9b\x80\x80"},  // well formed
      {"\xe6\x97\xa5\xf0\x9f\x98\x80", "\xe6\x97\xa5\xf0\x9f\x98\x80"},
  };
  for (const auto& [stocke, terminal] : cas) {
    sink.ecritures.clear();
    WriteStoredText(stocke.c_str());
    EXPECT_EQ(Escaped(sink.Tout()), Escaped(Terminal() ? terminal : stocke)) << Escaped(stocke);
  }
}

INSTANTIATE_TEST_SUITE_P(TerminalOuNon, Sortie, ::testing::Values(true, false),
                         [](const auto& cas) { return cas.param ? "Terminal" : "Fichier"; });

}  // namespace
