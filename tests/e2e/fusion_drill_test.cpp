// fusionner against a kill at any moment and against a full disk: NOTRE
// always holds either its old collection or the merged one, whole, and
// nothing is left beside it once a merge has run to its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/dossier_etat.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

struct TFichiers {
  std::string Base, Notre, Leur, Fusionne;
};

// Each side changed the collection at both ends: no conflict.
TFichiers Fichiers(int nombre) {
  std::vector<Quotation> base = Large('a', nombre);
  std::vector<Quotation> notre = base, leur = base;
  notre.push_back({"la nôtre", "", 1, ""});
  leur.erase(leur.begin());
  leur.push_back({"la leur", "", 2, ""});
  std::vector<Quotation> fusion(base.begin() + 1, base.end());
  fusion.push_back(notre.back());
  fusion.push_back(leur.back());
  return {FileOf(base), FileOf(notre), FileOf(leur), FileOf(fusion)};
}

void Ecriture(const fs::path& dossier, const TFichiers& f) {
  WriteFileBytes(dossier / "base", f.Base);
  WriteFileBytes(dossier / "notre", f.Notre);
  WriteFileBytes(dossier / "leur", f.Leur);
}

pid_t Lancement(const fs::path& dossier) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dossier.c_str()) != 0) _exit(127);
    execl(CITATIONS_OUTIL_BINARY, CITATIONS_OUTIL_BINARY, "fusionner", "base", "notre", "leur",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

int Attente(pid_t pid) {
  int statut = 0;
  while (waitpid(pid, &statut, 0) < 0 && errno == EINTR) {
  }
  return statut;
}

TEST(FusionDrill, KilledAtAnyMomentNotreHoldsTheOldOrTheMergedCollectionWhole) {
  TempDir dir;
  const TFichiers f = Fichiers(3000);
  Ecriture(dir.path(), f);
  const std::vector<std::string> noms = AllNames(dir.path());
  // How long one merge takes here, to spread the kills over it.
  const auto debut = std::chrono::steady_clock::now();
  ASSERT_EQ(WEXITSTATUS(Attente(Lancement(dir.path()))), 0);
  const auto duree = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - debut)
                         .count();
  ASSERT_EQ(ReadFileBytes(dir / "notre"), f.Fusionne);
  std::mt19937 hasard(20261225);
  std::uniform_int_distribution<long> moment(0, duree + duree / 5);
  int tues = 0, fusionnes = 0;
  for (int tour = 0; tour < 60 || (tues == 0 && tour < 600); ++tour) {
    WriteFileBytes(dir / "notre", f.Notre);
    const pid_t pid = Lancement(dir.path());
    usleep(static_cast<useconds_t>(moment(hasard)));
    kill(pid, SIGKILL);
    if (WIFSIGNALED(Attente(pid))) ++tues;
    const std::string apres = ReadFileBytes(dir / "notre");
    ASSERT_TRUE(apres == f.Notre || apres == f.Fusionne) << "tour " << tour;
    if (apres == f.Fusionne) ++fusionnes;
    // At most the new file a kill left, whatever the kills before.
    ASSERT_LE(AllNames(dir.path()).size(), noms.size() + 1) << "tour " << tour;
  }
  EXPECT_GT(tues, 0);
  RecordProperty("fusionnes", fusionnes);
  WriteFileBytes(dir / "notre", f.Notre);
  ASSERT_EQ(WEXITSTATUS(Attente(Lancement(dir.path()))), 0);
  EXPECT_EQ(ReadFileBytes(dir / "notre"), f.Fusionne);
  EXPECT_EQ(AllNames(dir.path()), noms);
}

