// The program under a limit on address space (ulimit -v): loading, entry and
// saving need no more than what the collection takes, with room to spare;
// and a collection too large for the limit is only added to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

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

// A load that memory stops short: the run says so, and its save only adds
// what was typed to the file, which it never rewrites.
struct CasCourt {
  const char* nom;
  bool tapee;  // a quotation typed in the run
  bool autre;  // citations-outil ajouter adds one between the load and the save
};

TEST(Memoire, ALoadStoppedShortOfMemoryOnlyAddsWhatWasTyped) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  TempDir vide;
  const std::uint64_t sans = PicAuMenu(vide.path());
  ASSERT_GT(sans, 0u);
  // Blocks of the load are of 64 MiB at most: a collection that takes more
  // than one, with room for the first block only, stops short after it.
  const int nombre = 72000;
  const std::vector<Quotation> recueil = Large('q', nombre);
  const std::string octets = FileOf(recueil);
  const std::uint64_t limite = sans + (std::uint64_t{70} << 20);
  const rlimit rl{limite, limite};
  const Quotation tapee{"Tapée sous la limite", "Un opus", 12, "clef"};
  const Quotation autre{"X", "O", 0, ""};
  for (const CasCourt& c :
       {CasCourt{"rien", false, false}, CasCourt{"changé entre-temps", true, true}}) {
    SCOPED_TRACE(c.nom);
    TempDir dir;
    const std::filesystem::path fichier = dir / "citations.dat";
    WriteFileBytes(fichier, octets);
    const timespec passe[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, fichier.c_str(), passe, 0), 0);
    PtyOptions options;
    options.setup = [&] { setrlimit(RLIMIT_AS, &rl); };
    PtySession pty(dir.path(), {}, options);
    // The dialogue as for any load that failed, the reason on standard error.
    ASSERT_TRUE(pty.Expect("*** Erreur de lecture du fichier ! ***\r\n"));
    ASSERT_TRUE(pty.Expect("citations : mémoire épuisée en lisant citations.dat : "));
    ASSERT_TRUE(pty.Expect(" citations chargées sur " + std::to_string(nombre) +
                           " ; à la sortie, seules les citations tapées lui seront ajoutées\r\n"));
    ASSERT_TRUE(pty.Expect("=> Votre choix : "));
    // Some loaded, not all; those are there to browse.
    const std::string devant = "en lisant citations.dat : ";
    const int charges =
        std::stoi(pty.transcript().substr(pty.transcript().find(devant) + devant.size()));
    EXPECT_GT(charges, 0);
    EXPECT_LT(charges, nombre);
    pty.Send("A");
    ASSERT_TRUE(pty.Expect("\"" + recueil[0].texte + "\"\r\n   Opus  : " + recueil[0].opus));
    ASSERT_TRUE(pty.Expect(kBrowserPrompt));
    pty.Send("Q");
    ASSERT_TRUE(pty.Expect("=> Votre choix : "));
    // The file's records, then those added, under their count.
    std::size_t ajoutees = 0;
    std::string suite;
    if (c.autre) {
      const PipedRun ajout = RunPiped(
          dir.path(), "", {CITATIONS_OUTIL_BINARY, "ajouter", "--texte", "X", "--opus", "O"});
      ASSERT_EQ(ajout.status.code, 0) << ajout.err;
      ++ajoutees;
      suite += Record(autre);
    }
    if (c.tapee) {
      pty.Send("N");
      ASSERT_TRUE(pty.Expect("   Texte : "));
      pty.Send(tapee.texte + "\r" + tapee.opus + "\r12\r" + tapee.clefs + "\r");
      ASSERT_TRUE(pty.Expect("=> Votre choix : "));
      ++ajoutees;
      suite += Record(tapee);
    }
    pty.Send("Q");
    ASSERT_TRUE(pty.Expect(kCreditLine));
    const ExitStatus status = pty.Wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(pty.transcript().find("sauvegarde"), std::string::npos) << pty.Report();
    const std::string attendu =
        Entier(static_cast<std::int64_t>(nombre + ajoutees)) + octets.substr(4) + suite;
    EXPECT_TRUE(ReadFileBytes(fichier) == attendu)
        << "the file is not what it held and what was added";
    struct stat apres {};
    ASSERT_EQ(stat(fichier.c_str(), &apres), 0);
    if (!c.tapee) {
      EXPECT_EQ(apres.st_mtim.tv_sec, 1000) << "written with nothing typed";
    }
    // No backup: the file was only added to.
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
  }
#endif
}

}  // namespace
