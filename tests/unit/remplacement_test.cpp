// Replacing the collection file: failing system calls, the order of the calls
// against a power cut, links, permissions, attributes, and what killed saves
// leave behind.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "storage/collection_fichier.hpp"
#include "storage/descripteur.hpp"
#include "storage/journal.hpp"
#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/dossier_etat.hpp"
#include "support/ecriture.hpp"
#include "support/process.hpp"
#include "support/routes.hpp"

namespace fs = std::filesystem;

namespace {

// The texts, counts and sizes here are used by the checks below. The two records let an append be
// told that two are already in place, and kNew shares no record with them, so the bytes read back
// tell the outcomes apart.
const std::vector<Quotation> kOld = {{"ancienne", "Opus", 1, "a"}, {"seconde", "", 2, ""}};
const std::vector<Quotation> kNew = {{"nouvelle", "", 3, "n"}};
const std::vector<Quotation> kNext = {{"suivante", "O", 4, "s"}, {"encore", "", 5, ""}};
// Each record the size of kOld's, at its place: written over them, a file
// cut midway holds records of both that read as a whole collection.
const std::vector<Quotation> kSameSizes = {{"ANCIENNE", "OPUS", 7, "b"}, {"SECONDE", "", 8, ""}};

// The first list is taken by value, so the constants passed in stay as they are. The order of the
// arguments matters: Cat(kOld, kNew) is what an append must end with, since the file's own records
// come first.
std::vector<Quotation> Cat(std::vector<Quotation> a, const std::vector<Quotation>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ino_t InodeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

bool IsDirectory(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// stat follows symbolic links, so this gives the inode of the file finally reached, and two hard
// links give the same number. A missing file gives 0, which is how the dangling link case can
// still expect a different inode after the save.
ino_t InodeOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// --- Failing calls ----------------------------------------------------------

// Call::Source: the bytes a merge hands over, which stand for a read.
enum class Call {
  FileFsync,
  DirectoryFsync,
  Rename,
  Exchange,
  Write,
  PositionedWrite,
  Source,
  Truncate
};

// The failing calls below are plain functions with no state of their own, so the fault to inject
// is kept in this one global. A test sets it whole before a save, and the counters run down while
// the save goes on.
struct Fault {
  Call call = Call::FileFsync;
  int error = 0;
  ino_t only = 0;  // when set, only calls on that inode fail
  int left = 1;    // the first matching call fails, the later ones work
  int skip = 0;    // matching calls that work before the first that fails
} g_fault;

// Decides whether this call is the one to fail. The filters come before the counters, so a call of
// another kind or on another inode uses up neither skip nor left. With skip 1 and left 1, the
// first matching call works (skip goes to 0), the second fails (left goes to 0) and the later ones
// work, which lets the save undo what it did.
bool Hit(Call call, int fd) {
  if (g_fault.call != call || g_fault.left == 0) return false;
  if (g_fault.only != 0 && InodeOf(fd) != g_fault.only) return false;
  if (g_fault.skip > 0) {
    --g_fault.skip;
    return false;
  }
  --g_fault.left;
  // Set last, because the fstat made for the inode filter could itself change errno, and the save
  // reads the value as soon as the call returns -1.
  errno = g_fault.error;
  return true;
}

int FaultyFsync(int fd) {
  if (Hit(IsDirectory(fd) ? Call::DirectoryFsync : Call::FileFsync, fd)) return -1;
  return fsync(fd);
}
// Call::Rename stands for every renameat2, Call::Exchange for RENAME_EXCHANGE only.
int FaultyRename(int od, const char* a, int nd, const char* b, unsigned flags) {
  if (Hit(Call::Rename, od) || ((flags & RENAME_EXCHANGE) != 0 && Hit(Call::Exchange, od)))
    return -1;
  return renameat2(od, a, nd, b, flags);
}
ssize_t FaultyWrite(int fd, const void* p, size_t n) {
  if (Hit(Call::Write, fd)) return -1;
  return write(fd, p, n);
}
int FaultyTruncate(int fd, off_t size) {
  if (Hit(Call::Truncate, fd)) return -1;
  return ftruncate(fd, size);
}
ssize_t FaultyPwrite(int fd, const void* p, size_t n, off_t at) {
  if (Hit(Call::PositionedWrite, fd)) return -1;
  return pwrite(fd, p, n, at);
}

// No new file anywhere: not beside the collection, not in a temporary directory.
int NoNewFile(int dfd, const char* name, int flags, mode_t mode) {
  // O_TMPFILE includes the bit of O_DIRECTORY, so the whole mask has to be compared. Testing for a
  // non-zero result would also refuse the plain opening of a directory, which a save may need in
  // order to sync it.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  return openat(dfd, name, flags, mode);
}

// The saves a failing call is tried on, beside the rows of the routes' table.
enum class Save {
  Row,        // a row of routes.hpp, as its callers make it
  Damaged,    // a writing session on a file it could not load whole: backed up first
  NoWayBack,  // no new file anywhere, not even a journal: nothing is written
  Rescue,     // a save that fails (a directory has the name): the list goes to a rescue file
};

// A call failing, and what the save then says.
struct Panne {
  const char* name;
  Call call;
  int error;
  bool target_only;    // only calls on the collection file itself fail
  TEtape step;         // the step the save reports
  int times = 1;       // how many matching calls fail
  int skip = 0;        // matching calls that work before the first that fails
  bool saved = false;  // the call's failure is one the save goes round
};

// A new file exchanged with the name: each of its steps.
const std::vector<Panne> kPannesRemplacement = {
    {"NewFileFsync", Call::FileFsync, EIO, false, TEtape::SynchronisationNouveauFichier},
    {"DirectoryFsync", Call::DirectoryFsync, EIO, false, TEtape::SynchronisationDossier},
    {"Rename", Call::Rename, EIO, false, TEtape::RemplacementFichier},
    {"FullDisk", Call::Write, ENOSPC, false, TEtape::EcritureNouveauFichier},
    // A merge's bytes failing as they are read (a source of bytes only).
    {"SourceFails", Call::Source, EIO, false, TEtape::EcritureNouveauFichier, 1, 1},
    // A file system without RENAME_EXCHANGE: the plain rename serves.
    {"ExchangeInvalid", Call::Exchange, EINVAL, false, TEtape::Aucune, 100, 0, true},
    {"ExchangeMissing", Call::Exchange, ENOSYS, false, TEtape::Aucune, 100, 0, true},
    {"ExchangeUnsupported", Call::Exchange, EOPNOTSUPP, false, TEtape::Aucune, 100, 0, true},
};

// Through the file, appending or not: the journal first, then the file, then
// the journal's removal; any failure once the journal is made rolls it back.
const std::vector<Panne> kPannesSurPlace = {
    {"JournalFsync", Call::FileFsync, EIO, false, TEtape::Journal},
    {"JournalDirectoryFsync", Call::DirectoryFsync, EIO, false, TEtape::Journal},
    {"FullDisk", Call::PositionedWrite, ENOSPC, true, TEtape::EcritureFichier},
    {"CountWrite", Call::PositionedWrite, EIO, true, TEtape::EcritureFichier, 1, 1},
    // The file cut to its new size (a rewrite that shortens it only).
    {"Cut", Call::Truncate, EIO, true, TEtape::TroncatureFichier},
    {"Fsync", Call::FileFsync, EIO, true, TEtape::SynchronisationFichier},
    {"CommitDirectoryFsync", Call::DirectoryFsync, EIO, false, TEtape::SynchronisationDossier, 1,
     1},
    // An import's records failing as they are read (a source of bytes only).
    {"SourceFails", Call::Source, EIO, false, TEtape::EcritureFichier, 1, 1},
};

// What a row's save writes over kOld: kNew, or kNew after kOld.
std::vector<Quotation> Cible(FormeSource s) {
  return EstAjout(s) ? Cat(kOld, kNew) : kNew;
}

struct FaultCase {
  std::string name;
  const RouteDeTest* route;  // with Save::Row
  Save save;
  Panne panne;
};

std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  for (const RouteDeTest& r : Routes()) {
    const bool replace = r.attendue == TRouteEcriture::Remplacement;
    for (const Panne& p : replace ? kPannesRemplacement : kPannesSurPlace) {
      const bool bytes = r.source == FormeSource::Octets || r.source == FormeSource::AjoutOctets;
      if (p.call == Call::Source && !bytes) continue;
      if (p.call == Call::Truncate && EstAjout(r.source)) continue;  // an append never cuts
      cases.push_back({std::string(r.nom) + p.name, &r, Save::Row, p});
    }
  }
  const FaultCase others[] = {
      // The backup of a file not loaded whole: written, then named, each made durable.
      {"BackupFsync",
       nullptr,
       Save::Damaged,
       {"", Call::FileFsync, EIO, false, TEtape::CopieSecours}},
      {"BackupDirectoryFsync",
       nullptr,
       Save::Damaged,
       {"", Call::DirectoryFsync, EIO, false, TEtape::CopieSecours}},
      // No journal anywhere: not a byte written.
      {"NoJournal",
       nullptr,
       Save::NoWayBack,
       {"", Call::FileFsync, EACCES, false, TEtape::CreationJournal, 0}},
      // A rescue file that cannot be made durable is no rescue file, anywhere.
      {"RescueFsync",
       nullptr,
       Save::Rescue,
       {"", Call::FileFsync, EIO, false, TEtape::Aucune, 100}},
      {"RescueDirectoryFsync",
       nullptr,
       Save::Rescue,
       {"", Call::DirectoryFsync, EIO, false, TEtape::Aucune, 100}},
  };
  cases.insert(cases.end(), std::begin(others), std::end(others));
  return cases;
}

// What any of the saves above says.
struct Outcome {
  bool saved = false;
  int error = 0;
  TEtape step = TEtape::Aucune;
  TRouteEcriture route = TRouteEcriture::Remplacement;
};

Outcome OutcomeOf(const TResultatEcriture& r) {
  return {r.Reussi, r.Erreur.Numero, r.Erreur.Etape, r.Route};
}

Outcome RunSave(Save save, const fs::path& path, const std::vector<Quotation>& list) {
  Liste liste(list);
  if (save == Save::NoWayBack) return OutcomeOf(EcritureVerrouillee(path, liste));
  if (save == Save::Damaged) {
    TEcritureCollection ecriture;
    Liste loaded;
    (void)OuvertureEcritureCollection(path.c_str(), ecriture, loaded.tete, loaded.queue);
    const TResultatSauvegarde r = ValidationEcritureCollection(ecriture, liste.tete, liste.queue);
    return {r.Reussi, r.Erreur.Numero, r.Erreur.Etape, r.Route};
  }
  const TResultatSauvegarde r = SauvegardeAjouts(path.c_str(), liste.tete, liste.queue, {});
  return {!r.Secours.empty(), r.ErreurSecours.Numero, TEtape::Aucune, r.Route};
}

// A row's save, its source of bytes failing when the fault says so.
Outcome RunRow(const RouteDeTest& r, const fs::path& root) {
  const Contraintes contraintes(r.disposition, root);
  return OutcomeOf(SauvegardeDeTest(r.source, root / "citations.dat", kOld, Cible(r.source),
                                    [] { return Hit(Call::Source, -1); }));
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FailingCall : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailingCall, FailsTheSaveAndLeavesTheOldBytes) {
  const FaultCase& c = GetParam();
  const Panne& p = c.panne;
  const DossierEtatDeTest etat;  // made before TMPDIR is set
  TempDir dir, tmp;
  TmpDir env(tmp.path());
  const fs::path path = dir / "citations.dat";
  std::string old = FileOf(kOld);
  fs::path written = path;
  if (c.save == Save::Row) {
    written = c.route->disposition.faire(dir.path(), old);
  } else if (c.save == Save::Rescue) {
    fs::create_directory(path);
  } else {
    if (c.save == Save::Damaged) old += "abime";
    WriteFileBytes(path, old);
  }
  const std::vector<std::string> before = AllNames(dir.path());
  const std::vector<Quotation> list = c.save == Save::Row ? Cible(c.route->source) : kNew;

  Outcome r;
  {
    AppelsDeTest seam;
    g_fault = {p.call, p.error, p.target_only ? InodeOf(written) : 0, p.times, p.skip};
    AppelsSysteme.Synchronisation = FaultyFsync;
    AppelsSysteme.Renommage = FaultyRename;
    AppelsSysteme.Ecriture = FaultyWrite;
    AppelsSysteme.EcritureA = FaultyPwrite;
    AppelsSysteme.Troncature = FaultyTruncate;
    if (c.save == Save::NoWayBack) AppelsSysteme.OuvertureDans = NoNewFile;
    r = c.save == Save::Row ? RunRow(*c.route, dir.path()) : RunSave(c.save, path, list);
  }
  if (p.times > 0) {
    EXPECT_LT(g_fault.left, p.times) << "the call meant to fail was never made";
  }
  EXPECT_EQ(r.saved, p.saved) << static_cast<int>(r.step);
  EXPECT_EQ(AllNames(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  if (fs::is_directory(etat.Chemin())) {
    for (const std::string& name : Entries(etat.Chemin())) {
      EXPECT_FALSE(name.starts_with(PrefixeJournalEtat)) << "a journal stayed";
    }
  }
  if (c.save == Save::Rescue) {
    EXPECT_EQ(r.error, p.error);  // no rescue file anywhere
    EXPECT_TRUE(etat.Secours().empty());
    return;
  }
  EXPECT_EQ(r.route, c.save == Save::Row         ? c.route->attendue
                     : c.save == Save::NoWayBack ? TRouteEcriture::SurPlaceDossier
                                                 : TRouteEcriture::Remplacement);
  if (p.saved) {
    EXPECT_EQ(ReadFileBytes(written), FileOf(list));
    return;
  }
  EXPECT_EQ(r.error, p.error);
  EXPECT_EQ(r.step, p.step);
  EXPECT_EQ(ReadFileBytes(written), old);
}

INSTANTIATE_TEST_SUITE_P(Calls, FailingCall, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

// --- Recorded calls and what a power cut can leave of them ------------------

enum class Op { Create, Write, Truncate, FileSync, DirSync, Rename, Exchange, Link, Unlink, Lock };

// One call that succeeded, with what is needed to play it again on the model. Which fields count
// depends on the operation: data calls use ino, at and bytes, and changes of names use dir and the
// names.
struct Recorded {
  Op op;
  ino_t ino = 0;  // the file written, synced or linked; the directory synced
  ino_t dir = 0;  // the directory whose entries change
  std::string name, name2;
  // The offset for a write, and the new size for a truncation.
  off_t at = 0;
  std::string bytes;
};

Recorded Rec(Op op, ino_t ino, ino_t dir = 0, std::string name = {}, std::string name2 = {},
             off_t at = 0, std::string bytes = {}) {
  Recorded r;
  r.op = op;
  r.ino = ino;
  r.dir = dir;
  r.name = std::move(name);
  r.name2 = std::move(name2);
  r.at = at;
  r.bytes = std::move(bytes);
  return r;
}

std::vector<Recorded> g_calls;

// Writes are recorded in pieces this small, so that a cut can keep some of a
// write and not the rest.
constexpr std::size_t kPiece = 24;

// Splits a write into pieces with their own offsets. Sixty bytes at offset 100 become 24 at 100,
// 24 at 124 and 12 at 148. The count passed in must be what the system call returned, not what was
// asked for, so that bytes never written are not recorded.
void RecordWrite(int fd, const void* p, ssize_t n, off_t at) {
  for (ssize_t done = 0; done < n; done += kPiece) {
    const std::size_t len = std::min<std::size_t>(kPiece, static_cast<std::size_t>(n - done));
    g_calls.push_back(Rec(Op::Write, InodeOf(fd), 0, "", "", at + done,
                          std::string(static_cast<const char*>(p) + done, len)));
  }
}

int RecOpenat(int dfd, const char* name, int flags, mode_t mode) {
  const bool creating = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  if (creating && g_dossier_ferme != 0 && InodeOf(dfd) == g_dossier_ferme) {
    errno = EACCES;
    return -1;
  }
  struct stat st {};
  const bool existed = fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int fd = openat(dfd, name, flags, mode);
  if (fd >= 0 && (flags & O_CREAT) != 0 && (flags & O_TMPFILE) != O_TMPFILE && !existed)
    g_calls.push_back(Rec(Op::Create, InodeOf(fd), InodeOf(dfd), name, "", 0, ""));
  return fd;
}
ssize_t RecWrite(int fd, const void* p, size_t n) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  const ssize_t r = write(fd, p, n);
  if (r > 0) RecordWrite(fd, p, r, at);
  return r;
}
ssize_t RecPwrite(int fd, const void* p, size_t n, off_t at) {
  const ssize_t r = pwrite(fd, p, n, at);
  if (r > 0) RecordWrite(fd, p, r, at);
  return r;
}
int RecTruncate(int fd, off_t size) {
  const int r = ftruncate(fd, size);
  if (r == 0) g_calls.push_back(Rec(Op::Truncate, InodeOf(fd), 0, "", "", size, ""));
  return r;
}
int RecFsync(int fd) {
  const int r = fsync(fd);
  if (r == 0) g_calls.push_back(Rec(IsDirectory(fd) ? Op::DirSync : Op::FileSync, InodeOf(fd)));
  return r;
}
int RecRename(int od, const char* a, int nd, const char* b, unsigned flags) {
  const int r = renameat2(od, a, nd, b, flags);
  EXPECT_EQ(InodeOf(od), InodeOf(nd));
  if (r == 0)
    g_calls.push_back(
        Rec((flags & RENAME_EXCHANGE) ? Op::Exchange : Op::Rename, 0, InodeOf(od), a, b));
  return r;
}
int RecLink(int od, const char* a, int nd, const char* b, int flags) {
  struct stat st {};
  const bool known =
      (flags & AT_EMPTY_PATH) && *a == '\0'
          ? fstat(od, &st) == 0
          : fstatat(od, a, &st, (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
  const int r = linkat(od, a, nd, b, flags);
  if (r == 0 && known) g_calls.push_back(Rec(Op::Link, st.st_ino, InodeOf(nd), b));
  return r;
}
int RecFlock(int fd, int operation) {
  const int r = flock(fd, operation);
  if (r == 0 && (operation & LOCK_EX) != 0) g_calls.push_back(Rec(Op::Lock, InodeOf(fd)));
  return r;
}
int RecUnlink(int dfd, const char* name, int flags) {
  const int r = unlinkat(dfd, name, flags);
  if (r == 0) g_calls.push_back(Rec(Op::Unlink, 0, InodeOf(dfd), name));
  return r;
}

// A directory entry: a file's inode, or a symbolic link's text.
struct Entry {
  // Stays 0 for a symbolic link. An entry with a non-empty link text is a link, and the readers of
  // the model test that text before they look at the inode.
  ino_t ino = 0;
  std::string link;
  // The ordering is what lets whole disks be kept in a std::set, so that the many sequences of
  // calls that end in the same state are tried once.
  auto operator<=>(const Entry&) const = default;
};

// Files and directories as the disk holds them.
struct Disk {
  // Contents are kept by inode and not by name, so two hard links share one string, and a write
  // through one shows through the other, as on a real disk.
  std::map<ino_t, std::string> files;
  // For each directory's inode, its names and what they lead to. An entry may name an inode that
  // has no contents in files: the name reached the disk and the data did not.
  std::map<ino_t, std::map<std::string, Entry>> dirs;
  auto operator<=>(const Disk&) const = default;
};

// The model of the disk with what is needed to read it and write it out again: where its
// directories lie, and from which one to start looking for the collection.
struct Layout {
  Disk disk;
  std::map<ino_t, fs::path> dir_paths;  // relative to the root
  ino_t root = 0;
};

// Reads a real directory tree into the model, with the real inodes as keys. That is what lets the
// recorded calls, which carry inodes as well, be played on it without any translation.
Layout Scan(const fs::path& root) {
  Layout l;
  std::function<void(const fs::path&, const fs::path&)> walk = [&](const fs::path& abs,
                                                                   const fs::path& rel) {
    const ino_t d = InodeOf(abs);
    l.dir_paths[d] = rel;
    // This reference stays good while the walk below adds other directories, because inserting
    // into a std::map does not move its elements. With a container that moves them, the recursion
    // would leave it dangling.
    auto& entries = l.disk.dirs[d];
    for (const auto& e : fs::directory_iterator(abs)) {
      struct stat st {};
      // lstat and not stat: a symbolic link has to be kept as its text. Followed, a link to a
      // directory would be walked as a second copy of it, and a dangling one would have no status.
      lstat(e.path().c_str(), &st);
      const std::string name = e.path().filename().string();
      if (S_ISLNK(st.st_mode)) {
        entries[name] = {0, fs::read_symlink(e.path()).string()};
      } else if (S_ISDIR(st.st_mode)) {
        entries[name] = {st.st_ino, ""};
        walk(e.path(), rel / name);
      } else {
        entries[name] = {st.st_ino, ""};
        // A file with two names is read twice, and the second read stores the same bytes under the
        // same inode.
        l.disk.files[st.st_ino] = ReadFileBytes(e.path());
      }
    }
  };
  walk(root, ".");
  l.root = InodeOf(root);
  return l;
}

// Data calls are made durable by a sync of the file, name changes by a sync of the directory.
// CrashStates sorts the calls with these two predicates; syncs and locks belong to neither.
bool IsDataOp(Op op) {
  return op == Op::Write || op == Op::Truncate;
}
bool IsEntryOp(Op op) {
  return op == Op::Create || op == Op::Rename || op == Op::Exchange || op == Op::Link ||
         op == Op::Unlink;
}

// Plays one recorded call on the model. It has to accept calls whose forerunners were lost in the
// cut, so a missing name or a missing file is not an error here.
void Apply(Disk& d, const Recorded& c) {
  // Data calls touch no directory, but the reference below must bind to something. This empty map
  // serves for that and is not changed, since the cases that use entries are those of IsEntryOp.
  static std::map<std::string, Entry> none;
  auto& entries = IsEntryOp(c.op) ? d.dirs.at(c.dir) : none;
  switch (c.op) {
    case Op::Write: {
      std::string& f = d.files[c.ino];
      // A piece kept without the ones before it leaves a hole, and the hole reads as zeros. With
      // only the second piece of a new file on the disk, 24 bytes at offset 24, the file is 48
      // bytes long and its first 24 are zero.
      if (f.size() < static_cast<std::size_t>(c.at) + c.bytes.size())
        f.resize(static_cast<std::size_t>(c.at) + c.bytes.size(), '\0');
      f.replace(static_cast<std::size_t>(c.at), c.bytes.size(), c.bytes);
      break;
    }
    case Op::Truncate:
      d.files[c.ino].resize(static_cast<std::size_t>(c.at), '\0');
      break;
    case Op::Create:
    case Op::Link:
      // try_emplace leaves an existing entry alone, as creating or linking over a taken name
      // replaces nothing on a real disk either.
      entries.try_emplace(c.name, Entry{c.ino, ""});
      break;
    case Op::Rename:
      // If the creation or link that gave the old name was itself lost, there is nothing to move,
      // and the target name keeps what it had.
      if (auto it = entries.find(c.name); it != entries.end()) {
        // Copied before the erase, which makes the iterator unusable.
        const Entry moved = it->second;
        entries.erase(it);
        entries[c.name2] = moved;
      }
      break;
    case Op::Exchange:
      // An exchange needs both names. Without this test, the operator[] of the swap would add an
      // empty entry for the missing one.
      if (entries.count(c.name) && entries.count(c.name2))
        std::swap(entries[c.name], entries[c.name2]);
      break;
    case Op::Unlink:
      entries.erase(c.name);
      break;
    default:
      break;
  }
}

// Every way the pending calls on one object may have reached the disk.
std::vector<std::vector<Recorded>> Outcomes(const std::vector<Recorded>& pending) {
  // Each element is one sequence of calls that did reach the disk, in the order they did. Three
  // name changes on one directory give 16: the empty one, 3 of one call, 3 pairs in 2 orders each,
  // and the full set in 6.
  std::vector<std::vector<Recorded>> out;
  const std::size_t n = pending.size();
  // One outcome in which nothing happens, not an empty list. With no outcome at all, combine would
  // have nothing to go through for this object and would produce no state for the whole disk.
  if (n == 0) return {{}};
  // The first call tells for the whole list, because CrashStates keeps data calls and name changes
  // under different keys and never mixes them here.
  const bool data = IsDataOp(pending.front().op);
  // The subsets double with each call, so 14 calls already make 16384, and name changes multiply
  // that by their orders. A save that goes over this limit needs larger pieces in kPiece or fewer
  // calls without a sync between them.
  EXPECT_LE(n, 14u) << "too many unsynced calls on one object to try them all";
  // Each bit of the mask says whether one call reached the disk. For two calls, 0 is none, 1 the
  // first, 2 the second and 3 both.
  for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
    std::vector<Recorded> subset;
    for (std::size_t i = 0; i < n; ++i)
      if (mask & (1u << i)) subset.push_back(pending[i]);
    if (data) {
      // Pieces of data commute; a truncation may land before or after them.
      out.push_back(subset);
      // The subset goes out in three orders: as issued, truncations first, truncations last. A
      // truncation after the data can cut off what was written, and one before it leaves the data
      // whole, so the results differ. Many of these are duplicates, which the set of states
      // absorbs.
      std::vector<Recorded> first, last;
      for (const auto& c : subset) (c.op == Op::Truncate ? first : last).push_back(c);
      std::vector<Recorded> truncations_first = first;
      truncations_first.insert(truncations_first.end(), last.begin(), last.end());
      out.push_back(truncations_first);
      std::vector<Recorded> truncations_last = last;
      truncations_last.insert(truncations_last.end(), first.begin(), first.end());
      out.push_back(truncations_last);
    } else {
      // The indexes start sorted because next_permutation stops after the last order in lexical
      // sequence, so a later start would miss some. The do loop runs once even for an empty
      // subset, which is how the outcome where no name change survived gets in.
      std::vector<std::size_t> order(subset.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      do {
        std::vector<Recorded> seq;
        for (std::size_t i : order) seq.push_back(subset[i]);
        out.push_back(seq);
      } while (std::next_permutation(order.begin(), order.end()));
    }
  }
  return out;
}

// The states a crash after the first k calls may leave: each object keeps
// what its last completed fsync covered, and any part of the rest.
std::set<Disk> CrashStates(const Disk& start, const std::vector<Recorded>& calls, std::size_t k) {
  // Objects: inodes for data, directories for entries.
  std::map<std::pair<int, ino_t>, std::vector<std::size_t>> by_object;
  // Holds the position of the last sync of each object, as a later one overwrites an earlier one.
  // The first half of the key is 0 for a file's data and 1 for a directory's names.
  std::map<std::pair<int, ino_t>, std::size_t> synced;  // calls before this index are durable
  // Only the first k calls count: the cut comes after them. For a write, a sync and another write
  // with k at 3, the first write is certain and the second may be there or not.
  for (std::size_t i = 0; i < k; ++i) {
    const Recorded& c = calls[i];
    if (IsDataOp(c.op)) by_object[{0, c.ino}].push_back(i);
    if (IsEntryOp(c.op)) by_object[{1, c.dir}].push_back(i);
    if (c.op == Op::FileSync) synced[{0, c.ino}] = i;
    if (c.op == Op::DirSync) synced[{1, c.ino}] = i;
  }
  Disk durable = start;
  std::vector<std::vector<std::vector<Recorded>>> choices;
  // Objects are handled one after the other and not in the order of the calls. That is sound
  // because they share nothing in the model: data calls change the contents of their own inode,
  // name changes the entries of their own directory.
  for (const auto& [object, indexes] : by_object) {
    std::vector<Recorded> pending;
    const auto s = synced.find(object);
    for (std::size_t i : indexes) {
      if (s != synced.end() && i < s->second)
        Apply(durable, calls[i]);
      else
        pending.push_back(calls[i]);
    }
    choices.push_back(Outcomes(pending));
  }
  std::set<Disk> states;
  // Combines one outcome of each object with every outcome of the others. It works on a copy of
  // the disk at each level, so trying one sequence does not disturb the next. Objects reach the
  // disk independently: a new name may be durable while the data behind it is not, which is the
  // state the save's syncs have to rule out.
  std::function<void(std::size_t, const Disk&)> combine = [&](std::size_t o, const Disk& d) {
    if (o == choices.size()) {
      states.insert(d);
      return;
    }
    for (const auto& seq : choices[o]) {
      Disk next = d;
      for (const auto& c : seq) Apply(next, c);
      combine(o + 1, next);
    }
  };
  combine(0, durable);
  return states;
}

// Follows "citations.dat" from the root through the model's links.
std::optional<std::string> TargetContents(const Layout& l, const Disk& d) {
  // Resolves the path inside the model, since the states exist only in memory. No value means that
  // no file is reached by the name; an empty string means that the name is there and its file
  // holds nothing.
  ino_t dir = l.root;
  std::vector<std::string> parts = {"citations.dat"};
  // Only a link counts as a hop. The limit ends a loop of links, as the kernel's own limit does,
  // and the result is then that of a missing file.
  for (int hops = 0; hops < 40 && !parts.empty();) {
    const std::string part = parts.front();
    parts.erase(parts.begin());
    if (part == "." || part.empty()) continue;
    // The link texts in the scenarios must only go down the tree. The model has no entry for "..",
    // so a link using it would look like a missing file.
    const auto& entries = d.dirs.at(dir);
    const auto it = entries.find(part);
    if (it == entries.end()) return std::nullopt;
    if (!it->second.link.empty()) {
      ++hops;
      // The link's parts go before those still to resolve, and the current directory stays,
      // because a relative link starts from where it lies. So citations.dat gives "ailleurs" then
      // "relais"; in ailleurs, relais gives "vraies.dat", which is looked up there and not in the
      // root.
      std::vector<std::string> more;
      for (const auto& p : fs::path(it->second.link)) more.push_back(p.string());
      parts.insert(parts.begin(), more.begin(), more.end());
      continue;
    }
    if (d.dirs.count(it->second.ino)) {
      dir = it->second.ino;
      continue;
    }
    // A file in the middle of a path leads nowhere.
    if (!parts.empty()) return std::nullopt;
    const auto f = d.files.find(it->second.ino);
    // The entry reached the disk and no write to its file did: a program would open an empty file,
    // not find it missing. The power cut test has to see that as a lost collection.
    return f == d.files.end() ? std::string() : f->second;
  }
  return std::nullopt;
}

// --- Journals in a model: known by the file's identity, which is new in
// each materialized copy --------------------------------------------------

std::uint64_t Fnv(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

void Put64(std::string& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::uint64_t Get64(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// A whole journal: its mark and checksum hold.
bool WholeJournal(const std::string& j) {
  return j.size() >= 52 && j.starts_with("CITJRNL1") &&
         Get64(j, j.size() - 8) == Fnv(std::string_view(j).substr(0, j.size() - 8));
}

// A whole journal made to name the file at target (its identity as statx
// gives it), the checksum made again; a torn one stays torn. The field at
// `field` (8 device, 16 inode, 24 birth time) moved by `shift` after that.
void Renamed(const fs::path& journal, const fs::path& target, std::size_t field = 0,
             std::uint64_t shift = 0) {
  std::string j = ReadFileBytes(journal);
  if (!WholeJournal(j)) return;
  struct statx sx {};
  if (statx(AT_FDCWD, target.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return;
  Put64(j, 8, (std::uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor);
  Put64(j, 16, sx.stx_ino);
  Put64(j, 24,
        (sx.stx_mask & STATX_BTIME) == 0
            ? 0
            : static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1000000000u + sx.stx_btime.tv_nsec);
  if (field != 0) Put64(j, field, Get64(j, field) + shift);
  Put64(j, j.size() - 8, Fnv(std::string_view(j).substr(0, j.size() - 8)));
  WriteFileBytes(journal, j);
}

// Every journal under root made the one of the collection there.
void RetargetJournals(const Layout& l, const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::canonical(root / "citations.dat", ec);
  if (ec) return;
  for (const auto& [dir, rel] : l.dir_paths)
    for (const auto& e : fs::directory_iterator(root / rel)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".journal")) Renamed(e.path(), target);
      if (name.starts_with(PrefixeJournalEtat)) {
        Renamed(e.path(), target);
        fs::rename(e.path(), e.path().parent_path() / StateJournalName(target));
      }
    }
}

// Writes the model out as real files under root.
void Materialize(const Layout& l, const Disk& d, const fs::path& root) {
  std::map<ino_t, fs::path> first_name;
  for (const auto& [dir, rel] : l.dir_paths) fs::create_directories(root / rel);
  for (const auto& [dir, entries] : d.dirs) {
    const fs::path base = root / l.dir_paths.at(dir);
    for (const auto& [name, e] : entries) {
      const fs::path p = base / name;
      if (!e.link.empty()) {
        fs::create_symlink(e.link, p);
      } else if (d.dirs.count(e.ino)) {
        continue;
      } else if (auto f = first_name.find(e.ino); f != first_name.end()) {
        fs::create_hard_link(f->second, p);
      } else {
        const auto c = d.files.find(e.ino);
        WriteFileBytes(p, c == d.files.end() ? std::string() : c->second);
        first_name[e.ino] = p;
      }
    }
  }
  RetargetJournals(l, root);
}

// A row of the routes' table (routes.hpp), or one of the replay's own: the
// new records in the very places and sizes of the old, or no file at first.
struct Scenario {
  const char* name;
  Disposition disposition;
  FormeSource source;
  TRouteEcriture route;
  bool same_sizes = false;    // the new records take the old ones' places and sizes
  bool starts_empty = false;  // no collection before the save
};

// The user's state directory, where journals of hard-linked files go, is
// part of the model: a cut may keep or lose its entries too.
void PrepareState(const fs::path& root) {
  fs::create_directories(root / "etat" / "citations");
  fs::permissions(root / "etat" / "citations", fs::perms::owner_all);
}

fs::path DanglingLink(const fs::path& root, const std::string&) {
  fs::create_directory(root / "ailleurs");
  fs::create_symlink("ailleurs/cible.dat", root / "citations.dat");
  return root / "ailleurs" / "cible.dat";
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> scenarios;
  for (const RouteDeTest& r : Routes())
    scenarios.push_back({r.nom, r.disposition, r.source, r.attendue});
  const Disposition dangling{"DanglingLink", DanglingLink};
  scenarios.push_back(
      {"SameSizesHardLink", kPhysique, FormeSource::Liste, TRouteEcriture::SurPlaceLiens, true});
  scenarios.push_back({"SameSizesClosedDirectory", kFerme, FormeSource::Liste,
                       TRouteEcriture::SurPlaceDossier, true});
  scenarios.push_back(
      {"DanglingLink", dangling, FormeSource::Liste, TRouteEcriture::Remplacement, false, true});
  scenarios.push_back({"BytesDanglingLink", dangling, FormeSource::Octets,
                       TRouteEcriture::Remplacement, false, true});
  return scenarios;
}

void RecordedCalls() {
  AppelsSysteme.OuvertureDans = RecOpenat;
  AppelsSysteme.Ecriture = RecWrite;
  AppelsSysteme.EcritureA = RecPwrite;
  AppelsSysteme.Troncature = RecTruncate;
  AppelsSysteme.Synchronisation = RecFsync;
  AppelsSysteme.Renommage = RecRename;
  AppelsSysteme.Lien = RecLink;
  AppelsSysteme.Suppression = RecUnlink;
}

// The next run on a crash state: its recovery, then a save, leave a whole
// collection, the old one unless the write was done, and nothing else.
void NextRun(const Layout& layout, const Disk& state, const std::string& old_bytes,
             const std::string& new_bytes, bool done, bool starts_empty,
             const std::vector<std::string>& names_before, const std::string& where,
             TReprise* reprise_out = nullptr) {
  TempDir next;
  Materialize(layout, state, next.path());
  TmpDir tmp(next / "tmp");
  StateDir state_dir(next / "etat");
  const fs::path path = next / "citations.dat";
  const TReprise reprise = RepriseEcritureInterrompue(path.string());
  if (reprise_out != nullptr) *reprise_out = reprise;
  ASSERT_NE(reprise, TReprise::Echec) << where;
  const bool there = fs::exists(path);
  const std::string now = ReadFileBytes(path);
  // A journal set aside was torn: the file was not written yet.
  if (reprise == TReprise::JournalEcarte) {
    ASSERT_EQ(now, old_bytes) << where;
  }
  if (done) {
    ASSERT_EQ(now, new_bytes) << where << ": a save reported done is undone";
  } else if (reprise == TReprise::FichierRestaure) {
    ASSERT_EQ(now, old_bytes) << where;
  } else if (!(starts_empty && !there)) {
    ASSERT_TRUE(now == old_bytes || now == new_bytes) << where << ": " << Escaped(now);
  }
  Liste suite(kNext);
  ASSERT_TRUE(EcritureVerrouillee(path, suite).Reussi) << where;
  ASSERT_EQ(ReadFileBytes(path), FileOf(kNext));
  std::vector<std::string> expected = names_before;
  if (starts_empty) expected.push_back("ailleurs/cible.dat");
  std::sort(expected.begin(), expected.end());
  ASSERT_EQ(AllNames(next.path()), expected) << where;
}

class PowerLoss : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerLoss, EveryCutLeavesTheOldOrTheNewCollectionWholeOnceRecovered) {
  const Scenario& s = GetParam();
  TempDir dir;
  fs::create_directory(dir / "tmp");
  PrepareState(dir.path());
  s.disposition.faire(dir.path(), FileOf(kOld));
  const Layout layout = Scan(dir.path());
  const std::vector<std::string> names_before = AllNames(dir.path());

  // Streamed, the file's records are changed into others of their sizes.
  const std::vector<Quotation> target = EstAjout(s.source) ? Cat(kOld, kNew)
                                        : s.source == FormeSource::Flux || s.same_sizes ? kSameSizes
                                                                                        : kNew;
  TResultatEcriture r;
  g_calls.clear();
  {
    TmpDir tmp(dir / "tmp");
    StateDir state_dir(dir / "etat");
    AppelsDeTest seam;
    const Contraintes contraintes(s.disposition, dir.path());
    RecordedCalls();
    r = SauvegardeDeTest(s.source, dir / "citations.dat", kOld, target);
  }
  const std::vector<Recorded> calls = g_calls;
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, s.route);
  ASSERT_EQ(TargetContents(layout, Scan(dir.path()).disk), FileOf(target));

  const std::string old_bytes = FileOf(kOld), new_bytes = FileOf(target);
  int restored = 0, checked = 0, replayed = 0;
  for (std::size_t k = 0; k <= calls.size(); ++k) {
    for (const Disk& state : CrashStates(layout.disk, calls, k)) {
      ++checked;
      const std::string where = "after call " + std::to_string(k);
      if (k == calls.size()) {
        ASSERT_EQ(TargetContents(layout, state), new_bytes)
            << "a save reported done is not durable";
      }
      TReprise reprise = TReprise::RienAReprendre;
      NextRun(layout, state, old_bytes, new_bytes, k == calls.size(), s.starts_empty, names_before,
              where, &reprise);
      if (HasFatalFailure()) return;
      if (reprise != TReprise::FichierRestaure) continue;
      ++restored;
      if (replayed >= 3) continue;
      // The rollback itself cut at each of its calls: the run after puts
      // the old file back all the same.
      ++replayed;
      TempDir kept;
      const fs::path keep = kept.path();
      Materialize(layout, state, keep);
      const Layout before = Scan(keep);
      g_calls.clear();
      {
        TmpDir tmp(keep / "tmp");
        StateDir state_dir(keep / "etat");
        AppelsDeTest seam;
        RecordedCalls();
        ASSERT_EQ(RepriseEcritureInterrompue((keep / "citations.dat").string()),
                  TReprise::FichierRestaure);
      }
      const std::vector<Recorded> rollback = g_calls;
      for (std::size_t k2 = 0; k2 <= rollback.size(); ++k2)
        for (const Disk& cut : CrashStates(before.disk, rollback, k2)) {
          NextRun(before, cut, old_bytes, old_bytes, k2 == rollback.size(), false, names_before,
                  where + ", rollback cut after call " + std::to_string(k2));
          if (HasFatalFailure()) return;
        }
    }
  }
  RecordProperty("states", checked);
  // Only a write through the file has a journal to roll back.
  EXPECT_EQ(restored > 0, s.route != TRouteEcriture::Remplacement) << restored;
  EXPECT_EQ(replayed > 0, s.route != TRouteEcriture::Remplacement) << replayed;
}

INSTANTIATE_TEST_SUITE_P(Routes, PowerLoss, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& p) {
                           return std::string(p.param.name);
                         });

// The fsyncs a power cut needs, in their places: each new file's data before
// the name that makes it count, each new name before the save goes on; and
// each directory synced is the one whose entries changed.
struct OrderCase {
  std::string name;
  const RouteDeTest* route = nullptr;  // a row of the table; else a save on a plain file
  Save save = Save::Row;
  std::vector<std::string> expected;
  bool rollback = false;  // the recovery of the row's save killed after its first write
};

// The row's save killed right after its first write to the file itself, the
// journal durable and the file partly written, as the process left them.
ino_t g_victim = 0;
ssize_t DeadlyPwrite(int fd, const void* p, size_t n, off_t at) {
  const ssize_t r = pwrite(fd, p, n, at);
  if (InodeOf(fd) == g_victim) _exit(0);
  return r;
}

// False when the save never wrote the file (it took another route).
bool KilledAfterFirstWrite(const RouteDeTest& r, const fs::path& root, const fs::path& written) {
  const pid_t pid = fork();
  if (pid == 0) {
    const Contraintes contraintes(r.disposition, root);
    g_victim = InodeOf(written);
    AppelsSysteme.EcritureA = DeadlyPwrite;
    (void)SauvegardeDeTest(r.source, root / "citations.dat", kOld, Cible(r.source));
    _exit(1);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
}

// Where the row's journal lies: beside a file with one name in a directory
// that takes it, else in the state directory.
bool JournalBeside(const RouteDeTest& r, const fs::path& written) {
  struct stat st {};
  return !r.disposition.dossier_ferme && stat(written.c_str(), &st) == 0 && st.st_nlink == 1;
}

fs::path JournalOf(const RouteDeTest& r, const fs::path& written, const fs::path& state) {
  return JournalBeside(r, written)
             ? written.parent_path() / ("." + written.filename().string() + ".journal")
             : state / StateJournalName(written);
}

std::vector<std::string> ExpectedOrder(const RouteDeTest& r, const fs::path& written) {
  const std::string journal_dir =
      JournalBeside(r, written) ? "directory sync" : "state directory sync";
  if (r.attendue == TRouteEcriture::Remplacement)
    return {"new named", "new locked",     "new write", "new sync",
            "rename",    "directory sync", "removed"};
  std::vector<std::string> order = {"new locked"};
  // Its attributes refused, the new file tried first goes before the journal.
  if (r.attendue == TRouteEcriture::SurPlaceAttributs)
    order.insert(order.end(), {"spare named", "spare locked", "removed"});
  // The journal durable with its name before the first byte of the file, the
  // file durable before the journal goes, and its going durable.
  order.insert(order.end(),
               {"journal named", "journal write", "journal sync", journal_dir, "new write"});
  if (!EstAjout(r.source)) order.push_back("cut");
  order.insert(order.end(), {"new sync", "removed", journal_dir});
  return order;
}

std::vector<OrderCase> OrderCases() {
  std::vector<OrderCase> cases;
  for (const RouteDeTest& r : Routes()) cases.push_back({r.nom, &r, Save::Row, {}});
  // The rollback: the saved bytes back and durable before the journal goes.
  for (const RouteDeTest& r : Routes())
    if (r.attendue != TRouteEcriture::Remplacement)
      cases.push_back({std::string("Rollback") + r.nom, &r, Save::Row, {}, true});
  cases.push_back({"Damaged",
                   nullptr,
                   Save::Damaged,
                   {"backup named", "backup locked", "backup write", "backup sync", "backup named",
                    "directory sync", "removed", "new named", "new locked", "new write", "new sync",
                    "rename", "directory sync", "removed"}});
  cases.push_back({"Rescue",
                   nullptr,
                   Save::Rescue,
                   {"rescue named", "rescue write", "rescue sync", "state directory sync"}});
  return cases;
}

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

class CallOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CallOrder, EachFileIsSyncedBeforeItsNameAndEachDirectoryAfterIt) {
  const OrderCase& c = GetParam();
  const DossierEtatDeTest etat;  // where a rescue file goes, made before TMPDIR is set
  TempDir dir, tmp;
  TmpDir env(tmp.path());
  const fs::path path = dir / "citations.dat";
  fs::path written = path;
  if (c.route != nullptr)
    written = c.route->disposition.faire(dir.path(), FileOf(kOld));
  else if (c.save == Save::Rescue)
    fs::create_directory(path);
  else
    WriteFileBytes(path, FileOf(kOld) + "abime");
  std::vector<std::string> expected = c.expected;
  if (c.route != nullptr && !c.rollback) expected = ExpectedOrder(*c.route, written);
  if (c.rollback) {
    ASSERT_TRUE(KilledAfterFirstWrite(*c.route, dir.path(), written))
        << "the save never wrote the file";
    expected = {"new write", "cut", "new sync", "removed",
                JournalBeside(*c.route, written) ? "directory sync" : "state directory sync"};
  }
  g_calls.clear();
  {
    AppelsDeTest seam;
    std::optional<Contraintes> contraintes;
    if (c.route != nullptr && !c.rollback) contraintes.emplace(c.route->disposition, dir.path());
    RecordedCalls();
    AppelsSysteme.Verrou = RecFlock;
    g_fault = {};
    if (c.rollback) {
      ASSERT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::FichierRestaure);
    } else if (c.route != nullptr) {
      ASSERT_TRUE(SauvegardeDeTest(c.route->source, path, kOld, Cible(c.route->source)).Reussi);
    } else {
      ASSERT_TRUE(RunSave(c.save, path, kNew).saved);  // for Rescue: the rescue file
    }
  }
  if (c.rollback) {
    EXPECT_EQ(ReadFileBytes(written), FileOf(kOld));
  }
  // The files each call is about, by what they are once the save is over.
  std::map<ino_t, std::string> roles;
  const ino_t file = InodeOf(written);
  for (const std::string& name : Entries(written.parent_path())) {
    const ino_t ino = InodeOf(written.parent_path() / name);
    roles[ino] = ino == file ? "new" : name.find(".bak") != std::string::npos ? "backup" : "rescue";
  }
  for (const std::string& rescue : etat.Secours()) roles[InodeOf(rescue)] = "rescue";
  const ino_t collection_dir = InodeOf(written.parent_path());
  const ino_t state_dir = InodeOf(etat.Chemin());
  std::vector<std::string> seen;
  std::map<ino_t, std::string> now = roles;
  for (const auto& call : g_calls) {
    // A file made and gone by the end: a journal, or a new file given up
    // (whose inode number the journal may take next).
    if (call.op == Op::Create) {
      const bool journal =
          call.name.ends_with(".journal") || call.name.starts_with(PrefixeJournalEtat);
      now[call.ino] = journal ? "journal" : roles.count(call.ino) ? roles[call.ino] : "spare";
    }
    std::string label;
    const auto role = now.find(call.ino);
    if (call.op == Op::Rename || call.op == Op::Exchange) label = "rename";
    if (call.op == Op::DirSync)
      label = call.ino == collection_dir ? "directory sync"
              : call.ino == state_dir    ? "state directory sync"
                                         : "other directory sync";
    if (call.op == Op::Unlink) label = "removed";
    if (call.op == Op::Truncate) label = "cut";
    if (role != now.end() && call.op != Op::Truncate && call.op != Op::Unlink)
      label = role->second + (call.op == Op::Write      ? " write"
                              : call.op == Op::FileSync ? " sync"
                              : call.op == Op::Lock     ? " locked"
                                                        : " named");
    if (!label.empty() && (seen.empty() || seen.back() != label)) seen.push_back(label);
  }
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Saves, CallOrder, ::testing::ValuesIn(OrderCases()),
                         [](const ::testing::TestParamInfo<OrderCase>& p) { return p.param.name; });

// --- The recovery meeting a failing call -------------------------------------

// Each call the recovery makes, counted by its kind; the one at g_rank
// fails (EIO), and every one of the kind g_always.
int g_rank = -1;
std::string g_always;
std::vector<std::string> g_made;

bool Counted(const char* kind) {
  g_made.emplace_back(kind);
  if (static_cast<int>(g_made.size()) - 1 != g_rank && g_always != kind) return false;
  errno = EIO;
  return true;
}

ssize_t CountedPread(int fd, void* p, size_t n, off_t at);
ssize_t CountedPwrite(int fd, const void* p, size_t n, off_t at);
int CountedTruncate(int fd, off_t size);
int CountedFsync(int fd);
int CountedUnlink(int dfd, const char* name, int flags);
int CountedOpenat(int dfd, const char* name, int flags, mode_t mode);

// The recovery's calls counted while a scope lasts.
class CountedCalls {
 public:
  CountedCalls() {
    AppelsSysteme.LectureA = CountedPread;
    AppelsSysteme.EcritureA = CountedPwrite;
    AppelsSysteme.Troncature = CountedTruncate;
    AppelsSysteme.Synchronisation = CountedFsync;
    AppelsSysteme.Suppression = CountedUnlink;
    AppelsSysteme.OuvertureDans = CountedOpenat;
  }
  CountedCalls(const CountedCalls&) = delete;
  CountedCalls& operator=(const CountedCalls&) = delete;

 private:
  AppelsDeTest seam_;
};
ssize_t CountedPread(int fd, void* p, size_t n, off_t at) {
  return Counted("read") ? -1 : pread(fd, p, n, at);
}
ssize_t CountedPwrite(int fd, const void* p, size_t n, off_t at) {
  return Counted("write back") ? -1 : pwrite(fd, p, n, at);
}
int CountedTruncate(int fd, off_t size) {
  return Counted("cut") ? -1 : ftruncate(fd, size);
}
int CountedFsync(int fd) {
  return Counted(IsDirectory(fd) ? "directory sync" : "file sync") ? -1 : fsync(fd);
}
int CountedUnlink(int dfd, const char* name, int flags) {
  return Counted("removal") ? -1 : unlinkat(dfd, name, flags);
}
// The journal and the file opened; the directories on the way to the state
// directory are looks (below).
int CountedOpenat(int dfd, const char* name, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) == 0 && Counted("open")) return -1;
  return openat(dfd, name, flags, mode);
}

struct RecoveryCase {
  std::string name;
  const RouteDeTest* route;
  int rank;  // the call that fails, in the order the recovery makes them
  std::string kind;
};

// A fresh killed write of the row under dir; the journal it left (empty
// when the save never wrote the file).
fs::path KilledWrite(const RouteDeTest& r, const TempDir& dir, const DossierEtatDeTest& etat,
                     fs::path& written) {
  written = r.disposition.faire(dir.path(), FileOf(kOld));
  if (!KilledAfterFirstWrite(r, dir.path(), written)) return {};
  return JournalOf(r, written, etat.Chemin());
}

// Every call of the rollback of each row's killed write, failing in turn.
std::vector<RecoveryCase> RecoveryCases() {
  std::vector<RecoveryCase> cases;
  for (const RouteDeTest& r : Routes()) {
    if (r.attendue == TRouteEcriture::Remplacement) continue;  // no journal to roll back
    const DossierEtatDeTest etat;
    TempDir dir;
    fs::path written;
    if (KilledWrite(r, dir, etat, written).empty()) {
      cases.push_back({std::string(r.nom) + "_killed", &r, -1, ""});  // fails in the test
      continue;
    }
    g_made.clear();
    g_rank = -1;
    {
      const CountedCalls counted;
      (void)RepriseEcritureInterrompue((dir / "citations.dat").string());
    }
    std::map<std::string, int> nth;
    for (std::size_t i = 0; i < g_made.size(); ++i) {
      std::string kind = g_made[i];
      std::replace(kind.begin(), kind.end(), ' ', '_');
      cases.push_back({std::string(r.nom) + "_" + kind + std::to_string(++nth[g_made[i]]), &r,
                       static_cast<int>(i), g_made[i]});
    }
  }
  return cases;
}

void PrintTo(const RecoveryCase& c, std::ostream* os) {
  *os << c.name;
}

class FailingRecovery : public ::testing::TestWithParam<RecoveryCase> {};

// The journal is the only copy of the old bytes: it stays until they are
// durable in the file, a failed rollback says so (the file is never taken
// for sound or for restored), and the next session puts the old file back.
TEST_P(FailingRecovery, KeepsTheJournalUntilTheOldBytesAreDurable) {
  const RecoveryCase& c = GetParam();
  const DossierEtatDeTest etat;
  TempDir dir;
  fs::path written;
  const fs::path journal = KilledWrite(*c.route, dir, etat, written);
  ASSERT_FALSE(journal.empty()) << "the save never wrote the file";
  ASSERT_TRUE(fs::exists(journal));
  const std::string cut = ReadFileBytes(written);
  const fs::path path = dir / "citations.dat";
  TReprise reprise;
  g_made.clear();
  g_rank = c.rank;
  {
    const CountedCalls counted;
    reprise = RepriseEcritureInterrompue(path.string());
  }
  g_rank = -1;
  const std::vector<std::string> made = g_made;
  ASSERT_GT(made.size(), static_cast<std::size_t>(c.rank));
  EXPECT_EQ(made[static_cast<std::size_t>(c.rank)], c.kind);
  EXPECT_EQ(reprise, TReprise::Echec);
  const std::string now = ReadFileBytes(written);
  EXPECT_TRUE(now == cut || now == FileOf(kOld)) << Escaped(now);
  // Gone only by its own removal, once the file was put back and synced.
  const auto failed = made.begin() + c.rank;
  const auto removal = std::find(made.begin(), failed, "removal");
  const bool removed = removal != failed;
  EXPECT_EQ(fs::exists(journal), !removed);
  if (removed) {
    EXPECT_EQ(now, FileOf(kOld));
    EXPECT_NE(std::find(made.begin(), removal, "file sync"), removal);
  } else {
    // Nor does a writing session take the file while its rollback fails,
    // nor a load say it read a sound collection without its journal.
    const CountedCalls counted;
    g_always = c.kind;
    TEcritureCollection session;
    EXPECT_TRUE(VerrouillageEcritureCollection(path.c_str(), session).Echoue());
    session = {};
    Liste loaded;
    const TRapportChargement load = ChargementCollection(path.c_str(), loaded.tete, loaded.queue);
    EXPECT_TRUE(load.Statut != TStatutChargement::Complet || load.JournalEnAttente);
    g_always.clear();
  }
  EXPECT_EQ(RepriseEcritureInterrompue(path.string()),
            removed ? TReprise::RienAReprendre : TReprise::FichierRestaure);
  EXPECT_EQ(ReadFileBytes(written), FileOf(kOld));
  // Nothing at either of the journal's names.
  EXPECT_FALSE(
      fs::exists(written.parent_path() / ("." + written.filename().string() + ".journal")));
  EXPECT_FALSE(fs::exists(etat.Chemin() / StateJournalName(written)));
}

INSTANTIATE_TEST_SUITE_P(Rollbacks, FailingRecovery, ::testing::ValuesIn(RecoveryCases()),
                         [](const ::testing::TestParamInfo<RecoveryCase>& p) {
                           return p.param.name;
                         });

// The looks before the rollback: a journal's name, its owner and links, the
// state directory, the file's directory. One that fails tells nothing, and
// must not be taken for "no journal" or "another file's journal", which
// leave the cut file to be read as sound, or remove the only copy of its old
// bytes.
ssize_t LookedFstatat(int d, const char* n, struct stat* st, int o) {
  return Counted("name looked at") ? -1 : fstatat(d, n, st, o);
}
int LookedFstat(int fd, struct stat* st) {
  return Counted("fstat") ? -1 : fstat(fd, st);
}
int LookedOpenat(int d, const char* n, int f, mode_t m) {
  return Counted("openat") ? -1 : openat(d, n, f, m);
}
int LookedOpen(const char* n, int f, mode_t m) {
  return Counted("open by path") ? -1 : open(n, f, m);
}
int LookedFcntl(int f, int c, int a) {
  return Counted("fcntl") ? -1 : fcntl(f, c, a);
}
int LookedMkdirat(int d, const char* n, mode_t m) {
  return Counted("mkdirat") ? -1 : mkdirat(d, n, m);
}

void CountedLooks() {
  AppelsSysteme.EtatDans = [](int d, const char* n, struct stat* st, int o) {
    return static_cast<int>(LookedFstatat(d, n, st, o));
  };
  AppelsSysteme.Etat = LookedFstat;
  AppelsSysteme.OuvertureDans = [](int d, const char* n, int f, mode_t m) {
    return (f & O_DIRECTORY) != 0 ? LookedOpenat(d, n, f, m) : CountedOpenat(d, n, f, m);
  };
  AppelsSysteme.Ouverture = LookedOpen;
  AppelsSysteme.Controle = LookedFcntl;
  AppelsSysteme.CreationDossier = LookedMkdirat;
}

TEST(FailingRecovery, ALookThatFailsIsNoVerdict) {
  for (const RouteDeTest& r : Routes()) {
    if (r.attendue == TRouteEcriture::Remplacement) continue;
    for (int rank = 0;; ++rank) {
      const DossierEtatDeTest etat;
      TempDir dir;
      fs::path written;
      const fs::path journal = KilledWrite(r, dir, etat, written);
      ASSERT_FALSE(journal.empty()) << r.nom << ": the save never wrote the file";
      TReprise reprise;
      g_made.clear();
      g_rank = rank;
      {
        AppelsDeTest seam;
        CountedLooks();
        reprise = RepriseEcritureInterrompue((dir / "citations.dat").string());
      }
      g_rank = -1;
      if (static_cast<std::size_t>(rank) >= g_made.size()) break;
      const std::string where = std::string(r.nom) + ", " + g_made[static_cast<std::size_t>(rank)] +
                                " (call " + std::to_string(rank) + ")";
      EXPECT_TRUE(reprise == TReprise::Echec || reprise == TReprise::FichierRestaure) << where;
      if (!fs::exists(journal)) {
        EXPECT_EQ(ReadFileBytes(written), FileOf(kOld)) << where;
      }
    }
  }
}

// --- Links -----------------------------------------------------------------

struct LinkCase {
  // Also decides the case: the test compares it with "Dangling" to know whether the target exists
  // beforehand, so renaming that row changes what is tested.
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // name -> text, made in order
  std::string target;                                      // the file written
};

class Links : public ::testing::TestWithParam<LinkCase> {};

// Saves through a chain of links and checks that the links keep their text, that the file at the
// end is a new one, and that its directory holds nothing else.
TEST_P(Links, StayLinksAndTheNewFileIsMadeInTheTargetsDirectory) {
  const LinkCase& c = GetParam();
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  // One side is made a std::string so that the characters are compared. Between two const char
  // pointers, the comparison would be of addresses.
  const bool exists = c.name != std::string("Dangling");
  if (exists) WriteFileBytes(dir / c.target, FileOf(kOld));
  // A link's text is read from the directory the link lies in. So a/relais with "b/vraies.dat"
  // leads to a/b/vraies.dat, while citations.dat in the root has to say "a/relais".
  for (const auto& [name, text] : c.links) fs::create_symlink(text, dir / name);
  const ino_t before = InodeOf(dir / c.target);

  Liste liste(kNew);
  const TResultatEcriture r = EcritureVerrouillee(dir / "citations.dat", liste);
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, TRouteEcriture::Remplacement);
  for (const auto& [name, text] : c.links) {
    EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(fs::read_symlink(dir / name), text);
  }
  EXPECT_EQ(ReadFileBytes(dir / c.target), FileOf(kNew));
  EXPECT_NE(InodeOf(dir / c.target), before) << "written in place, not replaced";
  // The temporary file is made in the target's directory, so that is where a leftover would be. A
  // rename needs both names on one file system, which the directory of the link could not promise.
  EXPECT_EQ(Entries((dir / c.target).parent_path()),
            std::vector<std::string>{fs::path(c.target).filename().string()});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Links,
    ::testing::Values(
        LinkCase{"Relative", {{"citations.dat", "a/b/vraies.dat"}}, "a/b/vraies.dat"},
        LinkCase{"Chain",
                 {{"a/relais", "b/vraies.dat"}, {"citations.dat", "a/relais"}},
                 "a/b/vraies.dat"},
        LinkCase{"UpAndDown",
                 {{"a/relais", "../a/b/vraies.dat"}, {"citations.dat", "a/relais"}},
                 "a/b/vraies.dat"},
        LinkCase{"Dangling", {{"citations.dat", "a/b/nouvelles.dat"}}, "a/b/nouvelles.dat"}),
    [](const ::testing::TestParamInfo<LinkCase>& p) { return std::string(p.param.name); });

// Two cases that do not fit the table: the absolute path is known only once the temporary
// directory exists, and the loop has no target and must fail.
TEST(Links, AnAbsoluteTargetAndALoopOfLinks) {
  TempDir dir;
  fs::create_directory(dir / "d");
  WriteFileBytes(dir / "d" / "vraies.dat", FileOf(kOld));
  fs::create_symlink(dir / "d" / "vraies.dat", dir / "citations.dat");
  Liste liste(kNew);
  ASSERT_TRUE(EcritureVerrouillee(dir / "citations.dat", liste).Reussi);
  EXPECT_EQ(ReadFileBytes(dir / "d" / "vraies.dat"), FileOf(kNew));

  fs::create_symlink("boucle2", dir / "boucle1");
  fs::create_symlink("boucle1", dir / "boucle2");
  // Neither link leads to a file. The save must report the loop and not take it for a collection
  // still to be created, as it does with a dangling link.
  const TResultatEcriture r = EcritureVerrouillee(dir / "boucle1", liste);
  EXPECT_FALSE(r.Reussi);
  EXPECT_EQ(r.Erreur.Numero, ELOOP);
}

// A collection in the root directory: its directory is "/", never "". Each
// step in a child whose root is a test directory; the exit code tells the
// first that failed.
TEST(Links, ACollectionInTheRootDirectoryIsSavedAppendedAndRecovered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a process another root";
  TempDir dir;
  WriteFileBytes(dir / "citations.dat", FileOf(kOld));
  const pid_t pid = fork();
  if (pid == 0) {
    if (chroot(dir.path().c_str()) != 0 || chdir("/") != 0) _exit(90);
    const fs::path path = "/citations.dat";
    if (!EcritureVerrouillee(path, Liste(kNew)).Reussi) _exit(1);
    if (AjoutVerrouille(path, Liste(Cat(kNew, kNext)), kNew.size()).Issue != TIssueAjout::Ajoute)
      _exit(2);
    KilledAfterJournal(path);
    if (RepriseEcritureInterrompue(path.string()) != TReprise::FichierRestaure) _exit(3);
    _exit(0);
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), FileOf(Cat(kNew, kNext)));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

// --- What killed writes leave ------------------------------------------------

// A journal moved aside and back, its field at `field` moved by `shift` (0:
// left whole), or its last `cut` bytes gone.
void Tamper(const fs::path& journal, const fs::path& file, std::size_t field, std::uint64_t shift,
            std::size_t cut) {
  if (field != 0) Renamed(journal, file, field, shift);
  if (cut != 0) fs::resize_file(journal, fs::file_size(journal) - cut);
}

TEST(Leftovers, AJournalOfTheFileIsRolledBackAnyOtherGoesAndNeverTouchesIt) {
  struct Case {
    const char* name;
    std::size_t field = 0;  // 8 device, 16 inode, 24 birth time
    std::uint64_t shift = 0;
    std::size_t cut = 0;
    bool flip = false;  // one saved byte changed
    TReprise reprise = TReprise::JournalEcarte;
    bool mark = false;    // another mark, its checksum made again
    bool linked = false;  // a second name
  };
  const Case cases[] = {
      {"this file's", 0, 0, 0, false, TReprise::FichierRestaure},
      {"another file's on the same inode, born at another time", 24, 1},
      {"another device's", 8, 1},
      {"another inode's", 16, 1},
      {"torn", 0, 0, 3},
      {"torn within its saved bytes", 0, 0, 20},
      {"a saved byte changed", 0, 0, 0, true},
      {"its first segment a byte short, its checksum made again", 52, ~std::uint64_t{0}},
      {"one segment fewer than it holds, its checksum made again", 40, ~std::uint64_t{0}},
      {"another program's mark, its checksum made again", 0, 0, 0, false, TReprise::JournalEcarte,
       true},
      {"with a second name", 0, 0, 0, false, TReprise::JournalEcarte, false, true},
  };
  for (const bool hard_link : {false, true})
    for (const bool through_link : {false, true})
      for (const Case& c : cases) {
        const std::string label = std::string(c.name) + (hard_link ? ", hard link" : "") +
                                  (through_link ? ", through a link" : "");
        TempDir dir, state;
        StateDir state_env(state.path());
        fs::create_directory(dir / "d");
        const fs::path file = dir / "d" / "citations.dat";
        const fs::path path = through_link ? dir / "lien.dat" : file;
        if (through_link) fs::create_symlink("d/citations.dat", path);
        WriteFileBytes(file, FileOf(kOld));
        if (hard_link) fs::create_hard_link(file, dir / "autre.dat");
        KilledAfterJournal(file);
        const std::string cut = ReadFileBytes(file);
        const fs::path journal = hard_link ? state / "citations" / StateJournalName(file)
                                           : dir / "d" / ".citations.dat.journal";
        ASSERT_TRUE(fs::exists(journal)) << label;
        Tamper(journal, file, c.field, c.shift, c.cut);
        if (c.flip || c.mark) {
          std::string j = ReadFileBytes(journal);
          j[c.flip ? j.size() - 12 : 0] ^= 1;
          if (c.mark) Put64(j, j.size() - 8, Fnv(std::string_view(j).substr(0, j.size() - 8)));
          WriteFileBytes(journal, j);
        }
        if (c.linked) fs::create_hard_link(journal, dir / "lien-du-journal");
        std::string ecarte;
        EXPECT_EQ(RepriseEcritureInterrompue(path.string(), &ecarte), c.reprise) << label;
        EXPECT_EQ(ReadFileBytes(file), c.reprise == TReprise::FichierRestaure ? FileOf(kOld) : cut)
            << label;
        EXPECT_FALSE(fs::exists(journal)) << label;
        EXPECT_EQ(ecarte, c.reprise == TReprise::JournalEcarte ? journal.string() : "") << label;
        EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::RienAReprendre) << label;
      }
}

// A journal whose first segment's length wraps its place round to the
// header, the old size set so that the second lands on the checksum: its
// sizes add up only modulo 2^64. It is another, and never writes the file.
TEST(Leftovers, AJournalWhoseSizesAddUpOnlyByWrappingIsSetAside) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  KilledAfterJournal(path);
  const std::string cut = ReadFileBytes(path);
  const fs::path journal = dir / ".citations.dat.journal";
  std::string j = ReadFileBytes(journal);
  ASSERT_TRUE(WholeJournal(j));
  // From the first segment (44), 16 + length back to 24, where the second
  // one's length is the old size's field (32): 24 + 16 + it = the checksum's place.
  Put64(j, 52, ~std::uint64_t{0} - 35);
  Put64(j, 32, j.size() - 8 - 40);
  Put64(j, j.size() - 8, Fnv(std::string_view(j).substr(0, j.size() - 8)));
  WriteFileBytes(journal, j);
  EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::JournalEcarte);
  EXPECT_EQ(ReadFileBytes(path), cut);
  EXPECT_FALSE(fs::exists(journal));
}

