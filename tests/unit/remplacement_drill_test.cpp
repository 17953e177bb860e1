// Drills on every route of the save (routes.hpp, one row each): saves killed
// at spread moments, and saves onto a disk filled to many levels. Whatever
// the moment, the file loads whole, old or new, once the next session has
// rolled back what the kill left, and nothing stays beside it after a save
// that ran to its end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "storage/collection_fichier.hpp"
#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/ecriture.hpp"
#include "support/petit_disque.hpp"
#include "support/process.hpp"
#include "support/routes.hpp"

namespace fs = std::filesystem;

namespace {

int Reap(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

// The row's save from `de` to `vers` in a child, its directory closed there
// when the row says so; the exit code says the result.
pid_t SaveInChild(const RouteDeTest& r, const fs::path& root, const std::vector<Quotation>& de,
                  const std::vector<Quotation>& vers, rlim_t file_limit = RLIM_INFINITY) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (file_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit l{file_limit, file_limit};
      if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(3);
    }
    const Contraintes contraintes(r.disposition, root);
    const TResultatEcriture e = SauvegardeDeTest(r.source, root / "citations.dat", de, vers);
    _exit(e.Reussi && e.Route == r.attendue ? 0 : 1);
  }
  return pid;
}

bool Empty(const fs::path& state) {
  return !fs::exists(state / "citations") || fs::is_empty(state / "citations");
}

class KillDrill : public ::testing::TestWithParam<RouteDeTest> {};

TEST_P(KillDrill, TheFileAlwaysLoadsWholeOldOrNewAndLeftoversNeverGrow) {
  const RouteDeTest& r = GetParam();
  TempDir dir, tmp, state;
  TmpDir tmpdir(tmp.path());
  StateDir state_env(state.path());
  const Versions v = VersionsDe(r.source, 3000);
  const std::vector<Quotation>* versions[2] = {&v.avant, &v.apres};
  const fs::path written = r.disposition.faire(dir.path(), FileOf(v.avant));
  const fs::path loaded_through = dir / r.disposition.lu_par;
  const std::vector<std::string> names = AllNames(dir.path());
  const bool append = EstAjout(r.source);
  const bool journaled = r.attendue != TRouteEcriture::Remplacement;

  // How long one save takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Reap(SaveInChild(r, dir.path(), v.avant, v.apres)), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  ASSERT_EQ(ReadFileBytes(written), FileOf(v.apres));
  std::mt19937 random(20241222);
  std::uniform_int_distribution<long> moment(0, span + span / 5);
  int current = 1, killed_midway = 0, restored = 0, with_journal = 0;
  const fs::path journal = written.parent_path() / ("." + written.filename().string() + ".journal");
  // Sixty kills, and more (bounded) until one has landed midway and, for a
  // write through the file, one while its journal was there: a busy machine
  // stretches the save, and the moments were measured on one quiet run.
  const auto covered = [&] { return killed_midway > 0 && (!journaled || with_journal > 0); };
  for (int round = 0; round < 60 || (!covered() && round < 600); ++round) {
    if (append) {
      WriteFileBytes(written, FileOf(v.avant));  // in place: every name sees it
      current = 0;
    }
    const int next = 1 - current;
    const pid_t pid = SaveInChild(r, dir.path(), *versions[current], *versions[next]);
    usleep(static_cast<useconds_t>(moment(random)));
    kill(pid, SIGKILL);
    if (WIFSIGNALED(Reap(pid))) ++killed_midway;

    // At most one new file or journal, whatever the kills before.
    ASSERT_LE(AllNames(dir.path()).size(), names.size() + 1) << "round " << round;
    if (fs::exists(journal) || !Empty(state.path())) ++with_journal;
    // What the load does before reading.
    const TReprise reprise = RepriseEcritureInterrompue(loaded_through.string());
    ASSERT_NE(reprise, TReprise::Echec) << "round " << round;
    if (reprise == TReprise::FichierRestaure) ++restored;
    Liste loaded;
    const TRapportChargement l =
        ChargementCollection(loaded_through.c_str(), loaded.tete, loaded.queue);
    ASSERT_EQ(l.Statut, TStatutChargement::Complet) << "round " << round;
    const std::vector<Quotation> got = loaded.Contents();
    ASSERT_TRUE(got == v.avant || got == v.apres) << "round " << round << ": " << got.size();
    current = got == v.avant ? 0 : 1;
    ASSERT_TRUE(Empty(state.path())) << "round " << round;
  }
  EXPECT_GT(killed_midway, 0);
  if (journaled) {
    EXPECT_GT(with_journal, 0);
  }
  RecordProperty("restored", restored);
  RecordProperty("with_journal", with_journal);

  // The next save that runs to its end leaves nothing behind.
  if (append) WriteFileBytes(written, FileOf(v.avant));
  ASSERT_EQ(Reap(SaveInChild(r, dir.path(), *versions[append ? 0 : current],
                             *versions[append ? 1 : 1 - current])),
            0);
  EXPECT_EQ(AllNames(dir.path()), names);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_TRUE(Empty(state.path()));
}

