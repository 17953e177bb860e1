// The console on a real pseudo-terminal: raw mode exactly as cfmakeraw makes
// it, and what keys and escape sequences do at the main menu.
#include <gtest/gtest.h>
#include <termios.h>

#include <string>

#include "support/dialogue.hpp"
#include "support/process.hpp"

namespace {

const std::string kTitre = " Recueil de citations - Menu principal";
const std::string kInvite = "=> Votre choix : ";
const std::string& kCredit = kCreditLine;

std::size_t Menus(const std::string& sortie) {
  std::size_t n = 0;
  for (auto at = sortie.find(kTitre); at != std::string::npos; at = sortie.find(kTitre, at + 1))
    ++n;
  return n;
}

TEST(ConsolePty, RawModeIsCfmakerawThenTheTerminalIsRestored) {
  TempDir dir;
  PtySession pty(dir.path());
  ASSERT_TRUE(pty.Expect(kInvite));
  termios brut = pty.settings_before();
  cfmakeraw(&brut);
  EXPECT_TRUE(SameSettings(pty.SettingsNow(), brut))
      << "raw:    " << DescribeSettings(brut)
      << "\nduring: " << DescribeSettings(pty.SettingsNow());
  pty.Send("q");
  const ExitStatus status = pty.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(SameSettings(pty.settings_before(), pty.SettingsNow()));
}

// Bytes typed at the menu in one go, and how many menus the run shows in all
// (the first one, then one per key code that is not a command).
struct CasMenu {
  const char* nom;
  std::string frappe;
  std::size_t menus;
};

std::ostream& operator<<(std::ostream& os, const CasMenu& c) {
  return os << c.nom;
}

class ToucheAuMenu : public ::testing::TestWithParam<CasMenu> {};

TEST_P(ToucheAuMenu, ShowsTheMenuOncePerKeyCodeThenQuits) {
  const CasMenu& cas = GetParam();
  TempDir dir;
  PtySession pty(dir.path());
  ASSERT_TRUE(pty.Expect(kInvite));
  pty.Send(cas.frappe);
  ASSERT_TRUE(pty.Expect(kCredit + "\r\n"));
  const ExitStatus status = pty.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(Menus(pty.transcript()), cas.menus) << Escaped(pty.transcript());
  EXPECT_TRUE(SameSettings(pty.settings_before(), pty.SettingsNow()));
}

INSTANTIATE_TEST_SUITE_P(Touches, ToucheAuMenu,
                         ::testing::Values(
                             // A leaked 'A' would run the browser and show one menu more.
                             CasMenu{"Ctrl-Up leaks no key", "\x1b[1;5AxQ", 2},
                             CasMenu{"Page Down is NUL then (Q)", "\x1b[6~", 2},
                             CasMenu{"Down is NUL then P", "\x1b[BQ", 3},
                             CasMenu{"e acute is two keys", "\xc3\xa9Q", 3},
                             CasMenu{"Alt-q is no command", "\x1bqQ", 3},
                             CasMenu{"Backspace and Ctrl-Z are keys", "\x7f\x1aQ", 3},
                             CasMenu{"ESC before Q gives ESC then Q", "\x1bQ", 2}));

TEST(ConsolePipes, EscapeSequencesAreDecodedFromAPipeToo) {
  TempDir dir;
  const PipedRun run = RunPiped(dir.path(), "\x1b[1;5Ax\x1b[6~");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(Menus(run.out), 3u) << Escaped(run.out);
  EXPECT_NE(run.out.find(kCredit + "\n"), std::string::npos);
}

}  // namespace
