// Signals on a real run: suspend and resume, the signals that end the run at
// once and those that end it as the end of input does (with the save), and
// output that cannot go out at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/dialogue.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

const std::string kInvite = "=> Votre choix : ";
const std::string kTexte = "   Texte : ";
const std::string kOpus = "   Opus  : ";

// The state letter of a process in /proc (R, S, T for stopped...).
char Etat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string contenu((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto fin_nom = contenu.rfind(')');
  return fin_nom != std::string::npos && fin_nom + 2 < contenu.size() ? contenu[fin_nom + 2] : '?';
}

// Waits up to two seconds for a condition polled every few milliseconds.
template <typename Condition>
bool Attente(Condition condition) {
  const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > fin) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

termios Brut(const termios& avant) {
  termios brut = avant;
  cfmakeraw(&brut);
  return brut;
}

TEST(SignauxPty, SuspendedTheTerminalIsBackAndResumedRawModeAndKeysWorkAgain) {
  TempDir dir;
  PtyOptions options;
  options.job_control = true;
  PtySession pty(dir.path(), {}, options);
  ASSERT_TRUE(pty.Expect(kInvite));
  ASSERT_TRUE(SameSettings(pty.SettingsNow(), Brut(pty.settings_before())));

  pty.Kill(SIGTSTP);
  ASSERT_TRUE(Attente([&] { return Etat(pty.pid()) == 'T'; })) << "not stopped\n" << pty.Report();
  EXPECT_TRUE(SameSettings(pty.SettingsNow(), pty.settings_before()))
      << "stopped: " << DescribeSettings(pty.SettingsNow())
      << "\nbefore:  " << DescribeSettings(pty.settings_before());

  pty.Kill(SIGCONT);
  EXPECT_TRUE(Attente([&] { return SameSettings(pty.SettingsNow(), Brut(pty.settings_before())); }))
      << "resumed: " << DescribeSettings(pty.SettingsNow());
  // Raw mode for real: a key without Enter, Ctrl-C as a key, the echo ours.
  pty.Send("\x03N");
  ASSERT_TRUE(pty.Expect(kTexte));
  pty.Send("après\r");
  ASSERT_TRUE(pty.Expect("après\r\n" + kOpus));
  pty.Send("\r\r\rQ");
  ASSERT_TRUE(pty.Expect(kCreditLine + "\r\n"));
  const ExitStatus status = pty.Wait();
  ASSERT_TRUE(status.exited) << pty.Report();
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(SameSettings(pty.SettingsNow(), pty.settings_before()))
      << "after:  " << DescribeSettings(pty.SettingsNow())
      << "\nbefore: " << DescribeSettings(pty.settings_before());
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), FileOf({{"après", "", 0, ""}}));
}

// Hangup and termination halfway through an entry: the answer typed so far is
// kept, the entry ends as at the end of input, the collection is saved and the
// process ends by the signal. The hangup comes from a kill, or from the
// terminal itself when its window is closed.
struct CasFin {
  const char* nom;
  int signal;
  bool fermeture;  // the terminal closed rather than a signal sent
};

std::ostream& operator<<(std::ostream& os, const CasFin& c) {
  return os << c.nom;
}

class FinEnCoursDeSaisie : public ::testing::TestWithParam<CasFin> {};

