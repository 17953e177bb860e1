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
#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/dossier_etat.hpp"
#include "support/ecriture.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

const std::vector<Quotation> kOld = {{"ancienne", "Opus", 1, "a"}, {"seconde", "", 2, ""}};
const std::vector<Quotation> kNew = {{"nouvelle", "", 3, "n"}};
const std::vector<Quotation> kNext = {{"suivante", "O", 4, "s"}, {"encore", "", 5, ""}};
// Each record the size of kOld's, at its place: written over them, a file
// cut midway holds records of both that read as a whole collection.
const std::vector<Quotation> kSameSizes = {{"ANCIENNE", "OPUS", 7, "b"}, {"SECONDE", "", 8, ""}};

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

ino_t InodeOf(const fs::path& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// --- Failing calls ----------------------------------------------------------

// Call::Source: the bytes a merge hands over, which stand for a read.
enum class Call { FileFsync, DirectoryFsync, Rename, Exchange, Write, PositionedWrite, Source };

struct Fault {
  Call call = Call::FileFsync;
  int error = 0;
  ino_t only = 0;  // when set, only calls on that inode fail
  int left = 1;    // the first matching call fails, the later ones work
  int skip = 0;    // matching calls that work before the first that fails
} g_fault;

bool Hit(Call call, int fd) {
  if (g_fault.call != call || g_fault.left == 0) return false;
  if (g_fault.only != 0 && InodeOf(fd) != g_fault.only) return false;
  if (g_fault.skip > 0) {
    --g_fault.skip;
    return false;
  }
  --g_fault.left;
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
ssize_t FaultyPwrite(int fd, const void* p, size_t n, off_t at) {
  if (Hit(Call::PositionedWrite, fd)) return -1;
  return pwrite(fd, p, n, at);
}

// No new file anywhere: not beside the collection, not in a temporary directory.
int NoNewFile(int dfd, const char* name, int flags, mode_t mode) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EACCES;
    return -1;
  }
  return openat(dfd, name, flags, mode);
}

// The save a failing call is tried on.
enum class Save {
  Plain,         // the replace, as its callers make it
  Damaged,       // a writing session on a file it could not load whole: backed up first
  Grown,         // no new file anywhere, a collection that only grew: appended in place
  Rescue,        // a save that fails (a directory has the name): the list goes to a rescue file
  Append,        // kNew added after kOld at the end of the file loaded whole
  AppendSource,  // the same, the records pulled from a source of bytes instead of a list
  Stream,        // the replace from the file's own records, edited on the way (old to new)
  Bytes,         // the replace from a whole new file's bytes, handed over piece by piece
};

struct FaultCase {
  const char* name;
  bool hard_link;
  Call call;
  int error;
  bool target_only;
  TEtape step;
  int times = 1;  // how many matching calls fail
  Save save = Save::Plain;
  bool saved = false;  // the call's failure is one the save goes round
  int skip = 0;        // matching calls that work before the first that fails
};

// What any of the saves above says.
struct Outcome {
  bool saved = false;
  int error = 0;
  TEtape step = TEtape::Aucune;
  TRouteEcriture route = TRouteEcriture::Remplacement;
};

Outcome RunSave(Save save, const fs::path& path, const std::vector<Quotation>& list) {
  Liste liste(list);
  Outcome o;
  if (save == Save::Plain || save == Save::Grown) {
    const TResultatEcriture r = EcritureVerrouillee(path, liste);
    return {r.Reussi, r.Erreur.Numero, r.Erreur.Etape, r.Route};
  }
  if (save == Save::Stream) {
    const TResultatEcriture r = EcritureFluxVerrouillee(path, EditionsVers(kOld, list));
    return {r.Reussi, r.Erreur.Numero, r.Erreur.Etape, r.Route};
  }
  if (save == Save::Bytes) {
    const std::optional<TResultatEcriture> r =
        EcritureOctetsVerrouillee(path, FileOf(list), [] { return Hit(Call::Source, -1); });
    if (!r) {
      ADD_FAILURE() << "the bytes were not written by the replace";
      return o;
    }
    return {r->Reussi, r->Erreur.Numero, r->Erreur.Etape, r->Route};
  }
  if (save == Save::Damaged) {
    TEcritureCollection ecriture;
    Liste loaded;
    (void)OuvertureEcritureCollection(path.c_str(), ecriture, loaded.tete, loaded.queue);
    const TResultatSauvegarde r = ValidationEcritureCollection(ecriture, liste.tete, liste.queue);
    return {r.Reussi, r.Erreur.Numero, r.Erreur.Etape, r.Route};
  }
  if (save == Save::Append || save == Save::AppendSource) {
    const TResultatEcriture r =
        CommeEcriture(save == Save::Append ? AjoutVerrouille(path, liste, kOld.size())
                                           : AjoutVerrouilleSource(path, liste, kOld.size()));
    return {r.Reussi, r.Erreur.Numero, r.Erreur.Etape, r.Route};
  }
  const TResultatSauvegarde r = SauvegardeAjouts(path.c_str(), liste.tete, liste.queue, {});
  return {!r.Secours.empty(), r.ErreurSecours, TEtape::Aucune, r.Route};
}

class FailingCall : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailingCall, FailsTheSaveAndLeavesTheOldBytes) {
  const FaultCase& c = GetParam();
  const DossierEtatDeTest etat;  // made before TMPDIR is set
  TempDir dir, tmp;
  TmpDir env(tmp.path());
  const fs::path path = dir / "citations.dat";
  std::string old = FileOf(kOld);
  if (c.save == Save::Damaged) old += "abime";
  if (c.save == Save::Rescue)
    fs::create_directory(path);
  else
    WriteFileBytes(path, old);
  if (c.hard_link) fs::create_hard_link(path, dir / "autre.dat");
  const std::vector<std::string> before = Entries(dir.path());
  std::vector<Quotation> list = kNew;
  if (c.save == Save::Grown || c.save == Save::Append || c.save == Save::AppendSource)
    list = Cat(kOld, kNew);

