// The robustness drill: a pseudo-terminal session driven by a seeded random
// stream of keystrokes (commands in both cases, browser moves, escape
// sequences, UTF-8, control bytes, Backspace, long answers), ending with (Q).
// The program must not crash, must end with status 0 and the terminal exactly
// as it was, and its file must load with one quotation per entry completed.
// CITATIONS_DRILL_SEED chooses the seed (make drill SEED=...).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"
#include "support/generateur.hpp"
#include "support/process.hpp"

namespace {

constexpr std::uint64_t GraineFixe = 20240517;
constexpr std::size_t NombreFrappes = 20000;

std::uint64_t GraineExercice() {
  const char* texte = std::getenv("CITATIONS_DRILL_SEED");
  return texte != nullptr && *texte != '\0' ? std::strtoull(texte, nullptr, 10) : GraineFixe;
}

enum class TEtat { Menu, Saisie, Navigateur };

// What the keystrokes do to the program, as far as the drill needs to know:
// where it stands, and how many entries have been completed.
struct TScenario {
  std::vector<std::string> Frappes;  // one keystroke each, an escape sequence whole
  int Saisies = 0;
};

// Keystrokes that act nowhere, whatever the decoder makes of them and however
// they are split in time: no command letter of either menu, no line end, and
// nothing that could start an escape sequence.
constexpr std::string_view Anodins = "xyz#!,;:.0123456789";

// Cursor and function keys whose bytes hold no command letter of the main menu
// and whose decoded code is none either (so not F7, which reads as (A), nor
// Page Down, which reads as (Q)); unknown but well-formed sequences too.
constexpr std::array<std::string_view, 34> SequencesMenu = {
    "\x1b[B",   "\x1bOB",   "\x1b[C",   "\x1bOC",     "\x1b[D",    "\x1bOD",   "\x1b[H",
    "\x1b[1~",  "\x1b[K",   "\x1b[4~",  "\x1b[5~",    "\x1b[2~",   "\x1b[3~",  "\x1b[[B",
    "\x1b[[C",  "\x1b[[D",  "\x1b[[E",  "\x1bOP",     "\x1bOR",    "\x1bOS",   "\x1b[15~",
    "\x1b[17~", "\x1b[19~", "\x1b[20~", "\x1b[21~",   "\x1b[23~",  "\x1b[24~", "\x1b[25~",
    "\x1b[29~", "\x1b[34~", "\x1b[G",   "\x1b[99;5R", "\x1b[1;5C", "\x1b[200~"};
// In the browser only (Q) matters: F7 and the keys holding "A" are fine there.
constexpr std::array<std::string_view, 3> SequencesNavigateur = {"\x1b[A", "\x1bOA", "\x1b[18~"};
// Alt with keys that are no command letter, decoded or not.
constexpr std::string_view TouchesAlt = "xyzwertuio1234567890-=";

constexpr std::array<std::string_view, 8> Caracteres = {"é", "è", "à", "ç", "œ", "Ê", "€", "🙂"};

struct TGenerateurFrappes {
  TAlea Alea;
  TScenario Scenario;
  TEtat Etat = TEtat::Menu;
  int Champ = 0;         // field of the entry being typed, 0 to 3
  bool ApresCr = false;  // an LF right after a CR would be taken as part of it
  std::size_t Frappes = 0;

  bool Chance(unsigned PourMille) { return Entre(Alea, 0, 999) < PourMille; }
  char Parmi(std::string_view s) { return s[Entre(Alea, 0, s.size() - 1)]; }

  void Frappe(std::string octets) {
    ApresCr = octets == "\r";
    Scenario.Frappes.push_back(std::move(octets));
    ++Frappes;
  }

  // A key that changes nothing of the state, in any state.
  void FrappeNeutre() {
    const auto choix = Entre(Alea, 0, 9);
    if (choix == 0) {
      Frappe(std::string(1, '\x1b') + Parmi(Anodins));  // ESC alone, then an ordinary key
    } else if (choix == 1) {
      Frappe(std::string(1, '\0') + Parmi(Anodins));  // NUL eats the next key when editing
    } else if (choix == 2) {
      Frappe(std::string(1, '\x1b') + Parmi(TouchesAlt));
    } else if (choix <= 4) {
      Frappe(std::string(SequencesMenu[Entre(Alea, 0, SequencesMenu.size() - 1)]));
    } else if (choix == 5) {
      Frappe(std::string(Caracteres[Entre(Alea, 0, Caracteres.size() - 1)]));
    } else if (choix == 6) {
      // Control bytes other than NUL, LF, CR and ESC; DEL and BS among them.
      constexpr std::string_view Controles = "\x01\x02\x03\x04\x08\x09\x11\x13\x1a\x1c\x7f";
      Frappe(std::string(1, Parmi(Controles)));
    } else {
      Frappe(std::string(1, Parmi(Anodins)));
    }
  }

  void TourMenu() {
    if (Chance(80)) {
      Frappe(Chance(500) ? "N" : "n");
      Etat = TEtat::Saisie;
      Champ = 0;
    } else if (Chance(90)) {
      Frappe(Chance(500) ? "A" : "a");
      // With nothing to show, the browser says so and the menu comes back.
      if (Scenario.Saisies > 0) Etat = TEtat::Navigateur;
    } else if (Chance(100)) {
      // Bytes of 128 and above match no command.
      Frappe(std::string(1, static_cast<char>(Entre(Alea, 0x80, 0xFF))));
    } else {
      FrappeNeutre();
    }
  }

