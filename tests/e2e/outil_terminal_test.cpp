// citations-outil on a terminal: results through the pager when they do
// not fit the screen, colours unless NO_COLOR or --couleur say otherwise,
// neither on a pipe.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

// Thirty quotations that all hold "rose": 150 lines, more than the 25 rows.
std::vector<Quotation> Roses(int nombre) {
  std::vector<Quotation> roses;
  for (int k = 1; k <= nombre; ++k)
    roses.push_back({"Une rose " + std::to_string(k), "Jardin", 1, "fleur"});
  return roses;
}

PtyOptions Environnement(std::vector<std::pair<std::string, const char*>> variables) {
  PtyOptions options;
  options.setup = [variables] {
    for (const auto& [nom, valeur] : variables) {
      if (valeur == nullptr) {
        unsetenv(nom.c_str());
      } else {
        setenv(nom.c_str(), valeur, 1);
      }
    }
  };
  return options;
}

TEST(OutilTerminal, ResultsGoThroughThePagerOnlyWhenTheyDoNotFit) {
  // The pager marks every line it shows; a command with quotes, as $PAGER may hold.
  const char* pager = "sed 's/^/P:/'";
  struct Cas {
    int citations;
    const char* pager;
    bool page;
  };
  const Cas cas[] = {
      {30, pager, true},
      {2, pager, false},   // fits: straight to the terminal
      {30, "cat", false},  // as git: cat is no pager
      {30, "", false},
      // Blanks alone, which sh would run as nothing at all, are no pager either.
      {30, " \n\t ", false},
      {30, "\r\n", false},
      {30, " cat\n", false},
  };
  for (const auto& [citations, commande, page] : cas) {
    TempDir dir;
    WriteFileBytes(dir / "citations.dat", FileOf(Roses(citations)));
    PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "chercher", "--couleur=jamais", "rose"},
                   Environnement({{"PAGER", commande}, {"LESS", nullptr}}));
    const std::string derniere = std::to_string(citations) + "/" + std::to_string(citations);
    ASSERT_TRUE(pty.Expect(derniere)) << citations << " " << commande;
    EXPECT_EQ(pty.Wait().code, 0);
    const std::string& vu = pty.transcript();
    EXPECT_EQ(vu.find("P:1/" + std::to_string(citations)) != std::string::npos, page)
        << citations << " " << commande << "\n"
        << Escaped(vu.substr(0, 300));
    EXPECT_EQ(vu.find("P:") != std::string::npos, page) << commande;
    // Every quotation reached the screen, once.
    EXPECT_NE(vu.find("Une rose " + std::to_string(citations) + "\""), std::string::npos);
  }

  // Never on a pipe.
  TempDir dir;
  WriteFileBytes(dir / "citations.dat", FileOf(Roses(30)));
  const PipedRun run = RunPiped(dir.path(), "", {CITATIONS_OUTIL_BINARY, "chercher", "rose"}, 20000,
                                [pager] { setenv("PAGER", pager, 1); });
  EXPECT_EQ(run.out.find("P:"), std::string::npos);
  EXPECT_NE(run.out.find("30/30\n"), std::string::npos);
}

TEST(OutilTerminal, ColoursOnATerminalUnlessNoColorOrTheOptionSays) {
  const std::string marque = "\x1b[1;31mrose\x1b[m";
  const std::string libelle = "   \x1b[36mOpus  :\x1b[m Jardin";
  struct Cas {
    const char* option;
    const char* noColor;
    bool couleur;
  };
  const Cas cas[] = {
      {"--couleur=auto", nullptr, true},    {"--couleur=auto", "1", false},
      {"--couleur=auto", "", true},         {"--couleur=toujours", "1", true},
      {"--couleur=jamais", nullptr, false},
  };
  TempDir dir;
  WriteFileBytes(dir / "citations.dat", FileOf(Roses(1)));
  for (const auto& [option, noColor, couleur] : cas) {
    PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "chercher", option, "Rose"},
                   Environnement({{"NO_COLOR", noColor}, {"PAGER", "cat"}}));
    ASSERT_TRUE(pty.Expect("Clefs"));
    EXPECT_EQ(pty.Wait().code, 0);
    const std::string& vu = pty.transcript();
    EXPECT_EQ(vu.find(marque) != std::string::npos, couleur)
        << option << " " << (noColor ? noColor : "(unset)") << "\n"
        << Escaped(vu);
    EXPECT_EQ(vu.find(libelle) != std::string::npos, couleur) << option;
  }
  // A pipe gets the colours only when told to.
  for (const auto& [option, couleur] :
       {std::pair{"--couleur=auto", false}, std::pair{"--couleur=toujours", true}}) {
    const PipedRun run =
        RunPiped(dir.path(), "", {CITATIONS_OUTIL_BINARY, "chercher", option, "rose"}, 20000,
                 [] { unsetenv("NO_COLOR"); });
    EXPECT_EQ(run.out.find(marque) != std::string::npos, couleur) << option << Escaped(run.out);
  }
}