// The file at the name changed for another between a look at it and an
// opening: the recovery's, to check the journal's identity or to write the
// old bytes back, or a write in place's: the other file is never written,
// and a journal stays for the file it was made for.
int g_swap_at = 0;  // O_RDONLY or O_RDWR: the opening of the name the swap precedes
bool g_swapped = false;
int SwappingOpenat(int d, const char* n, int f, mode_t m) {
  if (!g_swapped && std::string_view(n) == "citations.dat" && (f & O_ACCMODE) == g_swap_at) {
    g_swapped = true;
    if (renameat(d, n, d, "ancien.dat") != 0 || renameat(d, "intrus.dat", d, n) != 0) return -1;
  }
  return openat(d, n, f, m);
}

TEST(Leftovers, AFileSwappedUnderAnOpeningIsNeverWritten) {
  const struct {
    const char* name;
    int at;
    bool recovery;
  } cases[] = {{"the recovery's check of the identity", O_RDONLY, true},
               {"the recovery's write-back", O_RDWR, true},
               {"a write through a hard-linked file", O_RDWR, false}};
  for (const auto& c : cases) {
    TempDir dir, state;
    const StateDir env(state.path());
    const fs::path path = dir / "citations.dat";
    WriteFileBytes(path, FileOf(kOld));
    if (c.recovery)
      KilledAfterJournal(path);
    else
      fs::create_hard_link(path, dir / "autre.dat");
    WriteFileBytes(dir / "intrus.dat", FileOf(kNext));
    TReprise reprise = TReprise::RienAReprendre;
    TResultatEcriture e;
    g_swap_at = c.at;
    g_swapped = false;
    {
      AppelsDeTest seam;
      AppelsSysteme.OuvertureDans = SwappingOpenat;
      if (c.recovery)
        reprise = RepriseEcritureInterrompue(path.string());
      else
        e = EcritureVerrouillee(path, Liste(kNew));
    }
    ASSERT_TRUE(g_swapped) << c.name;
    EXPECT_EQ(ReadFileBytes(path), FileOf(kNext)) << c.name;
    if (c.recovery) {
      EXPECT_EQ(reprise, TReprise::Echec) << c.name;
      EXPECT_TRUE(fs::exists(dir / ".citations.dat.journal")) << c.name;
    } else {
      EXPECT_FALSE(e.Reussi) << c.name;
      EXPECT_EQ(e.Erreur.Numero, ESTALE) << c.name;
      EXPECT_EQ(ReadFileBytes(dir / "autre.dat"), FileOf(kOld)) << c.name;
    }
  }
}