  Outcome r;
  {
    AppelsDeTest seam;
    g_fault = {c.call, c.error, c.target_only ? InodeOf(path) : 0, c.times, c.skip};
    AppelsSysteme.Synchronisation = FaultyFsync;
    AppelsSysteme.Renommage = FaultyRename;
    AppelsSysteme.Ecriture = FaultyWrite;
    AppelsSysteme.EcritureA = FaultyPwrite;
    if (c.save == Save::Grown) AppelsSysteme.OuvertureDans = NoNewFile;
    r = RunSave(c.save, path, list);
  }
  EXPECT_EQ(r.saved, c.saved) << static_cast<int>(r.step);
  EXPECT_EQ(Entries(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  if (c.save == Save::Rescue) {
    EXPECT_EQ(r.error, c.error);  // no rescue file anywhere
    EXPECT_TRUE(etat.Secours().empty());
    return;
  }
  EXPECT_EQ(r.route, c.save == Save::Grown ? TRouteEcriture::SurPlaceDossier
                     : c.save == Save::Append || c.save == Save::AppendSource
                         ? TRouteEcriture::AjoutFin
                     : c.hard_link ? TRouteEcriture::SurPlaceLiens
                                   : TRouteEcriture::Remplacement);
  if (c.saved) {
    EXPECT_EQ(ReadFileBytes(path), FileOf(list));
    return;
  }
  EXPECT_EQ(r.error, c.error);
  EXPECT_EQ(r.step, c.step);
  EXPECT_EQ(ReadFileBytes(path), old);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCall,
    ::testing::Values(
        FaultCase{"NewFileFsync", false, Call::FileFsync, EIO, false,
                  TEtape::SynchronisationNouveauFichier},
        FaultCase{"DirectoryFsync", false, Call::DirectoryFsync, EIO, false,
                  TEtape::SynchronisationDossier},
        FaultCase{"Rename", false, Call::Rename, EIO, false, TEtape::RemplacementFichier},
        FaultCase{"FullDisk", false, Call::Write, ENOSPC, false, TEtape::EcritureNouveauFichier},
        FaultCase{"LinkedCopyFsync", true, Call::DirectoryFsync, EIO, false, TEtape::CopieEntiere,
                  100},
        FaultCase{"LinkedFullDisk", true, Call::PositionedWrite, ENOSPC, true,
                  TEtape::EcritureFichier},
        FaultCase{"LinkedFsync", true, Call::FileFsync, EIO, true, TEtape::SynchronisationFichier},
        // A file system without RENAME_EXCHANGE: the plain rename serves.
        FaultCase{"ExchangeInvalid", false, Call::Exchange, EINVAL, false, TEtape::Aucune, 100,
                  Save::Plain, true},
        FaultCase{"ExchangeMissing", false, Call::Exchange, ENOSYS, false, TEtape::Aucune, 100,
                  Save::Plain, true},
        FaultCase{"ExchangeUnsupported", false, Call::Exchange, EOPNOTSUPP, false, TEtape::Aucune,
                  100, Save::Plain, true},
        // The backup of a file not loaded whole: written, then named, each made durable.
        FaultCase{"BackupFsync", false, Call::FileFsync, EIO, false, TEtape::CopieSecours, 1,
                  Save::Damaged},
        FaultCase{"BackupDirectoryFsync", false, Call::DirectoryFsync, EIO, false,
                  TEtape::CopieSecours, 1, Save::Damaged},
        // Appended in place without a copy: cut back to the old end.
        FaultCase{"AppendedFsync", false, Call::FileFsync, EIO, true, TEtape::EcritureSuiteFichier,
                  1, Save::Grown},
        // A rescue file that cannot be made durable is no rescue file, anywhere.
        FaultCase{"RescueFsync", false, Call::FileFsync, EIO, false, TEtape::Aucune, 100,
                  Save::Rescue},
        FaultCase{"RescueDirectoryFsync", false, Call::DirectoryFsync, EIO, false, TEtape::Aucune,
                  100, Save::Rescue},
        // The append: its note first, then the records, then the count.
        FaultCase{"AppendNoteFsync", false, Call::FileFsync, EIO, false, TEtape::NoteAjout, 1,
                  Save::Append},
        FaultCase{"AppendNoteDirectoryFsync", false, Call::DirectoryFsync, EIO, false,
                  TEtape::NoteAjout, 1, Save::Append},
        FaultCase{"AppendFullDisk", false, Call::PositionedWrite, ENOSPC, true,
                  TEtape::EcritureSuiteFichier, 1, Save::Append},
        FaultCase{"AppendRecordsFsync", false, Call::FileFsync, EIO, true,
                  TEtape::SynchronisationSuiteFichier, 1, Save::Append},
        FaultCase{"AppendCountWrite", false, Call::PositionedWrite, EIO, true,
                  TEtape::EcritureFichier, 1, Save::Append, false, 1},
        FaultCase{"AppendCountFsync", false, Call::FileFsync, EIO, true,
                  TEtape::SynchronisationFichier, 1, Save::Append, false, 1},
        FaultCase{"AppendLinkedFullDisk", true, Call::PositionedWrite, ENOSPC, true,
                  TEtape::EcritureSuiteFichier, 1, Save::Append},
        // From a source of bytes: the same steps, the same undoing.
        FaultCase{"AppendSourceNoteFsync", false, Call::FileFsync, EIO, false, TEtape::NoteAjout, 1,
                  Save::AppendSource},
        FaultCase{"AppendSourceFullDisk", false, Call::PositionedWrite, ENOSPC, true,
                  TEtape::EcritureSuiteFichier, 1, Save::AppendSource},
        FaultCase{"AppendSourceRecordsFsync", false, Call::FileFsync, EIO, true,
                  TEtape::SynchronisationSuiteFichier, 1, Save::AppendSource},
        FaultCase{"AppendSourceCountWrite", false, Call::PositionedWrite, EIO, true,
                  TEtape::EcritureFichier, 1, Save::AppendSource, false, 1},
        FaultCase{"AppendSourceCountFsync", false, Call::FileFsync, EIO, true,
                  TEtape::SynchronisationFichier, 1, Save::AppendSource, false, 1},
        // Streamed from the file's own records: the same steps fail the same way, and
        // through the file the copy it is read from is put back.
        FaultCase{"StreamFullDisk", false, Call::Write, ENOSPC, false,
                  TEtape::EcritureNouveauFichier, 1, Save::Stream},
        FaultCase{"StreamNewFileFsync", false, Call::FileFsync, EIO, false,
                  TEtape::SynchronisationNouveauFichier, 1, Save::Stream},
        FaultCase{"StreamLinkedCopyFsync", true, Call::DirectoryFsync, EIO, false,
                  TEtape::CopieEntiere, 100, Save::Stream},
        FaultCase{"StreamLinkedFullDisk", true, Call::PositionedWrite, ENOSPC, true,
                  TEtape::EcritureFichier, 1, Save::Stream},
        FaultCase{"StreamLinkedFsync", true, Call::FileFsync, EIO, true,
                  TEtape::SynchronisationFichier, 1, Save::Stream},
        // A merge's bytes: the replace's steps, and the merge's own reading.
        FaultCase{"BytesFullDisk", false, Call::Write, ENOSPC, false,
                  TEtape::EcritureNouveauFichier, 1, Save::Bytes},
        FaultCase{"BytesSourceFails", false, Call::Source, EIO, false,
                  TEtape::EcritureNouveauFichier, 1, Save::Bytes, false, 1},
        FaultCase{"BytesNewFileFsync", false, Call::FileFsync, EIO, false,
                  TEtape::SynchronisationNouveauFichier, 1, Save::Bytes},
        FaultCase{"BytesDirectoryFsync", false, Call::DirectoryFsync, EIO, false,
                  TEtape::SynchronisationDossier, 1, Save::Bytes},
        FaultCase{"BytesRename", false, Call::Rename, EIO, false, TEtape::RemplacementFichier, 1,
                  Save::Bytes},
        FaultCase{"BytesExchangeUnsupported", false, Call::Exchange, EOPNOTSUPP, false,
                  TEtape::Aucune, 100, Save::Bytes, true}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// --- Recorded calls and what a power cut can leave of them ------------------

enum class Op { Create, Write, Truncate, FileSync, DirSync, Rename, Exchange, Link, Unlink, Lock };

struct Recorded {
  Op op;
  ino_t ino = 0;  // the file written, synced or linked; the directory synced
  ino_t dir = 0;  // the directory whose entries change
  std::string name, name2;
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
ino_t g_closed_dir = 0;            // a directory where no new file can be made
bool g_closed_everywhere = false;  // no new file anywhere
bool g_no_unnamed = false;         // no O_TMPFILE: the new file is named from the start

// Writes are recorded in pieces this small, so that a cut can keep some of a
// write and not the rest.
constexpr std::size_t kPiece = 24;

void RecordWrite(int fd, const void* p, ssize_t n, off_t at) {
  for (ssize_t done = 0; done < n; done += kPiece) {
    const std::size_t len = std::min<std::size_t>(kPiece, static_cast<std::size_t>(n - done));
    g_calls.push_back(Rec(Op::Write, InodeOf(fd), 0, "", "", at + done,
                          std::string(static_cast<const char*>(p) + done, len)));
  }
}

int RecOpenat(int dfd, const char* name, int flags, mode_t mode) {
  const bool creating = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  if (creating && (g_closed_everywhere || (g_closed_dir != 0 && InodeOf(dfd) == g_closed_dir))) {
    errno = EACCES;
    return -1;
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && g_no_unnamed) {
    errno = EOPNOTSUPP;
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
  ino_t ino = 0;
  std::string link;
  auto operator<=>(const Entry&) const = default;
};

// Files and directories as the disk holds them.
struct Disk {
  std::map<ino_t, std::string> files;
  std::map<ino_t, std::map<std::string, Entry>> dirs;
  auto operator<=>(const Disk&) const = default;
};

struct Layout {
  Disk disk;
  std::map<ino_t, fs::path> dir_paths;  // relative to the root
  ino_t root = 0;
};

Layout Scan(const fs::path& root) {
  Layout l;
  std::function<void(const fs::path&, const fs::path&)> walk = [&](const fs::path& abs,
                                                                   const fs::path& rel) {
    const ino_t d = InodeOf(abs);
    l.dir_paths[d] = rel;
    auto& entries = l.disk.dirs[d];
    for (const auto& e : fs::directory_iterator(abs)) {
      struct stat st {};
      lstat(e.path().c_str(), &st);
      const std::string name = e.path().filename().string();
      if (S_ISLNK(st.st_mode)) {
        entries[name] = {0, fs::read_symlink(e.path()).string()};
      } else if (S_ISDIR(st.st_mode)) {
        entries[name] = {st.st_ino, ""};
        walk(e.path(), rel / name);
      } else {
        entries[name] = {st.st_ino, ""};
        l.disk.files[st.st_ino] = ReadFileBytes(e.path());
      }
    }
  };
  walk(root, ".");
  l.root = InodeOf(root);
  return l;
}

bool IsDataOp(Op op) {
  return op == Op::Write || op == Op::Truncate;
}
bool IsEntryOp(Op op) {
  return op == Op::Create || op == Op::Rename || op == Op::Exchange || op == Op::Link ||
         op == Op::Unlink;
}

void Apply(Disk& d, const Recorded& c) {
  static std::map<std::string, Entry> none;
  auto& entries = IsEntryOp(c.op) ? d.dirs.at(c.dir) : none;
  switch (c.op) {
    case Op::Write: {
      std::string& f = d.files[c.ino];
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
      entries.try_emplace(c.name, Entry{c.ino, ""});
      break;
    case Op::Rename:
      if (auto it = entries.find(c.name); it != entries.end()) {
        const Entry moved = it->second;
        entries.erase(it);
        entries[c.name2] = moved;
      }
      break;
    case Op::Exchange:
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
  std::vector<std::vector<Recorded>> out;
  const std::size_t n = pending.size();
  if (n == 0) return {{}};
  const bool data = IsDataOp(pending.front().op);
  EXPECT_LE(n, 14u) << "too many unsynced calls on one object to try them all";
  for (std::uint32_t mask = 0; mask < (1u << n); ++mask) {
    std::vector<Recorded> subset;
    for (std::size_t i = 0; i < n; ++i)
      if (mask & (1u << i)) subset.push_back(pending[i]);
    if (data) {
      // Pieces of data commute; a truncation may land before or after them.
      out.push_back(subset);
      std::vector<Recorded> first, last;
      for (const auto& c : subset) (c.op == Op::Truncate ? first : last).push_back(c);
      std::vector<Recorded> truncations_first = first;
      truncations_first.insert(truncations_first.end(), last.begin(), last.end());
      out.push_back(truncations_first);
      std::vector<Recorded> truncations_last = last;
      truncations_last.insert(truncations_last.end(), first.begin(), first.end());
      out.push_back(truncations_last);
    } else {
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
  std::map<std::pair<int, ino_t>, std::size_t> synced;  // calls before this index are durable
  for (std::size_t i = 0; i < k; ++i) {
    const Recorded& c = calls[i];
    if (IsDataOp(c.op)) by_object[{0, c.ino}].push_back(i);
    if (IsEntryOp(c.op)) by_object[{1, c.dir}].push_back(i);
    if (c.op == Op::FileSync) synced[{0, c.ino}] = i;
    if (c.op == Op::DirSync) synced[{1, c.ino}] = i;
  }
  Disk durable = start;
  std::vector<std::vector<std::vector<Recorded>>> choices;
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
  ino_t dir = l.root;
  std::vector<std::string> parts = {"citations.dat"};
  for (int hops = 0; hops < 40 && !parts.empty();) {
    const std::string part = parts.front();
    parts.erase(parts.begin());
    if (part == "." || part.empty()) continue;
    const auto& entries = d.dirs.at(dir);
    const auto it = entries.find(part);
    if (it == entries.end()) return std::nullopt;
    if (!it->second.link.empty()) {
      ++hops;
      std::vector<std::string> more;
      for (const auto& p : fs::path(it->second.link)) more.push_back(p.string());
      parts.insert(parts.begin(), more.begin(), more.end());
      continue;
    }
    if (d.dirs.count(it->second.ino)) {
      dir = it->second.ino;
      continue;
    }
    if (!parts.empty()) return std::nullopt;
    const auto f = d.files.find(it->second.ino);
    return f == d.files.end() ? std::string() : f->second;
  }
  return std::nullopt;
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
  // A whole copy is known by the file's identity, which is new here.
  const std::string wanted = CopyName(root / "citations.dat");
  if (wanted.empty()) return;
  for (const auto& [dir, rel] : l.dir_paths)
    for (const auto& e : fs::directory_iterator(root / rel))
      if (e.path().filename().string().starts_with(PrefixeCopieEntiere))
        fs::rename(e.path(), e.path().parent_path() / wanted);
  // An append's note too.
  struct stat target {};
  if (stat((root / "citations.dat").c_str(), &target) != 0) return;
  const std::string note = NomNoteAjout(target);
  for (const auto& [dir, rel] : l.dir_paths)
    for (const auto& e : fs::directory_iterator(root / rel))
      if (e.path().filename().string().starts_with(PrefixeNoteAjout))
        fs::rename(e.path(), e.path().parent_path() / note);
}

struct Scenario {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  bool named_temporary = false;
  bool closed_directory = false;  // no new file in the root
  bool starts_empty = false;      // no collection before the save
  TRouteEcriture route = TRouteEcriture::Remplacement;
  bool append = false;      // kNew added after kOld at the end of the file
  bool stream = false;      // the new contents streamed from the old file's records
  bool same_sizes = false;  // the new records take the old ones' places and sizes
  bool bytes = false;       // the new file's bytes handed over whole, as a merge does
  bool source = false;      // appended from a source of bytes rather than a list
};

void PrepareFile(const fs::path& root) {
  fs::create_directory(root / "tmp");
  WriteFileBytes(root / "citations.dat", FileOf(kOld));
}

void PrepareSymbolicLinkChain(const fs::path& root) {
  fs::create_directory(root / "tmp");
  fs::create_directory(root / "ailleurs");
  WriteFileBytes(root / "ailleurs" / "vraies.dat", FileOf(kOld));
  fs::create_symlink("vraies.dat", root / "ailleurs" / "relais");
  fs::create_symlink("ailleurs/relais", root / "citations.dat");
}

void PrepareDanglingLink(const fs::path& root) {
  fs::create_directory(root / "tmp");
  fs::create_directory(root / "ailleurs");
  fs::create_symlink("ailleurs/cible.dat", root / "citations.dat");
}

class PowerLoss : public ::testing::TestWithParam<Scenario> {};

TEST_P(PowerLoss, EveryCutLeavesTheOldOrTheNewCollectionOrOneTheNextRunRestores) {
  const Scenario& s = GetParam();
  TempDir dir;
  s.prepare(dir.path());
  const Layout layout = Scan(dir.path());
  const std::vector<std::string> names_before = AllNames(dir.path());

  // Streamed, the file's records are changed into others of their sizes.
  const std::vector<Quotation> target =
      s.append ? Cat(kOld, kNew) : (s.stream || s.same_sizes ? kSameSizes : kNew);
  Liste liste(target);
  TResultatEcriture r;
  g_calls.clear();
  {
    TmpDir tmp(dir / "tmp");
    AppelsDeTest seam;
    g_closed_dir = s.closed_directory ? layout.root : 0;
    AppelsSysteme.OuvertureDans = RecOpenat;
    AppelsSysteme.Ecriture = RecWrite;
    AppelsSysteme.EcritureA = RecPwrite;
    AppelsSysteme.Troncature = RecTruncate;
    AppelsSysteme.Synchronisation = RecFsync;
    AppelsSysteme.Renommage = RecRename;
    AppelsSysteme.Lien = RecLink;
    AppelsSysteme.Suppression = RecUnlink;
    g_no_unnamed = s.bytes && s.named_temporary;
    if (s.bytes) {
      const std::optional<TResultatEcriture> b =
          EcritureOctetsVerrouillee(dir / "citations.dat", FileOf(target));
      g_no_unnamed = false;
      ASSERT_TRUE(b.has_value()) << "the bytes were not written by the replace";
      r = *b;
    } else {
      r = s.append && s.source
              ? CommeEcriture(AjoutVerrouilleSource(dir / "citations.dat", liste, kOld.size()))
          : s.append ? CommeEcriture(AjoutVerrouille(dir / "citations.dat", liste, kOld.size()))
          : s.stream ? EcritureFluxVerrouillee(dir / "citations.dat", EditionsVers(kOld, target),
                                               s.named_temporary)
                     : EcritureVerrouillee(dir / "citations.dat", liste, s.named_temporary);
    }
  }
  const std::vector<Recorded> calls = g_calls;
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, s.route);
  ASSERT_EQ(TargetContents(layout, Scan(dir.path()).disk), FileOf(target));

  const std::string old_bytes = FileOf(kOld), new_bytes = FileOf(target);
  int restored = 0, checked = 0;
  for (std::size_t k = 0; k <= calls.size(); ++k) {
    for (const Disk& state : CrashStates(layout.disk, calls, k)) {
      ++checked;
      const std::optional<std::string> got = TargetContents(layout, state);
      const bool old_whole = s.starts_empty ? !got.has_value() : got == old_bytes;
      const bool whole = got == new_bytes || (k < calls.size() && old_whole);
      if (k == calls.size()) {
        ASSERT_EQ(got, new_bytes) << "a save reported done is not durable";
      }

      // The next run: what it restores, then a save that leaves nothing behind.
      TempDir next;
      Materialize(layout, state, next.path());
      TmpDir tmp(next / "tmp");
      const fs::path path = next / "citations.dat";
      const TReprise reprise = RepriseEcritureInterrompue(path.string());
      ASSERT_NE(reprise, TReprise::Echec) << "after call " << k;
      if (!whole) {
        ++restored;
        ASSERT_EQ(reprise, TReprise::FichierRestaure) << "after call " << k;
        ASSERT_EQ(ReadFileBytes(path), old_bytes) << "after call " << k;
      } else if (got.has_value()) {
        ASSERT_EQ(ReadFileBytes(path), *got) << "after call " << k;
      }
      Liste suite(kNext);
      ASSERT_TRUE(EcritureVerrouillee(path, suite).Reussi) << "after call " << k;
      ASSERT_EQ(ReadFileBytes(path), FileOf(kNext));
      std::vector<std::string> expected = names_before;
      if (s.starts_empty) expected.push_back("ailleurs/cible.dat");
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(AllNames(next.path()), expected) << "after call " << k;
    }
  }
  RecordProperty("states", checked);
  // Only a write through the file needs its copy back.
  EXPECT_EQ(restored > 0, s.route != TRouteEcriture::Remplacement) << restored;
}

INSTANTIATE_TEST_SUITE_P(
    Routes, PowerLoss,
    ::testing::Values(
        Scenario{"Replace", PrepareFile}, Scenario{"ReplaceNamedTemporary", PrepareFile, true},
        Scenario{"HardLink",
                 [](const fs::path& root) {
                   PrepareFile(root);
                   fs::create_hard_link(root / "citations.dat", root / "autre.dat");
                 },
                 false, false, false, TRouteEcriture::SurPlaceLiens},
        Scenario{"ClosedDirectory", PrepareFile, false, true, false,
                 TRouteEcriture::SurPlaceDossier},
        Scenario{"SymbolicLinkChain", PrepareSymbolicLinkChain},
        Scenario{"DanglingLink", PrepareDanglingLink, false, false, true},
        Scenario{"Append", PrepareFile, false, false, false, TRouteEcriture::AjoutFin, true},
        Scenario{"AppendSource", PrepareFile, false, false, false, TRouteEcriture::AjoutFin, true,
                 false, false, false, true},
        Scenario{"AppendHardLink",
                 [](const fs::path& root) {
                   PrepareFile(root);
                   fs::create_hard_link(root / "citations.dat", root / "autre.dat");
                 },
                 false, false, false, TRouteEcriture::AjoutFin, true},
        Scenario{"AppendSymbolicLinkChain", PrepareSymbolicLinkChain, false, false, false,
                 TRouteEcriture::AjoutFin, true},
        Scenario{"StreamReplace", PrepareFile, false, false, false, TRouteEcriture::Remplacement,
                 false, true},
        Scenario{"StreamHardLink",
                 [](const fs::path& root) {
                   PrepareFile(root);
                   fs::create_hard_link(root / "citations.dat", root / "autre.dat");
                 },
                 false, false, false, TRouteEcriture::SurPlaceLiens, false, true},
        Scenario{"StreamClosedDirectory", PrepareFile, false, true, false,
                 TRouteEcriture::SurPlaceDossier, false, true},
        Scenario{"SameSizesHardLink",
                 [](const fs::path& root) {
                   PrepareFile(root);
                   fs::create_hard_link(root / "citations.dat", root / "autre.dat");
                 },
                 false, false, false, TRouteEcriture::SurPlaceLiens, false, false, true},
        Scenario{"SameSizesClosedDirectory", PrepareFile, false, true, false,
                 TRouteEcriture::SurPlaceDossier, false, false, true},
        // A merge's bytes go by the replace only.
        Scenario{"BytesReplace", PrepareFile, false, false, false, TRouteEcriture::Remplacement,
                 false, false, false, true},
        Scenario{"BytesNamedTemporary", PrepareFile, true, false, false,
                 TRouteEcriture::Remplacement, false, false, false, true},
        Scenario{"BytesSymbolicLinkChain", PrepareSymbolicLinkChain, false, false, false,
                 TRouteEcriture::Remplacement, false, false, false, true},
        Scenario{"BytesDanglingLink", PrepareDanglingLink, false, false, true,
                 TRouteEcriture::Remplacement, false, false, false, true}),
    [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

// With no copy possible, a collection that only grew keeps its old records
// readable whatever the cut: the new ones are durable before their count.
TEST(PowerLossWithoutCopy, AGrownCollectionKeepsItsOldRecordsWhole) {
  std::vector<Quotation> grown = kOld;
  grown.push_back({"ajoutee dans la session", "", 9, "x"});
  TempDir dir;
  PrepareFile(dir.path());
  const Layout layout = Scan(dir.path());
  Liste liste(grown);
  g_calls.clear();
  TResultatEcriture r;
  {
    AppelsDeTest seam;
    g_closed_dir = 0;
    g_closed_everywhere = true;
    AppelsSysteme.OuvertureDans = RecOpenat;
    AppelsSysteme.EcritureA = RecPwrite;
    AppelsSysteme.Troncature = RecTruncate;
    AppelsSysteme.Synchronisation = RecFsync;
    r = EcritureVerrouillee(dir / "citations.dat", liste);
    g_closed_everywhere = false;
  }
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, TRouteEcriture::SurPlaceDossier);
  const std::vector<Recorded> calls = g_calls;
  const std::string old_bytes = FileOf(kOld);
  for (std::size_t k = 0; k <= calls.size(); ++k)
    for (const Disk& state : CrashStates(layout.disk, calls, k)) {
      const std::optional<std::string> got = TargetContents(layout, state);
      ASSERT_TRUE(got.has_value());
      if (k == calls.size()) {
        ASSERT_EQ(*got, FileOf(grown));
      } else {
        ASSERT_TRUE(*got == FileOf(grown) || got->starts_with(old_bytes)) << "after call " << k;
      }
    }
}

// The fsyncs a power cut needs, in their places: each new file's data before
// the name that makes it count, each new name before the save goes on.
struct OrderCase {
  const char* name;
  bool named = false;
  Save save = Save::Plain;
  std::vector<std::string> expected;
};

class CallOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(CallOrder, EachFileIsSyncedBeforeItsNameAndEachDirectoryAfterIt) {
  const OrderCase& c = GetParam();
  const DossierEtatDeTest etat;  // where a rescue file goes, made before TMPDIR is set
  TempDir dir, tmp;
  TmpDir env(tmp.path());
  const fs::path path = dir / "citations.dat";
  if (c.save == Save::Rescue)
    fs::create_directory(path);
  else
    WriteFileBytes(path, FileOf(kOld) + (c.save == Save::Damaged ? "abime" : ""));
  Liste liste(kNew);
  g_calls.clear();
  {
    AppelsDeTest seam;
    g_closed_dir = 0;
    AppelsSysteme.OuvertureDans = RecOpenat;
    AppelsSysteme.Ecriture = RecWrite;
    AppelsSysteme.Synchronisation = RecFsync;
    AppelsSysteme.Renommage = RecRename;
    AppelsSysteme.EcritureA = RecPwrite;
    AppelsSysteme.Lien = RecLink;
    AppelsSysteme.Verrou = RecFlock;
    if (c.save == Save::Append || c.save == Save::AppendSource)
      AppelsSysteme.Suppression = RecUnlink;
    g_fault = {};
    g_no_unnamed = c.save == Save::Bytes && c.named;
    if (c.save == Save::Plain) {
      ASSERT_TRUE(EcritureVerrouillee(path, liste, c.named).Reussi);
    } else if (c.save == Save::Append || c.save == Save::AppendSource) {
      ASSERT_TRUE(RunSave(c.save, path, Cat(kOld, kNew)).saved);
    } else {
      const bool saved = RunSave(c.save, path, kNew).saved;  // for Rescue: the rescue file
      g_no_unnamed = false;
      ASSERT_TRUE(saved);
    }
  }
  // The files each call is about, by what they are once the save is over.
  std::map<ino_t, std::string> roles;
  for (const std::string& name : Entries(dir.path())) {
    const ino_t ino = InodeOf(dir / name);
    roles[ino] = name == "citations.dat"                  ? "new"
                 : name.find(".bak") != std::string::npos ? "backup"
                                                          : "rescue";
  }
  for (const std::string& rescue : etat.Secours()) roles[InodeOf(rescue)] = "rescue";
  // A file made and gone by the end: the append's note.
  for (const auto& call : g_calls)
    if (call.op == Op::Create) roles.try_emplace(call.ino, "note");
  std::vector<std::string> seen;
  for (const auto& call : g_calls) {
    std::string label;
    const auto role = roles.find(call.ino);
    if (call.op == Op::Rename || call.op == Op::Exchange) label = "rename";
    if (call.op == Op::DirSync) label = "directory sync";
    if (call.op == Op::Unlink) label = "removed";
    if (role != roles.end() && call.op != Op::Truncate && call.op != Op::Unlink)
      label = role->second + (call.op == Op::Write      ? " write"
                              : call.op == Op::FileSync ? " sync"
                              : call.op == Op::Lock     ? " locked"
                                                        : " named");
    if (!label.empty() && (seen.empty() || seen.back() != label)) seen.push_back(label);
  }
  EXPECT_EQ(seen, c.expected);
}

const std::vector<std::string> kReplaceOrder = {"new locked", "new write", "new sync",
                                                "new named",  "rename",    "directory sync"};

INSTANTIATE_TEST_SUITE_P(
    Saves, CallOrder,
    ::testing::Values(
        OrderCase{"Unnamed", false, Save::Plain, kReplaceOrder},
        OrderCase{"Named",
                  true,
                  Save::Plain,
                  {"new named", "new locked", "new write", "new sync", "rename", "directory sync"}},
        OrderCase{"Damaged",
                  false,
                  Save::Damaged,
                  {"backup locked", "backup write", "backup sync", "backup named", "directory sync",
                   "new locked", "new write", "new sync", "new named", "rename", "directory sync"}},
        OrderCase{"Stream", false, Save::Stream, kReplaceOrder},
        OrderCase{"Bytes", false, Save::Bytes, kReplaceOrder},
        OrderCase{"BytesNamed",
                  true,
                  Save::Bytes,
                  {"new named", "new locked", "new write", "new sync", "rename", "directory sync"}},
        OrderCase{"Rescue",
                  false,
                  Save::Rescue,
                  {"rescue named", "rescue write", "rescue sync", "directory sync"}},
        // The note durable with its name before the first record, the records
        // before the count that announces them, the note gone after.
        OrderCase{"Append",
                  false,
                  Save::Append,
                  {"new locked", "note named", "note write", "note sync", "directory sync",
                   "new write", "new sync", "new write", "new sync", "removed"}},
        OrderCase{"AppendSource",
                  false,
                  Save::AppendSource,
                  {"new locked", "note named", "note write", "note sync", "directory sync",
                   "new write", "new sync", "new write", "new sync", "removed"}}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return std::string(p.param.name); });

// --- Links -----------------------------------------------------------------

struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // name -> text, made in order
  std::string target;                                      // the file written
};

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, StayLinksAndTheNewFileIsMadeInTheTargetsDirectory) {
  const LinkCase& c = GetParam();
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  const bool exists = c.name != std::string("Dangling");
  if (exists) WriteFileBytes(dir / c.target, FileOf(kOld));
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
  const TResultatEcriture r = EcritureVerrouillee(dir / "boucle1", liste);
  EXPECT_FALSE(r.Reussi);
  EXPECT_EQ(r.Erreur.Numero, ELOOP);
}

// --- What killed saves leave -------------------------------------------------

TEST(Leftovers, StaleTemporariesGoAndAWholeCopyIsPutBackOnlyWhenTheFileIsCut) {
  const std::string old = FileOf(kOld);
  for (bool through_link : {false, true}) {
    TempDir dir;
    fs::create_directory(dir / "d");
    const fs::path file = dir / "d" / "citations.dat";
    const fs::path path = through_link ? dir / "lien.dat" : file;
    if (through_link) fs::create_symlink("d/citations.dat", path);
    // A save killed halfway through the file, after its copy was made.
    WriteFileBytes(file, old.substr(0, old.size() - 5));
    WriteFileBytes(dir / "d" / CopyName(file), old);
    EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::FichierRestaure);
    EXPECT_EQ(ReadFileBytes(file), old);
    EXPECT_EQ(Entries(dir / "d"), std::vector<std::string>{"citations.dat"});
    EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::RienAReprendre);

    // Killed after the new contents were whole: the copy only goes.
    WriteFileBytes(file, FileOf(kNew));
    WriteFileBytes(dir / "d" / CopyName(file), old);
    EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::CopieRetiree);
    EXPECT_EQ(ReadFileBytes(file), FileOf(kNew));
    EXPECT_EQ(Entries(dir / "d"), std::vector<std::string>{"citations.dat"});

    // Texts of the largest length make a whole file too.
    const std::string longest = FileOf({{std::string(TailleTexteMax, 'x'), "", 1, ""}});
    WriteFileBytes(file, longest);
    WriteFileBytes(dir / "d" / CopyName(file), old);
    EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::CopieRetiree);
    EXPECT_EQ(ReadFileBytes(file), longest);

    // Cut where the file held more than the copy: back to the copy's size exactly.
    WriteFileBytes(file, FileOf(kNext) + std::string(64, 'x'));
    WriteFileBytes(dir / "d" / CopyName(file), old);
    EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::FichierRestaure);
    EXPECT_EQ(ReadFileBytes(file), old);
    EXPECT_EQ(Entries(dir / "d"), std::vector<std::string>{"citations.dat"});
  }

  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kNew));
  // Temporaries of killed saves, and another program's file that only looks alike.
  for (const std::string& name :
       {std::string(".citations.dat.nouveau-abcd1234"), std::string(".citations.dat.nouveau-zz"),
        PrefixeTemporaire(CopyName(path)) + "x1"})
    WriteFileBytes(dir / name, "reste");
  WriteFileBytes(dir / ".citations.dat.autre", "garde");
  Liste liste(kNext);
  ASSERT_TRUE(EcritureVerrouillee(path, liste).Reussi);
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{".citations.dat.autre", "citations.dat"}));
}