  void TourNavigateur() {
    if (Chance(60)) {
      Frappe(Chance(500) ? "Q" : "q");
      Etat = TEtat::Menu;
    } else if (Chance(600)) {
      Frappe(std::string(1, Parmi("PSDFpsdf")));
    } else if (Chance(100)) {
      Frappe(std::string(SequencesNavigateur[Entre(Alea, 0, SequencesNavigateur.size() - 1)]));
    } else if (Chance(100)) {
      Frappe(std::string(1, Parmi("NnAa")));
    } else {
      FrappeNeutre();
    }
  }

  void FinLigne() {
    // CR mostly, as Enter sends it; LF (Ctrl-J) sometimes, but never right after a CR.
    Frappe(!ApresCr && Chance(200) ? "\n" : "\r");
    if (++Champ == 4) {
      ++Scenario.Saisies;
      Etat = TEtat::Menu;
    }
  }

  void TourSaisie() {
    if (Chance(150)) {
      FinLigne();
    } else if (Chance(5)) {
      // A long answer: well past the 999 bytes kept.
      const std::size_t longueur = Entre(Alea, 900, 1600);
      for (std::size_t i = 0; i < longueur; ++i)
        Frappe(std::string(1, static_cast<char>(Entre(Alea, 'a', 'z'))));
    } else if (Chance(100)) {
      Frappe("\x7f");
    } else if (Chance(300)) {
      Frappe(std::string(1, static_cast<char>(Entre(Alea, 0x20, 0x7E))));
    } else if (Chance(100)) {
      Frappe(std::string(1, Parmi("QqNnAaPSDF")));
    } else {
      FrappeNeutre();
    }
  }
};

// Whether the program has ended, leaving it to the session to collect.
bool Termine(const PtySession& Pty) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(Pty.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == Pty.pid();
}

TScenario Scenario(std::uint64_t Graine) {
  TGenerateurFrappes g{TAlea{Graine}, {}};
  while (g.Frappes < NombreFrappes - 1) {
    switch (g.Etat) {
      case TEtat::Menu:
        g.TourMenu();
        break;
      case TEtat::Saisie:
        g.TourSaisie();
        break;
      case TEtat::Navigateur:
        g.TourNavigateur();
        break;
    }
  }
  // Back to the menu, whatever the state, then quit.
  while (g.Etat == TEtat::Saisie) g.FinLigne();
  if (g.Etat == TEtat::Navigateur) g.Frappe("q");
  g.Frappe("Q");
  return g.Scenario;
}

TEST(Drill, RandomKeystrokesOnATerminal) {
  const std::uint64_t graine = GraineExercice();
  SCOPED_TRACE("seed " + std::to_string(graine) + " (make drill SEED=" + std::to_string(graine) +
               " to run it again)");
  const TScenario scenario = Scenario(graine);
  ASSERT_GT(scenario.Saisies, 0);
  std::printf("drill: seed %llu, %zu keystrokes, %d entries\n",
              static_cast<unsigned long long>(graine), scenario.Frappes.size(), scenario.Saisies);

  TempDir dir;
  PtySession pty(dir.path());
  // Raw mode must be on before the first key, or the terminal would act on it.
  ASSERT_TRUE(pty.Expect("=> Votre choix : ", 10000));

  // Keystrokes go in chunks of whole keys, each once the program has gone
  // quiet: an escape sequence is never cut, and neither side blocks the other.
  std::string morceau;
  std::size_t envoyees = 0;
  for (const std::string& frappe : scenario.Frappes) {
    morceau += frappe;
    ++envoyees;
    if (morceau.size() >= 256) {
      ASSERT_FALSE(Termine(pty)) << "the program ended before keystroke " << envoyees << " of "
                                 << scenario.Frappes.size() << "; its last output:\n"
                                 << Escaped(pty.transcript().substr(
                                        pty.transcript().size() -
                                        std::min<std::size_t>(2000, pty.transcript().size())));
      pty.Send(morceau);
      morceau.clear();
      pty.TakeQuietOutput(10, 60000);
    }
  }
  pty.Send(morceau);
  const ExitStatus status = pty.Wait(120000);
  ASSERT_TRUE(status.exited) << "signal " << status.signal;
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(SameSettings(pty.settings_before(), pty.SettingsNow()))
      << "before: " << DescribeSettings(pty.settings_before())
      << "\nafter:  " << DescribeSettings(pty.SettingsNow());
  EXPECT_EQ(pty.transcript().find("*** Erreur lors de la sauvegarde du fichier ! ***"),
            std::string::npos);

  PCitation tete = nullptr;
  PCitation queue = nullptr;
  const TRapportChargement rapport =
      ChargementCollection((dir / "citations.dat").c_str(), tete, queue);
  EXPECT_EQ(rapport.Statut, TStatutChargement::Complet);
  EXPECT_EQ(rapport.NbCharges, scenario.Saisies);
  EXPECT_EQ(rapport.OctetsLus, rapport.TailleFichier);
  DesallocationCitations(tete, queue);
}

}  // namespace