// Messages quote what files hold (a CSV cell, a merged quotation): on a
// terminal its control characters cannot drive the screen there either.
TEST(OutilTerminal, MessagesShowTheControlCharactersOfTheirQuotedTexts) {
  struct Cas {
    const char* nom;
    std::vector<std::string> argv;
    std::string visible;
  };
  TempDir dir;
  WriteFileBytes(dir / "citations.dat", FileOf({}));
  WriteFileBytes(dir / "entree.csv", "texte,page\nUn,\x1b]2;titre\x07\n");
  WriteFileBytes(dir / "base", FileOf({{"a", "", 0, ""}}));
  WriteFileBytes(dir / "notre", FileOf({{"x", "", 0, ""}}));
  WriteFileBytes(dir / "leur", FileOf({{"\x1b[2Jy", "", 0, ""}}));
  const Cas cas[] = {
      {"an imported cell", {"importer", "--format", "csv", "entree.csv"}, "^[]2;titre^G"},
      {"a merged quotation", {"fusionner", "base", "notre", "leur"}, "^[[2Jy"},
  };
  for (const Cas& c : cas) {
    SCOPED_TRACE(c.nom);
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.begin(), CITATIONS_OUTIL_BINARY);
    PtySession pty(dir.path(), argv);
    EXPECT_EQ(pty.Wait().code, 1);
    const std::string& vu = pty.transcript();
    EXPECT_NE(vu.find(c.visible), std::string::npos) << Escaped(vu);
    EXPECT_EQ(vu.find('\x1b'), std::string::npos) << Escaped(vu);
  }
}

// Reading standard input on a terminal, a command says what it waits for
// and how to end it (the pipes' runs elsewhere show nothing of the kind).
TEST(OutilTerminal, ReadingFromTheTerminalSaysWhatAndHowToEndIt) {
  const std::string fin =
      " sur le terminal ; Ctrl-D en d\xC3\xA9"
      "but de ligne en marque la fin\r\n";
  const struct {
    std::vector<std::string> argv;
    std::string annonce;
    std::string saisie;
    std::string bilan;
    std::uint16_t page;
  } cas[] = {
      {{"ajouter", "-"},
       "citations-outil : ajouter lit les citations \xC3\xA9"
       "crites comme l'\xC3\xA9"
       "crit exporter --format texte",
       "\"Un\"\n   Opus  : \n   Page  : 3\n   Clefs : \n",
       "Citation 1 ajout\xC3\xA9"
       "e",
       3},
      {{"importer", "--format", "csv", "-"},
       "citations-outil : importer lit les entr\xC3\xA9"
       "es \xC3\xA0 importer",
       "texte\nUn\n",
       "1 citation import\xC3\xA9"
       "e",
       0},
  };
  for (const auto& c : cas) {
    TempDir dir;
    std::vector<std::string> argv = c.argv;
    argv.insert(argv.begin(), CITATIONS_OUTIL_BINARY);
    PtySession pty(dir.path(), argv);
    ASSERT_TRUE(pty.Expect(c.annonce + fin)) << c.argv[0];
    pty.Send(c.saisie);
    pty.Send("\x04");
    ASSERT_TRUE(pty.Expect(c.bilan)) << c.argv[0];
    EXPECT_EQ(pty.Wait().code, 0) << c.argv[0];
    EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), FileOf({{"Un", "", c.page, ""}}));
  }
}

}  // namespace