// A save through the file whose copy could not be removed leaves it stale.
int KeepsCopies(int dfd, const char* name, int flags) {
  if (std::string(name).starts_with(PrefixeCopieEntiere)) {
    errno = EIO;
    return -1;
  }
  return unlinkat(dfd, name, flags);
}

// The copy a save through a hard-linked file left, found after the file was
// written again through its other name (which did not see the copy) or not.
TEST(Leftovers, AStaleCopyHoldingWhatTheFileLacksBecomesItsBackup) {
  struct Case {
    const char* name;
    std::optional<std::vector<Quotation>> since;  // written through the other name
    TReprise reprise;
  };
  const Case cases[] = {
      {"left by the save itself", std::nullopt, TReprise::CopieRetiree},
      {"written since without the old", kNext, TReprise::CopieGardee},
      {"written since with all of the old", Cat(kNext, kOld), TReprise::CopieRetiree},
  };
  for (const Case& c : cases) {
    TempDir dir, tmp;
    TmpDir env(tmp.path());
    const fs::path path = dir / "citations.dat";
    WriteFileBytes(path, FileOf(kOld));
    fs::create_directory(dir / "b");
    fs::create_hard_link(path, dir / "b" / "citations.dat");
    {
      AppelsDeTest seam;
      AppelsSysteme.Suppression = KeepsCopies;
      ASSERT_TRUE(EcritureVerrouillee(path, Liste(kNew)).Reussi) << c.name;
    }
    ASSERT_EQ(Entries(tmp.path()), std::vector<std::string>{CopyName(path)}) << c.name;
    if (c.since) WriteFileBytes(dir / "b" / "citations.dat", FileOf(*c.since));
    const std::string now = ReadFileBytes(path);

    EXPECT_EQ(RepriseEcritureInterrompue(path.string()), c.reprise) << c.name;
    EXPECT_EQ(ReadFileBytes(path), now) << c.name;
    EXPECT_TRUE(fs::is_empty(tmp.path())) << c.name;
    std::vector<std::string> names = {"b", "citations.dat"};
    if (c.reprise == TReprise::CopieGardee) {
      names.push_back("citations.dat.bak");
      EXPECT_EQ(ReadFileBytes(dir / "citations.dat.bak"), FileOf(kOld)) << c.name;
    }
    EXPECT_EQ(Entries(dir.path()), names) << c.name;
  }
}

