// Entering quotations and browsing them in the real program on a terminal:
// the console echoes the answers, and cursor keys arrive as two codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/dialogue.hpp"
#include "support/process.hpp"

namespace {

const std::string kFin = "\r\n";

std::string Menu() {
  return MenuText(kFin);
}

const std::string kEntete = "Entrez les données de la nouvelle citation :\r\n";
const std::string& kInvite = kBrowserPrompt;
const std::string kCredit = kCreditLine + kFin;

std::string Vue(std::string_view texte, std::string_view opus, std::string_view page,
                std::string_view clefs) {
  std::string vue = "\"";
  for (std::string_view morceau :
       {texte, std::string_view("\"\r\n   Opus  : "), opus, std::string_view("\r\n   Page  : "),
        page, std::string_view("\r\n   Clefs : "), clefs})
    vue += morceau;
  return vue + kFin + kInvite;
}

// What the last display opened from the menu shows between its quotation marks.
std::string TexteMontre(const std::string& transcript) {
  const std::string avant = "=> Votre choix : " + kFin + "\"";
  const std::size_t debut = transcript.rfind(avant);
  if (debut == std::string::npos) return "";
  const std::size_t fin = transcript.find("\"" + kFin + "   Opus  : ", debut);
  if (fin == std::string::npos) return "";
  return transcript.substr(debut + avant.size(), fin - debut - avant.size());
}

class EntryPty : public ::testing::Test {
 protected:
  void SetUp() override {
    pty = std::make_unique<PtySession>(dir.path());
    ASSERT_TRUE(pty->Expect(Menu()));
    debut = pty->transcript().size();
  }

  // Sends keys and waits for the program's answer to them; everything the
  // program writes from the first menu on is also checked as a whole at the end.
  void Tour(std::string_view touches, const std::string& reponse) {
    if (HasFatalFailure()) return;  // one wait for a missing answer is enough
    pty->Send(touches);
    attendu += reponse;
    ASSERT_TRUE(pty->Expect(reponse)) << Escaped(touches);
  }

  // One whole entry, typed answer by answer as a user would.
  void Saisie(std::string_view texte, std::string_view opus, std::string_view page,
              std::string_view clefs) {
    Tour("N", kFin + kEntete + "   Texte : ");
    Tour(std::string(texte) + "\r", std::string(texte) + kFin + "   Opus  : ");
    Tour(std::string(opus) + "\r", std::string(opus) + kFin + "   Page  : ");
    Tour(std::string(page) + "\r", std::string(page) + kFin + "   Clefs : ");
    Tour(std::string(clefs) + "\r", std::string(clefs) + kFin + Menu());
  }

  void Quitter() {
    if (HasFatalFailure()) return;
    Tour("Q", kFin);
    ASSERT_TRUE(pty->Expect(kCredit));
    const ExitStatus status = pty->Wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_TRUE(SameSettings(pty->settings_before(), pty->SettingsNow()));
    const std::string apres = pty->transcript().substr(debut);
    EXPECT_EQ(Escaped(apres.substr(0, attendu.size())), Escaped(attendu));
  }

