// The bash completion citations-outil writes, run by bash itself: what it
// offers after each command and option is what the command table holds, and
// in a real terminal (tmux) the Tab key completes as a user sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "outil/table.hpp"
#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

std::string Quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class Completion : public ::testing::Test {
 protected:
  void SetUp() override {
    const PipedRun run = RunOutil(dir, {"--completion", "bash"});
    ASSERT_EQ(run.status.code, 0) << run.err;
    WriteFileBytes(dir / "completion.bash", run.out);
    WriteFileBytes(dir / "recueil.dat", "");
  }

  // What the completion offers for the words, the last one being completed.
  std::set<std::string> Offers(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += " " + Quote(w);
    const std::string script = "source ./completion.bash; COMP_WORDS=(" + array +
                               "); COMP_CWORD=" + std::to_string(words.size() - 1) + "; " +
                               (words[0] == "citations" ? "_citations" : "_citations_outil") +
                               "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const PipedRun run = RunPiped(dir.path(), "", {"/bin/bash", "--norc", "-c", script});
    EXPECT_EQ(run.err, "");
    std::set<std::string> offers;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      if (end > start) offers.insert(run.out.substr(start, end - start));
    }
    return offers;
  }
  TempDir dir;
};

std::set<std::string> OptionsOf(const TCommandeOutil& commande) {
  std::set<std::string> names = {"--aide", "--help"};
  for (const TOption* option : OptionsCommunes()) names.insert("--" + std::string(option->Nom));
  for (const TOption* option : commande.Options) names.insert("--" + std::string(option->Nom));
  return names;
}

TEST_F(Completion, OffersWhatTheTableHoldsForEveryCommandAndOption) {
  std::set<std::string> commands;
  for (const TCommandeOutil& commande : TableCommandes())
    commands.insert(std::string(commande.Nom));
  EXPECT_EQ(Offers({"citations-outil", ""}), commands);

  for (const TCommandeOutil& commande : TableCommandes()) {
    std::vector<std::string> names = {std::string(commande.Nom)};
    names.insert(names.end(), commande.Autres.begin(), commande.Autres.end());
    for (const std::string& name : names) {
      EXPECT_EQ(Offers({"citations-outil", name, "--"}), OptionsOf(commande)) << name;
      // The command found after a common option and its value too.
      EXPECT_EQ(Offers({"citations-outil", "--fichier", "x.dat", name, "--"}), OptionsOf(commande))
          << name;
    }
    for (const TOption* option : commande.Options) {
      if (option->Valeur == TValeur::Aucune) continue;  // a switch: the next word is another
      const std::set<std::string> offers = Offers(
          {"citations-outil", std::string(commande.Nom), "--" + std::string(option->Nom), ""});
      // A path offers the files; a choice its values; any other value (a word, a
      // number) nothing, no file.
      if (option->Valeur == TValeur::Chemin) {
        EXPECT_EQ(offers.count("recueil.dat"), 1u) << commande.Nom << " --" << option->Nom;
        continue;
      }
      std::set<std::string> expected;
      if (option->Valeur == TValeur::Choix) {
        for (const TChoixOption& choix : option->Choix) expected.insert(std::string(choix.Nom));
      }
      EXPECT_EQ(offers, expected) << commande.Nom << " --" << option->Nom;
    }
    const std::set<std::string> words = Offers({"citations-outil", std::string(commande.Nom), ""});
    switch (commande.Operandes) {
      case TOperandes::Numeros:
        EXPECT_EQ(words, std::set<std::string>{"derni\xC3\xA8re"}) << commande.Nom;
        break;
      case TOperandes::Fichier:
      case TOperandes::Fichiers:
        EXPECT_EQ(words.count("recueil.dat"), 1u) << commande.Nom;
        break;
      default:
        EXPECT_EQ(words, std::set<std::string>{}) << commande.Nom;
    }
  }
  EXPECT_EQ(Offers({"citations-outil", "chercher", "--fichier", "rec"}),
            std::set<std::string>{"recueil.dat"});
  EXPECT_EQ(Offers({"citations-outil", "--"}),
            (std::set<std::string>{"--fichier", "--aide", "--help", "--version"}));
  EXPECT_EQ(Offers({"citations", "--"}), (std::set<std::string>{"--aide", "--help", "--version"}));
}

