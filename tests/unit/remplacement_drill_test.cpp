// Drills on the replace of the collection file: saves killed at spread
// moments through a symbolic link and through a hard link, and saves onto a
// disk filled to many levels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "storage/collection_fichier.hpp"
#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/ecriture.hpp"
#include "support/petit_disque.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

int Reap(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

// What a save writes, by the ways the callers hand it over: the list, the
// file's own records streamed with edits, or a whole new file's bytes.
struct SaveSource {
  const Liste& liste;
  const TEditionsFlux* editions = nullptr;
  const std::string* bytes = nullptr;
};

TResultatEcriture Save(const fs::path& path, const SaveSource& source) {
  if (source.bytes != nullptr)
    return EcritureOctetsVerrouillee(path, *source.bytes).value_or(TResultatEcriture{});
  return source.editions != nullptr ? EcritureFluxVerrouillee(path, *source.editions)
                                    : EcritureVerrouillee(path, source.liste);
}

pid_t SaveInChild(const fs::path& path, const SaveSource& source) {
  const pid_t pid = fork();
  if (pid == 0) _exit(Save(path, source).Reussi ? 0 : 1);
  return pid;
}

struct Layout {
  const char* name;
  // Makes citations.dat under root, a link or not, holding bytes; returns
  // the file that is written.
  std::function<fs::path(const fs::path& root, const std::string& bytes)> make;
  // The name, under root, that the loads between saves go through.
  const char* loaded_through = "citations.dat";
  // The saves stream the file's own records, edited into the other version
  // (as long as the first, since a stream only changes and drops).
  bool stream = false;
  // The saves hand over the other version's bytes whole, as a merge does.
  bool bytes = false;
  // The saves add quotations at the end of the collection they loaded whole.
  bool append = false;
};

fs::path PlainFile(const fs::path& root, const std::string& bytes) {
  WriteFileBytes(root / "citations.dat", bytes);
  return root / "citations.dat";
}

fs::path SymbolicLink(const fs::path& root, const std::string& bytes) {
  fs::create_directory(root / "depot");
  WriteFileBytes(root / "depot" / "vraies.dat", bytes);
  fs::create_symlink("depot/vraies.dat", root / "citations.dat");
  return root / "depot" / "vraies.dat";
}

fs::path HardLink(const fs::path& root, const std::string& bytes) {
  WriteFileBytes(root / "citations.dat", bytes);
  fs::create_hard_link(root / "citations.dat", root / "autre-nom.dat");
  return root / "citations.dat";
}

// Two names in two directories: saved through one, loaded through the other.
fs::path TwoDirectories(const fs::path& root, const std::string& bytes) {
  WriteFileBytes(root / "citations.dat", bytes);
  fs::create_directory(root / "b");
  fs::create_hard_link(root / "citations.dat", root / "b" / "citations.dat");
  return root / "citations.dat";
}

class KillDrill : public ::testing::TestWithParam<Layout> {};

TEST_P(KillDrill, TheFileAlwaysLoadsWholeOldOrNewAndLeftoversNeverGrow) {
  TempDir dir, tmp, state;
  TmpDir tmpdir(tmp.path());
  StateDir state_env(state.path());
  const bool stream = GetParam().stream;
  const std::vector<std::vector<Quotation>> versions = {Large('a', 3000),
                                                        Large('b', stream ? 3000 : 2500)};
  const Liste lists[2] = {Liste(versions[0]), Liste(versions[1])};
  const TEditionsFlux edits[2] = {EditionsVers(versions[1], versions[0]),
                                  EditionsVers(versions[0], versions[1])};
  const std::string files[2] = {FileOf(versions[0]), FileOf(versions[1])};
  const auto source = [&](int v) {
    return SaveSource{lists[v], stream ? &edits[v] : nullptr,
                      GetParam().bytes ? &files[v] : nullptr};
  };
  const fs::path path = dir / "citations.dat";
  const fs::path written = GetParam().make(dir.path(), FileOf(versions[0]));
  const fs::path loaded_through = dir / GetParam().loaded_through;
  const std::vector<std::string> names = AllNames(dir.path());

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Reap(SaveInChild(path, source(1))), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  std::mt19937 random(20241222);
  std::uniform_int_distribution<long> moment(0, span + span / 5);
  const bool hard_link = fs::hard_link_count(written) > 1;
  int current = 1, killed_midway = 0, restored = 0, with_journal = 0;
  // Sixty kills, and more (bounded) until one has landed midway and, for a
  // hard link, one while the old contents were kept aside: a busy machine
  // stretches the save, and the moments were measured on one quiet run.
  const auto covered = [&] { return killed_midway > 0 && (!hard_link || with_journal > 0); };
  for (int round = 0; round < 60 || (!covered() && round < 600); ++round) {
    const int next = 1 - current;
    const pid_t pid = SaveInChild(path, source(next));
    usleep(static_cast<useconds_t>(moment(random)));
    kill(pid, SIGKILL);
    if (WIFSIGNALED(Reap(pid))) ++killed_midway;

    // At most one new file or journal, whatever the kills before.
    ASSERT_LE(AllNames(dir.path()).size(), names.size() + 1) << "round " << round;
    const fs::path journal =
        written.parent_path() / ("." + written.filename().string() + ".journal");
    if (fs::exists(journal) || fs::exists(state / "citations" / StateJournalName(written)))
      ++with_journal;
    // What the load does before reading.
    const TReprise reprise = RepriseEcritureInterrompue(loaded_through.string());
    ASSERT_NE(reprise, TReprise::Echec) << "round " << round;
    if (reprise == TReprise::FichierRestaure) ++restored;
    Liste loaded;
    const TRapportChargement r =
        ChargementCollection(loaded_through.c_str(), loaded.tete, loaded.queue);
    ASSERT_EQ(r.Statut, TStatutChargement::Complet) << "round " << round;
    const std::vector<Quotation> got = loaded.Contents();
    ASSERT_TRUE(got == versions[0] || got == versions[1]) << "round " << round;
    current = got == versions[0] ? 0 : 1;
    ASSERT_TRUE(fs::is_symlink(path) == std::string(GetParam().name).starts_with("SymbolicLink"));
  }
  EXPECT_GT(killed_midway, 0);
  // Some kills landed while the old contents were kept aside.
  if (hard_link) {
    EXPECT_GT(with_journal, 0);
  }
  RecordProperty("restored", restored);
  RecordProperty("with_journal", with_journal);

  // The next save that runs to its end leaves nothing behind.
  ASSERT_TRUE(EcritureVerrouillee(path, lists[0]).Reussi);
  EXPECT_EQ(AllNames(dir.path()), names);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_TRUE(!fs::exists(state / "citations") || fs::is_empty(state / "citations"));
  if (hard_link) {
    EXPECT_EQ(fs::hard_link_count(written), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, KillDrill,
    ::testing::Values(Layout{"SymbolicLink", SymbolicLink}, Layout{"HardLink", HardLink},
                      Layout{"TwoDirectories", TwoDirectories, "b/citations.dat"},
                      Layout{"HardLinkStreamed", HardLink, "citations.dat", true},
                      Layout{"SymbolicLinkStreamed", SymbolicLink, "citations.dat", true},
                      Layout{"SymbolicLinkBytes", SymbolicLink, "citations.dat", false, true}),
    [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });

// Appends killed at spread moments: each round starts from the same
// collection and adds the same quotations at its end.
// The append in a child; from_source: its records pulled from a source of
// bytes, as importer hands them over, instead of the list.
pid_t AppendInChild(const fs::path& path, const Liste& liste, std::size_t anciens,
                    bool from_source = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    const TResultatAjout r = from_source ? AjoutVerrouilleSource(path, liste, anciens)
                                         : AjoutVerrouille(path, liste, anciens);
    _exit(r.Issue == TIssueAjout::Ajoute ? 0 : 1);
  }
  return pid;
}

class AppendKillDrill : public ::testing::TestWithParam<Layout> {};

TEST_P(AppendKillDrill, TheFileAlwaysLoadsWholeOldOrGrownAndNoJournalStays) {
  TempDir dir, state;
  StateDir state_env(state.path());
  fs::create_directory(dir / "tmp");
  const TmpDir tmp(dir / "tmp");
  std::vector<Quotation> old_list = Large('a', 300), grown = old_list;
  const std::vector<Quotation> more = Large('c', 2500);
  grown.insert(grown.end(), more.begin(), more.end());
  const Liste liste(grown);
  const fs::path path = dir / "citations.dat";
  const fs::path written = GetParam().make(dir.path(), FileOf(old_list));
  const std::vector<std::string> names = AllNames(dir.path());
  // Back to the old collection in place, as every name sees it.
  const auto reset = [&] { WriteFileBytes(written, FileOf(old_list)); };

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Reap(AppendInChild(path, liste, old_list.size())), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  ASSERT_EQ(ReadFileBytes(written), FileOf(grown));
  std::mt19937 random(20261225);
  std::uniform_int_distribution<long> moment(0, span + span / 5);
  int killed_midway = 0, undone = 0, ended = 0;
  for (int round = 0; round < 60 || ((killed_midway == 0 || undone == 0) && round < 600); ++round) {
    reset();
    // Every other round the records come from a source of bytes.
    const pid_t pid = AppendInChild(path, liste, old_list.size(), round % 2 == 1);
    usleep(static_cast<useconds_t>(moment(random)));
    kill(pid, SIGKILL);
    if (WIFSIGNALED(Reap(pid))) ++killed_midway;

    Liste loaded;
    // The load finds the cut append's journal, and rolls it back.
    const TRapportChargement r = ChargementCollection(path.c_str(), loaded.tete, loaded.queue);
    ASSERT_EQ(r.Statut, TStatutChargement::Complet) << "round " << round;
    const std::vector<Quotation> got = loaded.Contents();
    ASSERT_TRUE(got == old_list || got == grown) << "round " << round << ": " << got.size();
    // What the next save does first: no journal outlives it.
    ASSERT_NE(RepriseEcritureInterrompue(path.string()), TReprise::Echec) << "round " << round;
    ASSERT_EQ(AllNames(dir.path()), names) << "round " << round;
    ASSERT_TRUE(!fs::exists(state / "citations") || fs::is_empty(state / "citations"));
    (got == old_list ? undone : ended) += 1;
  }
  EXPECT_GT(killed_midway, 0);
  EXPECT_GT(undone, 0);
  RecordProperty("undone", undone);
  RecordProperty("ended", ended);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AppendKillDrill,
                         ::testing::Values(Layout{"PlainFile", PlainFile},
                                           Layout{"SymbolicLink", SymbolicLink},
                                           Layout{"HardLink", HardLink}),
                         [](const ::testing::TestParamInfo<Layout>& p) {
                           return std::string(p.param.name);
                         });

class FullDisk : public ::testing::TestWithParam<Layout> {};

TEST_P(FullDisk, AtEveryFillLevelTheSaveFailsWithTheOldFileWholeOrSucceedsWhole) {
  const bool stream = GetParam().stream, append = GetParam().append;
  const std::vector<Quotation> old_list = Large('a', 150);
  // Streamed, the same number of quotations grown by longer texts; appended,
  // the old ones followed by as many.
  std::vector<Quotation> new_list = Large('b', stream ? 150 : 300);
  if (stream)
    for (Quotation& q : new_list) q.texte += std::string(90, 'c');
  if (append) {
    new_list = old_list;
    const std::vector<Quotation> more = Large('c', 150);
    new_list.insert(new_list.end(), more.begin(), more.end());
  }
  const std::string old_bytes = FileOf(old_list), new_bytes = FileOf(new_list);
  const Liste liste(new_list);
  const TEditionsFlux edits = EditionsVers(old_list, new_list);
  const auto save = [&](const fs::path& p) {
    if (append) return CommeEcriture(AjoutVerrouille(p, liste, old_list.size()));
    return Save(p, {liste, stream ? &edits : nullptr, GetParam().bytes ? &new_bytes : nullptr});
  };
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
      const fs::path written = GetParam().make(root, old_bytes);
      const std::vector<std::string> names = AllNames(root);
      Fill(disk.path() / "remplissage", fill);
      const TResultatEcriture r = save(root / "citations.dat");
      if (r.Reussi) {
        ++saved;
        EXPECT_EQ(ReadFileBytes(written), new_bytes) << "fill " << fill;
      } else {
        ++failed;
        EXPECT_EQ(r.Erreur.Numero, ENOSPC) << "fill " << fill << ": " << RaisonEchec(r.Erreur);
        EXPECT_EQ(ReadFileBytes(written), old_bytes)
            << "fill " << fill << ": " << RaisonEchec(r.Erreur);
      }
      EXPECT_EQ(AllNames(root), names) << "fill " << fill;
      EXPECT_TRUE(fs::is_empty(tmp.path())) << "fill " << fill;
      EXPECT_TRUE(!fs::exists(state / "citations") || fs::is_empty(state / "citations"))
          << "fill " << fill;
    }
  } else {
    // Without a mount, a file-size limit stands for the full disk.
    TempDir dir;
    for (rlim_t limit = 64 * 1024; limit <= 512 * 1024; limit += 32 * 1024) {
      for (const auto& e : fs::directory_iterator(dir.path())) fs::remove_all(e.path());
      const fs::path written = GetParam().make(dir.path(), old_bytes);
      const std::vector<std::string> names = AllNames(dir.path());
      const pid_t pid = fork();
      if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit l{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &l) != 0) _exit(3);
        _exit(save(dir / "citations.dat").Reussi ? 0 : 1);
      }
      const int raw = Reap(pid);
      ASSERT_TRUE(WIFEXITED(raw)) << "limit " << limit;
      if (WEXITSTATUS(raw) == 0) {
        ++saved;
        EXPECT_EQ(ReadFileBytes(written), new_bytes) << "limit " << limit;
      } else {
        ++failed;
        EXPECT_EQ(ReadFileBytes(written), old_bytes) << "limit " << limit;
      }
      EXPECT_EQ(AllNames(dir.path()), names) << "limit " << limit;
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(saved, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, FullDisk,
    ::testing::Values(Layout{"PlainFile", PlainFile}, Layout{"SymbolicLink", SymbolicLink},
                      Layout{"HardLink", HardLink},
                      Layout{"PlainFileStreamed", PlainFile, "citations.dat", true},
                      Layout{"HardLinkStreamed", HardLink, "citations.dat", true},
                      Layout{"PlainFileBytes", PlainFile, "citations.dat", false, true},
                      Layout{"SymbolicLinkBytes", SymbolicLink, "citations.dat", false, true},
                      Layout{"PlainFileAppended", PlainFile, "citations.dat", false, false, true},
                      Layout{"HardLinkAppended", HardLink, "citations.dat", false, false, true}),
    [](const ::testing::TestParamInfo<Layout>& p) { return std::string(p.param.name); });

}  // namespace
