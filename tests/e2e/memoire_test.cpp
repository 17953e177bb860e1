// The program under a limit on address space (ulimit -v): loading, entry and
// saving need no more than what the collection takes, with room to spare.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/dialogue.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

// The most address space the process has had so far, from /proc.
std::uint64_t PicVirtuel(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string ligne; std::getline(status, ligne);)
    if (ligne.starts_with("VmPeak:")) return std::stoull(ligne.substr(7)) * 1024;
  return 0;
}

// The address space of a run at its first menu, once the collection is loaded.
std::uint64_t PicAuMenu(const std::filesystem::path& dir) {
  PtySession pty(dir);
  if (!pty.Expect("=> Votre choix : ")) return 0;
  const std::uint64_t pic = PicVirtuel(pty.pid());
  pty.Send("Q");
  (void)pty.Wait();
  return pic;
}

std::vector<Quotation> Recueil(int n) {
  std::vector<Quotation> recueil;
  recueil.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    recueil.push_back({"Citation " + std::to_string(i) + " " + std::string(150, 'x'),
                       "Opus " + std::to_string(i), static_cast<std::uint16_t>(i % 700), "clef"});
  return recueil;
}

TEST(Memoire, UnderTwiceItsOwnPeakTheProgramLoadsAddsAndSaves) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  TempDir vide;
  TempDir dir;
  const std::vector<Quotation> recueil = Recueil(4000);
  const std::string octets = FileOf(recueil);
  WriteFileBytes(dir / "citations.dat", octets);

  const std::uint64_t sans = PicAuMenu(vide.path());
  const std::uint64_t avec = PicAuMenu(dir.path());
  ASSERT_GT(sans, 0u);
  ASSERT_GT(avec, 0u);
  // A program of this size maps a few megabytes; with no file to load,
  // nothing is reserved beyond that.
  EXPECT_LT(sans, std::uint64_t{64} << 20);
  // What the collection costs beyond the program itself stays of the order
  // of the file: nothing is reserved for a size the file does not have.
  EXPECT_LT(avec - sans, 4 * octets.size() + (std::uint64_t{8} << 20))
      << "without a file " << sans << " bytes, with " << octets.size() << " bytes of file " << avec;

  // Twice the program's own peak, and a limit a user sets (ulimit -v 1000000).
  for (const std::uint64_t limite : {2 * avec, std::uint64_t{1000000} * 1024}) {
    WriteFileBytes(dir / "citations.dat", octets);
    const rlimit rl{limite, limite};
    const PipedRun run = RunPiped(dir.path(), "NSous la limite\nUn opus\n12\nclef\nQ", {}, 20000,
                                  [&] { setrlimit(RLIMIT_AS, &rl); });
    ASSERT_TRUE(run.status.exited) << Escaped(run.err);
    EXPECT_EQ(run.status.code, 0) << limite;
    EXPECT_EQ(run.out.find("***"), std::string::npos) << limite << "\n" << Escaped(run.out);
    EXPECT_NE(run.out.find(kCreditLine), std::string::npos);
    std::vector<Quotation> attendu = recueil;
    attendu.push_back({"Sous la limite", "Un opus", 12, "clef"});
    EXPECT_TRUE(ReadFileBytes(dir / "citations.dat") == FileOf(attendu))
        << "under " << limite << " bytes the file is not the collection and the new quotation";
  }
#endif
}

}  // namespace
