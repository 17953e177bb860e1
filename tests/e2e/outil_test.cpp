// citations-outil run for real: usage, search, random choice, exports,
// imports with their checks, and the locked data file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "outil/commun/chargement.hpp"
#include "storage/index_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "support/ecriture.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"
#include "support/usage_outil.hpp"

namespace {

const std::vector<Quotation> kCollection = {
    {"L'\xC3\xA9t\xC3\xA9 \xC3\xA0 No\xC3\xABl", "\xC5\x92uvres compl\xC3\xA8tes", 12,
     "saison f\xC3\xAAte"},
    {"\xC3\x87"
     "a ira",
     "Chanson", 0, "r\xC3\xA9volution"},
    {"Le c\xC5\x93ur a ses raisons",
     "Pens\xC3\xA9"
     "es",
     277, "COEUR raison"},
};

class Outil : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "citations.dat", FileOf(kCollection)); }
  std::string Data() const { return ReadFileBytes(dir / "citations.dat"); }
  TempDir dir;
};

// ---- usage ----

TEST_F(Outil, UsageErrorsGiveOneLinePointingToTheCommandsHelpAndExit2) {
  for (const UsageCase& c : kUsageCases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "] ";
    const PipedRun run = RunOutil(dir, c.args);
    ASSERT_TRUE(run.status.exited) << shown;
    EXPECT_EQ(run.status.code, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    EXPECT_EQ(run.err, ExpectedUsageError(c)) << shown;
  }
  EXPECT_EQ(Data(), FileOf(kCollection));
}

TEST_F(Outil, HelpAndVersionGoToStandardOutput) {
  for (std::string option : {"--aide", "--help", "-h"}) {
    PipedRun run = RunOutil(dir, {option});
    EXPECT_EQ(run.status.code, 0) << option;
    EXPECT_TRUE(run.out.starts_with(kUsageFirstLine)) << run.out;
    for (std::string_view word : {"chercher", "hasard", "exporter", "importer", "verifier"}) {
      EXPECT_NE(run.out.find(word), std::string::npos) << word;
    }
    EXPECT_EQ(run.err, "");
    // After a command, its own usage: its options, not another command's.
    run = RunOutil(dir, {"chercher", option});
    EXPECT_EQ(run.status.code, 0) << option;
    EXPECT_TRUE(run.out.starts_with("Usage : citations-outil [--fichier CHEMIN] chercher "))
        << run.out;
    EXPECT_NE(run.out.find("--compter"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("--court"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  }
  const PipedRun run = RunOutil(dir, {"--version"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out, "citations-outil 1.0.0\n");
}

// ---- chercher ----

struct SearchCase {
  std::vector<std::string> words;
  std::vector<int> found;  // numbers from 1
};

TEST_F(Outil, SearchFoldsCaseAndAccentsAndNeedsEveryWord) {
  const SearchCase cases[] = {
      {{"ETE"}, {1}},
      {{"\xC3\xA9t\xC3\xA9"}, {1}},  // été
      {{"\xC3\x89T\xC3\x89"}, {1}},  // ÉTÉ
      {{"noel"}, {1}},               // Noël
      {{"oeuvres"}, {1}},            // Œuvres
      {{"FETE"}, {1}},               // fête in the keywords
      {{"ca", "IRA"}, {2}},          // Ça
      {{"\xC3\xA7"
        "a"},
       {2}},                   // ça
      {{"revolution"}, {2}},   // révolution
      {{"c\xC5\x93ur"}, {3}},  // cœur matches COEUR and cœur
      {{"pens\xC3\xA8"
        "es"},
       {3}},                                   // a different accent still folds
      {{"le"}, {1, 3}},                        // complètes, Le
      {{"raison", "pensees"}, {3}},            // text and opus together
      {{"\xC3\xA9t\xC3\xA9", "pensees"}, {}},  // every word is needed
      {{"xyz"}, {}},
  };
  for (const SearchCase& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "] ";
    std::vector<std::string> args = {"chercher"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const PipedRun run = RunOutil(dir, args);
    std::string expected;
    for (int n : c.found) {
      if (!expected.empty()) expected += "\n";
      expected += std::to_string(n) + "/3\n" + Shown(kCollection[n - 1]);
    }
    EXPECT_EQ(run.out, expected) << shown;
    if (c.found.empty()) {
      EXPECT_EQ(run.status.code, 1) << shown;
      EXPECT_EQ(run.err,
                "citations-outil : aucune citation ne contient tous ces mots ; essayez moins de "
                "mots, ou un mot plus court\n")
          << shown;
    } else {
      EXPECT_EQ(run.status.code, 0) << shown;
      EXPECT_EQ(run.err, "") << shown;
    }
  }
}

// What a search that finds nothing advises is what would find more.
TEST_F(Outil, ASearchThatFindsNothingAdvisesWhatWouldFindMore) {
  const std::string debut =
      "citations-outil : aucune citation ne contient tous ces mots ; essayez moins de mots, ou ";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"chercher", "xyz"}, debut + "un mot plus court\n"},
      // "rais" is a piece of "raisons": only without --mot would it be found.
      {{"chercher", "--mot", "rais"}, debut + "sans --mot pour trouver aussi des bouts de mots\n"},
      {{"chercher", "--exact", "RAISONS"},
       debut + "sans --exact pour ne tenir compte ni de la casse ni des accents\n"},
      {{"chercher", "--clef", "absente"},
       "citations-outil : aucune citation ne correspond ; essayez une recherche plus large\n"},
  };
  for (const auto& c : cases) {
    const PipedRun run = RunOutil(dir, c.args);
    EXPECT_EQ(run.status.code, 1) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
  }
}

TEST_F(Outil, SearchWithFiltersAloneChoosesByThem) {
  const std::vector<Quotation> list = {
      {"a", "", 0, "ami"}, {"b", "Opus", 0, "amour, ami"}, {"c", "Autre", 0, ""}};
  WriteFileBytes(dir / "citations.dat", FileOf(list));
  const SearchCase cases[] = {
      {{"--clef", "AMI"}, {1, 2}},
      {{"--champ", "opus"}, {2, 3}},  // a field alone: those where it holds something
      {{"--champ", "clefs"}, {1, 2}},
      {{"--motif", "^[ab]$"}, {1, 2}},
      {{"--clef", "ami", "--champ", "opus"}, {2}},
      {{"--clef", "absente"}, {}},
      // Several keywords: all of them; without some: none of those.
      {{"--clef", "ami", "--clef", "AMOUR"}, {2}},
      {{"--clef", "ami", "--clef", "ami"}, {1, 2}},
      {{"--sans-clef", "amour"}, {1, 3}},
      {{"--clef", "ami", "--sans-clef", "Amour"}, {1}},
      {{"--sans-clef", "ami", "--sans-clef", "amour"}, {3}},
      {{"--clef", "ami", "--sans-clef", "ami"}, {}},
      {{"--clef", "am"}, {}},  // a keyword whole, not a piece of one
      {{"--exact", "--clef", "AMI"}, {}},
      {{"--exact", "--sans-clef", "AMI"}, {1, 2, 3}},
  };
  for (const SearchCase& c : cases) {
    std::vector<std::string> args = {"chercher"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    const PipedRun run = RunOutil(dir, args);
    std::string expected;
    for (int n : c.found) {
      if (!expected.empty()) expected += "\n";
      expected += std::to_string(n) + "/3\n" + Shown(list[n - 1]);
    }
    EXPECT_EQ(run.out, expected) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(run.status.code, c.found.empty() ? 1 : 0) << c.words[1];
    EXPECT_EQ(run.err, c.found.empty() ? "citations-outil : aucune citation ne correspond ; "
                                         "essayez une recherche plus large\n"
                                       : "")
        << c.words[1];
  }
}

TEST_F(Outil, ReadingCommandsNeedAnExistingFile) {
  // The advice names what was not given already: --fichier, CITATIONS_FICHIER.
  const struct {
    std::vector<std::string> before;  // the environment, then the program
    std::string option;
    std::string path;
    std::string advice;
  } origins[] = {
      {{},
       "--fichier=absent.dat",
       "absent.dat",
       "v\xC3\xA9rifiez le chemin donn\xC3\xA9 \xC3\xA0 --fichier"},
      {{"/usr/bin/env", "CITATIONS_FICHIER=absent.dat"},
       "",
       "absent.dat",
       "v\xC3\xA9rifiez le chemin de CITATIONS_FICHIER, ou indiquez le recueil avec --fichier "
       "CHEMIN"},
      {{"/usr/bin/env", "-u", "CITATIONS_FICHIER"},
       "",
       "citations.dat",
       "indiquez le recueil avec --fichier CHEMIN ou la variable CITATIONS_FICHIER"},
  };
  std::filesystem::remove(dir / "citations.dat");
  for (const auto& o : origins) {
    for (std::vector<std::string> args : {std::vector<std::string>{"chercher", "a"},
                                          {"hasard"},
                                          {"exporter", "--format", "csv"},
                                          {"afficher", "1"},
                                          {"supprimer", "--oui", "1"},
                                          {"verifier"}}) {
      std::vector<std::string> line = o.before;
      line.push_back(CITATIONS_OUTIL_BINARY);
      line.insert(line.end(), args.begin(), args.end());
      if (!o.option.empty()) line.push_back(o.option);
      const PipedRun run = RunPiped(dir.path(), "", line);
      EXPECT_EQ(run.status.code, 1) << args[0] << " " << o.path;
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err,
                "citations-outil : le fichier " + o.path + " n'existe pas ; " + o.advice + "\n")
          << args[0];
      EXPECT_FALSE(std::filesystem::exists(dir / o.path));
    }
  }
}

// ---- hasard ----

// Draws of hasard from File, as many as it takes to meet each of Four.
void ExpectDrawsReachEveryOne(const TempDir& dir, const std::string& file,
                              const std::vector<Quotation>& four) {
  std::set<std::string> seen;
  // The chance of missing one of four in 200 fair draws is below 1e-24.
  for (int run = 0; run < 200 && seen.size() < four.size(); ++run) {
    const PipedRun r = RunOutil(dir, {"--fichier", file, "hasard"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    seen.insert(r.out);
  }
  std::set<std::string> all;
  for (const Quotation& q : four) all.insert(Shown(q));
  EXPECT_EQ(seen, all);
}

TEST_F(Outil, RandomChoiceReachesEveryQuotationAndHonoursTheKeyword) {
  const std::vector<Quotation> four = {{"un", "", 1, "pair"},
                                       {"deux", "", 2, "impair"},
                                       {"trois", "", 3, "pair"},
                                       {"quatre", "", 4, ""}};
  WriteFileBytes(dir / "quatre.dat", FileOf(four));
  ExpectDrawsReachEveryOne(dir, "quatre.dat", four);

  // "pair" is inside "impair", but a keyword matches whole keywords only.
  std::set<std::string> keyed;
  for (int run = 0; run < 100; ++run) {
    const PipedRun r = RunOutil(dir, {"--fichier", "quatre.dat", "hasard", "--clef", "PAIR"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    keyed.insert(r.out);
  }
  EXPECT_EQ(keyed, (std::set<std::string>{Shown(four[0]), Shown(four[2])}));
}

TEST_F(Outil, RandomChoiceInADamagedFileGivesAWholeQuotationOrTheDamage) {
  const std::string sain = FileOf({{"un", "", 1, ""}, {"deux", "", 2, ""}, {"trois", "", 3, ""}});
  std::string horsLimites = sain;
  horsLimites[20] = static_cast<char>(0xE8);  // the second text's length: 1000
  horsLimites[21] = 0x03;
  const std::string coupe = sain.substr(0, sain.size() - 20);  // inside the second record
  for (const std::string& fichier : {horsLimites, coupe}) {
    WriteFileBytes(dir / "d.dat", fichier);
    std::set<int> statuts;
    for (int run = 0; run < 30; ++run) {
      const PipedRun r = RunOutil(dir, {"--fichier", "d.dat", "hasard"});
      statuts.insert(r.status.code);
      if (r.status.code == 0) {
        EXPECT_EQ(r.out, Shown({"un", "", 1, ""}));
      } else {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("ab\xC3\xAEm\xC3\xA9"), std::string::npos) << r.err;
      }
    }
    EXPECT_EQ(statuts, (std::set<int>{0, 1}));
  }
}

TEST_F(Outil, RandomChoiceWithNothingToChooseFails) {
  const PipedRun keyed = RunOutil(dir, {"hasard", "--clef", "absente"});
  EXPECT_EQ(keyed.status.code, 1);
  EXPECT_EQ(keyed.out, "");
  EXPECT_EQ(keyed.err,
            "citations-outil : aucune citation n'a la clef \xC2\xAB absente \xC2\xBB ; "
            "citations-outil clefs les liste toutes\n");
  WriteFileBytes(dir / "vide.dat", std::string(4, '\0'));
  const PipedRun empty = RunOutil(dir, {"hasard", "--fichier", "vide.dat"});
  EXPECT_EQ(empty.status.code, 1);
  EXPECT_EQ(empty.err,
            "citations-outil : le recueil est vide ; ajoutez-y des citations avec citations\n");
}

// ---- hasard through the index ----

// Quotations numbered in their text, enough for three stretches of the index.
std::vector<Quotation> Numbered(int n) {
  std::vector<Quotation> q;
  for (int k = 1; k <= n; ++k)
    q.push_back({"citation " + std::to_string(k), k % 2 == 0 ? "" : "opus",
                 static_cast<std::uint16_t>(k), ""});
  return q;
}

TEST_F(Outil, RandomChoiceThroughAFreshIndexReachesEveryQuotationAndStretch) {
  const std::vector<Quotation> four = {
      {"un", "", 1, ""}, {"deux", "", 2, ""}, {"trois", "", 3, ""}, {"quatre", "", 4, ""}};
  WriteFileBytes(dir / "quatre.dat", FileOf(four));
  ASSERT_EQ(RunOutil(dir, {"--fichier", "quatre.dat", "verifier"}).status.code, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / NomIndex("quatre.dat")));
  ExpectDrawsReachEveryOne(dir, "quatre.dat", four);

  // A search reads the whole file and leaves the index; each draw is then
  // a quotation of the file, from each of its stretches.
  const std::vector<Quotation> many = Numbered(2 * PasIndex + 452);
  WriteFileBytes(dir / "grand.dat", FileOf(many));
  ASSERT_EQ(RunOutil(dir, {"--fichier", "grand.dat", "chercher", "--compter", "x"}).status.code, 1);
  ASSERT_TRUE(std::filesystem::exists(dir / NomIndex("grand.dat")));
  std::map<std::string, int> stretch;
  for (std::size_t k = 0; k < many.size(); ++k)
    stretch[Shown(many[k])] = static_cast<int>(k) / PasIndex;
  std::set<int> stretches;
  // The last stretch holds 18% of them: missed in 150 draws below 1e-12.
  for (int run = 0; run < 150 && stretches.size() < 3; ++run) {
    const PipedRun r = RunOutil(dir, {"--fichier", "grand.dat", "hasard"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    const auto found = stretch.find(r.out);
    ASSERT_NE(found, stretch.end()) << r.out;
    stretches.insert(found->second);
  }
  EXPECT_EQ(stretches, (std::set<int>{0, 1, 2}));
}

TEST_F(Outil, RandomChoiceTakesOnlyAFreshWholeIndex) {
  // The first record's length is put out of bounds in place, the size kept.
  // Read from its start, the file shows that damage at every draw; through an
  // index still taken, the draws past the first stretch do not meet it.
  struct Case {
    const char* name;
    bool sameTime;  // the file looks as indexed: the edit's times put back into the index
    int indexCut;   // bytes of the index kept; 0: all
    int indexFlip;  // a byte of the index changed; -1: none
    bool indexTaken;
  };
  const Case cases[] = {
      {"fresh", true, 0, -1, true},
      {"stale", false, 0, -1, false},
      {"torn", true, 60, -1, false},
      {"altered", true, 0, 80, false},
  };
  const std::vector<Quotation> many = Numbered(2 * PasIndex + 452);
  std::set<std::string> past;
  for (std::size_t k = PasIndex; k < many.size(); ++k) past.insert(Shown(many[k]));
  for (const Case& c : cases) {
    const std::filesystem::path file = dir / "grand.dat", index = dir / NomIndex("grand.dat");
    WriteFileBytes(file, FileOf(many));
    ASSERT_EQ(RunOutil(dir, {"--fichier", "grand.dat", "verifier"}).status.code, 0) << c.name;
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::string bytes = ReadFileBytes(file);
    bytes[4] = static_cast<char>(0xE8);  // 1000
    bytes[5] = 0x03;
    WriteFileBytes(file, bytes);
    const timespec times[2] = {
        before.st_atim, {before.st_mtim.tv_sec + (c.sameTime ? 0 : 1), before.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    if (c.sameTime) {
      // The change time always moves: the index made to carry it, as one of
      // the user's runs would have had the edit not been seen.
      TCleIndex cle;
      ASSERT_TRUE(CleIndex(cle));
      TIndexCitations signe;
      ASSERT_TRUE(DecodageIndex(ReadFileBytes(index), cle, signe)) << c.name;
      struct stat after {};
      ASSERT_EQ(stat(file.c_str(), &after), 0);
      signe.Identite = IdentiteFichier(after);
      WriteFileBytes(index, EncodageIndex(signe, cle));
    }
    std::string indexBytes = ReadFileBytes(index);
    if (c.indexCut > 0) indexBytes.resize(static_cast<std::size_t>(c.indexCut));
    if (c.indexFlip >= 0) indexBytes[static_cast<std::size_t>(c.indexFlip)] ^= 0x10;
    WriteFileBytes(index, indexBytes);
    int whole = 0;
    // 59% of the draws fall past the first stretch: none of 30 there below 1e-11.
    for (int run = 0; run < 30; ++run) {
      const PipedRun r = RunOutil(dir, {"--fichier", "grand.dat", "hasard"});
      if (r.status.code == 0) {
        ++whole;
        EXPECT_TRUE(past.contains(r.out)) << c.name << ": " << r.out;
      } else {
        EXPECT_EQ(r.status.code, 1) << c.name;
        EXPECT_NE(r.err.find("ab\xC3\xAEm\xC3\xA9"), std::string::npos) << c.name << ": " << r.err;
      }
    }
    EXPECT_EQ(whole > 0, c.indexTaken) << c.name << ": " << whole << " whole draws";
  }
}

// ---- --motif ----

TEST_F(Outil, APatternTooCostlyForTheEngineEndsWithStatus2AndSaysWhy) {
  WriteFileBytes(dir / "a.dat", FileOf({{std::string(999, 'a'), "", 0, ""}}));
  // A usage error: the line ends by pointing to the command's own help.
  auto tooCostly = [](const std::string& command) {
    return "citations-outil : l'expression \xC2\xAB (a*)*[bc] \xC2\xBB demande trop de calcul sur "
           "la citation 1 ; simplifiez-la (une r\xC3\xA9p\xC3\xA9tition dans une "
           "r\xC3\xA9p\xC3\xA9tition, comme (a*)*, en est souvent la cause) ; plus d'aide : "
           "citations-outil " +
           command + " --aide\n";
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"chercher", "--motif", "(a*)*[bc]"}, 2, tooCostly("chercher")},
      {{"hasard", "--motif", "(a*)*[bc]"}, 2, tooCostly("hasard")},
      {{"chercher", "--exact", "--motif", "(a*)*[bc]"}, 2, tooCostly("chercher")},
      // No b in the text: the engine need not run at all.
      {{"chercher", "--motif", "(a*)*b"},
       1,
       "citations-outil : aucune citation ne correspond ; essayez une recherche plus large\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--fichier", "a.dat"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const PipedRun r = RunOutil(dir, args);
    EXPECT_EQ(r.status.code, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

TEST_F(Outil, KeywordsComeWithTheirCountMostUsedFirstFoldedSpellingsTogether) {
  WriteFileBytes(dir / "k.dat", FileOf({{"a", "", 0, "Amour, été"},
                                        {"b", "", 0, "amour;Ete; amour"},
                                        {"c", "", 0, "ÉTÉ , voyage"},
                                        {"d", "", 0, ""}}));
  const PipedRun run = RunOutil(dir, {"--fichier", "k.dat", "clefs"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "      3 Ete\n      2 Amour\n      1 voyage\n");
}

TEST_F(Outil, RandomChoiceOfTheDayIsStableAndShortOnlyKeepsShortTexts) {
  std::vector<Quotation> many;
  for (int i = 0; i < 50; ++i) {
    many.push_back({std::string(i % 2 == 0 ? 5 : 50, 'a') + std::to_string(i), "", 0, ""});
  }
  WriteFileBytes(dir / "m.dat", FileOf(many));
  const PipedRun first = RunOutil(dir, {"--fichier", "m.dat", "hasard", "--jour"});
  ASSERT_EQ(first.status.code, 0) << first.err;
  for (int run = 0; run < 5; ++run) {
    EXPECT_EQ(RunOutil(dir, {"--fichier", "m.dat", "hasard", "--jour"}).out, first.out);
  }
  for (int run = 0; run < 20; ++run) {
    const PipedRun r = RunOutil(dir, {"--fichier", "m.dat", "hasard", "--court", "7"});
    ASSERT_EQ(r.status.code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("\"aaaaa")) << r.out;
    EXPECT_LE(r.out.find('"', 1), 8u) << r.out;
  }
}

// ---- exporter ----

TEST_F(Outil, TextExportIsTheDisplayFormSeparatedByBlankLines) {
  const PipedRun run = RunOutil(dir, {"exporter", "--format", "texte"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out,
            Shown(kCollection[0]) + "\n" + Shown(kCollection[1]) + "\n" + Shown(kCollection[2]));
}

TEST_F(Outil, FortuneAndCsvExportsHaveTheirExactForm) {
  const std::vector<Quotation> odd = {{"Il dit : \"oui, non\"", "", 0, ""},
                                      {"simple", "Opus, tome 2", 65535, "a b"}};
  WriteFileBytes(dir / "odd.dat", FileOf(odd));
  const PipedRun fortune =
      RunOutil(dir, {"--fichier", "odd.dat", "exporter", "--format", "fortune"});
  EXPECT_EQ(fortune.status.code, 0);
  EXPECT_EQ(fortune.out,
            "Il dit : \"oui, non\"\n%\n"
            "simple\n\t-- Opus, tome 2, p. 65535\n\tClefs : a b\n%\n");
  const PipedRun csv = RunOutil(dir, {"--fichier", "odd.dat", "exporter", "--format", "csv"});
  EXPECT_EQ(csv.status.code, 0);
  EXPECT_EQ(csv.out,
            "texte,opus,page,clefs\r\n"
            "\"Il dit : \"\"oui, non\"\"\",,0,\r\n"
            "simple,\"Opus, tome 2\",65535,a b\r\n");
}

TEST_F(Outil, ExportsSkipWhatTheirFormatCannotCarryAndWriteTheRest) {
  const std::string percent =
      "une ligne de son texte n'est que \xC2\xAB % \xC2\xBB, la fin d'une citation au format "
      "fortune";
  struct Case {
    std::string format;
    Quotation bad;
    std::string reason;
  } cases[] = {
      {"fortune", {"%", "", 0, ""}, percent},
      {"fortune", {"avant\n%\napr\xC3\xA8s", "", 0, ""}, percent},
      {"fortune", {"fin\n%", "", 0, ""}, percent},
      {"fortune", {"%\r\nsuite", "", 0, ""}, percent},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir / "bad.dat",
                   FileOf({{"premier", "", 1, ""}, c.bad, {"dernier", "", 3, ""}}));
    const PipedRun run = RunOutil(dir, {"--fichier", "bad.dat", "exporter", "--format", c.format});
    EXPECT_EQ(run.status.code, 1) << c.reason;
    EXPECT_NE(run.out.find("premier"), std::string::npos) << c.reason;
    EXPECT_NE(run.out.find("dernier"), std::string::npos) << c.reason;
    if (c.bad.texte != "%") {
      EXPECT_EQ(run.out.find(c.bad.texte), std::string::npos) << c.reason;
    }
    EXPECT_EQ(run.err,
              "citations-outil : la citation 2 n'est pas export\xC3\xA9"
              "e : " +
                  c.reason +
                  " ; les autres le sont\n"
                  "citations-outil : 1 citation sur 3 n'a pas pu s'\xC3\xA9"
                  "crire dans ce format ; exportez-les dans un autre (csv les garde "
                  "toutes)\n");
  }
}

// JSON must be UTF-8: a quotation whose bytes are not (the program's entry
// cuts a line at 999 bytes, inside a character where one straddles) is
// written all the same, each ill-formed sequence as one U+FFFD, and named.
TEST_F(Outil, JsonExportWritesBytesThatAreNotUtf8AsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string coupe = std::string(997, 'a') + "\xE2\x82";
  const struct {
    Quotation bad;
    std::string objet;  // as JSON Lines write it
    std::string defaut;
  } cases[] = {
      {{coupe, "", 0, ""},
       "{\"texte\":\"" + std::string(997, 'a') + fffd +
           "\",\"opus\":\"\",\"page\":0,\"clefs\":\"\"}",
       "son champ texte n'est pas en UTF-8 valide (octet 998)"},
      {{"caf\xE9", "o", 2, "k"},
       "{\"texte\":\"caf" + fffd + "\",\"opus\":\"o\",\"page\":2,\"clefs\":\"k\"}",
       "son champ texte n'est pas en UTF-8 valide (octet 4)"},
      {{"ok", "\xC3\xA9\xC0\xAF", 0, ""},
       "{\"texte\":\"ok\",\"opus\":\"\xC3\xA9" + fffd + fffd + "\",\"page\":0,\"clefs\":\"\"}",
       "son champ opus n'est pas en UTF-8 valide (octet 3)"},
      {{"ok", "", 0, "\xED\xA0\x80 \xF4\x90\x80\x80"},
       "{\"texte\":\"ok\",\"opus\":\"\",\"page\":0,\"clefs\":\"" + fffd + fffd + fffd + " " + fffd +
           fffd + fffd + fffd + "\"}",
       "son champ clefs n'est pas en UTF-8 valide (octet 1)"},
      {{"\xF0\x9F\x98x\x1F\"\xFF\x7F", "", 0, ""},
       "{\"texte\":\"" + fffd + "x\\u001f\\\"" + fffd +
           "\x7F\",\"opus\":\"\",\"page\":0,\"clefs\":\"\"}",
       "son champ texte n'est pas en UTF-8 valide (octet 1)"},
  };
  const std::string premier = "{\"texte\":\"premier\",\"opus\":\"\",\"page\":1,\"clefs\":\"\"}";
  const std::string dernier = "{\"texte\":\"dernier\",\"opus\":\"\",\"page\":3,\"clefs\":\"\"}";
  for (const auto& c : cases) {
    WriteFileBytes(dir / "bad.dat",
                   FileOf({{"premier", "", 1, ""}, c.bad, {"dernier", "", 3, ""}}));
    const std::string avertissement =
        "citations-outil : la citation 2 est export\xC3\xA9"
        "e avec U+FFFD (" +
        fffd + ") \xC3\xA0 la place des octets qui ne sont pas de l'UTF-8 : " + c.defaut +
        " ; citations-outil modifier 2 la corrige\n";
    const PipedRun lignes =
        RunOutil(dir, {"--fichier", "bad.dat", "exporter", "--format", "jsonl"});
    EXPECT_EQ(lignes.status.code, 0) << c.defaut;
    EXPECT_EQ(lignes.out, premier + "\n" + c.objet + "\n" + dernier + "\n") << c.defaut;
    EXPECT_EQ(lignes.err, avertissement);
    const PipedRun tableau =
        RunOutil(dir, {"--fichier", "bad.dat", "exporter", "--format", "json"});
    EXPECT_EQ(tableau.status.code, 0) << c.defaut;
    EXPECT_EQ(tableau.out, "[\n" + premier + ",\n" + c.objet + ",\n" + dernier + "\n]\n");
    EXPECT_EQ(tableau.err, avertissement);
    const PipedRun verifier = RunOutil(dir, {"--fichier", "bad.dat", "verifier"});
    EXPECT_EQ(verifier.status.code, 0) << verifier.err;
    EXPECT_EQ(
        verifier.err,
        "citations-outil : bad.dat : la citation 2 a des octets qui ne sont pas de l'UTF-8 : " +
            c.defaut +
            " ; les exports json et jsonl les \xC3\xA9"
            "crivent comme U+FFFD, citations-outil modifier 2 la corrige\n");
  }
  // A control byte anywhere in the blocks of 64 that the reading looks at
  // for escapes: none goes out raw.
  std::vector<Quotation> controles;
  for (int k = 0; k < 200; ++k)
    controles.push_back(
        {std::string(static_cast<std::size_t>(k), 'a') + char(1 + k % 31), "", 0, ""});
  WriteFileBytes(dir / "ctl.dat", FileOf(controles));
  const PipedRun ctl = RunOutil(dir, {"--fichier", "ctl.dat", "exporter", "--format", "jsonl"});
  EXPECT_EQ(ctl.status.code, 0) << ctl.err;
  EXPECT_EQ(std::count_if(ctl.out.begin(), ctl.out.end(),
                          [](char o) { return static_cast<unsigned char>(o) < 0x20 && o != '\n'; }),
            0);
  EXPECT_EQ(std::count(ctl.out.begin(), ctl.out.end(), '\n'), 200);
  // Past twenty such quotations, only their number.
  std::vector<Quotation> mauvaises(25, {"caf\xE9", "", 0, ""});
  WriteFileBytes(dir / "bad.dat", FileOf(mauvaises));
  const PipedRun run = RunOutil(dir, {"--fichier", "bad.dat", "exporter", "--format", "jsonl"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 25);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 21) << run.err;
  EXPECT_NE(run.err.find("la citation 20 est"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("la citation 21 est"), std::string::npos) << run.err;
  EXPECT_TRUE(
      run.err.ends_with("citations-outil : 25 citations en tout sont export\xC3\xA9"
                        "es avec U+FFFD, les 20 premi\xC3\xA8res nomm\xC3\xA9"
                        "es ci-dessus\n"))
      << run.err;
}

TEST_F(Outil, FortuneExportKeepsLinesAndWritesOnlyTheAttributionThereIs) {
  WriteFileBytes(dir / "f.dat", FileOf({{"deux\nlignes", "Opus", 0, ""},
                                        {"page seule", "", 4, "a, b"},
                                        {"rien", "", 0, ""},
                                        {"tout", "O", 9, "k"}}));
  const PipedRun run = RunOutil(dir, {"--fichier", "f.dat", "exporter", "--format", "fortune"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "deux\nlignes\n\t-- Opus\n%\n"
            "page seule\n\t-- p. 4\n\tClefs : a, b\n%\n"
            "rien\n%\n"
            "tout\n\t-- O, p. 9\n\tClefs : k\n%\n");
}

TEST_F(Outil, AStoredZeroByteEndsItsTextAsTheProgramLoadsIt) {
  // Each field cut at its zero byte; the other fields, and the next record, whole.
  const std::string texte("avant\0apr\xC3\xA8s", 11);
  const std::string clefs(std::string(40, 'k') + '\0' + "reste");
  WriteFileBytes(dir / "z.dat",
                 FileOf({{texte, std::string("\0opus", 5), 7, clefs}, {"suivante", "o", 1, "k"}}));
  const PipedRun run = RunOutil(dir, {"--fichier", "z.dat", "exporter", "--format", "jsonl"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "{\"texte\":\"avant\",\"opus\":\"\",\"page\":7,\"clefs\":\"" + std::string(40, 'k') +
                "\"}\n{\"texte\":\"suivante\",\"opus\":\"o\",\"page\":1,\"clefs\":\"k\"}\n");
  EXPECT_EQ(RunOutil(dir, {"--fichier", "z.dat", "chercher", "--compter", "apres"}).out, "0\n");
}

TEST_F(Outil, JsonIsOneArrayWithAnObjectPerLineAndJsonLinesOneObjectEach) {
  WriteFileBytes(dir / "j.dat", FileOf({{"a", "", 1, ""}, {"b", "o", 2, "k"}}));
  const std::string a = "{\"texte\":\"a\",\"opus\":\"\",\"page\":1,\"clefs\":\"\"}";
  const std::string b = "{\"texte\":\"b\",\"opus\":\"o\",\"page\":2,\"clefs\":\"k\"}";
  EXPECT_EQ(RunOutil(dir, {"--fichier", "j.dat", "exporter", "--format", "json"}).out,
            "[\n" + a + ",\n" + b + "\n]\n");
  EXPECT_EQ(RunOutil(dir, {"--fichier", "j.dat", "exporter", "--format", "jsonl"}).out,
            a + "\n" + b + "\n");
  WriteFileBytes(dir / "vide.dat", std::string(4, '\0'));
  EXPECT_EQ(RunOutil(dir, {"--fichier", "vide.dat", "exporter", "--format", "json"}).out, "[\n]\n");
}

// ---- standard output ----

// Long enough that the output outlasts a pipe's buffer many times over.
std::string LargeFile() {
  std::vector<Quotation> many;
  for (int i = 0; i < 20000; ++i) {
    many.push_back({"citation " + std::to_string(i) + std::string(80, 'x'), "opus", 1, "k"});
  }
  return FileOf(many);
}

TEST_F(Outil, AFullDiskIsReportedAndAClosedPipeEndsQuietly) {
  WriteFileBytes(dir / "grand.dat", LargeFile());
  const std::string outil = CITATIONS_OUTIL_BINARY;
  for (std::string format : {"texte", "json", "csv"}) {
    const PipedRun full =
        RunPiped(dir.path(), "",
                 {"/bin/sh", "-c",
                  outil + " --fichier grand.dat exporter --format " + format + " >/dev/full"});
    EXPECT_EQ(full.status.code, 1) << format;
    EXPECT_TRUE(
        full.err.starts_with("citations-outil : l'\xC3\xA9"
                             "criture sur la sortie standard a \xC3\xA9"
                             "chou\xC3\xA9"
                             "e ("))
        << full.err;
  }
  // head leaves after one line; the command must neither complain nor die of SIGPIPE.
  for (std::string command : {"exporter --format texte", "exporter --format json", "chercher x"}) {
    const PipedRun closed = RunPiped(dir.path(), "",
                                     {"/bin/bash", "-c",
                                      outil + " --fichier grand.dat " + command +
                                          " | head -n 1 >/dev/null; echo ${PIPESTATUS[0]}"});
    EXPECT_EQ(closed.out, "0\n") << command;
    EXPECT_EQ(closed.err, "") << command;
  }
}

TEST_F(Outil, ExportRefusesToWriteOverTheCollectionItself) {
  const std::string outil = CITATIONS_OUTIL_BINARY;
  const PipedRun run =
      RunPiped(dir.path(), "", {"/bin/sh", "-c", outil + " exporter --format csv >>citations.dat"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err,
            "citations-outil : la sortie standard est le fichier du recueil citations.dat "
            "lui-m\xC3\xAAme ; rien n'a \xC3\xA9t\xC3\xA9 export\xC3\xA9, redirigez vers un "
            "autre fichier (par exemple > mes-citations)\n");
  EXPECT_EQ(Data(), FileOf(kCollection));
  // Through a symbolic link as well.
  std::filesystem::create_symlink("citations.dat", dir / "lien.dat");
  const PipedRun linked = RunPiped(
      dir.path(), "",
      {"/bin/sh", "-c", outil + " --fichier lien.dat exporter --format csv >>citations.dat"});
  EXPECT_EQ(linked.status.code, 1);
  EXPECT_EQ(Data(), FileOf(kCollection));
}

// ---- completion ----

TEST_F(Outil, BashCompletionOffersCommandsOptionsAndTheirValues) {
  // The script the build installs, as citations-outil writes it.
  const PipedRun script = RunOutil(dir, {"--completion", "bash"});
  ASSERT_EQ(script.status.code, 0) << script.err;
  WriteFileBytes(dir / "completion.bash", script.out);
  const std::string fichier = (dir / "completion.bash").string();
  struct Cas {
    std::vector<std::string> mots;  // the last one is being typed
    std::string offert;
  } cas[] = {
      {{"citations-outil", "ex"}, "exporter"},
      {{"citations-outil", "--fichier", "x.dat", "ha"}, "hasard"},
      {{"citations-outil", "exporter", "--format", "j"}, "json jsonl"},
      {{"citations-outil", "importer", "--format", ""},
       "texte fortune csv json jsonl liseuse kobo"},
      {{"citations-outil", "importer", "--encodage", ""}, "utf-8 windows-1252 latin1"},
      {{"citations-outil", "importer", "--e"}, "--encodage --essai"},
      {{"citations-outil", "chercher", "--champ", "o"}, "opus"},
      {{"citations-outil", "hasard", "--c"}, "--clef --court --couleur"},
      {{"citations-outil", "chercher", "--com"}, "--compter"},
      {{"citations", "--v"}, "--version"},
      {{"citations-outil", "a"}, "ajouter afficher"},
      {{"citations-outil", "modifier", "3", "--c"}, "--clefs"},
      {{"citations-outil", "supprimer", "--o"}, "--oui"},
      {{"citations-outil", "co"}, "config-git"},
      {{"citations-outil", "config-git", "--e"}, "--ecrire"},
      {{"citations-outil", "modifier", "--opus", "x", "d"}, "derni\xC3\xA8re"},
  };
  for (const Cas& c : cas) {
    std::string mots;
    for (const std::string& m : c.mots) mots += " '" + m + "'";
    const std::string fonction = c.mots[0] == "citations" ? "_citations" : "_citations_outil";
    const PipedRun run = RunPiped(dir.path(), "",
                                  {"/bin/bash", "-c",
                                   "source '" + fichier + "'; COMP_WORDS=(" + mots +
                                       "); COMP_CWORD=" + std::to_string(c.mots.size() - 1) + "; " +
                                       fonction + "; echo \"${COMPREPLY[*]}\""});
    EXPECT_EQ(run.out, c.offert + "\n") << mots << run.err;
  }
}

// ---- importer ----

TEST_F(Outil, CsvRoundTripGivesBackTheSameFileBytes) {
  std::vector<Quotation> source = kCollection;
  source.push_back({"virgule, \"guillemets\" et ; point-virgule", "", 65535, ""});
  source.push_back({"", "opus seul", 1, ""});
  source.push_back({std::string(999, 'x'), std::string(999, 'y'), 7, std::string(999, 'z')});
  WriteFileBytes(dir / "source.dat", FileOf(source));
  const PipedRun exported =
      RunOutil(dir, {"exporter", "--format", "csv", "--fichier", "source.dat"});
  ASSERT_EQ(exported.status.code, 0) << exported.err;
  WriteFileBytes(dir / "export.csv", exported.out);

  const PipedRun imported =
      RunOutil(dir, {"importer", "--format", "csv", "export.csv", "--fichier", "copie.dat"});
  ASSERT_EQ(imported.status.code, 0) << imported.err;
  EXPECT_EQ(imported.out,
            "6 citations import\xC3\xA9"
            "es ; le recueil en compte 6.\n");
  EXPECT_EQ(ReadFileBytes(dir / "copie.dat"), FileOf(source));
}

TEST_F(Outil, FortuneRoundTripGivesBackTheSameTexts) {
  std::vector<Quotation> source = kCollection;
  source.push_back(
      {"Premi\xC3\xA8re ligne,\n\tla deuxi\xC3\xA8re en retrait,\n\nune apr\xC3\xA8s un "
       "blanc.",
       "Auteur, \xC2\xAB Livre \xC2\xBB", 42, "a b"});
  source.push_back({"Sans rien d'autre\nsur deux lignes", "", 0, ""});
  source.push_back({"", "Opus sans texte", 0, ""});
  source.push_back({"Page seule", "", 9, ""});
  source.push_back({"", "", 0, "clefs seules"});
  WriteFileBytes(dir / "source.dat", FileOf(source));
  const PipedRun exported =
      RunOutil(dir, {"exporter", "--format", "fortune", "--fichier", "source.dat"});
  ASSERT_EQ(exported.status.code, 0) << exported.err;
  WriteFileBytes(dir / "citations.fortune", exported.out);
  const PipedRun imported = RunOutil(
      dir, {"importer", "--format", "fortune", "citations.fortune", "--fichier", "copie.dat"});
  ASSERT_EQ(imported.status.code, 0) << imported.err;
  // The lines stay, and the attribution and keywords lines carry the other fields back.
  EXPECT_EQ(ReadFileBytes(dir / "copie.dat"), FileOf(source)) << exported.out;
}

TEST_F(Outil, ImportAppendsToTheCollectionAndReadsForeignFortunes) {
  WriteFileBytes(dir / "autres.fortune",
                 "Une citation\nsur deux lignes.\n\t\t-- Quelqu'un\n%\n"
                 "%\n"
                 "Sans attribution\n%\n"
                 "Page seule\n    -- p. 3\n%\n"
                 "Derni\xC3\xA8re sans %");
  const PipedRun run = RunOutil(dir, {"importer", "--format", "fortune", "autres.fortune"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "4 citations import\xC3\xA9"
            "es ; le recueil en compte 7.\n");
  std::vector<Quotation> expected = kCollection;
  expected.push_back({"Une citation\nsur deux lignes.", "Quelqu'un", 0, ""});
  expected.push_back({"Sans attribution", "", 0, ""});
  expected.push_back({"Page seule", "", 3, ""});
  expected.push_back({"Derni\xC3\xA8re sans %", "", 0, ""});
  EXPECT_EQ(Data(), FileOf(expected));
}

const std::string kNothingImported = " ; rien n'a \xC3\xA9t\xC3\xA9 import\xC3\xA9";

TEST_F(Outil, ImportListsEveryFaultyEntryAndImportsNothingUnlessTold) {
  WriteFileBytes(dir / "import.csv",
                 "Texte;Page\n"
                 "premier;1\n"
                 "a;douze\n" +
                     std::string(1000, 'x') +
                     ";2\n"
                     "\"sur\ndeux lignes\";3\n"
                     "a;b;c\n");
  const std::string faults =
      "citations-outil : import.csv, ligne 3, champ page : \xC2\xAB douze \xC2\xBB n'est pas un "
      "nombre de 0 \xC3\xA0 65535 (12, $1F, %101, &17)\n"
      "citations-outil : import.csv, ligne 4, champ texte : d\xC3\xA9passe 999 octets (1000) ; "
      "--couper le coupe \xC3\xA0 999 octets\n"
      "citations-outil : import.csv, ligne 7 : 2 champs attendus, 3 trouv\xC3\xA9s\n";
  PipedRun run = RunOutil(dir, {"importer", "--format", "csv", "import.csv"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, faults + "citations-outil : 3 citations invalides" + kNothingImported +
                         " (corrigez-les, --couper r\xC3\xA9pare 1 d'entre elles en coupant ses "
                         "champs trop longs \xC3\xA0 999 octets, ou --ignorer-invalides importe "
                         "les 2 citations saines)\n");
  EXPECT_EQ(Data(), FileOf(kCollection));

  run = RunOutil(dir, {"importer", "--format", "csv", "--ignorer-invalides", "import.csv"});
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.err, faults);
  EXPECT_EQ(run.out,
            "2 citations import\xC3\xA9"
            "es (3 citations invalides \xC3\xA9"
            "cart\xC3\xA9"
            "es) ; le recueil en compte 5.\n");
  std::vector<Quotation> expected = kCollection;
  expected.push_back({"premier", "", 1, ""});
  expected.push_back({"sur\ndeux lignes", "", 3, ""});
  EXPECT_EQ(Data(), FileOf(expected));

  // --couper mends the long one; the other two stay faulty.
  run = RunOutil(dir, {"importer", "--format", "csv", "--ignorer-invalides", "--couper",
                       "--garder-doublons", "import.csv", "--fichier", "coupe.dat"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "3 citations import\xC3\xA9"
            "es (2 citations invalides \xC3\xA9"
            "cart\xC3\xA9"
            "es, 1 citation coup\xC3\xA9"
            "e \xC3\xA0 999 octets) ; le recueil en compte 3.\n");
}

TEST_F(Outil, BeyondTwentyFaultsOnlyTheirNumberIsGiven) {
  std::string csv = "texte,page\n";
  for (int k = 0; k < 25; ++k) {
    csv += 't';
    csv += std::to_string(k);
    csv += ",x\n";
  }
  WriteFileBytes(dir / "import.csv", csv);
  const PipedRun run = RunOutil(dir, {"importer", "--format", "csv", "import.csv"});
  EXPECT_EQ(run.status.code, 1);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = run.err.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(run.err.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 22u) << run.err;
  EXPECT_TRUE(lines[19].starts_with("citations-outil : import.csv, ligne 21, champ page"))
      << lines[19];
  EXPECT_EQ(lines[20],
            "citations-outil : ... et 5 autres d\xC3\xA9"
            "fauts");
  EXPECT_EQ(lines[21],
            "citations-outil : 25 citations invalides" + kNothingImported + " (corrigez-les)");
}

struct WholeRefusal {
  std::vector<std::string> args;
  std::string content;
  std::string message;  // after "citations-outil : import, "
};

TEST_F(Outil, AnInputThatCannotBeReadAtAllSaysWhereAndWhatToDo) {
  const WholeRefusal cases[] = {
      {{"--format", "csv"},
       "texte\nL'\xE9t\xE9\n",
       "ligne 2 : ce n'est pas de l'UTF-8 (octet 3 de la ligne, 0xE9) ; dites son encodage avec "
       "--encodage windows-1252 ou --encodage latin1"},
      {{"--format", "fortune", "--ignorer-invalides"},
       "bon\n%\n\xFF\n",
       "ligne 3 : ce n'est pas de l'UTF-8 (octet 1 de la ligne, 0xFF) ; dites son encodage avec "
       "--encodage windows-1252 ou --encodage latin1"},
      {{"--format", "csv"},
       "text,opus\na,b\n",
       "ligne 1 : l'en-t\xC3\xAAte n'a pas de colonne texte ; --colonnes texte=text lit la "
       "colonne \xC2\xAB text \xC2\xBB comme le texte"},
      // What strfile writes beside a fortune file, named so the first time.
      {{"--format", "fortune"},
       std::string("\0\0\0\2\0\0\0\1\0\0\0\3\0\0\0\3\0\0\0\0%\0\0\0\0\0\0\0\0\0\0\5", 32),
       "ligne 1 : c'est l'index qu'\xC3\xA9"
       "crit strfile (un fichier binaire), pas des citations ; importez le fichier fortune "
       "dont il est l'index, du m\xC3\xAAme nom sans .dat"},
      {{"--format", "json"},
       "texte,opus\n",
       "ligne 1 : ce n'est ni un tableau JSON ni des lignes JSON (JSON Lines) : le premier "
       "caract\xC3\xA8re doit \xC3\xAAtre [ ou {"},
  };
  for (const WholeRefusal& c : cases) {
    WriteFileBytes(dir / "import", c.content);
    std::vector<std::string> args = {"importer"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("import");
    const PipedRun run = RunOutil(dir, args);
    EXPECT_EQ(run.status.code, 1) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.err, "citations-outil : import, " + c.message + kNothingImported + "\n");
    EXPECT_EQ(Data(), FileOf(kCollection)) << c.message;
  }
  WriteFileBytes(dir / "import", "texte\nL'\xE9t\xE9\n");
  const PipedRun run =
      RunOutil(dir, {"importer", "--format", "csv", "--encodage=latin1", "import"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  std::vector<Quotation> expected = kCollection;
  expected.push_back({"L'\xC3\xA9t\xC3\xA9", "", 0, ""});
  EXPECT_EQ(Data(), FileOf(expected));
}

// The collection holds "Ça ira" (Chanson); the import repeats it folded, and itself.
const std::string kRepeats =
    "{\"texte\":\"\xC3\xA7\x61 IRA\",\"opus\":\"chanson\",\"page\":3}\n"
    "{\"texte\":\"Nouvelle\"}\n"
    "{\"texte\":\"nouvelle\"}\n";

TEST_F(Outil, RepeatedQuotationsAreLeftOutAndCounted) {
  WriteFileBytes(dir / "import.jsonl", kRepeats);
  PipedRun run = RunOutil(dir, {"importer", "--format", "json", "import.jsonl"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "1 citation import\xC3\xA9"
            "e (2 doublons \xC3\xA9"
            "cart\xC3\xA9s) ; le recueil en compte 4.\n");
  std::vector<Quotation> expected = kCollection;
  expected.push_back({"Nouvelle", "", 0, ""});
  EXPECT_EQ(Data(), FileOf(expected));

  run = RunOutil(dir, {"importer", "--format", "json", "--garder-doublons", "import.jsonl"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "3 citations import\xC3\xA9"
            "es ; le recueil en compte 7.\n");

  // Everything already there: nothing to write.
  const std::string before = Data();
  run = RunOutil(dir, {"importer", "--format", "json", "import.jsonl"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Aucune citation \xC3\xA0 importer (3 doublons \xC3\xA9"
            "cart\xC3\xA9s).\n");
  EXPECT_EQ(Data(), before);
}

TEST_F(Outil, TrialReportsWhatWouldHappenAndWritesNothing) {
  WriteFileBytes(dir / "import.jsonl", kRepeats + "{\"page\":1}\n");
  PipedRun run = RunOutil(
      dir, {"importer", "--format", "json", "--essai", "--ignorer-invalides", "import.jsonl"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err, "citations-outil : import.jsonl, ligne 4, champ texte : absent\n");
  EXPECT_EQ(run.out,
            "ligne 1 : doublon de la citation 2\n"
            "ligne 3 : doublon de la ligne 2\n"
            "Essai : 1 citation serait import\xC3\xA9"
            "e (2 doublons \xC3\xA9"
            "cart\xC3\xA9s, 1 citation invalide \xC3\xA9"
            "cart\xC3\xA9"
            "e) ; le recueil en compterait 4. Rien n'a \xC3\xA9t\xC3\xA9 \xC3\xA9"
            "crit.\n");
  EXPECT_EQ(Data(), FileOf(kCollection));

  run = RunOutil(
      dir, {"importer", "--format", "json", "--essai", "import.jsonl", "--fichier", "nouveau.dat"});
  EXPECT_EQ(run.status.code, 1);
  run = RunOutil(dir, {"importer", "--format", "json", "--essai", "--ignorer-invalides",
                       "import.jsonl", "--fichier", "nouveau.dat"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "nouveau.dat"));
}

// The exporter's JSON read back from standard input, as an array and as JSON Lines.
TEST_F(Outil, JsonExportReadFromStandardInputGivesBackTheSameFile) {
  std::vector<Quotation> source = kCollection;
  source.push_back({"ligne\nsuivante \\ \"cit\xC3\xA9\" \t\x01", "", 65535, "a,b;c"});
  source.push_back({std::string(999, 'x'), "", 7, ""});
  WriteFileBytes(dir / "source.dat", FileOf(source));
  for (const std::string format : {"json", "jsonl"}) {
    const PipedRun exported =
        RunOutil(dir, {"exporter", "--format", format, "--fichier", "source.dat"});
    ASSERT_EQ(exported.status.code, 0) << exported.err;
    std::filesystem::remove(dir / "copie.dat");
    const PipedRun imported = RunOutil(
        dir, {"importer", "--format", format, "-", "--fichier", "copie.dat"}, exported.out);
    ASSERT_EQ(imported.status.code, 0) << imported.err << exported.out;
    EXPECT_EQ(imported.out,
              "5 citations import\xC3\xA9"
              "es ; le recueil en compte 5.\n");
    EXPECT_EQ(ReadFileBytes(dir / "copie.dat"), FileOf(source)) << format;
  }
}

// Every fortune file Debian ships (packages fortune-mod and fortunes) imports,
// with what is cut and left out counted.
TEST_F(Outil, EveryDebianFortuneFileImports) {
  const std::filesystem::path fortunes = "/usr/share/games/fortunes";
  if (!std::filesystem::is_directory(fortunes)) GTEST_SKIP() << "no " << fortunes;
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(fortunes)) {
    const std::string name = entry.path().filename();
    if (entry.is_regular_file() && !name.ends_with(".dat") && !name.ends_with(".u8")) {
      files.insert(name);
    }
  }
  ASSERT_FALSE(files.empty());
  for (const std::string& name : files) {
    const std::string data = name + ".dat";
    const PipedRun run = RunOutil(dir, {"importer", "--format", "fortune", "--ignorer-invalides",
                                        "--couper", (fortunes / name).string(), "--fichier", data});
    EXPECT_EQ(run.status.code, 0) << name << ": " << run.err;
    EXPECT_NE(run.out.find(" import\xC3\xA9"), std::string::npos) << name << ": " << run.out;
    std::cout << name << ": " << run.out;
    const PipedRun check = RunOutil(dir, {"verifier", "--fichier", data});
    EXPECT_EQ(check.status.code, 0) << name << ": " << check.out << check.err;
    const PipedRun json = RunOutil(dir, {"exporter", "--format", "json", "--fichier", data});
    EXPECT_EQ(json.status.code, 0) << name << ": " << json.err;
  }
}

TEST_F(Outil, ImportOfAFileThatCannotBeReadChangesNothing) {
  const PipedRun run = RunOutil(dir, {"importer", "--format", "csv", "absent.csv"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err, "citations-outil : absent.csv ne peut pas \xC3\xAAtre lu : fichier absent\n");
  EXPECT_EQ(Data(), FileOf(kCollection));
}

TEST_F(Outil, ImportOfNothingCreatesNoFile) {
  WriteFileBytes(dir / "vide.csv", "texte,opus,page,clefs\r\n");
  const PipedRun run =
      RunOutil(dir, {"importer", "--format", "csv", "vide.csv", "--fichier", "nouveau.dat"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "Aucune citation \xC3\xA0 importer.\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "nouveau.dat"));
}

TEST_F(Outil, ImportIntoADamagedCollectionIsRefused) {
  std::string damaged = FileOf(kCollection);
  damaged.resize(damaged.size() - 3);
  WriteFileBytes(dir / "citations.dat", damaged);
  WriteFileBytes(dir / "import.csv", "texte,opus,page,clefs\r\nnouveau,,1,\r\n");
  const PipedRun run = RunOutil(dir, {"importer", "--format", "csv", "import.csv"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_TRUE(
      run.err.starts_with("citations-outil : le fichier citations.dat est ab\xC3\xAEm\xC3\xA9"))
      << run.err;
  EXPECT_EQ(Data(), damaged);
}

// Another process holds the data file's lock for the whole command.
TEST_F(Outil, LockedDataFileIsReportedAndLeftAsItWas) {
  const int fd = open((dir / "citations.dat").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  WriteFileBytes(dir / "import.csv", "texte,opus,page,clefs\r\nnouveau,,1,\r\n");
  const std::string locked =
      "le fichier citations.dat est verrouill\xC3\xA9 par un autre processus";
  for (std::vector<std::string> args :
       {std::vector<std::string>{"importer", "--format", "csv", "import.csv"},
        {"exporter", "--format", "csv"},
        {"chercher", "ira"}}) {
    const PipedRun run = RunOutil(dir, args);
    EXPECT_EQ(run.status.code, 1) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(run.err, "citations-outil : " + locked +
                           " ; rien n'a \xC3\xA9t\xC3\xA9 fait, r\xC3\xA9"
                           "essayez quand il aura fini\n")
        << args[0];
  }
  const PipedRun check = RunOutil(dir, {"verifier"});
  EXPECT_EQ(check.status.code, 1);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "citations-outil : " + locked +
                           " ; r\xC3\xA9"
                           "essayez quand il aura fini\n");
  close(fd);
  EXPECT_EQ(Data(), FileOf(kCollection));
}

// ---- verifier ----

struct CheckCase {
  std::string name;
  std::string bytes;
  int code;
  std::string verdict;  // after "<file> : "
};

TEST_F(Outil, CheckSaysWhereAFileIsDamagedAndWhatPrecedesIt) {
  // Two records of 18 bytes each: the file is 40 bytes long.
  const std::string full = FileOf({{"abc", "", 12, "x"}, {"de", "op", 7, ""}});
  std::string opus1000 = full.substr(0, 4 + 18 + 4 + 2);
  opus1000 += Entier(1000);
  opus1000 += "op";
  std::string negativeText = full.substr(0, 4);
  negativeText[0] = 1;
  negativeText += Entier(-1);
  negativeText += "abc";
  std::string threeAnnounced = full;
  threeAnnounced[0] = 3;
  const std::string negativeCount = Entier(-1);
  const std::string abime = "fichier ab\xC3\xAEm\xC3\xA9 \xC3\xA0 l'octet ";
  const std::string cut = " (le fichier s'arr\xC3\xAAte avant la fin) ; ";
  const std::string fewer =
      " (le fichier s'arr\xC3\xAAte entre deux citations : il en annonce plus qu'il n'en "
      "contient) ; ";
  std::string oneAnnounced = full;
  oneAnnounced[0] = 1;
  const std::string one =
      "1 citation compl\xC3\xA8te avant, sur 2 annonc\xC3\xA9"
      "es.";
  const CheckCase cases[] = {
      {"sound", full, 0, "fichier sain, 2 citations."},
      {"count 0", std::string(4, '\0'), 0, "fichier sain, 0 citation."},
      {"empty", "", 1, abime + "0, dans le nombre de citations" + cut + "aucune citation avant."},
      {"3 bytes", full.substr(0, 3), 1,
       abime + "0, dans le nombre de citations" + cut + "aucune citation avant."},
      {"count only", full.substr(0, 4), 1,
       abime + "4, dans la citation 1" + fewer +
           "0 citation compl\xC3\xA8te avant, sur 2 annonc\xC3\xA9"
           "es."},
      {"cut in a text", full.substr(0, 27), 1, abime + "26, dans la citation 2" + cut + one},
      {"cut in a page", full.substr(0, 35), 1, abime + "34, dans la citation 2" + cut + one},
      {"missing record", threeAnnounced, 1,
       abime + "40, dans la citation 3" + fewer +
           "2 citations compl\xC3\xA8tes avant, sur 3 annonc\xC3\xA9"
           "es."},
      {"length 1000", opus1000, 1,
       abime + "28, dans la citation 2 (longueur de texte hors de 0 \xC3\xA0 999) ; " + one},
      {"length -1", negativeText, 1,
       abime + "4, dans la citation 1 (longueur de texte hors de 0 \xC3\xA0 999) ; " +
           "0 citation compl\xC3\xA8te avant, sur 1 annonc\xC3\xA9"
           "e."},
      {"bytes after", full + "zz", 1,
       abime + "40 (2 octets apr\xC3\xA8s la derni\xC3\xA8re citation) ; " +
           "2 citations compl\xC3\xA8tes avant."},
      {"count too small", oneAnnounced, 1,
       abime + "22 (18 octets apr\xC3\xA8s la derni\xC3\xA8re citation annonc\xC3\xA9" +
           "e, qui forment des citations enti\xC3\xA8res : le nombre annonc\xC3\xA9 est trop " +
           "petit) ; 1 citation compl\xC3\xA8te avant."},
      {"negative count", negativeCount, 1,
       abime + "0, dans le nombre de citations (-1, n\xC3\xA9gatif) ; " +
           "0 citation compl\xC3\xA8te avant."},
  };
  for (const CheckCase& c : cases) {
    WriteFileBytes(dir / "f.dat", c.bytes);
    const PipedRun run = RunOutil(dir, {"verifier", "--fichier", "f.dat"});
    EXPECT_EQ(run.status.code, c.code) << c.name;
    // A sound file's verdict on standard output, any other on standard error.
    const std::string verdict =
        "f.dat : " + c.verdict + (c.code == 0 ? "" : std::string(ConseilDommage)) + "\n";
    EXPECT_EQ(run.out, c.code == 0 ? verdict : "") << c.name;
    EXPECT_EQ(run.err, c.code == 0 ? "" : "citations-outil : " + verdict) << c.name;
    EXPECT_EQ(ReadFileBytes(dir / "f.dat"), c.bytes) << c.name;
  }
}

// A whole copy an earlier version left beside a cut file: the verdict names
// it with the line that puts it back, which nothing else does any more.
TEST_F(Outil, CheckOfAFileBesideAnOldWholeCopyNamesItAndTheLineThatPutsItBack) {
  const std::string full = FileOf({{"abc", "", 12, "x"}, {"de", "op", 7, ""}});
  WriteFileBytes(dir / "f.dat", full.substr(0, 27));
  struct stat st {};
  ASSERT_EQ(stat((dir / "f.dat").c_str(), &st), 0);
  const std::string copy = (dir / NomCopieEntiere(st)).string();
  // The size and fingerprint of what its save was writing, then its mark.
  WriteFileBytes(copy, full + std::string(16, '\x01') + "citentr1");
  const PipedRun run = RunOutil(dir, {"verifier", "--fichier", "f.dat"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  const std::string line = "cp -- './" + NomCopieEntiere(st) + "' './f.dat' && truncate -s " +
                           std::to_string(full.size()) + " -- './f.dat'";
  EXPECT_NE(run.err.find(" Une ancienne version a laiss\xC3\xA9 une copie enti\xC3\xA8re du "
                         "fichier, ./" +
                         NomCopieEntiere(st) +
                         ", que plus rien ne remet en place : si le fichier "
                         "a perdu des citations, " +
                         line + " la remet, puis supprimez-la."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "f.dat"), full.substr(0, 27));
  // What the line says, run, gives the old file back whole.
  EXPECT_EQ(std::system(("cd '" + dir.path().string() + "' && " + line).c_str()), 0);
  EXPECT_EQ(ReadFileBytes(dir / "f.dat"), full);
}

// An append stopped at one of its steps, its process gone there as in a kill.
enum class AppendStop { InTheRecords, BeforeTheCount, BeforeTheJournalGoes };
AppendStop g_stop = AppendStop::InTheRecords;
ino_t g_collection = 0;

bool IsCollection(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && st.st_ino == g_collection;
}
ssize_t StoppingPwrite(int fd, const void* p, size_t n, off_t at) {
  if (IsCollection(fd) && at > 0 && g_stop == AppendStop::InTheRecords) {
    (void)pwrite(fd, p, n / 2, at);
    _exit(0);
  }
  if (IsCollection(fd) && at == 0 && g_stop == AppendStop::BeforeTheCount) _exit(0);
  return pwrite(fd, p, n, at);
}
int StoppingUnlink(int dfd, const char* name, int flags) {
  if (g_stop == AppendStop::BeforeTheJournalGoes) _exit(0);
  return unlinkat(dfd, name, flags);
}

// The journal that append leaves (beside the file, or in the state
// directory for a file with other names) is named with what verifier says of
// the file and what the next run will do; that run (the program, loading
// and quitting) rolls the file back, and the journal goes.
TEST_F(Outil, CheckOfAFileBesideAnAppendsJournalNamesItAndTheNextRunRollsItBack) {
  TempDir tmp;
  const TmpDir tmp_env(tmp.path());
  const Quotation added = {"nouvelle", "", 3, "n"};  // a record of 23 bytes
  std::vector<Quotation> grown = kCollection;
  grown.push_back(added);
  const std::string old = FileOf(kCollection);
  const std::string at = std::to_string(old.size());
  const std::string abime = "fichier ab\xC3\xAEm\xC3\xA9 \xC3\xA0 l'octet " + at + " (";
  const std::string before = ") ; 3 citations compl\xC3\xA8tes avant.";
  const std::string undone =
      " : la prochaine \xC3\xA9"
      "criture du recueil remettra le fichier tel qu'il \xC3\xA9tait avant elle.";
  const struct {
    const char* name;
    AppendStop stop;
    int code;
    std::string verdict;  // before the journal's name
    bool linked = false;  // a second name, autre.dat
  } cases[] = {
      {"in the records", AppendStop::InTheRecords, 1,
       abime + "11 octets apr\xC3\xA8s la derni\xC3\xA8re citation" + before},
      {"in the records, linked", AppendStop::InTheRecords, 1,
       abime + "11 octets apr\xC3\xA8s la derni\xC3\xA8re citation" + before, true},
      {"before the count", AppendStop::BeforeTheCount, 1,
       abime +
           "23 octets apr\xC3\xA8s la derni\xC3\xA8re citation annonc\xC3\xA9"
           "e, qui forment des citations enti\xC3\xA8res : le nombre annonc\xC3\xA9 est trop "
           "petit" +
           before},
      {"before the journal goes", AppendStop::BeforeTheJournalGoes, 0,
       "fichier sain, 4 citations."},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "autre.dat");
    WriteFileBytes(dir / "citations.dat", old);
    if (c.linked) std::filesystem::create_hard_link(dir / "citations.dat", dir / "autre.dat");
    const std::vector<std::string> names = AllNames(dir.path());
    struct stat st {};
    ASSERT_EQ(stat((dir / "citations.dat").c_str(), &st), 0);
    const std::string journal =
        c.linked ? std::string(std::getenv("XDG_STATE_HOME")) + "/citations/" + NomJournalEtat(st)
                 : "./.citations.dat.journal";
    const pid_t pid = fork();
    if (pid == 0) {
      g_stop = c.stop;
      g_collection = st.st_ino;
      AppelsSysteme.EcritureA = StoppingPwrite;
      AppelsSysteme.Suppression = StoppingUnlink;
      const Liste liste(grown);
      (void)AjoutVerrouille(dir / "citations.dat", liste, kCollection.size());
      _exit(1);
    }
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << c.name;
    const std::string bytes = Data();

    const PipedRun check = RunOutil(dir, {"verifier"});
    EXPECT_EQ(check.status.code, c.code) << c.name;
    const std::string line = "citations.dat : " + c.verdict +
                             " Une \xC3\xA9"
                             "criture interrompue a laiss\xC3\xA9 son journal, " +
                             journal + undone + "\n";
    EXPECT_EQ(check.out, c.code == 0 ? line : "") << c.name;
    EXPECT_EQ(check.err, c.code == 0 ? "" : "citations-outil : " + line) << c.name;
    EXPECT_EQ(Data(), bytes) << c.name;  // verifier changes nothing

    const PipedRun next = RunPiped(dir.path(), "Q");
    EXPECT_EQ(next.status.code, 0) << c.name;
    EXPECT_EQ(next.out.find("***"), std::string::npos) << c.name << "\n" << Escaped(next.out);
    EXPECT_EQ(Data(), old) << c.name;
    EXPECT_EQ(AllNames(dir.path()), names) << c.name;
    EXPECT_FALSE(std::filesystem::exists(journal)) << c.name;
    const PipedRun again = RunOutil(dir, {"verifier"});
    EXPECT_EQ(again.out, "citations.dat : fichier sain, 3 citations.\n") << c.name;
  }
}

// A write through the file killed after its journal, its records of the
// same sizes: the file reads as a whole collection, not the one it was. A
// reading command has it rolled back first, and shows the old quotations.
TEST_F(Outil, AReadingCommandRollsBackAWriteCutShortBeforeReading) {
  const std::string old = FileOf(kCollection);
  WriteFileBytes(dir / "avant.dat", old);
  const PipedRun expected =
      RunOutil(dir, {"--fichier", "avant.dat", "exporter", "--format", "texte", "--sans-index"});
  ASSERT_EQ(expected.status.code, 0) << expected.err;
  WriteFileBytes(dir / "citations.dat", old);
  std::string half = old.substr(4, 8);
  for (char& c : half)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  KilledAfterJournal(dir / "citations.dat", half, 4);
  ASSERT_TRUE(std::filesystem::exists(dir / ".citations.dat.journal"));
  const PipedRun run = RunOutil(dir, {"exporter", "--format", "texte", "--sans-index"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(Data(), old);
  EXPECT_FALSE(std::filesystem::exists(dir / ".citations.dat.journal"));
}

TEST_F(Outil, CheckOfAFileThatCannotBeOpened) {
  std::filesystem::create_directory(dir / "dossier");
  const std::pair<std::string, std::string> cases[] = {
      {"absent.dat",
       "le fichier absent.dat n'existe pas ; v\xC3\xA9rifiez le chemin donn\xC3\xA9 \xC3\xA0 "
       "--fichier"},
      {"dossier", "le fichier dossier ne peut pas \xC3\xAAtre lu (c'est un r\xC3\xA9pertoire)"},
  };
  for (const auto& [file, verdict] : cases) {
    const PipedRun run = RunOutil(dir, {"verifier", "--fichier", file});
    EXPECT_EQ(run.status.code, 1) << file;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "citations-outil : " + verdict + "\n");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "absent.dat"));
}

}  // namespace

namespace {

TEST_F(Outil, StoredControlBytesReachATerminalOnlyInVisibleForm) {
  WriteFileBytes(dir / "citations.dat",
                 FileOf({{"Danger \x1b[2J ici", "Notes \xe2\x80\xae", 7, "terminal \x9b"}}));
  // Without colours, whose sequences are the only escapes the terminal may get.
  PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "chercher", "--couleur=jamais", "danger"});
  ASSERT_TRUE(pty.Expect("\"Danger ^[[2J ici\""));
  ASSERT_TRUE(pty.Expect("Opus  : Notes <U+202E>"));
  ASSERT_TRUE(pty.Expect("Clefs : terminal M-^["));  // a lone C1 byte, to an 8-bit terminal
  EXPECT_EQ(pty.Wait().code, 0);
  EXPECT_EQ(pty.transcript().find('\x1b'), std::string::npos) << Escaped(pty.transcript());

  const PipedRun run = RunOutil(dir, {"chercher", "danger"});
  EXPECT_NE(run.out.find("Danger \x1b[2J ici"), std::string::npos) << Escaped(run.out);
  EXPECT_NE(run.out.find("Notes \xe2\x80\xae\n"), std::string::npos) << Escaped(run.out);
  EXPECT_NE(run.out.find("terminal \x9b\n"), std::string::npos) << Escaped(run.out);
}

// The characters that reorder or hide text, and ill-formed sequences that
// carry 0x9B, shown visibly by both programs on a terminal, as they are on a pipe.
TEST_F(Outil, CharactersThatHideTextAreShownVisiblyByBothPrograms) {
  const std::string texte =
      "a\xd8\x9c b\xe2\x80\xa8 c\xe2\x80\xa9 d\xe2\x81\xa0 e\xe2\x81\xa4 f\xf3\xa0\x80\x81 "
      "g\xf3\xa0\x81\xbf h\xc2\xad i\xe1\xa0\x8e j\xe0\x9b\x80 k\xf4\x9b\x80\x80 l";
  const std::string visible =
      "a<U+061C> b<U+2028> c<U+2029> d<U+2060> e<U+2064> f<U+E0001> g<U+E007F> h<U+00AD> "
      "i<U+180E> j\xe0M-^[M-^@ k\xf4M-^[M-^@M-^@ l";
  WriteFileBytes(dir / "citations.dat", FileOf({{texte, "o", 1, ""}}));
  const struct {
    const char* nom;
    std::vector<std::string> argv;
    std::string touches;
  } programmes[] = {
      {"citations", {CITATIONS_BINARY}, "aqq"},
      {"citations-outil", {CITATIONS_OUTIL_BINARY, "afficher", "1"}, ""},
  };
  for (const auto& p : programmes) {
    PtySession pty(dir.path(), p.argv);
    pty.Send(p.touches);
    ASSERT_TRUE(pty.Expect("\"" + visible + "\"")) << p.nom << "\n" << pty.Report();
    EXPECT_EQ(pty.Wait().code, 0) << p.nom;
    for (const std::string cache : {"\xd8\x9c", "\xe2\x80\xa8", "\xf3\xa0", "\xc2\xad", "\x9b"})
      EXPECT_EQ(pty.transcript().find(cache), std::string::npos) << p.nom << " " << Escaped(cache);
  }
  EXPECT_NE(RunOutil(dir, {"afficher", "1"}).out.find("\"" + texte + "\"\n"), std::string::npos);
  EXPECT_NE(RunPiped(dir.path(), "aqq", {CITATIONS_BINARY}).out.find("\"" + texte + "\""),
            std::string::npos);
}

}  // namespace