// Both names are looked at in one session: this file's journal beside it
// rolled back, a torn one at its name in the state directory removed too.
TEST(Leftovers, BothNamesAreDealtWithInOneSession) {
  TempDir dir, state;
  const StateDir env(state.path(), true);
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  KilledAfterJournal(path);
  const fs::path torn = state / "citations" / StateJournalName(path);
  WriteFileBytes(torn, "CITJRNL1");
  std::string ecarte;
  EXPECT_EQ(RepriseEcritureInterrompue(path.string(), &ecarte), TReprise::FichierRestaure);
  EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
  EXPECT_EQ(ecarte, torn.string());
  EXPECT_FALSE(fs::exists(torn));
  EXPECT_FALSE(fs::exists(dir / ".citations.dat.journal"));
}

// Another file's journal that cannot be removed fails the recovery: the
// next write would find its name taken.
TEST(Leftovers, AnotherJournalThatCannotBeRemovedFailsTheRecovery) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  WriteFileBytes(dir / ".citations.dat.journal", "CITJRNL1");
  TReprise reprise;
  {
    AppelsDeTest seam;
    AppelsSysteme.Suppression = [](int, const char*, int) {
      errno = EIO;
      return -1;
    };
    reprise = RepriseEcritureInterrompue(path.string());
  }
  EXPECT_EQ(reprise, TReprise::Echec);
  EXPECT_TRUE(fs::exists(dir / ".citations.dat.journal"));
  EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
}

