// citations-outil's usage errors read in-process, then the same table under
// valgrind's memcheck: a parser that reads an option's value past the end of
// the arguments must not go unnoticed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/outil.hpp"
#include "support/process.hpp"
#include "support/usage_outil.hpp"

namespace {

constexpr const char* Valgrind = "/usr/bin/valgrind";

// Standard error of the calls made while it lives, kept in a file.
class ErreurCapturee {
 public:
  explicit ErreurCapturee(const std::filesystem::path& fichier) : fichier_(fichier) {
    sauvegarde_ = dup(STDERR_FILENO);
    const int fd = open(fichier.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~ErreurCapturee() { Fin(); }
  std::string Fin() {
    if (sauvegarde_ >= 0) {
      dup2(sauvegarde_, STDERR_FILENO);
      close(sauvegarde_);
      sauvegarde_ = -1;
    }
    return ReadFileBytes(fichier_);
  }

 private:
  std::filesystem::path fichier_;
  int sauvegarde_ = -1;
};

TEST(OutilUsageEnProcessus, EveryUsageErrorGivesItsLineAndStatus2) {
  TempDir dir;
  for (const UsageCase& c : kUsageCases) {
    // Exactly as many views as words: one read past the end lands outside the block.
    const std::vector<std::string_view> arguments(c.args.begin(), c.args.end());
    TSortie sortie = OuvertureSortie(open("/dev/null", O_WRONLY | O_CLOEXEC));
    ErreurCapturee erreur(dir / "erreur");
    const int statut = ExecutionOutil(arguments, sortie);
    const std::string texte = erreur.Fin();
    close(sortie.Fd);
    EXPECT_EQ(statut, StatutUsage) << c.message;
    EXPECT_EQ(sortie.Rempli, 0u) << c.message;
    EXPECT_EQ(texte, ExpectedUsageError(c));
  }
}

TEST(OutilUsageSousValgrind, TheUsageTableHasNoMemoryError) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a program built with sanitizers";
#endif
  ASSERT_TRUE(std::filesystem::exists(Valgrind)) << "valgrind is needed: apt-get install valgrind";
  TempDir dir;
  const std::string journal = (dir / "memcheck.log").string();
  const std::string moi = std::filesystem::read_symlink("/proc/self/exe").string();
  const PipedRun run =
      RunPiped(dir.path(), "",
               {Valgrind, "--quiet", "--leak-check=full", "--errors-for-leak-kinds=definite",
                "--error-exitcode=99", "--log-file=" + journal, moi,
                "--gtest_filter=OutilUsageEnProcessus.*"},
               120000);
  ASSERT_TRUE(run.status.exited) << "signal " << run.status.signal;
  EXPECT_EQ(run.status.code, 0) << "99 is valgrind's report of errors:\n"
                                << ReadFileBytes(journal) << run.out;
  EXPECT_EQ(ReadFileBytes(journal), "");
}

}  // namespace
