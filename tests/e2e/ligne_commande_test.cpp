// The command line: the usage and the version answer and end; any other
// argument is a usage error. None of them opens a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dialogue.hpp"
#include "support/process.hpp"

namespace {

const std::string kUsage = "Usage : citations [--aide | --version]\n";

struct CasLigne {
  const char* nom;
  std::vector<std::string> arguments;
  int statut;
  bool usage_sur_sortie;  // otherwise on standard error
  std::string debut_sortie;
  std::string debut_erreur;
};

std::ostream& operator<<(std::ostream& os, const CasLigne& c) {
  return os << c.nom;
}

class LigneCommande : public ::testing::TestWithParam<CasLigne> {};

TEST_P(LigneCommande, AnswersWithoutASession) {
  const CasLigne& cas = GetParam();
  TempDir dir;
  std::vector<std::string> argv = {CITATIONS_BINARY};
  argv.insert(argv.end(), cas.arguments.begin(), cas.arguments.end());
  // Keys that a session would act on: a new quotation, then quit.
  const PipedRun run = RunPiped(dir.path(), "Nrien\n\n\n\nQ", argv);
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, cas.statut);
  EXPECT_TRUE(run.out.starts_with(cas.debut_sortie)) << Escaped(run.out);
  EXPECT_TRUE(run.err.starts_with(cas.debut_erreur)) << Escaped(run.err);
  const std::string& avec_usage = cas.usage_sur_sortie ? run.out : run.err;
  EXPECT_NE(avec_usage.find(kUsage), std::string::npos) << Escaped(avec_usage);
  EXPECT_EQ(run.out.find(MenuText("\n")), std::string::npos) << "a session was opened";
  EXPECT_FALSE(std::filesystem::exists(dir / "citations.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, LigneCommande,
    ::testing::Values(
        CasLigne{"help", {"--help"}, 0, true, kUsage, ""},
        CasLigne{"h", {"-h"}, 0, true, kUsage, ""},
        CasLigne{"aide", {"--aide"}, 0, true, kUsage, ""},
        CasLigne{"unknown option",
                 {"--hepl"},
                 2,
                 false,
                 "",
                 "citations : option inconnue : « --hepl »\n"},
        CasLigne{"a word",
                 {"citations.dat"},
                 2,
                 false,
                 "",
                 "citations : argument inattendu : « citations.dat »\n"},
        CasLigne{"help with more",
                 {"--help", "x"},
                 2,
                 false,
                 "",
                 "citations : argument en trop : « x »\n"},
        CasLigne{"version with more",
                 {"--version", "--help"},
                 2,
                 false,
                 "",
                 "citations : argument en trop : « --help »\n"},
        CasLigne{"empty argument", {""}, 2, false, "", "citations : argument inattendu : «  »\n"}));

TEST(LigneCommandeSeule, VersionIsOneLineOnStandardOutput) {
  TempDir dir;
  const PipedRun run = RunPiped(dir.path(), "Q", {CITATIONS_BINARY, "--version"});
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_TRUE(run.out.starts_with("citations ")) << Escaped(run.out);
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << Escaped(run.out);
  EXPECT_EQ(run.err, "");
}

// On a terminal a usage error leaves it exactly as it was, and prints with
// the terminal's own line ends (no raw mode was ever set).
TEST(LigneCommandeSeule, AUsageErrorOnATerminalLeavesItUntouched) {
  TempDir dir;
  PtySession pty(dir.path(), {CITATIONS_BINARY, "-x"});
  ASSERT_TRUE(pty.Expect("citations : option inconnue : « -x »\r\n" +
                         kUsage.substr(0, kUsage.size() - 1) + "\r\n"));
  const ExitStatus status = pty.Wait();
  ASSERT_TRUE(status.exited) << pty.Report();
  EXPECT_EQ(status.code, 2);
  EXPECT_TRUE(SameSettings(pty.settings_before(), pty.SettingsNow()));
  EXPECT_EQ(pty.transcript().find("Menu principal"), std::string::npos);
}

}  // namespace