TEST(NoCopyAnywhere, AHardLinkIsNotWrittenWithoutItsCopyAClosedDirectoryIs) {
  for (bool hard_link : {true, false}) {
    TempDir dir;
    const fs::path path = dir / "citations.dat";
    WriteFileBytes(path, FileOf(kOld));
    if (hard_link) fs::create_hard_link(path, dir / "autre.dat");
    TResultatEcriture r;
    {
      AppelsDeTest seam;
      AppelsSysteme.OuvertureDans = NoNewFile;
      r = EcritureVerrouillee(path, Liste(kNew));
    }
    if (hard_link) {
      EXPECT_FALSE(r.Reussi);
      EXPECT_EQ(r.Erreur.Etape, TEtape::CopieEntiere);
      EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
    } else {
      // Only the image complete in memory, its disk space reserved first.
      EXPECT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
      EXPECT_EQ(r.Route, TRouteEcriture::SurPlaceDossier);
      EXPECT_EQ(ReadFileBytes(path), FileOf(kNew));
    }
  }
}

TEST(Caller, AFileThatAppearedSinceTheCallerFoundNoneIsNotReplaced) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  Liste liste(kNew);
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
    if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(90);
    _exit(f());
  }
  int raw = 0;
  waitpid(pid, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 100 + WTERMSIG(raw);
}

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
  // whole copy made in TMPDIR and gone after.
  fs::permissions(path, fs::perms(0644));
  fs::permissions(dir.path(), fs::perms(0555));
  TempDir tmp;
  ASSERT_EQ(chown(tmp.path().c_str(), kUser, kUser), 0);
  const ino_t inode = InodeOf(path);
  {
    TmpDir env(tmp.path());
    EXPECT_EQ(AsUser([&] { return RouteCode(EcritureVerrouillee(path, Liste(kNew))); }),
              10 + static_cast<int>(TRouteEcriture::SurPlaceDossier));
  }
  EXPECT_EQ(ReadFileBytes(path), FileOf(kNew));
  EXPECT_EQ(InodeOf(path), inode);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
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

