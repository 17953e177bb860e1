// hasard over several collections, weighted as fortune weights its files,
// and its --simple form for a shell's start-up file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

class Hasard : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(dir / "a.dat", FileOf({{"A", "Opus A", 3, "x"}}));
    std::vector<Quotation> b;
    for (int i = 0; i < 99; ++i) b.push_back({"B" + std::to_string(i), "", 0, ""});
    WriteFileBytes(dir / "b.dat", FileOf(b));
    WriteFileBytes(dir / "vide.dat", FileOf({}));
  }
  TempDir dir;
};

TEST_F(Hasard, SimpleGivesTheTextThenWhatThereIsOfOpusAndPage) {
  const struct {
    Quotation q;
    std::string out;
  } cases[] = {
      {{"Qui vivra verra.", "Proverbes", 12, "k"}, "Qui vivra verra.\n    -- Proverbes, page 12\n"},
      {{"Sans page", "Opus", 0, ""}, "Sans page\n    -- Opus\n"},
      {{"Sans opus", "", 7, ""}, "Sans opus\n    -- page 7\n"},
      {{"Seul", "", 0, "clef"}, "Seul\n"},
      {{"Deux\nlignes", "", 0, ""}, "Deux\nlignes\n"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / "un.dat", FileOf({c.q}));
    const PipedRun run = RunOutil(dir, {"hasard", "--simple", "--fichier", "un.dat"});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(RunOutil(dir, {"hasard", "--simple", "un.dat", "vide.dat"}).out, c.out);
  }
}

// Draws that a weight decides alone, then one that only the weights explain:
// a.dat holds 1 quotation of the 100, but 50% of the draws.
TEST_F(Hasard, SeveralCollectionsAreWeightedByTheirCountsOrTheSharesGiven) {
  const struct {
    std::vector<std::string> args;
    std::string first;  // the first letter of every draw
  } cases[] = {
      {{"hasard", "--simple", "100%", "a.dat", "b.dat"}, "A"},
      {{"hasard", "--simple", "0%", "a.dat", "b.dat"}, "B"},
      {{"hasard", "--simple", "b.dat", "100%", "a.dat"}, "A"},
      {{"hasard", "--simple", "--fichier", "vide.dat", "--fichier", "a.dat"}, "A"},
      {{"hasard", "--simple", "--clef", "x", "a.dat", "b.dat"}, "A"},
      {{"hasard", "--simple", "--fichier", "a.dat", "100%", "b.dat"}, "B"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 5; ++i) {
      const PipedRun run = RunOutil(dir, c.args);
      ASSERT_EQ(run.status.code, 0) << c.args[2] << run.err;
      ASSERT_EQ(run.out.substr(0, 1), c.first) << c.args[2] << " " << c.args[3];
    }
  }
  int a = 0;
  for (int i = 0; i < 100; ++i) {
    a += RunOutil(dir, {"hasard", "--simple", "50%", "a.dat", "b.dat"}).out.starts_with("A");
  }
  // Outside these bounds once in a billion runs; by counts alone, a.dat would get 1 in 100.
  EXPECT_GT(a, 20);
  EXPECT_LT(a, 80);
}

TEST_F(Hasard, WrongSharesAreUsageErrorsAndAFaultNamesItsCollection) {
  const std::string aide = " ; plus d'aide : citations-outil hasard --aide\n";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"hasard", "101%", "a.dat"},
       2,
       "part inconnue : \xC2\xAB 101% \xC2\xBB ; une part va de 0% \xC3\xA0 100%" + aide},
      {{"hasard", "x%", "a.dat"},
       2,
       "part inconnue : \xC2\xAB x% \xC2\xBB ; une part va de 0% \xC3\xA0 100%" + aide},
      {{"hasard", "60%", "a.dat", "50%", "b.dat"}, 2, "les parts font 110%, plus de 100%" + aide},
      {{"hasard", "10%", "20%", "a.dat"},
       2,
       "deux parts de suite : \xC2\xAB 20% \xC2\xBB ; chacune pr\xC3\xA9"
       "c\xC3\xA8"
       "de son recueil" +
           aide},
      {{"hasard", "a.dat", "30%"},
       2,
       "une part ne pr\xC3\xA9"
       "c\xC3\xA8"
       "de aucun recueil : 30% a.dat b.dat" +
           aide},
      {{"hasard", "--refs", "a.dat", "b.dat"}, 2, "--refs ne sert qu'avec un seul recueil" + aide},
      {{"hasard", "a.dat", "absent.dat"},
       1,
       "le fichier absent.dat n'existe pas ; v\xC3\xA9rifiez le chemin donn\xC3\xA9 \xC3\xA0 "
       "--fichier\n"},
      {{"hasard", "vide.dat", "--fichier", "vide.dat"},
       1,
       "les recueils sont vides ; ajoutez-y des citations avec citations\n"},
      {{"hasard", "--clef", "absente", "a.dat", "b.dat"},
       1,
       "aucune citation ne correspond ; essayez une recherche plus large\n"},
      {{"supprimer", "--fichier", "a.dat", "--fichier", "b.dat", "1"},
       2,
       "option --fichier donn\xC3\xA9"
       "e deux fois ; plus d'aide : citations-outil supprimer --aide\n"},
  };
  for (const auto& c : cases) {
    const PipedRun run = RunOutil(dir, c.args);
    EXPECT_EQ(run.status.code, c.code) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
    EXPECT_EQ(run.err, "citations-outil : " + c.err) << c.args[1];
  }
}

}  // namespace