TEST_P(FinEnCoursDeSaisie, SavesWhatWasTypedThenEndsByTheSignal) {
  const CasFin& cas = GetParam();
  TempDir dir;
  const std::vector<Quotation> avant = {{"Déjà là", "Un livre", 12, "vieux"}};
  WriteFileBytes(dir / "citations.dat", FileOf(avant));
  PtySession pty(dir.path());
  ASSERT_TRUE(pty.Expect(kInvite));
  pty.Send("N");
  ASSERT_TRUE(pty.Expect(kTexte));
  pty.Send("Un texte\r");
  ASSERT_TRUE(pty.Expect(kOpus));
  pty.Send("Une œuvre sans fin");
  ASSERT_TRUE(pty.Expect("Une œuvre sans fin"));
  const std::string report = pty.Report();
  if (cas.fermeture) {
    pty.CloseTerminal();
  } else {
    pty.Kill(cas.signal);
  }
  const ExitStatus status = pty.Wait();
  EXPECT_FALSE(status.exited) << report;
  EXPECT_EQ(status.signal, cas.signal) << strsignal(cas.signal);
  if (!cas.fermeture) {
    EXPECT_TRUE(SameSettings(pty.settings_before(), pty.SettingsNow()));
  }
  std::vector<Quotation> apres = avant;
  apres.push_back({"Un texte", "Une œuvre sans fin", 0, ""});
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), FileOf(apres)) << report;
}

INSTANTIATE_TEST_SUITE_P(Signaux, FinEnCoursDeSaisie,
                         ::testing::Values(CasFin{"Hangup", SIGHUP, false},
                                           CasFin{"Termination", SIGTERM, false},
                                           CasFin{"TerminalClosed", SIGHUP, true}),
                         [](const ::testing::TestParamInfo<CasFin>& c) { return c.param.nom; });

// `... | citations | head -1`: the output's reader goes away during an entry.
TEST(SignauxPipes, ABrokenOutputPipeSavesWhatWasTypedThenEndsBySigpipe) {
  TempDir dir;
  PipeSession run(dir.path());
  run.Send("N");
  ASSERT_TRUE(run.Expect(kTexte));
  run.CloseOutput();
  // Both answers come in one read; the prompt after the first is written to
  // nobody, and the run ends as at the end of input, but what was read
  // already (the second answer) still counts.
  run.Send("Lu par personne\nPerdu de vue\n");
  const ExitStatus status = run.Wait();
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGPIPE);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"),
            FileOf({{"Lu par personne", "Perdu de vue", 0, ""}}));
}

// The output's reader is alive but reads nothing: the program, blocked in a
// write, still ends on termination, having saved, instead of hanging there.
TEST(SignauxPipes, TerminationWhileOutputIsStalledStillSavesAndEnds) {
  TempDir dir;
  const std::vector<Quotation> recueil(100, Quotation{std::string(900, 'x'), "opus", 1, ""});
  WriteFileBytes(dir / "citations.dat", FileOf(recueil));
  PipeSession run(dir.path());
  // A quotation typed first, so that the save has something to write.
  std::string touches = "Najoutée\n\n\n\nA";
  touches.append(1000, 'S');
  run.Send(touches);
  // Far more than a pipe holds is on its way out by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(run.pid(), SIGTERM);
  const ExitStatus status = run.Wait(3000, /*drain=*/false);
  EXPECT_FALSE(status.exited);
  EXPECT_EQ(status.signal, SIGTERM);
  // Saved: the typed quotation is in the file, after the others, and it is whole.
  std::vector<Quotation> attendu = recueil;
  attendu.push_back({"ajoutée", "", 0, ""});
  EXPECT_TRUE(ReadFileBytes(dir / "citations.dat") == FileOf(attendu));
}

TEST(SignauxPipes, ACrAndItsLfInTwoWritesAreOneLineEnd) {
  TempDir dir;
  PipeSession run(dir.path());
  run.Send("N");
  ASSERT_TRUE(run.Expect(kTexte));
  run.Send("Coupé en deux\r");
  ASSERT_TRUE(run.Expect(kOpus));
  run.Send("\nL'opus\r");
  ASSERT_TRUE(run.Expect("   Page  : "));
  run.Send("\n7\r\nclef\r\nQ");
  ASSERT_TRUE(run.Expect(kCreditLine + "\n"));
  const ExitStatus status = run.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), FileOf({{"Coupé en deux", "L'opus", 7, "clef"}}));
}