// A whole copy planted in a shared directory by another user is never put
// back; the user's own is.
TEST(Permissions, AWholeCopyIsTrustedOnlyAsTheUsersOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir, tmp;
  fs::permissions(dir.path(), fs::perms(01777));
  fs::permissions(tmp.path(), fs::perms(01777));
  TmpDir env(tmp.path());
  const fs::path path = dir / "citations.dat";
  const std::string old = FileOf(kOld), cut = old.substr(0, old.size() - 5);
  WriteFileBytes(path, cut);
  ASSERT_EQ(chown(path.c_str(), kUser, kUser), 0);
  const fs::path copy = dir / CopyName(path);
  for (const uid_t owner : {uid_t{0}, kUser}) {
    WriteFileBytes(copy, FileOf(kNext));
    ASSERT_EQ(chown(copy.c_str(), owner, owner), 0);
    const int reprise =
        AsUser([&] { return static_cast<int>(RepriseEcritureInterrompue(path.string())); });
    if (owner == 0) {
      EXPECT_EQ(reprise, static_cast<int>(TReprise::RienAReprendre));
      EXPECT_EQ(ReadFileBytes(path), cut);
      EXPECT_TRUE(fs::exists(copy));
    } else {
      EXPECT_EQ(reprise, static_cast<int>(TReprise::FichierRestaure));
      EXPECT_EQ(ReadFileBytes(path), FileOf(kNext));
      EXPECT_FALSE(fs::exists(copy));
    }
  }
}

