// A scripted session under valgrind's memcheck on a pseudo-terminal: load a
// collection, enter quotations (one with a long answer and an empty field),
// browse it every way, save and quit, with no memory error and no leak at exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "collection/citation.hpp"
#include "storage/sauvegarde.hpp"
#include "support/generateur.hpp"
#include "support/process.hpp"

namespace {

constexpr const char* Valgrind = "/usr/bin/valgrind";

TEST(Memcheck, ScriptedSessionHasNoErrorAndNoLeak) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a program built with sanitizers";
#endif
  ASSERT_TRUE(std::filesystem::exists(Valgrind)) << "valgrind is needed: apt-get install valgrind";
  TempDir dir;
  {
    PCitation tete = nullptr;
    PCitation queue = nullptr;
    GenerationCollection(5, 3, tete, queue);
    ASSERT_TRUE(SauvegardeCollection((dir / "citations.dat").c_str(), tete, queue).Reussi);
    DesallocationCitations(tete, queue);
  }
  const std::string journal = (dir / "memcheck.log").string();
  PtySession pty(dir.path(), {Valgrind, "--quiet", "--leak-check=full", "--show-leak-kinds=all",
                              "--errors-for-leak-kinds=all", "--error-exitcode=99",
                              "--log-file=" + journal, CITATIONS_BINARY});
  constexpr int Attente = 30000;  // everything is much slower under valgrind
  const std::string menu = "=> Votre choix : ";
  const std::string invite = "(Q)uitter : ";
  ASSERT_TRUE(pty.Expect(menu, Attente));

  struct Reponses {
    std::string texte, opus, page, clefs;
  };
  const Reponses saisies[] = {
      {"La vie est un songe, é à œ", "Calderón", "0x1F", "songe, vie"},
      {std::string(1200, 'a'), "", "12 ",
       "\x7f\x7f"
       "abc\x1b[Dd"},
  };
  for (const Reponses& r : saisies) {
    pty.Send("N");
    for (const std::string* champ : {&r.texte, &r.opus, &r.page, &r.clefs}) {
      ASSERT_TRUE(pty.Expect(" : ", Attente));
      pty.Send(*champ + "\r");
    }
    ASSERT_TRUE(pty.Expect(menu, Attente));
  }

  pty.Send("A");
  ASSERT_TRUE(pty.Expect(invite, Attente));
  for (std::string_view touche : {"s", "S", "f", "s", "p", "d", "P", "\x1b[B", "F", "x"}) {
    pty.Send(touche);
    ASSERT_TRUE(pty.Expect(invite, Attente)) << Escaped(touche);
  }
  pty.Send("q");
  ASSERT_TRUE(pty.Expect(menu, Attente));
  pty.Send("Q");
  const ExitStatus status = pty.Wait(Attente);
  ASSERT_TRUE(status.exited) << "signal " << status.signal;
  EXPECT_EQ(status.code, 0) << "99 is valgrind's report of errors:\n" << ReadFileBytes(journal);
  EXPECT_EQ(ReadFileBytes(journal), "");

  PCitation tete = nullptr;
  PCitation queue = nullptr;
  const TRapportChargement rapport =
      ChargementCollection((dir / "citations.dat").c_str(), tete, queue);
  EXPECT_EQ(rapport.Statut, TStatutChargement::Complet);
  EXPECT_EQ(rapport.NbCharges, 7);
  DesallocationCitations(tete, queue);
}

}  // namespace