  TempDir dir;
  std::unique_ptr<PtySession> pty;
  std::size_t debut = 0;
  std::string attendu;
};

TEST_F(EntryPty, AnswersAreEchoedOnThePromptLineAndTheBrowserShowsThem) {
  Saisie("my text", "opus", "12", "keys");
  Tour("A", kFin + Vue("my text", "opus", "12", "keys"));
  Tour("q", kFin + Menu());
  Quitter();
}

TEST_F(EntryPty, EmptyAnswersAndBlankAnswers) {
  Saisie("", "", "", "");
  Saisie("   ", " ", "  ", "    ");
  Tour("A", kFin + Vue("", "", "0", ""));
  Tour("s", kFin + Vue("   ", " ", "0", "    "));
  Tour("Q", kFin + Menu());
  Quitter();
}

TEST_F(EntryPty, ALongAnswerKeeps999BytesAndTheRestIsNotTheNextAnswer) {
  Tour("N", kFin + kEntete + "   Texte : ");
  pty->Send(std::string(999, 'a') + std::string(201, 'b') + "\r");
  ASSERT_TRUE(pty->Expect(kFin + "   Opus  : "));
  pty->Send("opus\r");
  ASSERT_TRUE(pty->Expect("opus" + kFin + "   Page  : "));
  pty->Send("7\r");
  ASSERT_TRUE(pty->Expect("7" + kFin + "   Clefs : "));
  pty->Send("k\r");
  ASSERT_TRUE(pty->Expect("k" + kFin + Menu()));
  pty->Send("A");
  ASSERT_TRUE(pty->Expect("\"" + kFin + "   Opus  : opus" + kFin + "   Page  : 7" + kFin +
                          "   Clefs : k" + kFin + kInvite));
  // The display may break the long text into screen lines; its bytes are all there.
  const std::string vue = TexteMontre(pty->transcript());
  EXPECT_EQ(std::count(vue.begin(), vue.end(), 'a'), 999);
  EXPECT_EQ(std::count(vue.begin(), vue.end(), 'b'), 0);
  pty->Send("Q");
  ASSERT_TRUE(pty->Expect(Menu()));
  pty->Send("Q");
  ASSERT_TRUE(pty->Expect(kCredit));
  const ExitStatus status = pty->Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
}

TEST_F(EntryPty, CursorKeysAreTwoKeysAndDownActsAsPrevious) {
  Saisie("un", "o1", "1", "k1");
  Saisie("deux", "o2", "2", "k2");
  Tour("A", kFin + Vue("un", "o1", "1", "k1"));
  Tour("S", kFin + Vue("deux", "o2", "2", "k2"));
  // Down: its NUL shows the same quotation again, its 'P' then moves back.
  Tour("\x1b[B", kFin + Vue("deux", "o2", "2", "k2") + kFin + Vue("un", "o1", "1", "k1"));
  Tour("Q", kFin + Menu());
  // A second (A) starts again at the first quotation.
  Tour("a", kFin + Vue("un", "o1", "1", "k1"));
  Tour("Q", kFin + Menu());
  Quitter();
}

TEST_F(EntryPty, BackspaceAndCursorKeysInAnAnswer) {
  Tour("N", kFin + kEntete + "   Texte : ");
  Tour("abc\x7f", "abc\b \b");
  Tour("\x1b[D\x1b[A", "");
  Tour("d\r", "d" + kFin + "   Opus  : ");
  Tour("\r", kFin + "   Page  : ");
  Tour("\r", kFin + "   Clefs : ");
  Tour("\r", kFin + Menu());
  Tour("A", kFin + Vue("abd", "", "0", ""));
  Tour("Q", kFin + Menu());
  Quitter();
}

TEST_F(EntryPty, StoredControlBytesAreShownInAVisibleForm) {
  Tour("N", kFin + kEntete + "   Texte : ");
  pty->Send(
      "a\x01"
      "b\r\r\r\r");
  ASSERT_TRUE(pty->Expect("   Clefs : "));
  ASSERT_TRUE(pty->Expect(Menu()));
  pty->Send("A");
  ASSERT_TRUE(pty->Expect("b\"" + kFin + "   Opus  : " + kFin));
  const std::string vue = TexteMontre(pty->transcript());
  // Something visible stands for the control byte between the two letters.
  EXPECT_TRUE(vue.starts_with("a")) << Escaped(vue);
  EXPECT_TRUE(vue.ends_with("b")) << Escaped(vue);
  EXPECT_GT(vue.size(), 2u) << Escaped(vue);
  EXPECT_EQ(vue.find('\x01'), std::string::npos) << Escaped(vue);
  pty->Send("Q");
  ASSERT_TRUE(pty->Expect(Menu()));
  pty->Send("Q");
  ASSERT_TRUE(pty->Expect(kCredit));
  EXPECT_TRUE(pty->Wait().exited);
}

}  // namespace