// The value of an extended attribute, or nothing.
std::optional<std::string> Attribute(const fs::path& p, const char* name) {
  char value[4096];
  const ssize_t n = getxattr(p.c_str(), name, value, sizeof value);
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
  ASSERT_EQ(std::system(("setfacl -d -m g::rwx,o::rw " + dir.path().string()).c_str()), 0);
  Liste liste(kNew);
  ASSERT_TRUE(EcritureVerrouillee(path, liste).Reussi);
  EXPECT_EQ(Attribute(path, "system.posix_acl_access"), std::nullopt);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

// An attribute the new file cannot be given: the file is written through.
int RefusingSetxattr(int, const char*, const void*, size_t, int) {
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

int KeepNote(int dfd, const char* name, int flags) {
  if (std::string_view(name).starts_with(".citations-ajout-")) {
    errno = EIO;
    return -1;
  }
  return unlinkat(dfd, name, flags);
}

struct AppendLeftover {
  const char* name;
  // Turns the ended append (file grown, note left) into the state to try.
  std::function<void(const fs::path& file, const fs::path& note)> make;
  TReprise reprise;
  enum { Old, Grown, Untouched } bytes;
  bool note_stays = false;
  bool two_directories = false;  // the file also named b/citations.dat, tried through it
  bool as_root = false;          // needs root to hand the note to another user
};

// The old count over the grown file, cut `keep` bytes after the old records.
void CutAfterOld(const fs::path& file, std::size_t keep) {
  std::string bytes = ReadFileBytes(file);
  bytes.replace(0, 4, Entier(static_cast<std::int64_t>(kOld.size())));
  bytes.resize(FileOf(kOld).size() + keep);
  WriteFileBytes(file, bytes);
}

class AppendLeftovers : public ::testing::TestWithParam<AppendLeftover> {};

TEST_P(AppendLeftovers, TheNoteEndsOrUndoesItsOwnAppendAndNothingElse) {
  const AppendLeftover& c = GetParam();
  if (c.as_root && geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "tmp");
  const fs::path file = dir / "a" / "citations.dat";
  WriteFileBytes(file, FileOf(kOld));
  if (c.two_directories) {
    fs::create_directories(dir / "b");
    fs::create_hard_link(file, dir / "b" / "citations.dat");
  }
  TmpDir tmp(dir / "tmp");
  {
    AppelsDeTest seam;
    AppelsSysteme.Suppression = KeepNote;
    ASSERT_EQ(AjoutVerrouille(file, Liste(Cat(kOld, kNew)), kOld.size()).Issue,
              TIssueAjout::Ajoute);
  }
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  const fs::path note = (c.two_directories ? dir / "tmp" : dir / "a") / NomNoteAjout(st);
  ASSERT_TRUE(fs::exists(note));
  c.make(file, note);
  const std::string before = ReadFileBytes(file);

  const fs::path through = c.two_directories ? dir / "b" / "citations.dat" : file;
  EXPECT_EQ(RepriseEcritureInterrompue(through.string()), c.reprise);
  const std::string expected = c.bytes == AppendLeftover::Old     ? FileOf(kOld)
                               : c.bytes == AppendLeftover::Grown ? FileOf(Cat(kOld, kNew))
                                                                  : before;
  EXPECT_EQ(ReadFileBytes(file), expected);
  EXPECT_EQ(fs::exists(note), c.note_stays);
  Liste loaded;
  const TRapportChargement r = ChargementCollection(through.c_str(), loaded.tete, loaded.queue);
  EXPECT_EQ(r.Statut, c.bytes == AppendLeftover::Untouched ? TStatutChargement::Endommage
                                                           : TStatutChargement::Complet);
}

INSTANTIATE_TEST_SUITE_P(
    States, AppendLeftovers,
    ::testing::Values(
        AppendLeftover{"EndedNoteLeft", [](const fs::path&, const fs::path&) {},
                       TReprise::RienAReprendre, AppendLeftover::Grown},
        AppendLeftover{"CutBeforeTheCount",
                       [](const fs::path& f, const fs::path&) { CutAfterOld(f, 9); },
                       TReprise::FichierRestaure, AppendLeftover::Old},
        AppendLeftover{
            "CutWithEveryRecord",
            [](const fs::path& f, const fs::path&) { CutAfterOld(f, Record(kNew[0]).size()); },
            TReprise::FichierRestaure, AppendLeftover::Old},
        AppendLeftover{"CutReachedThroughAnotherName",
                       [](const fs::path& f, const fs::path&) { CutAfterOld(f, 9); },
                       TReprise::FichierRestaure, AppendLeftover::Old, false, true},
        // Without its note, a cut append is damage as a concatenation is.
        AppendLeftover{"NoteLost",
                       [](const fs::path& f, const fs::path& n) {
                         CutAfterOld(f, Record(kNew[0]).size());
                         fs::remove(n);
                       },
                       TReprise::RienAReprendre, AppendLeftover::Untouched},
        AppendLeftover{"AnotherFileOnTheInode",
                       [](const fs::path& f, const fs::path&) {
                         std::string other = FileOf({{"ANCIENNE", "OPUS", 1, "A"}, kOld[1]});
                         WriteFileBytes(f, other + "reste");
                       },
                       TReprise::RienAReprendre, AppendLeftover::Untouched},
        AppendLeftover{"CountOfNeither",
                       [](const fs::path& f, const fs::path&) {
                         std::string bytes = ReadFileBytes(f);
                         bytes.replace(0, 4, Entier(7));
                         WriteFileBytes(f, bytes);
                       },
                       TReprise::RienAReprendre, AppendLeftover::Untouched},
        AppendLeftover{"NoteCutShort",
                       [](const fs::path& f, const fs::path& n) {
                         CutAfterOld(f, 9);
                         fs::resize_file(n, 20);
                       },
                       TReprise::RienAReprendre, AppendLeftover::Untouched},
        AppendLeftover{"NoteWithTwoNames",
                       [](const fs::path& f, const fs::path& n) {
                         CutAfterOld(f, 9);
                         fs::create_hard_link(n, n.parent_path().parent_path() / "copie");
                       },
                       TReprise::RienAReprendre, AppendLeftover::Untouched, true},
        AppendLeftover{"NoteOfAnotherUser",
                       [](const fs::path& f, const fs::path& n) {
                         CutAfterOld(f, 9);
                         ASSERT_EQ(chown(n.c_str(), kUser, kUser), 0);
                       },
                       TReprise::RienAReprendre, AppendLeftover::Untouched, true, false, true}),
    [](const ::testing::TestParamInfo<AppendLeftover>& p) { return std::string(p.param.name); });

// An undo that fails too keeps the note, and the next run puts the old
// collection back from it.
TEST(AppendLeftovers, AFailedUndoKeepsTheNoteForTheNextRun) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  WriteFileBytes(path, FileOf(kOld));
  TResultatAjout r;
  {
    AppelsDeTest seam;
    g_fault = {Call::FileFsync, EIO, InodeOf(path), 100, 1};
    AppelsSysteme.Synchronisation = FaultyFsync;
    r = AjoutVerrouille(path, Liste(Cat(kOld, kNew)), kOld.size());
  }
  EXPECT_EQ(r.Issue, TIssueAjout::Echec);
  EXPECT_EQ(Entries(dir.path()).size(), 2u);
  EXPECT_EQ(RepriseEcritureInterrompue(path.string()), TReprise::FichierRestaure);
  EXPECT_EQ(ReadFileBytes(path), FileOf(kOld));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

}  // namespace

// A source that gives other bytes than it announced, or fails halfway, fails
// the append: the file is cut back to its old collection, no note stays.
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
    EXPECT_EQ(r.Erreur.Etape, TEtape::EcritureSuiteFichier) << c.nom;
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