TEST(Leftovers, ALinkAtTheJournalsNameIsRemovedAndWhatItNamesKept) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  WriteFileBytes(dir / "ailleurs", "garde");
  fs::create_symlink("ailleurs", dir / ".citations.dat.journal");
  std::string ecarte;
  EXPECT_EQ(RepriseEcritureInterrompue(path.string(), &ecarte), TReprise::JournalEcarte);
  EXPECT_EQ(ReadFileBytes(dir / "ailleurs"), "garde");
  EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"ailleurs", "citations.dat"}));
}

TEST(Leftovers, AKilledSavesNewFileGoesWithOneUnlink) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kNew));
  WriteFileBytes(dir / ".citations.dat.nouveau", "reste");
  WriteFileBytes(dir / ".citations.dat.autre", "garde");
  Liste liste(kNext);
  ASSERT_TRUE(EcritureVerrouillee(path, liste).Reussi);
  EXPECT_EQ(ReadFileBytes(path), FileOf(kNext));
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{".citations.dat.autre", "citations.dat"}));
}

// Where neither a new file nor a journal can be made, nothing is written.
class NoWayBack : public ::testing::TestWithParam<RouteDeTest> {};

TEST_P(NoWayBack, WithoutANewFileOrAJournalTheFileIsNeverWritten) {
  const RouteDeTest& r = GetParam();
  TempDir dir, state;
  StateDir state_env(state.path());
  const fs::path written = r.disposition.faire(dir.path(), FileOf(kOld));
  const std::vector<std::string> before = AllNames(dir.path());
  TResultatEcriture e;
  {
    AppelsDeTest seam;
    const Contraintes contraintes(r.disposition, dir.path());
    AppelsSysteme.OuvertureDans = NoNewFile;
    e = SauvegardeDeTest(r.source, dir / "citations.dat", kOld, Cible(r.source));
  }
  EXPECT_FALSE(e.Reussi);
  EXPECT_EQ(e.Erreur.Etape, TEtape::CreationJournal) << static_cast<int>(e.Erreur.Etape);
  EXPECT_EQ(ReadFileBytes(written), FileOf(kOld));
  EXPECT_EQ(AllNames(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Routes, NoWayBack, ::testing::ValuesIn(Routes()), NomRoute);

TEST(Caller, AFileThatAppearedSinceTheCallerFoundNoneIsNotReplaced) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  Liste liste(kNew);
  // The empty descriptor says that the caller found no file when it looked. One is there by now,
  // with contents the caller has not read, so the save must refuse with EEXIST and not overwrite
  // them.
  const TResultatEcriture r =
      EcritureCollection(path.string(), TDescripteur(), liste.tete, liste.queue);
  EXPECT_FALSE(r.Reussi);
  EXPECT_EQ(r.Erreur.Numero, EEXIST);
  EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
}

// --- Permissions and attributes ----------------------------------------------

constexpr uid_t kUser = 4242;

// Runs f as kUser in a child; its exit code is f's.
int AsUser(const std::function<int()>& f) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The order matters: once setuid has given up root, the groups can no longer be changed, and
    // the child would keep root's. The code 90 marks a failure to change user and is none of the
    // values the tests expect.
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(90);
    // _exit and not exit, so that the child does not run the parent's exit handlers or flush its
    // buffers a second time. A failed EXPECT in the child would not reach the parent, so the
    // callbacks put what they found in the exit code.
    _exit(f());
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  // A child killed by a signal gives 100 plus its number, so one stopped by signal 11 shows as 111
  // and not as an ordinary result.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 100 + WTERMSIG(raw);
}

