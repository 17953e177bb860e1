// Ways an earlier storage lost quotations, each run through the built
// programs: a rewrite with no way back (a directory the user may not write,
// no temporary directory to write either), an old whole copy named by an
// inode number the file took since, and an old append's note that another
// TMPDIR never saw. The file must come out whole each time.
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/noms_fichiers.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 4243;

// A directory outside /tmp and /var/tmp, which the runs below see read-only.
class OutsideTemp {
 public:
  OutsideTemp() {
    std::string pattern = (fs::current_path() / "pertes-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    fs::permissions(path_, fs::perms(0755));
  }
  ~OutsideTemp() {
    std::error_code ec;
    fs::permissions(path_ / "coll", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// In the child, before the program starts: /tmp and /var/tmp made read-only
// in a mount namespace of its own, then the user becomes kUser, whose state
// directory is `state`. TMPDIR names a directory it may not write.
ChildSetup Confined(const fs::path& state, rlim_t file_limit = RLIM_INFINITY) {
  return [state, file_limit] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
      _exit(125);
    for (const char* dir : {"/tmp", "/var/tmp"})
      if (mount(dir, dir, nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        _exit(125);
    // The test's own tree stays writable where it lies under /tmp (a clone
    // checked out there): bound again on itself, then made writable.
    const fs::path own = state.parent_path();
    if (state != "/" && (mount(own.c_str(), own.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                         mount(nullptr, own.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) != 0))
      _exit(125);
    setenv("TMPDIR", "/tmp", 1);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    setenv("HOME", state.c_str(), 1);
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(125);
    if (file_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit r{file_limit, file_limit};
      if (setrlimit(RLIMIT_FSIZE, &r) != 0) _exit(125);
    }
  };
}

struct Merge {
  std::string base, ours, theirs, merged;
};

// Each side changed the collection at both ends, theirs with long texts.
Merge MergeOf(int count) {
  std::vector<Quotation> base = Large('a', count);
  std::vector<Quotation> ours = base, theirs = base;
  ours.push_back({"la nôtre", "", 1, ""});
  theirs.erase(theirs.begin());
  for (const char c : {'l', 'm', 'n'}) theirs.push_back({std::string(900, c), "", 2, ""});
  std::vector<Quotation> merged(base.begin() + 1, base.end());
  merged.push_back(ours.back());
  merged.insert(merged.end(), theirs.end() - 3, theirs.end());
  return {FileOf(base), FileOf(ours), FileOf(theirs), FileOf(merged)};
}

// The collection in a directory the user may not write, with its sources.
fs::path Collection(const OutsideTemp& root, const Merge& m) {
  const fs::path coll = root.path() / "coll";
  fs::create_directories(coll);
  fs::create_directories(root.path() / "etat");
  WriteFileBytes(coll / "base", m.base);
  WriteFileBytes(coll / "citations.dat", m.ours);
  WriteFileBytes(coll / "leur", m.theirs);
  for (const char* name : {"base", "citations.dat", "leur"})
    if (chown((coll / name).c_str(), kUser, kUser) != 0) ADD_FAILURE() << name;
  if (chown((root.path() / "etat").c_str(), kUser, kUser) != 0) ADD_FAILURE();
  fs::permissions(coll, fs::perms(0555));
  return coll;
}

const std::vector<std::string> kMerge = {CITATIONS_OUTIL_BINARY, "fusionner", "base",
                                         "citations.dat", "leur"};

int Reap(pid_t pid) {
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

bool Confinable() {
  if (geteuid() != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    Confined("/")();
    _exit(0);
  }
  const int raw = Reap(pid);
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// Killed while it writes, the merge leaves the collection whole once the
// next run has opened it: the old one or the merged one.
TEST(NoWayBack, AMergeKilledInAClosedDirectoryWithNoTemporaryDirectoryLeavesItWhole) {
  if (!Confinable()) GTEST_SKIP() << "needs root and mount namespaces";
  OutsideTemp root;
  const Merge m = MergeOf(5000);
  const fs::path coll = Collection(root, m);
  const ChildSetup confined = Confined(root.path() / "etat");
  const auto merge = [&] {
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(coll.c_str()) != 0) _exit(127);
      confined();
      execl(CITATIONS_OUTIL_BINARY, CITATIONS_OUTIL_BINARY, "fusionner", "base", "citations.dat",
            "leur", static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  const int first = Reap(merge());
  ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) == 0) << first;
  ASSERT_EQ(ReadFileBytes(coll / "citations.dat"), m.merged);
  int killed = 0;
  for (int round = 0; round < 12; ++round) {
    WriteFileBytes(coll / "citations.dat", m.ours);
    struct stat before {};
    ASSERT_EQ(stat((coll / "citations.dat").c_str(), &before), 0);
    const pid_t pid = merge();
    // Killed as soon as the file itself begins to change, or a little after.
    for (;;) {
      struct stat now {};
      if (stat((coll / "citations.dat").c_str(), &now) == 0 &&
          (now.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
           now.st_mtim.tv_sec != before.st_mtim.tv_sec || now.st_ino != before.st_ino))
        break;
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    }
    usleep(static_cast<useconds_t>(round * 200));
    kill(pid, SIGKILL);
    if (WIFSIGNALED(Reap(pid))) ++killed;
    // The program opens it, and quits.
    const PipedRun next = RunPiped(coll, "Q", {CITATIONS_BINARY}, 20000, confined);
    const std::string after = ReadFileBytes(coll / "citations.dat");
    ASSERT_TRUE(after == m.ours || after == m.merged)
        << "round " << round << ", " << after.size() << " bytes\n"
        << next.err;
  }
  EXPECT_GT(killed, 0);
}

// Under a file-size limit that the merged file passes, the merge fails and
// says so, and the collection is as it was.
TEST(NoWayBack, AMergeOverAFileSizeLimitFailsAndLeavesTheFileWhole) {
  if (!Confinable()) GTEST_SKIP() << "needs root and mount namespaces";
  OutsideTemp root;
  const Merge m = MergeOf(2000);
  const fs::path coll = Collection(root, m);
  const rlim_t limit = static_cast<rlim_t>(m.ours.size() + 200);
  ASSERT_LT(limit, m.merged.size());
  const PipedRun run = RunPiped(coll, "", kMerge, 20000, Confined(root.path() / "etat", limit));
  EXPECT_EQ(run.status.code, 1) << run.err;
  EXPECT_NE(run.err.find("il est rest\xC3\xA9 tel quel"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(coll / "citations.dat"), m.ours);
}

// A whole copy an earlier save left, named by the device and inode number
// that a file given since holds, and a file that does not read as a sound
// collection: the copy is never put over it.
TEST(StaleLeftovers, AWholeCopyForAnotherFileOnTheSameInodeNeverTouchesTheFile) {
  TempDir dir, tmp;
  const fs::path path = dir / "citations.dat";
  const std::string cut = FileOf(Large('c', 300)).substr(0, 20000);
  WriteFileBytes(path, cut);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const std::string copy = FileOf({{"la seule", "", 1, ""}});
  for (const fs::path& place : {dir.path(), tmp.path()})
    WriteFileBytes(place / NomCopieEntiere(st), copy);
  const PipedRun run =
      RunPiped(dir.path(), "", {CITATIONS_OUTIL_BINARY, "ajouter", "--texte", "X", "--opus", "O"},
               20000, [&] { setenv("TMPDIR", tmp.path().c_str(), 1); });
  EXPECT_EQ(ReadFileBytes(path).substr(0, cut.size()), cut) << run.err;
}

// The note of an append cut under one TMPDIR, which a run under another
// never saw; the file, edited since, holds quotations that repeat, so that
// the note's check of the bytes before its old end passes. A run under the
// first TMPDIR leaves the file whole.
TEST(StaleLeftovers, AnOldAppendsNoteFromAnotherTemporaryDirectoryNeverCutsTheFile) {
  TempDir dir, tmp;
  const fs::path path = dir / "citations.dat";
  const Quotation same = {"toujours la même", "", 7, ""};
  const std::string record = FileOf({same}).substr(4);
  // The append was from 299 such quotations to 301; edited since, the
  // first is one record longer, and the file ends where 300 would.
  std::vector<Quotation> file(299, same);
  file.front().texte += std::string(record.size(), 'x');
  const std::string bytes = FileOf(file);
  WriteFileBytes(path, bytes);
  fs::create_hard_link(path, dir / "autre.dat");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  const std::uint64_t old_size = 4 + 299 * record.size(), new_size = old_size + 2 * record.size();
  ASSERT_EQ(bytes.size(), old_size + record.size());
  const auto fnv = [](std::string_view b) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : b) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    return h;
  };
  // The note as an earlier version wrote it.
  std::string note = "CITAJOUT";
  const auto put = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) note += static_cast<char>(v >> (8 * i));
  };
  put(old_size);
  put(new_size);
  put(299u | (std::uint64_t{301} << 32));
  put(fnv(std::string_view(bytes).substr(old_size - 4096, 4096)));
  put(fnv(note));
  WriteFileBytes(tmp / NomNoteAjout(st), note);
  const PipedRun run =
      RunPiped(dir.path(), "", {CITATIONS_OUTIL_BINARY, "ajouter", "--texte", "X", "--opus", "O"},
               20000, [&] { setenv("TMPDIR", tmp.path().c_str(), 1); });
  EXPECT_EQ(run.status.code, 0) << run.err;
  const std::string after = ReadFileBytes(path);
  EXPECT_EQ(after.substr(4, bytes.size() - 4), bytes.substr(4)) << run.err;
  EXPECT_GT(after.size(), bytes.size()) << run.err;
}

// A journal at the file's name that is not a whole one of its own (here,
// cut while it was written): each program removes it, says so in one line
// on standard error, and leaves the file as it is.
TEST(StaleLeftovers, AJournalNotTheFilesOwnIsRemovedAndNamed) {
  const std::string bytes = FileOf({{"la seule", "", 1, ""}});
  const struct {
    std::vector<std::string> argv;
    std::string input, prefix;
  } runs[] = {
      {{CITATIONS_BINARY}, "Q", "citations : "},
      {{CITATIONS_OUTIL_BINARY, "ajouter", "--texte", "X", "--opus", "O"},
       "",
       "citations-outil : "},
  };
  for (const auto& r : runs) {
    TempDir dir;
    WriteFileBytes(dir / "citations.dat", bytes);
    WriteFileBytes(dir / ".citations.dat.journal", "CITJRNL1 coupé");
    const PipedRun run = RunPiped(dir.path(), r.input, r.argv);
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_NE(run.err.find(r.prefix + "journal étranger à citations.dat retiré : "
                                      "./.citations.dat.journal\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(dir / ".citations.dat.journal"));
    EXPECT_EQ(ReadFileBytes(dir / "citations.dat").substr(4, bytes.size() - 4), bytes.substr(4));
  }
}

}  // namespace
