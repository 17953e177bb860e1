// The main menu and the run from start to end, on a terminal and through pipes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/dialogue.hpp"
#include "support/process.hpp"

namespace {

std::string Menu(std::string_view eol) {
  return MenuText(eol);
}

const std::string& kCredit = kCreditLine;

TEST(MenuPipes, QuitPrintsMenuThenCreditWithLfAndNoEscapeBytes) {
  TempDir dir;
  const PipedRun run = RunPiped(dir.path(), "Q");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  // No data file yet: the loader's message comes first once the file is read.
  const std::string tail = Menu("\n") + "\n" + kCredit + "\n";
  ASSERT_GE(run.out.size(), tail.size()) << Escaped(run.out);
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail) << Escaped(run.out);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "citations.dat"));
}

TEST(MenuPipes, OtherKeysShowTheMenuAgainAndLowerCaseQuits) {
  TempDir dir;
  const PipedRun run = RunPiped(dir.path(), "x1 \x1b\x03\x7fq");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  const std::string menu = Menu("\n") + "\n";
  std::size_t count = 0;
  for (auto at = run.out.find(menu); at != std::string::npos; at = run.out.find(menu, at + 1))
    ++count;
  EXPECT_EQ(count, 7u) << Escaped(run.out);
}

TEST(MenuPipes, EndOfInputEndsInOrder) {
  TempDir dir;
  for (std::string_view input : {"", "xyz"}) {
    const PipedRun run = RunPiped(dir.path(), input);
    ASSERT_TRUE(run.status.exited) << Escaped(input);
    EXPECT_EQ(run.status.code, 0);
    EXPECT_NE(run.out.find(kCredit + "\n"), std::string::npos) << Escaped(run.out);
  }
}

class MenuPty : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(MenuPty, MenuUsesCrLfAndCtrlCOnlyShowsItAgain) {
  PtySession pty(dir.path());
  ASSERT_TRUE(pty.Expect(Menu("\r\n")));
  pty.Send("\x03");
  ASSERT_TRUE(pty.Expect("\r\n" + Menu("\r\n")));
  pty.Send("Q");
  ASSERT_TRUE(pty.Expect("\r\n" + kCredit + "\r\n"));
  const ExitStatus status = pty.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(SameSettings(pty.settings_before(), pty.SettingsNow()))
      << "before: " << DescribeSettings(pty.settings_before())
      << "\nafter:  " << DescribeSettings(pty.SettingsNow());
}

// Those that end the run at once and those that end it as the end of input
// does: each one puts the terminal back and the process ends by it.
TEST_F(MenuPty, SignalsRestoreTheTerminalAndEndByTheSignal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                  SIGPROF, SIGRTMIN}) {
    PtySession pty(dir.path());
    ASSERT_TRUE(pty.Expect("=> Votre choix : "));
    pty.Kill(sig);
    const ExitStatus status = pty.Wait();
    EXPECT_FALSE(status.exited) << strsignal(sig) << "\n" << pty.Report();
    EXPECT_EQ(status.signal, sig);
    EXPECT_TRUE(SameSettings(pty.settings_before(), pty.SettingsNow()))
        << strsignal(sig) << "\nbefore: " << DescribeSettings(pty.settings_before())
        << "\nafter:  " << DescribeSettings(pty.SettingsNow());
  }
}

}  // namespace