// Fits a result into an exit code: 1 for a failed save, 10 plus the route for a good one. The
// offset keeps a route of value 0 or 1 from being taken for something else.
int RouteCode(const TResultatEcriture& r) {
  return r.Reussi ? 10 + static_cast<int>(r.Route) : 1;
}

TEST(Permissions, AReadOnlyFileIsNotReplacedAndAClosedDirectoryIsWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  const fs::path path = dir / "citations.dat";
  const std::string old = FileOf(kOld);

  // 0444 in a directory the user may write.
  WriteFileBytes(path, old);
  ASSERT_EQ(chown(dir.path().c_str(), kUser, kUser), 0);
  ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
  fs::permissions(path, fs::perms(0444));
  EXPECT_EQ(AsUser([&] {
              Liste liste(kNew);
              const TResultatEcriture r = EcritureVerrouillee(path, liste);
              return !r.Reussi && r.Erreur.Numero == EACCES &&
                             r.Erreur.Etape == TEtape::DroitEcriture
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});

  // 0644 in a directory closed to the user: saved through the file, its
  // journal in the user's state directory and gone after.
  fs::permissions(path, fs::perms(0644));
  fs::permissions(dir.path(), fs::perms(0555));
  TempDir state;
  ASSERT_EQ(chown(state.path().c_str(), kUser, kUser), 0);
  const ino_t inode = InodeOf(path);
  {
    StateDir env(state.path());
    EXPECT_EQ(AsUser([&] { return RouteCode(EcritureVerrouillee(path, Liste(kNew))); }),
              10 + static_cast<int>(TRouteEcriture::SurPlaceDossier));
  }
  EXPECT_EQ(ReadFileBytes(path), FileOf(kNew));
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_EQ(AllNames(state.path()), std::vector<std::string>{"citations"});
}

TEST(Permissions, AnOwnerTheUserCannotGiveKeepsItsFileWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  ASSERT_EQ(chown(dir.path().c_str(), kUser, kUser), 0);
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  // Root's file that the user's group may write.
  ASSERT_EQ(chown(path.c_str(), 0, kUser), 0);
  fs::permissions(path, fs::perms(0664));
  const ino_t inode = InodeOf(path);
  // Only a privileged process may give a file to another owner, so a new file made by this user
  // could not belong to root. Writing through the file keeps its inode, owner and mode, which are
  // compared below.
  EXPECT_EQ(AsUser([&] { return RouteCode(EcritureVerrouillee(path, Liste(kNew))); }),
            10 + static_cast<int>(TRouteEcriture::SurPlaceAttributs));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(ReadFileBytes(path), FileOf(kNew));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

// A journal planted in a shared directory by another user never decides
// what the file holds; the user's own does.
TEST(Permissions, AJournalIsTrustedOnlyAsTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  for (const uid_t owner : {uid_t{0}, kUser}) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms(01777));
    const fs::path path = dir / "citations.dat";
    WriteFileBytes(path, FileOf(kOld));
    ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
    KilledAfterJournal(path);
    const std::string cut = ReadFileBytes(path);
    const fs::path journal = dir / ".citations.dat.journal";
    ASSERT_EQ(chown(journal.c_str(), owner, owner), 0);
    fs::permissions(journal, fs::perms(0644));  // readable: only its owner tells
    const int reprise =
        AsUser([&] { return static_cast<int>(RepriseEcritureInterrompue(path.string())); });
    if (owner == 0) {
      EXPECT_EQ(reprise, static_cast<int>(TReprise::JournalEcarte));
      EXPECT_EQ(ReadFileBytes(path), cut);
    } else {
      EXPECT_EQ(reprise, static_cast<int>(TReprise::FichierRestaure));
      EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
      EXPECT_FALSE(fs::exists(journal));
    }
  }
}