INSTANTIATE_TEST_SUITE_P(Routes, KillDrill, ::testing::ValuesIn(Routes()), NomRoute);

class FullDisk : public ::testing::TestWithParam<RouteDeTest> {};

TEST_P(FullDisk, AtEveryFillLevelTheSaveFailsWithTheOldFileWholeOrSucceedsWhole) {
  const RouteDeTest& r = GetParam();
  const FormeSource source = r.source;
  const std::vector<Quotation> old_list = Large('a', 150);
  // Streamed, the same number of quotations grown by longer texts; appended,
  // the old ones followed by as many.
  std::vector<Quotation> new_list = Large('b', source == FormeSource::Flux ? 150 : 300);
  if (source == FormeSource::Flux)
    for (Quotation& q : new_list) q.texte += std::string(90, 'c');
  if (EstAjout(source)) {
    new_list = old_list;
    const std::vector<Quotation> more = Large('c', 150);
    new_list.insert(new_list.end(), more.begin(), more.end());
  }
  const std::string old_bytes = FileOf(old_list), new_bytes = FileOf(new_list);
  SmallDisk disk("1m");
  // Where a file with other names keeps its journal; rescue files.
  TempDir tmp, state;
  const TmpDir tmp_env(tmp.path());
  const StateDir state_env(state.path());
  int failed = 0, saved = 0;
  if (disk.Mounted()) {
    for (std::size_t fill = 0; fill <= 1024 * 1024; fill += 32 * 1024) {
      disk.Clear();
      const fs::path root = disk.path() / "coll";
      fs::create_directory(root);
      const fs::path written = r.disposition.faire(root, old_bytes);
      const std::vector<std::string> names = AllNames(root);
      Fill(disk.path() / "remplissage", fill);
      TResultatEcriture e;
      {
        const Contraintes contraintes(r.disposition, root);
        e = SauvegardeDeTest(source, root / "citations.dat", old_list, new_list);
      }
      if (e.Reussi) {
        ++saved;
        EXPECT_EQ(e.Route, r.attendue) << "fill " << fill;
        EXPECT_EQ(ReadFileBytes(written), new_bytes) << "fill " << fill;
      } else {
        ++failed;
        EXPECT_EQ(e.Erreur.Numero, ENOSPC) << "fill " << fill << ": " << RaisonEchec(e.Erreur);
        EXPECT_EQ(ReadFileBytes(written), old_bytes)
            << "fill " << fill << ": " << RaisonEchec(e.Erreur);
      }
      EXPECT_EQ(AllNames(root), names) << "fill " << fill;
      EXPECT_TRUE(fs::is_empty(tmp.path())) << "fill " << fill;
      EXPECT_TRUE(Empty(state.path())) << "fill " << fill;
    }
  } else {
    // Without a mount, a file-size limit stands for the full disk.
    TempDir dir;
    for (rlim_t limit = 64 * 1024; limit <= 512 * 1024; limit += 32 * 1024) {
      for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
      const fs::path written = r.disposition.faire(dir.path(), old_bytes);
      const std::vector<std::string> names = AllNames(dir.path());
      const int raw = Reap(SaveInChild(r, dir.path(), old_list, new_list, limit));
      ASSERT_TRUE(WIFEXITED(raw)) << "limit " << limit;
      if (WEXITSTATUS(raw) == 0) {
        ++saved;
        EXPECT_EQ(ReadFileBytes(written), new_bytes) << "limit " << limit;
      } else {
        ++failed;
        EXPECT_EQ(ReadFileBytes(written), old_bytes) << "limit " << limit;
      }
      EXPECT_EQ(AllNames(dir.path()), names) << "limit " << limit;
      EXPECT_TRUE(Empty(state.path())) << "limit " << limit;
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(saved, 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, FullDisk, ::testing::ValuesIn(Routes()), NomRoute);

}  // namespace
