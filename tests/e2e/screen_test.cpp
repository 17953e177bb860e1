// What a user sees: the program in a real terminal emulator (tmux, 80x25),
// typed at with send-keys and read back with capture-pane.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

std::string Quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// One tmux server of the test's own, on a socket in the test's directory.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir) : socket_((dir / "tmux.sock").string()) {
    const std::string command = "cd " + Quote(dir.path().string()) + " && " +
                                Quote(CITATIONS_BINARY) +
                                "; exec sleep 600";  // keeps the last screen for the test
    Tmux::Do("new-session -d -x 80 -y 25 -s s " + Quote(command));
  }
  ~Tmux() { Do("kill-server"); }

  std::string Do(const std::string& args) const {
    return Shell("tmux -u -f /dev/null -S " + Quote(socket_) + " " + args + " 2>&1");
  }
  void Type(std::string_view text) const { Do("send-keys -t s -l " + Quote(text)); }
  void Key(std::string_view name) const { Do("send-keys -t s " + std::string(name)); }
  std::vector<std::string> Screen() const {
    std::vector<std::string> lines;
    std::string all = Do("capture-pane -p -t s");
    std::size_t start = 0;
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(all.substr(start, end - start));
    while (lines.size() < 25) lines.emplace_back();
    lines.resize(25);
    for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
    return lines;
  }

 private:
  std::string socket_;
};

// The terminal as it should look: what was written, split at line ends, the
// newest 25 lines on screen.
class Expected {
 public:
  Expected() : lines_(1) {}
  Expected& Write(std::string_view text) {
    for (char c : text) {
      if (c == '\n') {
        lines_.emplace_back();
      } else {
        lines_.back() += c;
      }
    }
    return *this;
  }
  Expected& Menu() {
    return Write(
        "\n---------------------------------------\n Recueil de citations - Menu principal\n"
        "---------------------------------------\n(N)ouvelle citation\n(A)fficher les "
        "citations\n(Q)uitter\n=> Votre choix : ");
  }
  std::vector<std::string> Screen() const {
    std::vector<std::string> screen(lines_.size() > 25 ? lines_.end() - 25 : lines_.begin(),
                                    lines_.end());
    while (screen.size() < 25) screen.emplace_back();
    for (auto& l : screen) l.erase(l.find_last_not_of(' ') + 1);
    return screen;
  }
  // Backspace: the last character of the current line, all its bytes.
  Expected& EraseLastCharacter() {
    std::string& l = lines_.back();
    while (!l.empty() && (static_cast<unsigned char>(l.back()) & 0xC0) == 0x80) l.pop_back();
    if (!l.empty()) l.pop_back();
    return *this;
  }
  std::string Transcript() const {
    std::string t;
    for (const auto& l : lines_) t += l + "\n";
    return t;
  }

 private:
  std::vector<std::string> lines_;
};

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "|" + l + "\n";
  return s;
}

// Waits for the screen to settle on what is expected; reports both on failure.
void ExpectScreen(const Tmux& tmux, const Expected& expected, const char* step) {
  const auto want = expected.Screen();
  std::vector<std::string> got;
  for (int i = 0; i < 200; ++i) {
    got = tmux.Screen();
    if (got == want) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "screen after " << step << "\n--- expected ---\n"
                << Join(want) << "--- shown ---\n"
                << Join(got);
}

TEST(Screen, EntryBrowsingAndQuitAsTheUserSeesThem) {
  if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  // A stored text holding an escape sequence that would clear the screen, and
  // a right-to-left override that would turn the rest of the line around.
  WriteFileBytes(dir / "citations.dat",
                 FileOf({{"Danger \x1b[2J ici", "Notes \xe2\x80\xae", 7, "terminal"}}));
  Tmux tmux(dir);
  Expected screen;
  ExpectScreen(tmux, screen.Menu(), "the start");

  tmux.Type("n");
  ExpectScreen(tmux, screen.Write("\nEntrez les données de la nouvelle citation :\n   Texte : "),
               "(N)");
  tmux.Type("Le café");
  tmux.Key("BSpace");  // one Backspace takes the whole é
  tmux.Type("é est servi");
  ExpectScreen(tmux, screen.Write("Le café est servi"), "a Backspace over é");
  tmux.Key("Enter");
  tmux.Type("Carnet 字");
  ExpectScreen(tmux, screen.Write("\n   Opus  : Carnet 字"), "a wide character");
  tmux.Key("BSpace");  // two columns erased
  tmux.Type("n° 2");
  tmux.Key("Enter");
  tmux.Type("$1F");
  tmux.Key("Enter");
  tmux.Type("boisson, matin");
  tmux.Key("Enter");
  screen.EraseLastCharacter();
  ExpectScreen(tmux, screen.Write("n° 2\n   Page  : $1F\n   Clefs : boisson, matin\n").Menu(),
               "the entry");

  const std::string prompt = "=> (P)récédente - (S)uivante - (D)ébut - (F)in - (Q)uitter : ";
  const std::string loaded =
      "\"Danger ^[[2J ici\"\n   Opus  : Notes <U+202E>\n   Page  : 7\n   Clefs : terminal\n";
  const std::string typed =
      "\"Le café est servi\"\n   Opus  : Carnet n° 2\n   Page  : 31\n   Clefs : boisson, matin\n";
  tmux.Type("a");
  ExpectScreen(tmux, screen.Write("\n" + loaded + prompt), "(A), with the escape made visible");
  tmux.Type("s");
  ExpectScreen(tmux, screen.Write("\n" + typed + prompt), "(S)");
  tmux.Type("s");
  ExpectScreen(tmux, screen.Write("\n" + prompt), "(S) past the end");
  tmux.Type("F");
  ExpectScreen(tmux, screen.Write("\n" + typed + prompt), "(F)");
  tmux.Type("p");
  ExpectScreen(tmux, screen.Write("\n" + loaded + prompt), "(P)");
  tmux.Type("q");
  ExpectScreen(tmux, screen.Write("\n").Menu(), "(Q) in the browser");
  tmux.Type("q");
  ExpectScreen(tmux, screen.Write("\nRecueil de citations, écrit par l'équipe de ses auteurs.\n"),
               "(Q) at the menu");

  if (const char* path = std::getenv("CITATIONS_SCREEN_TRANSCRIPT")) {
    std::ofstream(path) << screen.Transcript();
  }
}

}  // namespace