// A file another user planted at the journal's name in a shared directory
// is never written as the journal: the write goes under one in the user's
// state directory, which the next session trusts and rolls back.
TEST(Permissions, AJournalsNamePlantedByAnotherUserIsNeverWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir, state;
  fs::permissions(dir.path(), fs::perms(01777));
  ASSERT_EQ(chown(state.path().c_str(), kUser, kUser), 0);
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
  const fs::path planted = dir / ".citations.dat.journal";
  WriteFileBytes(planted, "");
  ASSERT_EQ(chown(planted.c_str(), kUser + 1, kUser + 1), 0);
  fs::permissions(planted, fs::perms(0666));
  const StateDir env(state.path());
  EXPECT_EQ(AsUser([&] {
              KilledAfterJournal(path);
              return RepriseEcritureInterrompue(path.string()) == TReprise::FichierRestaure &&
                             ReadFileBytes(path) == FileOf(kOld)
                         ? 0
                         : 1;
            }),
            0);
  EXPECT_EQ(ReadFileBytes(planted), "");
}

// The value of an extended attribute, or nothing.
std::optional<std::string> Attribute(const fs::path& p, const char* name) {
  char value[4096];
  const ssize_t n = getxattr(p.c_str(), name, value, sizeof value);
  // A missing attribute, one that cannot be read and one larger than the buffer all give no value.
  // The tests use short attributes, so for them no value means that it is absent.
  if (n < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(n));
}