// After --clef and --sans-clef, the keywords of the collection the line names,
// read as lines: a keyword is anyone's text, never a word the shell expands.
TEST_F(Completion, OffersTheCollectionsKeywordsAfterClefAndSansClef) {
  WriteFileBytes(dir / "recueil.dat", FileOf({{"a", "", 0, "Amour; amiti\xC3\xA9"},
                                              {"b", "", 0, "la mer, $(touch pris)"}}));
  const std::string outil = CITATIONS_OUTIL_BINARY;
  const struct {
    std::vector<std::string> mots;
    std::set<std::string> offerts;
  } cas[] = {
      {{outil, "--fichier", "recueil.dat", "chercher", "--clef", "a"}, {"Amour", "amiti\xC3\xA9"}},
      {{outil, "--fichier=recueil.dat", "hasard", "--sans-clef", ""},
       {"Amour", "amiti\xC3\xA9", "la\\ mer", "\\$\\(touch\\ pris\\)"}},
      {{outil, "chercher", "--fichier", "recueil.dat", "--clef", "l"}, {"la\\ mer"}},
      {{outil, "chercher", "--clef", ""}, {}},  // no citations.dat here
  };
  for (const auto& c : cas)
    EXPECT_EQ(Offers(c.mots), c.offerts) << c.mots[1] << " " << c.mots.back();
  EXPECT_FALSE(std::filesystem::exists(dir / "pris"));

  // zsh's and fish's own, from the same listing.
  for (const char* shell : {"zsh", "fish"}) {
    const PipedRun script = RunOutil(dir, {"--completion", shell});
    ASSERT_EQ(script.status.code, 0) << script.err;
    WriteFileBytes(dir / ("completion." + std::string(shell)), script.out);
  }
  const PipedRun zsh = RunPiped(
      dir.path(), "",
      {"/usr/bin/env", "zsh", "-fc",
       "source <(sed -n '/^_citations_outil_\\(fichier\\|clefs\\)()/,/^}/p' completion.zsh); "
       "compadd() { shift; print -l -- ${(P)1} }; citations_mots=(" +
           Quote(outil) + " --fichier recueil.dat chercher --clef ''); _citations_outil_clefs"});
  EXPECT_EQ(zsh.out, "$(touch pris)\namiti\xC3\xA9\nAmour\nla mer\n") << zsh.err;
  const PipedRun fish =
      RunPiped(dir.path(), "",
               {"/usr/bin/env",
                "PATH=" + std::filesystem::path(outil).parent_path().string() + ":/usr/bin:/bin",
                "fish", "--no-config", "-c",
                "source completion.fish; complete -C 'citations-outil --fichier recueil.dat hasard "
                "--sans-clef la'"});
  EXPECT_EQ(fish.out, "la mer\tsauf les citations qui ont cette clef\n") << fish.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "pris"));
}