// NOTRE with a second name: merged through the file, under a journal in the
// state directory that keeps all its old records, which the merge reads back
// while it overwrites them. A kill leaves the journal; the next run that
// opens NOTRE puts the old collection back before it reads anything.
TEST(FusionDrill, ThroughAHardLinkAKillIsRolledBackAndTheOtherNameSeesTheMerge) {
  TempDir dir;
  const DossierEtatDeTest etat;
  // LEUR adds before the records NOTRE keeps: the merge writes each of
  // NOTRE's old records over bytes it has still to read. The merged bytes
  // are those of the same merge of plain files.
  TFichiers f = Fichiers(3000);
  std::vector<Quotation> debutLeur = Large('l', 200);
  std::vector<Quotation> leur = debutLeur, base = Large('a', 3000);
  leur.insert(leur.end(), base.begin(), base.end());
  f.Leur = FileOf(leur);
  {
    TempDir simple;
    Ecriture(simple.path(), f);
    ASSERT_EQ(WEXITSTATUS(Attente(Lancement(simple.path()))), 0);
    f.Fusionne = ReadFileBytes(simple / "notre");
    ASSERT_GT(f.Fusionne.size(), f.Notre.size());
  }
  Ecriture(dir.path(), f);
  fs::create_hard_link(dir / "notre", dir / "autre-nom");
  const std::vector<std::string> noms = AllNames(dir.path());
  const auto debut = std::chrono::steady_clock::now();
  ASSERT_EQ(WEXITSTATUS(Attente(Lancement(dir.path()))), 0);
  const auto duree = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - debut)
                         .count();
  EXPECT_EQ(ReadFileBytes(dir / "notre"), f.Fusionne);
  EXPECT_EQ(ReadFileBytes(dir / "autre-nom"), f.Fusionne);
  EXPECT_EQ(fs::hard_link_count(dir / "notre"), 2u);
  std::mt19937 hasard(20270104);
  std::uniform_int_distribution<long> moment(0, duree + duree / 5);
  int tues = 0;
  for (int tour = 0; tour < 30; ++tour) {
    // Written through, so that the second name keeps the same file.
    WriteFileBytes(dir / "notre", f.Notre);
    const pid_t pid = Lancement(dir.path());
    usleep(static_cast<useconds_t>(moment(hasard)));
    kill(pid, SIGKILL);
    if (WIFSIGNALED(Attente(pid))) ++tues;
    const PipedRun lu =
        RunPiped(dir.path(), "", {CITATIONS_OUTIL_BINARY, "--fichier", "autre-nom", "clefs"});
    ASSERT_EQ(lu.status.code, 0) << "tour " << tour << " " << lu.err;
    const std::string apres = ReadFileBytes(dir / "notre");
    ASSERT_TRUE(apres == f.Notre || apres == f.Fusionne) << "tour " << tour;
    ASSERT_EQ(AllNames(dir.path()), noms) << "tour " << tour;
  }
  EXPECT_GT(tues, 0);
}

// A disk filled to many levels (a small tmpfs, or a file-size limit where
// none can be mounted): the merge succeeds whole or fails with NOTRE as it was.
TEST(FusionDrill, OnAFullDiskTheMergeFailsWithNotreWholeOrSucceedsWhole) {
  const TFichiers f = Fichiers(400);
  TempDir disque;
  const bool monte = mount("tmpfs", disque.path().c_str(), "tmpfs", 0, "size=2m") == 0;
  int echecs = 0, reussites = 0;
  const std::size_t pas = 64 * 1024, fin = 2 * 1024 * 1024;
  for (std::size_t niveau = 0; niveau <= fin; niveau += pas) {
    for (const auto& e : fs::directory_iterator(disque.path())) fs::remove_all(e.path());
    const fs::path dossier = disque.path() / "depot";
    fs::create_directory(dossier);
    Ecriture(dossier, f);
    const std::vector<std::string> noms = AllNames(dossier);
    ChildSetup limite;
    if (monte) {
      // The rest of the disk taken by another file.
      const std::string remplissage(4096, 'z');
      FILE* plein = fopen((disque.path() / "remplissage").c_str(), "w");
      ASSERT_NE(plein, nullptr);
      for (std::size_t fait = 0; fait < fin - niveau; fait += remplissage.size())
        if (fwrite(remplissage.data(), 1, remplissage.size(), plein) != remplissage.size()) break;
      fclose(plein);
    } else {
      const rlim_t octets = niveau;
      limite = [octets] {
        const rlimit r{octets, octets};
        setrlimit(RLIMIT_FSIZE, &r);
      };
    }
    const PipedRun run = RunPiped(
        dossier, "", {CITATIONS_OUTIL_BINARY, "fusionner", "base", "notre", "leur"}, 20000, limite);
    if (run.status.code == 0) {
      ++reussites;
      EXPECT_EQ(ReadFileBytes(dossier / "notre"), f.Fusionne) << "niveau " << niveau;
    } else {
      ++echecs;
      EXPECT_EQ(run.status.code, 1) << "niveau " << niveau;
      EXPECT_NE(run.err.find("n'a pas pu être enregistré"), std::string::npos) << run.err;
      EXPECT_EQ(ReadFileBytes(dossier / "notre"), f.Notre) << "niveau " << niveau;
    }
    EXPECT_EQ(AllNames(dossier), noms) << "niveau " << niveau;
  }
  if (monte) umount2(disque.path().c_str(), MNT_DETACH);
  EXPECT_GT(echecs, 0);
  EXPECT_GT(reussites, 0);
}

}  // namespace