bool HasSetfacl() {
  return std::system("command -v setfacl >/dev/null 2>&1") == 0;
}

TEST(Attributes, AclsAndExtendedAttributesAreCarriedToTheNewFile) {
  if (!HasSetfacl()) GTEST_SKIP() << "setfacl is missing (apt-get install acl)";
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  fs::permissions(path, fs::perms(0640));
  // Set before the save and read back as raw bytes, so the comparison covers the whole list and
  // not only the entries added here.
  ASSERT_EQ(std::system(("setfacl -m u:4242:rw,g:4243:r " + path.string()).c_str()), 0);
  ASSERT_EQ(setxattr(path.c_str(), "user.origine", "carnet", 6, 0), 0);
  const auto acl = Attribute(path, "system.posix_acl_access");
  ASSERT_TRUE(acl.has_value());
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  Liste liste(kNew);
  const TResultatEcriture r = EcritureVerrouillee(path, liste);
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, TRouteEcriture::Remplacement);
  // A new inode shows that the attributes were carried over to another file. Had the save written
  // in place, they would have been there without any copying.
  EXPECT_NE(InodeOf(path), before.st_ino);
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(path, "user.origine"), std::string("carnet"));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
}

TEST(Attributes, ADefaultAclOfTheDirectoryGivesTheNewFileNothingTheOldLacked) {
  if (!HasSetfacl()) GTEST_SKIP() << "setfacl is missing (apt-get install acl)";
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  fs::permissions(path, fs::perms(0600));
  // A directory's default list is applied by the system to each file created in it. The new file
  // would so receive rights that the old one, at 0600, did not give, and the save has to take them
  // off again.
  ASSERT_EQ(std::system(("setfacl -d -m g::rwx,o::rw " + dir.path().string()).c_str()), 0);
  Liste liste(kNew);
  ASSERT_TRUE(EcritureVerrouillee(path, liste).Reussi);
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

// An attribute the new file cannot be given: the file is written through.
int RefusingSetxattr(int, const char*, const void*, size_t, int) {
  // The refusal comes for each attribute, whatever its name, so the new file cannot be made equal
  // to the old one. The save then has to keep the old inode, which has the attributes already.
  errno = EPERM;
  return -1;
}

TEST(Attributes, WhereTheyCannotAllBeKeptTheFileIsWrittenThrough) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  ASSERT_EQ(setxattr(path.c_str(), "user.origine", "carnet", 6, 0), 0);
  const ino_t inode = InodeOf(path);
  TResultatEcriture r;
  {
    AppelsDeTest seam;
    AppelsSysteme.EcritureAttribut = RefusingSetxattr;
    r = EcritureVerrouillee(path, Liste(kNew));
  }
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, TRouteEcriture::SurPlaceAttributs);
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_EQ(ReadFileBytes(path), FileOf(kNew));
  EXPECT_EQ(Attribute(path, "user.origine"), std::string("carnet"));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