// A file-size limit (ulimit -f) with SIGXFSZ left to its default, which
// would kill the writer halfway: the program and the tool ignore it, so the
// write fails, the save says so and the old file stays whole.
TEST(SignauxLimites, AFileSizeLimitIsAFailedSaveNotAKill) {
  TempDir dir;
  std::vector<Quotation> recueil;
  recueil.reserve(40);
  for (int i = 0; i < 40; ++i) recueil.push_back({std::string(900, 'a' + i % 26), "opus", 1, ""});
  const std::string octets = FileOf(recueil);
  WriteFileBytes(dir / "citations.dat", octets);
  const PipedRun export_csv =
      RunPiped(dir.path(), "", {CITATIONS_OUTIL_BINARY, "exporter", "--format", "csv"});
  ASSERT_EQ(export_csv.status.code, 0) << export_csv.err;
  WriteFileBytes(dir / "ajout.csv", export_csv.out);

  const ChildSetup limite = [] {
    (void)signal(SIGXFSZ, SIG_DFL);
    const rlimit rl{8192, 8192};
    setrlimit(RLIMIT_FSIZE, &rl);
  };
  // A quotation typed in the run: with nothing new, the save writes nothing.
  const PipedRun programme = RunPiped(dir.path(), "Nde trop\n\n\n\nQ", {}, 20000, limite);
  EXPECT_TRUE(programme.status.exited) << "killed by " << strsignal(programme.status.signal);
  EXPECT_NE(programme.out.find("*** Erreur lors de la sauvegarde du fichier ! ***"),
            std::string::npos)
      << Escaped(programme.out);
  EXPECT_TRUE(ReadFileBytes(dir / "citations.dat") == octets);

  const PipedRun outil = RunPiped(
      dir.path(), "",
      {CITATIONS_OUTIL_BINARY, "importer", "--format", "csv", "--garder-doublons", "ajout.csv"},
      20000, limite);
  EXPECT_TRUE(outil.status.exited) << "killed by " << strsignal(outil.status.signal);
  EXPECT_NE(outil.status.code, 0) << outil.err;
  EXPECT_TRUE(ReadFileBytes(dir / "citations.dat") == octets);
}

// A terminal that another program left non-blocking, read slowly: the
// browser's output, far more than the terminal holds, comes out whole.
TEST(SortiePty, ANonBlockingTerminalReadSlowlyLosesNoByte) {
  TempDir dir;
  std::vector<Quotation> recueil;
  recueil.reserve(150);
  for (int i = 0; i < 150; ++i) {
    std::string texte = std::to_string(i);
    texte.append(900, static_cast<char>('a' + i % 26));
    std::string opus = "opus ";
    opus += std::to_string(i);
    recueil.push_back({texte, opus, static_cast<std::uint16_t>(i), "clef"});
  }
  WriteFileBytes(dir / "citations.dat", FileOf(recueil));
  std::string touches = "A";
  touches.append(recueil.size() - 1, 'S');
  touches += "QQ";

  // The same keys on an ordinary terminal, read at once, as the reference.
  std::string reference;
  {
    PtySession pty(dir.path());
    ASSERT_TRUE(pty.Expect(kInvite));
    pty.Send(touches);
    ASSERT_TRUE(pty.Expect(kCreditLine + "\r\n", 10000));
    ASSERT_TRUE(pty.Wait().exited);
    reference = pty.transcript();
  }

  PtyOptions options;
  options.setup = [] { fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK); };
  PtySession pty(dir.path(), {}, options);
  ASSERT_TRUE(pty.Expect(kInvite));
  pty.Send(touches);
  // Nobody reads for a while: the terminal fills up and writes fail with EAGAIN.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(pty.Expect(kCreditLine + "\r\n", 10000));
  const ExitStatus status = pty.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(pty.transcript().size(), reference.size());
  EXPECT_TRUE(pty.transcript() == reference) << "the output differs from an ordinary run's";
}

}  // namespace