// An interactive bash in a tmux server of the test's own, the completion sourced.
class TmuxBash {
 public:
  explicit TmuxBash(const TempDir& dir) : socket_((dir / "tmux.sock").string()) {
    const std::string command = "cd " + Quote(dir.path().string()) +
                                " && exec env -i TERM=xterm PS1='$ ' /bin/bash --norc --noprofile";
    Do("new-session -d -x 100 -y 20 -s s " + Quote(command));
    Type("source ./completion.bash\n");
  }
  ~TmuxBash() { Do("kill-server"); }
  std::string Do(const std::string& args) const {
    return Shell("tmux -u -f /dev/null -S " + Quote(socket_) + " " + args + " 2>&1");
  }
  void Type(std::string_view text) const { Do("send-keys -t s -l " + Quote(text)); }
  void Key(std::string_view name) const { Do("send-keys -t s " + std::string(name)); }
  // The screen once it shows the text, or the last screen seen after a while.
  std::string Await(std::string_view text) const {
    std::string screen;
    for (int i = 0; i < 100; ++i) {
      screen = Do("capture-pane -p -t s");
      if (screen.find(text) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return screen;
  }

 private:
  std::string socket_;
};

// After "@", the collection's references; bash splits the word at "@", and
// the rest is completed alone.
TEST_F(Completion, OffersTheReferencesAfterAnAt) {
  WriteFileBytes(dir / "recueil.dat", FileOf({{"un", "o", 1, "k"}, {"deux", "o", 2, "k"}}));
  const std::string montre =
      RunOutil(dir, {"--fichier", "recueil.dat", "afficher", "--refs", "1-2"}).out;
  std::set<std::string> refs, sans;
  std::string attendu;  // in the file's order, as the shells list them
  for (std::size_t i = montre.find(" @"); i != std::string::npos; i = montre.find(" @", i + 1)) {
    refs.insert(montre.substr(i + 1, montre.find('\n', i) - i - 1));
    attendu += montre.substr(i + 1, montre.find('\n', i) - i - 1) + "\n";
    sans.insert(montre.substr(i + 2, montre.find('\n', i) - i - 2));
  }
  ASSERT_EQ(refs.size(), 2u) << montre;
  const std::string outils = std::filesystem::path(CITATIONS_OUTIL_BINARY).parent_path().string();
  setenv("PATH", (outils + ":" + getenv("PATH")).c_str(), 1);
  for (const char* commande : {"afficher", "modifier", "supprimer"}) {
    SCOPED_TRACE(commande);
    EXPECT_EQ(Offers({"citations-outil", "--fichier", "recueil.dat", commande, "@"}), refs);
    const std::string une = *sans.begin();
    EXPECT_EQ(
        Offers({"citations-outil", "--fichier", "recueil.dat", commande, "@", une.substr(0, 5)}),
        std::set<std::string>{une});
  }
  // zsh's and fish's own, from the same listing.
  for (const char* shell : {"zsh", "fish"}) {
    const PipedRun script = RunOutil(dir, {"--completion", shell});
    ASSERT_EQ(script.status.code, 0) << script.err;
    WriteFileBytes(dir / ("completion." + std::string(shell)), script.out);
  }
  const PipedRun zsh = RunPiped(
      dir.path(), "",
      {"/usr/bin/env", "zsh", "-fc",
       "source <(sed -n '/^_citations_outil_\\(fichier\\|numeros\\)()/,/^}/p' completion.zsh); "
       "compadd() { shift; print -l -- ${(P)1} }; PREFIX=@; citations_mots=(" +
           Quote(CITATIONS_OUTIL_BINARY) +
           " --fichier recueil.dat afficher @); _citations_outil_numeros"});
  EXPECT_EQ(zsh.out, attendu) << zsh.err;
  const PipedRun fish = RunPiped(
      dir.path(), "",
      {"/usr/bin/env", "fish", "--no-config", "-c",
       "source completion.fish; complete -C 'citations-outil --fichier recueil.dat supprimer @'"});
  EXPECT_EQ(fish.out, attendu) << fish.err;
}

TEST_F(Completion, TabCompletesInARealBash) {
  if (Shell("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
  TmuxBash bash(dir);
  bash.Type("citations-outil importer --encodage w");
  bash.Key("Tab");
  bash.Type("X");  // after the space that ends a whole completion (the screen drops a last one)
  std::string screen = bash.Await("--encodage windows-1252 X");
  EXPECT_NE(screen.find("$ citations-outil importer --encodage windows-1252 X"), std::string::npos)
      << screen;
  bash.Key("C-u");
  bash.Type("citations-outil importer --format ");
  bash.Key("Tab");
  bash.Key("Tab");
  screen = bash.Await("jsonl");
  for (const char* format : {"csv", "fortune", "json", "jsonl", "texte"}) {
    EXPECT_NE(screen.find(format), std::string::npos) << format << "\n" << screen;
  }
  bash.Key("C-u");
  bash.Type("citations --a");
  bash.Key("Tab");
  bash.Type("X");
  screen = bash.Await("citations --aide X");
  EXPECT_NE(screen.find("$ citations --aide X"), std::string::npos) << screen;
}

// The zsh and fish scripts from the same table: both parse, and fish offers
// each command's options (the test step installs both shells).
TEST_F(Completion, ZshAndFishScriptsComeFromTheSameTable) {
  for (const char* shell : {"zsh", "fish"}) {
    ASSERT_FALSE(Shell(std::string("command -v ") + shell).empty())
        << shell << " is not installed (scripts/preparation.sh tests)";
    const PipedRun script = RunOutil(dir, {"--completion", shell});
    ASSERT_EQ(script.status.code, 0) << script.err;
    WriteFileBytes(dir / ("completion." + std::string(shell)), script.out);
    const PipedRun parse =
        RunPiped(dir.path(), "", {"/usr/bin/env", shell, "-n", "completion." + std::string(shell)});
    EXPECT_EQ(parse.status.code, 0) << shell << parse.out << parse.err;
  }
  for (const TCommandeOutil& commande : TableCommandes()) {
    const PipedRun run = RunPiped(dir.path(), "",
                                  {"/usr/bin/env", "fish", "--no-config", "-c",
                                   "source completion.fish; complete -C 'citations-outil " +
                                       std::string(commande.Nom) + " --'"});
    std::set<std::string> offers;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
      offers.insert(run.out.substr(start, run.out.find('\t', start) - start));
    }
    EXPECT_EQ(offers, OptionsOf(commande)) << commande.Nom << "\n" << run.out << run.err;
  }
}

}  // namespace
