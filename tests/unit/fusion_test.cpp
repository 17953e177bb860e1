// The merge of quotation sequences, each quotation a letter: the diff and
// the three-way merge on their own, without files.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "outil/fusion/fusion.hpp"

namespace {

std::vector<TEmpreinte> Empreintes(const std::string& lettres) {
  std::vector<TEmpreinte> e;
  for (char c : lettres) e.push_back(EmpreinteCitation(std::string(1, c), "", 0, ""));
  return e;
}

// The result as letters, those kept from a conflict in capitals.
std::string Resultat(const TFusion& f, const std::string& notre, const std::string& leur) {
  std::string r;
  for (const TPrise& p : f.Prises) {
    const char c = (p.Cote == TCote::Notre ? notre : leur).at(p.Numero);
    r += p.Conflit ? static_cast<char>(std::toupper(c)) : c;
  }
  return r;
}

std::string Fusionne(const std::string& base, const std::string& notre, const std::string& leur,
                     std::uint32_t* conflits = nullptr) {
  const TFusion f = Fusion(Empreintes(base), Empreintes(notre), Empreintes(leur));
  if (conflits != nullptr) *conflits = f.Conflits;
  return Resultat(f, notre, leur);
}

TEST(Fusion, TakesEachSidesChangesAndKeepsBothVersionsOfAConflict) {
  struct TCas {
    const char *Base, *Notre, *Leur, *Attendu;
    std::uint32_t Conflits;
  };
  const TCas cas[] = {
      {"ab", "abc", "abd", "abcd", 0},                // added on both sides: ours first
      {"abc", "ac", "abc", "ac", 0},                  // deleted on one side
      {"abc", "abc", "ac", "ac", 0},                  // the same, theirs
      {"abcd", "acd", "abcde", "acde", 0},            // deleted here, added there
      {"abc", "axc", "abc", "axc", 0},                // changed on one side
      {"abc", "abcd", "ayc", "aycd", 0},              // changed there, added here
      {"abc", "axc", "axc", "axc", 0},                // the same change on both
      {"abc", "ac", "ac", "ac", 0},                   // the same deletion on both
      {"ab", "abx", "abx", "abx", 0},                 // identical additions, once
      {"a", "axy", "axz", "axyz", 0},                 // additions that begin alike
      {"", "xy", "xz", "xyz", 0},                     // empty base
      {"", "xy", "xy", "xy", 0},                      // empty base, the same on both
      {"", "", "", "", 0},                            // nothing at all
      {"abcde", "xbcde", "abcdy", "xbcdy", 0},        // at both ends
      {"abcd", "axcd", "abyd", "axyd", 0},            // neighbours changed apart
      {"abc", "bc", "abcd", "bcd", 0},                // first deleted, one added last
      {"abc", "axc", "ayc", "aXYc", 1},               // changed differently on both
      {"abc", "ac", "ayc", "aYc", 1},                 // deleted here, changed there
      {"abc", "ayc", "ac", "aYc", 1},                 // changed here, deleted there
      {"abcdef", "axcdez", "aycdew", "aXYcdeZW", 2},  // two conflicts
      {"abc", "abxc", "aby", "abxy", 0},              // an addition just before a change
      {"abc", "abyd", "abce", "abyde", 0},            // the last one changed, additions after it
      {"abcd", "axd", "abecd", "aXBECd", 1},          // an addition inside a change
  };
  for (const TCas& c : cas) {
    std::uint32_t conflits = 0;
    EXPECT_EQ(Fusionne(c.Base, c.Notre, c.Leur, &conflits), c.Attendu)
        << c.Base << " / " << c.Notre << " / " << c.Leur;
    EXPECT_EQ(conflits, c.Conflits) << c.Base << " / " << c.Notre << " / " << c.Leur;
  }
}

TEST(Fusion, ImprintTellsEveryFieldAndWhereTextsEnd) {
  const TEmpreinte e = EmpreinteCitation("ab", "c", 1, "d");
  EXPECT_EQ(e, EmpreinteCitation("ab", "c", 1, "d"));
  EXPECT_NE(e, EmpreinteCitation("a", "bc", 1, "d"));
  EXPECT_NE(e, EmpreinteCitation("ab", "", 1, "cd"));
  EXPECT_NE(e, EmpreinteCitation("ab", "c", 2, "d"));
  EXPECT_NE(e, EmpreinteCitation("ab", "c", 1, "e"));
  EXPECT_NE(EmpreinteCitation("a", "", 0, ""), EmpreinteCitation("a ", "", 0, ""));
  EXPECT_NE(EmpreinteCitation(std::string(16, 'a'), "", 0, ""),
            EmpreinteCitation(std::string(17, 'a'), "", 0, ""));
  // As the collection keeps a text: up to its first zero byte.
  EXPECT_EQ(EmpreinteCitation(std::string("ab\0x", 4), "c", 1, "d"), e);
}

// A random sequence over a few letters, so that equal quotations recur.
std::string Hasard(std::mt19937& g, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + g() % 4);
  return s;
}

std::string Modifie(std::mt19937& g, std::string s) {
  const std::size_t edits = g() % 6;
  for (std::size_t k = 0; k < edits; ++k) {
    const std::size_t i = s.empty() ? 0 : g() % (s.size() + 1);
    switch (g() % 3) {
      case 0:
        s.insert(i, 1, static_cast<char>('a' + g() % 5));
        break;
      case 1:
        if (i < s.size()) s.erase(i, 1);
        break;
      default:
        if (i < s.size()) s[i] = static_cast<char>('a' + g() % 5);
    }
  }
  return s;
}

// The diff must rebuild the side from the base, and a change on one side
// alone must come out whole, whatever the order of the sides.
TEST(Fusion, OneSidedChangesComeOutAsThatSide) {
  std::mt19937 g(12345);
  for (int essai = 0; essai < 2000; ++essai) {
    const std::string base = Hasard(g, g() % 12);
    const std::string cote = Modifie(g, base);
    std::string rebati;
    std::uint32_t b = 0;
    for (const TMorceau& m : Differences(Empreintes(base), Empreintes(cote))) {
      ASSERT_LE(b, m.B0);
      rebati += base.substr(b, m.B0 - b) + cote.substr(m.S0, m.S1 - m.S0);
      b = m.B1;
    }
    rebati += base.substr(b);
    ASSERT_EQ(rebati, cote) << base;
    ASSERT_EQ(Fusionne(base, cote, base), cote) << base;
    ASSERT_EQ(Fusionne(base, base, cote), cote) << base;
    ASSERT_EQ(Fusionne(base, cote, cote), cote) << base;
  }
}

// Past the diff's bound, the middle is taken as replaced whole: the merge
// stays right, only coarser.
TEST(Fusion, SidesTooDifferentForTheDiffStillMergeWhole) {
  std::mt19937 g(7);
  std::string base, cote;
  for (int i = 0; i < 30000; ++i) {
    base += static_cast<char>('a' + g() % 2);
    cote += static_cast<char>('c' + g() % 2);
  }
  const std::vector<TMorceau> d = Differences(Empreintes(base), Empreintes(cote));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(Fusionne(base, cote, base) == cote);
  // An addition after the whole replaced middle stays apart from it.
  EXPECT_TRUE(Fusionne(base, base + "x", cote) == cote + "x");
  std::uint32_t conflits = 0;
  const std::string r = Fusionne(base, "x" + base.substr(1), cote, &conflits);
  EXPECT_EQ(conflits, 1u);
  EXPECT_EQ(r.size(), base.size() + cote.size());
}

}  // namespace