// --- What a cut append leaves ------------------------------------------------

// A journal is found by its fixed names, whatever TMPDIR says: an append
// cut under one TMPDIR is rolled back by the next session under another, and
// the edit made then is never cut by a later session under the first.
TEST(AppendLeftovers, AJournalIsFoundWhateverTheTemporaryDirectory) {
  for (const bool hard_link : {false, true}) {
    TempDir dir, first, second, state;
    StateDir state_env(state.path());
    const fs::path path = dir / "citations.dat";
    // Its last records repeat, as a note's check of the bytes before the end could not tell.
    const std::vector<Quotation> repeated = Cat(kOld, {kOld.back(), kOld.back()});
    WriteFileBytes(path, FileOf(repeated));
    if (hard_link) fs::create_hard_link(path, dir / "autre.dat");
    {
      TmpDir env(first.path());
      KilledAfterJournal(path);
    }
    {
      TmpDir env(second.path());
      EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::FichierRestaure);
      EXPECT_EQ(ReadFileBytes(path), FileOf(repeated));
      ASSERT_TRUE(
          CommeEcriture(AjoutVerrouille(path, Liste(Cat(repeated, {kOld.back()})), repeated.size()))
              .Reussi);
    }
    TmpDir env(first.path());
    EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::RienAReprendre);
    EXPECT_EQ(ReadFileBytes(path), FileOf(Cat(repeated, {kOld.back()})));
  }
}

TEST(AppendLeftovers, AFailedRollbackKeepsTheJournalForTheNextSession) {
  TempDir dir, state;
  StateDir state_env(state.path());
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  TResultatAjout r;
  {
    AppelsDeTest seam;
    g_fault = {Call::FileFsync, EIO, InodeOf(path), 100, 0};
    AppelsSysteme.Synchronisation = FaultyFsync;
    r = AjoutVerrouille(path, Liste(Cat(kOld, kNew)), kOld.size());
  }
  EXPECT_EQ(r.Issue, TIssueAjout::Echec);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{".citations.dat.journal", "citations.dat"}));
  EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::FichierRestaure);
  EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

}  // namespace

// A source that gives other bytes than it announced, or fails halfway, fails
// the append: the file is rolled back to its old collection, no journal stays.
TEST(AppendFromSource, ASourceThatBreaksItsWordLeavesTheOldCollection) {
  struct Cas {
    const char* nom;
    std::int64_t ecart;
    bool echec;
    int erreur;
  };
  // kNew's records are fewer than a buffer: failing at the second call is
  // failing after all of them went out, before the count.
  const Cas cas[] = {{"announces more", 5, false, EIO},
                     {"announces less", -5, false, EIO},
                     {"fails after its records", 0, true, EIO}};
  for (const Cas& c : cas) {
    TempDir dir, tmp;
    TmpDir env(tmp.path());
    const fs::path path = dir / "citations.dat";
    WriteFileBytes(path, FileOf(kOld));
    const TResultatAjout r =
        AjoutVerrouilleSource(path, Liste(Cat(kOld, kNew)), kOld.size(), c.ecart, c.echec);
    EXPECT_EQ(r.Issue, TIssueAjout::Echec) << c.nom;
    EXPECT_EQ(r.Erreur.Etape, TEtape::EcritureFichier) << c.nom;
    EXPECT_EQ(r.Erreur.Numero, c.erreur) << c.nom;
    EXPECT_EQ(ReadFileBytes(path), FileOf(kOld)) << c.nom;
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"}) << c.nom;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << c.nom;
  }
  // Given its word, the same source appends.
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  EXPECT_EQ(AjoutVerrouilleSource(path, Liste(Cat(kOld, kNew)), kOld.size()).Issue,
            TIssueAjout::Ajoute);
  EXPECT_EQ(ReadFileBytes(path), FileOf(Cat(kOld, kNew)));
}

// The append trusts what the load found only while the file is that one:
// another size (changed in place since), or another count at the same size,
// and nothing is written, no journal made; the caller reads the file again.
TEST(AppendChecks, AFileThatIsNotTheOneLoadedIsNeverAppendedTo) {
  std::vector<Quotation> longer = kOld;
  longer[0].texte += " et plus";
  std::string recounted = FileOf(kOld);
  recounted[0] = 3;
  for (const std::string& now : {FileOf(longer), recounted}) {
    TempDir dir;
    const fs::path path = dir / "citations.dat";
    WriteFileBytes(path, now);
    TDescripteur actuel;
    struct stat etat {};
    ASSERT_TRUE(OuvertureVerrouillee(path, actuel, etat));
    const Liste liste(Cat(kOld, kNew));
    const TResultatAjout r =
        AjoutFinCollection(path.string(), actuel.Fd, FileOf(kOld).size(),
                           static_cast<std::int32_t>(kOld.size()), Apres(liste, kOld.size()));
    EXPECT_EQ(r.Issue, TIssueAjout::Impossible) << Escaped(now);
    EXPECT_EQ(ReadFileBytes(path), now);
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
  }
}
