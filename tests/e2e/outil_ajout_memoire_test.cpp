// ajouter under a limit on address space (ulimit -v) that leaves less room
// than the collection's file takes: the quotation is appended all the same,
// as the command walks the file instead of holding it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

PipedRun AjoutSous(const std::filesystem::path& dir, std::uint64_t limite, const char* texte) {
  const rlimit rl{limite, limite};
  return RunPiped(dir, "", {CITATIONS_OUTIL_BINARY, "ajouter", "--texte", texte}, 60000,
                  [rl] { setrlimit(RLIMIT_AS, &rl); });
}

TEST(AjoutMemoire, AppendsToACollectionLargerThanTheRoomItIsGiven) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  // The least address space the tool needs to add to a collection of one,
  // to a megabyte.
  TempDir petit;
  const std::vector<Quotation> un = {{"seule", "", 1, ""}};
  std::uint64_t bas = 1, haut = std::uint64_t{4096};  // MiB
  while (bas < haut) {
    const std::uint64_t milieu = (bas + haut) / 2;
    WriteFileBytes(petit / "citations.dat", FileOf(un));
    if (AjoutSous(petit.path(), milieu << 20, "essai").status.code == 0)
      haut = milieu;
    else
      bas = milieu + 1;
  }
  ASSERT_LT(bas, 4096u) << "ajouter fails under any limit";

  TempDir dir;
  std::vector<Quotation> recueil;
  recueil.reserve(200000);
  for (int i = 0; i < 200000; ++i)
    recueil.push_back({"Citation " + std::to_string(i) + " " + std::string(200, 'x'),
                       "Opus " + std::to_string(i), static_cast<std::uint16_t>(i % 700), "clef"});
  const std::string octets = FileOf(recueil);
  WriteFileBytes(dir / "citations.dat", octets);
  // Less room beyond the tool's own than the file takes.
  const std::uint64_t marge = std::uint64_t{24} << 20;
  ASSERT_GT(octets.size(), marge);
  const PipedRun run = AjoutSous(dir.path(), (bas << 20) + marge, "En plus");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0) << run.err;
  recueil.push_back({"En plus", "", 0, ""});
  EXPECT_TRUE(ReadFileBytes(dir / "citations.dat") == FileOf(recueil));
#endif
}

}  // namespace
