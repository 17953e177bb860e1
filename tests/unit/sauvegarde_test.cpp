// Saving: locks held by another process, what other processes wrote since
// the load, permissions and owner, links, a file size limit, and processes
// killed in the middle of a save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/chargement_sauvegarde.hpp"
#include "console/console.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/verrou.hpp"
#include "support/donnees_fichier.hpp"
#include "support/dossier_etat.hpp"
#include "support/ecriture.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Tests compare these with everything the console wrote, so a message printed twice, or beside
// another, fails too.
const std::string kReadMessage = "*** Erreur de lecture du fichier ! ***\n";
const std::string kSaveMessage = "*** Erreur lors de la sauvegarde du fichier ! ***\n";
// By convention here, kOld is what the file holds beforehand and kNew what the run adds or writes.
// The second quotation has an empty opus and empty keys, so empty fields go through the file as
// well.
const std::vector<Quotation> kOld = {{"ancienne", "Opus", 1, "a"}, {"seconde", "", 2, ""}};
const std::vector<Quotation> kNew = {{"nouvelle", "", 3, "n"}};

// Follows links, as stat does. The mask removes the file type and keeps the permission, set-id and
// sticky bits; 0 stands for a failed stat.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The data file's directory as the current one, the console captured.
class SaveTest : public ::testing::Test {
 protected:
  // The old directory is noted before the change, since the tests name their files relative to the
  // current directory and the destructor has to go back.
  SaveTest() : old_cwd_(fs::current_path()) {
    fs::current_path(dir_.path());
    ConsoleAttachForTest(in_, out_, false, false);
  }
  // Leaves the temporary directory before dir_ is destroyed, and detaches the console while in_
  // and out_ still exist.
  ~SaveTest() override {
    ConsoleDetachForTest();
    fs::current_path(old_cwd_);
  }

  // Writes the given quotations as the whole collection. No state from a load is passed, so
  // nothing already in the file is merged in, unlike SauvegardeCitations.
  bool Save(const std::vector<Quotation>& quotations, const char* path = "citations.dat") {
    Liste liste(quotations);
    return SauvegardeCollection(path, liste.tete, liste.queue).Reussi;
  }

  // The rescue files, in the user's state directory.
  std::vector<std::string> RescueFiles() const { return etat_.Secours(); }

  TempDir dir_;
  DossierEtatDeTest etat_;
  fs::path old_cwd_;
  ScriptedSource in_;
  CaptureSink out_;
};

TEST_F(SaveTest, LockedAtStartRefusesTheLoadAndTheSaveUntilReleased) {
  const std::string old = FileOf(kOld);
  WriteFileBytes("citations.dat", old);
  const InstantWaits waits;
  LockHolder lock("citations.dat");
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), kReadMessage);
  EXPECT_EQ(liste.tete, nullptr);

  for (const auto& q : kNew) liste.Add(q);
  EXPECT_FALSE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  EXPECT_EQ(out_.Take(), kSaveMessage);
  EXPECT_EQ(ReadFileBytes("citations.dat"), old);
  const std::vector<std::string> rescue = RescueFiles();
  ASSERT_EQ(rescue.size(), 1u);
  EXPECT_EQ(ReadFileBytes(rescue[0]), FileOf(kNew));
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});  // nothing beside it

  // Once the other process lets go, the save goes through, keeping the
  // collection this run never saw, and then this run's quotations.
  lock.Release();
  EXPECT_TRUE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  EXPECT_EQ(out_.Take(), "");
  std::vector<Quotation> both = kOld;
  both.insert(both.end(), kNew.begin(), kNew.end());
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(both));
  EXPECT_EQ(Entries("."),
            std::vector<std::string>{"citations.dat"});  // nothing lost to need a backup
}

TEST_F(SaveTest, ALockHeldThroughTheSaveFailsItAndOneLetGoWithinASecondDoesNot) {
  const std::string old = FileOf(kOld);
  WriteFileBytes("citations.dat", old);
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), "");
  liste.Add(kNew[0]);
  {
    const InstantWaits waits;
    LockHolder lock("citations.dat");
    EXPECT_FALSE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
    // The pauses are counted in g_instant_ns instead of being slept through; the milliseconds are
    // multiplied by 1000000 to compare in nanoseconds.
    EXPECT_GE(g_instant_ns, std::int64_t{AttenteVerrouMs} * 1000000);  // the whole wait
    EXPECT_EQ(out_.Take(), kSaveMessage);
    EXPECT_EQ(ReadFileBytes("citations.dat"), old);
    // Removed so that the listing below can be exact, and so that the second half starts with the
    // data file alone.
    for (const std::string& name : RescueFiles()) fs::remove(name);
    EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});
  }
  // A reader's shared lock, let go during the wait (at its fourth pause,
  // some 30 ms on): the save waits for it.
  LockHolder reader("citations.dat", LOCK_SH);
  // The callback gets the number of the current pause. The lock goes at the fourth, so the next
  // try must succeed and the count must stop at exactly 4.
  const InstantWaits waits([&](int pauses) {
    if (pauses == 4) reader.Release();
  });
  EXPECT_TRUE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  EXPECT_EQ(waits.Pauses(), 4);
  EXPECT_EQ(out_.Take(), "");
  std::vector<Quotation> all = kOld;
  all.push_back(kNew[0]);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(all));
}

// What another process does to the file between this run's load and its save.
struct MeanwhileCase {
  const char* name;
  // When this is nullopt the load finds no file, and the meanwhile step may create one.
  std::optional<std::string> at_start;  // nullopt: no file when the run starts
  // Applied to citations.dat by "another process" before the save.
  void (*meanwhile)();
  std::vector<Quotation> expected;  // the file after the save
  // The bytes citations.dat.bak must hold; nullopt means that no backup may exist.
  std::optional<std::string> backup;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
// fields.
void PrintTo(const MeanwhileCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<Quotation> kOther = {{"d'un autre", "", 9, "autre"}};
// The first list is taken by value, so the shared constants stay unchanged while the copy grows.
std::vector<Quotation> Cat(std::vector<Quotation> a, const std::vector<Quotation>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// If the file is readable at the save, the result is its present contents followed by the typed
// quotations. If it was removed or damaged, what this run loaded is written with the typed ones,
// and the damaged bytes go to the backup.
std::vector<MeanwhileCase> MeanwhileCases() {
  return {
      {"nothing", FileOf(kOld), [] {}, Cat(kOld, kNew), std::nullopt},
      // Another run's save, which renames a new file in.
      {"replacedWithMore", FileOf(kOld),
       [] {
         Liste l(Cat(kOld, kOther));
         // A step that fails throws, which ends the test as failed, so a case never passes on a
         // file that was not changed.
         if (!SauvegardeCollection("citations.dat", l.tete, l.queue).Reussi)
           throw std::runtime_error("");
       },
       Cat(Cat(kOld, kOther), kNew), std::nullopt},
      // The same size and inode: only the time tells.
      {"rewrittenInPlace", FileOf({{"un", "", 1, ""}}),
       [] {
         struct stat st {};
         if (stat("citations.dat", &st) != 0) throw std::runtime_error("stat");
         // The two texts have the same length, so the size stays as the load saw it.
         WriteFileBytes("citations.dat", FileOf({{"eu", "", 1, ""}}));
         // A second later than the load saw, whatever the clock's grain.
         const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
         if (utimensat(AT_FDCWD, "citations.dat", times, 0) != 0)
           throw std::runtime_error("utimensat");
       },
       Cat({{"eu", "", 1, ""}}, kNew), std::nullopt},
      // Appended in place, its time then set back: only the size tells.
      {"appendedTimeSetBack", FileOf(kOld),
       [] {
         struct stat st {};
         if (stat("citations.dat", &st) != 0) throw std::runtime_error("stat");
         WriteFileBytes("citations.dat", FileOf(Cat(kOld, kOther)));
         // Both times are those read before the write, so the modification time matches the one at
         // the load although the file has grown.
         const timespec times[2] = {st.st_atim, st.st_mtim};
         if (utimensat(AT_FDCWD, "citations.dat", times, 0) != 0)
           throw std::runtime_error("utimensat");
       },
       Cat(Cat(kOld, kOther), kNew), std::nullopt},
      {"createdSince", std::nullopt, [] { WriteFileBytes("citations.dat", FileOf(kOther)); },
       Cat(kOther, kNew), std::nullopt},
      {"removedSince", FileOf(kOld), [] { fs::remove("citations.dat"); }, Cat(kOld, kNew),
       std::nullopt},
      {"damagedSince", FileOf(kOld),
       [] { WriteFileBytes("citations.dat", FileOf(kOther) + "abime"); }, Cat(kOld, kNew),
       FileOf(kOther) + "abime"},
  };
}

// SaveTest already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class Meanwhile : public SaveTest, public ::testing::WithParamInterface<MeanwhileCase> {};

TEST_P(Meanwhile, TheSaveKeepsWhatTheOtherProcessWrote) {
  const MeanwhileCase& c = GetParam();
  if (c.at_start) WriteFileBytes("citations.dat", *c.at_start);
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  // Some cases start without a file or change it later, so what the load printed is dropped and
  // the check below covers the save alone.
  out_.Take();
  for (const auto& q : kNew) liste.Add(q);
  c.meanwhile();
  ASSERT_TRUE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  EXPECT_EQ(out_.Take(), "");
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(c.expected));
  std::vector<std::string> names = {"citations.dat"};
  if (c.backup) {
    names.push_back("citations.dat.bak");
    EXPECT_EQ(ReadFileBytes("citations.dat.bak"), *c.backup);
  }
  // The whole directory is compared, so a temporary, rescue or unexpected backup file fails the
  // case too.
  EXPECT_EQ(Entries("."), names);
}

INSTANTIATE_TEST_SUITE_P(Changes, Meanwhile, ::testing::ValuesIn(MeanwhileCases()),
                         [](const ::testing::TestParamInfo<MeanwhileCase>& p) {
                           return std::string(p.param.name);
                         });

// Another save renames its file in while this one waits for the lock on the
// old file: the lock it then gets guards a name that holds something else.
TEST_F(SaveTest, AFileRenamedInWhileTheSaveWaitsIsTheOneSaved) {
  WriteFileBytes("citations.dat", FileOf(kOld));
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  liste.Add(kNew[0]);
  // Held here, not by a LockHolder: the saving child would keep its pipe open.
  const int held = open("citations.dat", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // The child's first pause in its wait tells this process, and waits for it.
  int waiting[2], renamed[2];
  ASSERT_EQ(pipe(waiting), 0);
  ASSERT_EQ(pipe(renamed), 0);
  // Runs in the child, which inherits it through the fork. At the first pause it sends one byte
  // and blocks until the parent answers, so the rename surely falls inside the wait. Exit code 2
  // marks a broken exchange, apart from 1 for a failed save.
  const InstantWaits waits([&](int pauses) {
    char c = 'w';
    if (pauses == 1 && (write(waiting[1], &c, 1) != 1 || read(renamed[0], &c, 1) != 1)) _exit(2);
  });
  const pid_t pid = fork();
  if (pid == 0) {
    // Without this the child would keep the lock alive itself, and the parent's close would not
    // release it.
    close(held);
    // _exit skips the fixture's destructor and the exit handlers, which belong to the parent.
    _exit(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi ? 0 : 1);
  }
  char c = 0;
  // Returns once the child has met the lock and paused, so the lock it is waiting for is on the
  // old file.
  ASSERT_EQ(read(waiting[0], &c, 1), 1);
  const std::vector<Quotation> other = {{"renommée", "", 4, ""}};
  WriteFileBytes("autre.tmp", FileOf(other));
  // Done before the lock is released: the child then gets a lock on a file that no longer has this
  // name, and has to notice it.
  ASSERT_EQ(rename("autre.tmp", "citations.dat"), 0);
  close(held);
  ASSERT_EQ(write(renamed[1], &c, 1), 1);
  // The byte just written stays in the pipe after these closes, and the child has its own copy of
  // the reading end.
  for (const int fd : {waiting[0], waiting[1], renamed[0], renamed[1]}) close(fd);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The renamed file replaced kOld, so its quotation comes first, followed by the one this run
  // typed; nothing of kOld returns.
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf({other[0], kNew[0]}));
}

// No new file in the current directory.
ino_t g_closed = 0;
int ClosedHere(int dfd, const char* name, int flags, mode_t mode) {
  struct stat st {};
  // Comparing inodes recognises the directory whichever path its descriptor was opened by. Opens
  // without O_CREAT pass, so existing files stay readable.
  if ((flags & O_CREAT) != 0 && fstat(dfd, &st) == 0 && st.st_ino == g_closed) {
    errno = EACCES;
    return -1;
  }
  return openat(dfd, name, flags, mode);
}

// A rescue file that cannot go beside the collection goes to an absolute
// temporary directory, never to one named relative to wherever the run is.
TEST_F(SaveTest, ARescueFileNeverGoesToARelativeTmpdir) {
  WriteFileBytes(etat_.Chemin(), "");  // no state directory to be had
  fs::create_directory("relatif");
  fs::create_directory("citations.dat");  // the save fails
  const TmpDir env("relatif");
  struct stat here {};
  ASSERT_EQ(stat(".", &here), 0);
  g_closed = here.st_ino;
  TResultatSauvegarde r;
  {
    AppelsDeTest seam;
    AppelsSysteme.OuvertureDans = ClosedHere;
    Liste liste(kNew);
    r = SauvegardeAjouts("citations.dat", liste.tete, liste.queue, {});
  }
  EXPECT_FALSE(r.Reussi);
  ASSERT_TRUE(r.Secours.starts_with("/")) << r.Secours;
  EXPECT_EQ(ReadFileBytes(r.Secours), FileOf(kNew));
  fs::remove(r.Secours);
  EXPECT_TRUE(fs::is_empty("relatif"));
}

// The rescue goes to the user's state directory first, whatever the
// collection's directory allows.
TEST_F(SaveTest, ARescueFileGoesToTheUsersStateDirectoryFirst) {
  fs::create_directory("citations.dat");  // the save fails
  Liste liste(kNew);
  const TResultatSauvegarde r = SauvegardeAjouts("citations.dat", liste.tete, liste.queue, {});
  EXPECT_FALSE(r.Reussi);
  const std::vector<std::string> rescue = RescueFiles();
  ASSERT_EQ(rescue.size(), 1u);
  EXPECT_EQ(r.Secours, rescue[0]);
  EXPECT_EQ(ReadFileBytes(rescue[0]), FileOf(kNew));
  EXPECT_EQ(ModeOf(rescue[0]), 0600u);
  EXPECT_EQ(ModeOf(etat_.Chemin()), 0700u);
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});
}

// What may stand at the state directory's name: only a directory of ours,
// closed to others, takes the rescue; anything else sends it beside the
// collection, and nothing is written through a link.
TEST_F(SaveTest, TheStateDirectoryIsUsedOnlyWhenItIsTheUsersOwn) {
  fs::create_directory("recueil");
  fs::create_directory("ailleurs");
  struct Case {
    const char* name;
    void (*make)(const fs::path& at);
    bool used;
  };
  std::vector<Case> cases = {
      {"missing", [](const fs::path&) {}, true},
      {"open to others, closed first",
       [](const fs::path& at) {
         fs::create_directory(at);
         fs::permissions(at, fs::perms(0777));
       },
       true},
      {"a symbolic link",
       [](const fs::path& at) { fs::create_directory_symlink(fs::absolute("ailleurs"), at); },
       false},
      {"a file", [](const fs::path& at) { WriteFileBytes(at, ""); }, false},
  };
  // Only root can give a directory away.
  if (geteuid() == 0)
    cases.push_back({"another user's",
                     [](const fs::path& at) {
                       fs::create_directory(at);
                       fs::permissions(at, fs::perms(0700));
                       ASSERT_EQ(chown(at.c_str(), 4242, 4242), 0);
                     },
                     false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(etat_.Chemin());
    c.make(etat_.Chemin());
    fs::create_directory("recueil/citations.dat");  // the save fails
    Liste liste(kNew);
    const TResultatSauvegarde r =
        SauvegardeAjouts("recueil/citations.dat", liste.tete, liste.queue, {});
    EXPECT_FALSE(r.Reussi);
    const fs::path expected = c.used ? etat_.Chemin() : fs::path("recueil");
    EXPECT_EQ(fs::path(r.Secours).parent_path(), expected) << r.Secours;
    EXPECT_EQ(ReadFileBytes(r.Secours), FileOf(kNew));
    if (c.used) {
      EXPECT_EQ(ModeOf(etat_.Chemin()), 0700u);
    }
    EXPECT_TRUE(fs::is_empty("ailleurs"));
    fs::remove(r.Secours);
    fs::remove("recueil/citations.dat");
  }
}

// The clock's date fixed, so that the test knows the rescue names.
int FixedDate(clockid_t id, timespec* t) {
  if (id != CLOCK_REALTIME) return clock_gettime(id, t);
  *t = {1798218000, 0};
  return 0;
}

// Neither /var/tmp nor /tmp to fall back on.
int NoSystemTmp(const char* path, int flags, mode_t mode) {
  if (std::string_view(path) == "/var/tmp" || std::string_view(path) == "/tmp") {
    errno = EACCES;
    return -1;
  }
  return open(path, flags, mode);
}

// Another user who plants a symbolic link at every name the rescue would
// choose in a directory they share with us neither makes it fail nor has
// it written through the links.
TEST_F(SaveTest, NamesPlantedInASharedDirectoryCannotStopTheRescue) {
  WriteFileBytes(etat_.Chemin(), "");  // no state directory to be had
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside a collection in a shared directory" : "in the shared TMPDIR");
    TempDir shared;
    TempDir elsewhere;
    fs::permissions(shared.path(), fs::perms(01777));
    const fs::path victim = elsewhere / "victime";
    WriteFileBytes(victim, "à ne pas toucher");
    // Where the collection lives: closed to new files, or the shared directory.
    const fs::path collection = beside ? shared / "citations.dat" : fs::path("citations.dat");
    fs::create_directory(collection);  // the save fails
    struct stat here {};
    ASSERT_EQ(stat(".", &here), 0);
    g_closed = here.st_ino;
    const TmpDir env(shared.path());
    TResultatSauvegarde r;
    {
      AppelsDeTest seam;
      AppelsSysteme.OuvertureDans = ClosedHere;
      AppelsSysteme.Horloge = FixedDate;
      AppelsSysteme.Ouverture = NoSystemTmp;
      const std::string date = Horodatage();
      for (unsigned rank = 0; rank < NbCopiesSecoursMax; ++rank)
        fs::create_symlink(victim, shared / NomFichierSecours("citations.dat", date, rank));
      Liste liste(kNew);
      r = SauvegardeAjouts(collection.c_str(), liste.tete, liste.queue, {});
    }
    EXPECT_FALSE(r.Reussi);
    ASSERT_FALSE(r.Secours.empty()) << strerror(r.ErreurSecours.Numero);
    EXPECT_EQ(fs::path(r.Secours).parent_path(), shared.path());
    EXPECT_FALSE(fs::is_symlink(r.Secours));
    EXPECT_EQ(ReadFileBytes(r.Secours), FileOf(kNew));
    EXPECT_EQ(ModeOf(r.Secours), 0600u);
    EXPECT_EQ(ReadFileBytes(victim), "à ne pas toucher");
    EXPECT_EQ(Entries(elsewhere.path()), std::vector<std::string>{"victime"});
    fs::remove(collection);
  }
}

// Whether another process can write the collection now (its exit code).
int OtherWriterSucceeds(const char* path) {
  const pid_t pid = fork();
  if (pid == 0) {
    Liste other(kNew);
    _exit(SauvegardeCollection(path, other.tete, other.queue).Reussi ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SaveTest, AWritingSessionHoldsTheLockFromItsLoadToItsReplace) {
  const InstantWaits waits;  // the other writer's, in its child
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing file" : "no file yet");
    // Does nothing in the first round, where there is no file, and clears the first round's result
    // before the second.
    fs::remove("citations.dat");
    if (exists) WriteFileBytes("citations.dat", FileOf(kOld));
    TRecueil recueil;
    TEcritureCollection ecriture;
    const TRapportChargement rapport = OuvertureEcritureCollection(
        "citations.dat", ecriture, recueil.TeteListe, recueil.QueueListe);
    // An absent file still opens a session that can be validated; it starts from an empty list.
    ASSERT_EQ(rapport.Statut, exists ? TStatutChargement::Complet : TStatutChargement::Absent);
    // Expected in both rounds: the session must shut out other writers even when there is no data
    // file yet to lock.
    EXPECT_EQ(OtherWriterSucceeds("citations.dat"), 1);  // refused after its wait
    AjoutElementListeChainee(CreationCitation("importée", "", 1, ""), recueil.TeteListe,
                             recueil.QueueListe);
    EXPECT_TRUE(
        ValidationEcritureCollection(ecriture, recueil.TeteListe, recueil.QueueListe).Reussi);
    std::vector<Quotation> expected = exists ? kOld : std::vector<Quotation>{};
    expected.push_back({"importée", "", 1, ""});
    EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(expected));
    // Comes after the comparison of the bytes, because this writer overwrites the file with kNew.
    EXPECT_EQ(OtherWriterSucceeds("citations.dat"), 0);  // and let go after
  }
}

class NewFileUmask : public SaveTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(NewFileUmask, NewFileGets0666LessTheUmask) {
  // The umask belongs to the whole process, so it is put back right after the save, before an
  // assertion can leave the test.
  const mode_t before = umask(GetParam());
  const bool saved = Save(kNew);
  umask(before);
  ASSERT_TRUE(saved);
  // With 022 the file gets 0644, with 077 it gets 0600.
  EXPECT_EQ(ModeOf("citations.dat"), 0666 & ~GetParam());
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(kNew));
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFileUmask, ::testing::Values(022, 077));

TEST_F(SaveTest, ExistingPermissionsAndOwnerAreKept) {
  WriteFileBytes("citations.dat", FileOf(kOld));
  // Set explicitly to a mode that a new file would not get under the usual umask of 022, which
  // gives 0644, so a save that forgot to copy it would show.
  fs::permissions("citations.dat", fs::perms(0640));
  // Giving a file to another owner needs root, so an ordinary run checks the permissions only. The
  // numbers need no matching account.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown("citations.dat", 1234, 5678), 0);
  }
  ASSERT_TRUE(Save(kNew));
  EXPECT_EQ(ModeOf("citations.dat"), 0640u);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(kNew));
  if (root) {
    struct stat st {};
    ASSERT_EQ(stat("citations.dat", &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
}

TEST_F(SaveTest, ADirectoryOfThatNameCannotBeSaved) {
  fs::create_directory("citations.dat");
  EXPECT_FALSE(Save(kNew));
  EXPECT_TRUE(fs::is_directory("citations.dat"));
  // A save that fails this way must also leave no temporary file beside the directory.
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});
}

TEST_F(SaveTest, ASymbolicLinkStaysALinkAndItsTargetIsRewritten) {
  fs::create_directory("ailleurs");
  WriteFileBytes("ailleurs/vraies.dat", FileOf(kOld));
  fs::create_symlink("ailleurs/vraies.dat", "citations.dat");
  ASSERT_TRUE(Save(kNew));
  EXPECT_TRUE(fs::is_symlink("citations.dat"));
  // The text of the link must be unchanged, still relative, and not merely lead to the same file.
  EXPECT_EQ(fs::read_symlink("citations.dat"), "ailleurs/vraies.dat");
  EXPECT_EQ(ReadFileBytes("ailleurs/vraies.dat"), FileOf(kNew));
  // A temporary file made beside the target would show up here.
  EXPECT_EQ(Entries("ailleurs"), std::vector<std::string>{"vraies.dat"});
}

TEST_F(SaveTest, ADanglingLinkGetsItsTargetCreated) {
  fs::create_symlink("cible.dat", "citations.dat");
  ASSERT_TRUE(Save(kNew));
  EXPECT_TRUE(fs::is_symlink("citations.dat"));
  EXPECT_EQ(ReadFileBytes("cible.dat"), FileOf(kNew));
}

TEST_F(SaveTest, OtherHardLinksSeeTheNewContents) {
  // The old contents are longer than the new, so a write in place that did not shorten the file
  // would leave old bytes at its end.
  WriteFileBytes("citations.dat", FileOf(kOld) + "des octets en trop, plus longs que la suite");
  fs::create_hard_link("citations.dat", "autre-nom.dat");
  ASSERT_TRUE(Save(kNew));
  // Renaming a new file over the name would drop this to 1 and leave the other name with the old
  // collection.
  EXPECT_EQ(fs::hard_link_count("citations.dat"), 2u);
  EXPECT_EQ(ReadFileBytes("autre-nom.dat"), FileOf(kNew));
}

TEST_F(SaveTest, TheResultNamesTheRouteTheSaveTook) {
  WriteFileBytes("citations.dat", FileOf(kOld));
  Liste liste(kNew);
  TResultatSauvegarde r = SauvegardeCollection("citations.dat", liste.tete, liste.queue);
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, TRouteEcriture::Remplacement);

  // From here the file has two names, so the same call must write in place to keep them one file.
  fs::create_hard_link("citations.dat", "autre-nom.dat");
  r = SauvegardeCollection("citations.dat", liste.tete, liste.queue);
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, TRouteEcriture::SurPlaceLiens);
  // Also through the save of a run, which reads the file again first.
  r = SauvegardeAjouts("citations.dat", liste.tete, liste.queue, TEtatChargement{});
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, TRouteEcriture::SurPlaceLiens);
}

// The journal cannot be made anywhere; every other new file can.
int NoNote(int dfd, const char* name, int flags, mode_t mode) {
  const std::string_view nom(name);
  if ((flags & O_CREAT) != 0 && (nom.ends_with(".journal") || nom.starts_with("journal-"))) {
    errno = EACCES;
    return -1;
  }
  return openat(dfd, name, flags, mode);
}

// Each case starts from kOld loaded whole; the expected bytes are kOld followed by typed,
// whichever route is taken.
struct AppendCase {
  const char* name;
  std::vector<Quotation> typed;  // added in the run
  bool no_note;
  TRouteEcriture route;
  bool same_file;  // same inode and, with nothing typed, the same time
};

class RunSave : public SaveTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(RunSave, AddsToTheFileItLoadedWholeOnlyWhatWasTyped) {
  const AppendCase& c = GetParam();
  WriteFileBytes("citations.dat", FileOf(kOld));
  // Old enough that a rewrite shows in the time.
  struct timespec past[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "citations.dat", past, 0), 0);
  struct stat before {};
  ASSERT_EQ(stat("citations.dat", &before), 0);
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  out_.Take();
  for (const auto& q : c.typed) liste.Add(q);
  TResultatSauvegarde r;
  {
    AppelsDeTest seam;
    // Without the note the save may not append, and falls back on writing a new file that replaces
    // the old one.
    if (c.no_note) AppelsSysteme.OuvertureDans = NoNote;
    r = SauvegardeAjouts("citations.dat", liste.tete, liste.queue, etat.Chargement);
  }
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, c.route);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(Cat(kOld, c.typed)));
  struct stat after {};
  ASSERT_EQ(stat("citations.dat", &after), 0);
  // An append keeps the inode, while a replacement renames another file in, so this confirms the
  // reported route from the file itself.
  EXPECT_EQ(after.st_ino == before.st_ino, c.same_file);
  if (c.typed.empty()) {
    // Whole seconds are enough, as the earlier time lies decades back.
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "written with nothing new";
  }
  // The note made for an append must be gone once the save has succeeded.
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunSave,
    ::testing::Values(AppendCase{"Typed", Cat(kNew, kOther), false, TRouteEcriture::AjoutFin, true},
                      AppendCase{"NothingTyped", {}, false, TRouteEcriture::AjoutFin, true},
                      AppendCase{"NoJournalPossible", kNew, true, TRouteEcriture::Remplacement,
                                 false}),
    [](const ::testing::TestParamInfo<AppendCase>& p) { return std::string(p.param.name); });

// The save of a run whose load memory stopped after the first of kOld: it
// only appends what was typed, to the file as a walk finds it under the lock.
struct ShortLoadCase {
  const char* name;
  std::string at_save;  // the file's bytes when the save begins
  bool typed;
  bool no_note;
  bool saved;  // else the save fails, the file untouched, the typed ones rescued
};

class ShortLoad : public SaveTest, public ::testing::WithParamInterface<ShortLoadCase> {};

TEST_P(ShortLoad, OnlyAppendsWhatWasTypedToASoundFile) {
  const ShortLoadCase& c = GetParam();
  WriteFileBytes("citations.dat", c.at_save);
  struct timespec past[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "citations.dat", past, 0), 0);
  Liste liste({kOld[0]});
  if (c.typed)
    for (const auto& q : kNew) liste.Add(q);
  TEtatChargement etat;
  etat.MemoireCourte = true;
  etat.NbDuFichier = 1;
  TResultatSauvegarde r;
  {
    AppelsDeTest seam;
    if (c.no_note) AppelsSysteme.OuvertureDans = NoNote;
    r = SauvegardeAjouts("citations.dat", liste.tete, liste.queue, etat);
  }
  EXPECT_EQ(r.Reussi, c.saved) << RaisonEchec(r.Erreur);
  struct stat after {};
  ASSERT_EQ(stat("citations.dat", &after), 0);
  if (c.saved && c.typed) {
    EXPECT_EQ(r.Route, TRouteEcriture::AjoutFin);
    const int count = static_cast<unsigned char>(c.at_save[0]);  // the file's, under 256
    EXPECT_EQ(ReadFileBytes("citations.dat"),
              Entier(count + 1) + c.at_save.substr(4) + Record(kNew[0]));
  } else {
    EXPECT_EQ(ReadFileBytes("citations.dat"), c.at_save);
  }
  if (!c.typed) {
    EXPECT_EQ(after.st_mtim.tv_sec, 1000) << "written with nothing typed";
  }
  if (!c.saved) {
    ASSERT_FALSE(r.Secours.empty());
    EXPECT_EQ(ReadFileBytes(r.Secours), FileOf(kNew));  // the typed ones alone
    fs::remove(r.Secours);
  }
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});  // no backup
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortLoad,
    ::testing::Values(ShortLoadCase{"Typed", FileOf(kOld), true, false, true},
                      ShortLoadCase{"NothingTyped", FileOf(kOld), false, false, true},
                      // Another writer added since: the typed one goes after its record.
                      ShortLoadCase{"GrownMeanwhile", FileOf(Cat(kOld, kOther)), true, false, true},
                      ShortLoadCase{"DamagedMeanwhile", FileOf(kOld) + "abime", true, false, false},
                      ShortLoadCase{"NoNotePossible", FileOf(kOld), true, true, false}),
    [](const ::testing::TestParamInfo<ShortLoadCase>& p) { return std::string(p.param.name); });

// The bytes of the file at path replaced through its own inode, as a writer
// that cannot rename a new file in (other hard links) does it.
void ThroughTheFile(const char* path, const std::string& bytes) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || close(fd) != 0)
    throw std::runtime_error("write through the file");
}

// What another writer does in place to the file while it holds the lock the
// save is waiting for.
struct WhileWaitingCase {
  const char* name;
  bool hard_link;  // the file has a second name, so writers go through it
  bool no_note;    // no append note can be made: the save writes the whole file
  void (*meanwhile)();
  std::vector<Quotation> expected;  // the file after the save
};

void PrintTo(const WhileWaitingCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<Quotation> kThree = {
    {"premiere", "A", 1, "a"}, {"deuxieme", "B", 2, "b"}, {"troisieme", "C", 3, "c"}};

std::vector<WhileWaitingCase> WhileWaitingCases() {
  return {
      // As citations-outil ajouter does: the record after the last, then the count.
      {"appended", false, false,
       [] {
         const int fd = open("citations.dat", O_WRONLY | O_CLOEXEC);
         const std::string record = Record(kOther[0]);
         const std::string count = Entier(static_cast<std::int64_t>(kThree.size() + 1));
         if (fd < 0 ||
             pwrite(fd, record.data(), record.size(), static_cast<off_t>(FileOf(kThree).size())) !=
                 static_cast<ssize_t>(record.size()) ||
             pwrite(fd, count.data(), 4, 0) != 4 || close(fd) != 0)
           throw std::runtime_error("append");
       },
       Cat(Cat(kThree, kOther), kNew)},
      // As supprimer 1 does through a hard-linked file.
      {"firstDeletedThroughALink", true, false,
       [] {
         ThroughTheFile("citations.dat", FileOf({kThree[1], kThree[2]}));
       },
       Cat({kThree[1], kThree[2]}, kNew)},
      // As modifier 2 does through a hard-linked file.
      {"secondModifiedThroughALink", true, false,
       [] {
         ThroughTheFile("citations.dat",
                        FileOf({kThree[0], {"modifiée plus longue", "B", 2, "b"}, kThree[2]}));
       },
       Cat({kThree[0], {"modifiée plus longue", "B", 2, "b"}, kThree[2]}, kNew)},
      // The same size, and the time put back: only the inode's change time
      // tells, which matters once the save writes the whole file.
      {"sameSizeTimePutBackNoNote", false, true,
       [] {
         struct stat st {};
         if (stat("citations.dat", &st) != 0) throw std::runtime_error("stat");
         ThroughTheFile("citations.dat", FileOf({kThree[0], {"DEUXIEME", "B", 2, "b"}, kThree[2]}));
         const timespec times[2] = {st.st_atim, st.st_mtim};
         if (utimensat(AT_FDCWD, "citations.dat", times, 0) != 0)
           throw std::runtime_error("utimensat");
       },
       Cat({kThree[0], {"DEUXIEME", "B", 2, "b"}, kThree[2]}, kNew)},
  };
}

class WhileWaiting : public SaveTest, public ::testing::WithParamInterface<WhileWaitingCase> {};

// The save has opened the file and waits for its lock; the writer that holds
// it changes the file in place, then lets go. The save sees the change.
TEST_P(WhileWaiting, TheSaveKeepsWhatTheWriterItWaitedForDid) {
  const WhileWaitingCase& c = GetParam();
  TempDir tmp;
  const TmpDir env(tmp.path());
  WriteFileBytes("citations.dat", FileOf(kThree));
  if (c.hard_link) fs::create_hard_link("citations.dat", "lien.dat");
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  ASSERT_TRUE(etat.Chargement.Entier);
  for (const auto& q : kNew) liste.Add(q);
  std::optional<LockHolder> writer(std::in_place, "citations.dat");
  const InstantWaits waits([&](int pauses) {
    if (pauses != 1) return;
    c.meanwhile();
    writer.reset();
  });
  TResultatSauvegarde r;
  {
    AppelsDeTest seam;
    if (c.no_note) AppelsSysteme.OuvertureDans = NoNote;
    r = SauvegardeCitations(liste.tete, liste.queue, etat);
  }
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(waits.Pauses(), 1);
  EXPECT_EQ(out_.Take(), "");
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(c.expected));
  std::vector<std::string> names = {"citations.dat"};
  if (c.hard_link) names.push_back("lien.dat");
  EXPECT_EQ(Entries("."), names);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

INSTANTIATE_TEST_SUITE_P(Writers, WhileWaiting, ::testing::ValuesIn(WhileWaitingCases()),
                         [](const ::testing::TestParamInfo<WhileWaitingCase>& p) {
                           return std::string(p.param.name);
                         });

struct AddOnlyCase {
  const char* name;
  std::optional<std::string> at_start;  // the file's bytes, none for no file
  bool no_note;
  // How reading the file in the opening call must end; a route is expected only for a whole or an
  // absent file.
  TStatutChargement walked;
  std::optional<TRouteEcriture> route;  // the save's, none when it is not tried
  std::vector<Quotation> after;
};

class AddOnly : public SaveTest, public ::testing::WithParamInterface<AddOnlyCase> {};

TEST_P(AddOnly, WalksTheFileThenAddsOnlyTheNewQuotations) {
  const AddOnlyCase& c = GetParam();
  if (c.at_start) WriteFileBytes("citations.dat", *c.at_start);
  TEcritureCollection ecriture;
  std::vector<std::string> seen;
  // The records go to the callback one by one and no list is built from them, so the later
  // validation receives the new quotations alone.
  const TRapportChargement rapport = OuvertureAjoutCollection(
      "citations.dat", ecriture, [&](const TEnregistrementLu& lu) { seen.emplace_back(lu.Texte); });
  EXPECT_EQ(rapport.Statut, c.walked);
  if (c.walked == TStatutChargement::Complet) {
    EXPECT_EQ(rapport.NbCharges, static_cast<std::int32_t>(kOld.size()));
    EXPECT_EQ(seen, (std::vector<std::string>{kOld[0].texte, kOld[1].texte}));
  }
  // Two collections put end to end count as damaged, and nothing may be appended to such a file,
  // so the case ends with the opening.
  if (!c.route) return;
  Liste nouvelles(kNew);
  TResultatSauvegarde r;
  {
    AppelsDeTest seam;
    if (c.no_note) AppelsSysteme.OuvertureDans = NoNote;
    r = ValidationAjoutCollection(ecriture, nouvelles.tete, nouvelles.queue);
  }
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, *c.route);
  // The file's own quotations must be there on both routes, although nouvelles holds only the new
  // ones: the rewrite has to take them from the file.
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(c.after));
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});
}

// The same with the new quotations as bytes: the append and the new file
// pulled from their sources, the list built only where no note can be made.
TEST_P(AddOnly, FromSourcesTakesTheSameRoutesAndWritesTheSameBytes) {
  const AddOnlyCase& c = GetParam();
  if (!c.route) return;
  if (c.at_start) WriteFileBytes("citations.dat", *c.at_start);
  TEcritureCollection ecriture;
  ASSERT_EQ(OuvertureAjoutCollection("citations.dat", ecriture).Statut, c.walked);
  Liste nouvelles(kNew);
  // Two encodings of the same quotations: suite for adding after an existing file, entiere for a
  // complete new file.
  SourceDeTest suite{DebutEncodageSuite(nouvelles.tete)};
  SourceDeTest entiere{DebutEncodage(nouvelles.tete, nouvelles.queue)};
  // Counts the calls to the callback that builds a list, which shows whether the save stayed with
  // the byte sources.
  int listes = 0;
  TAjoutsFlux ajouts;
  ajouts.Suite = {kNew.size(), TailleEncodage(nouvelles.tete) - 4, {SuiteDeTest, &suite}};
  ajouts.Entiere = {SuiteDeTest, &entiere};
  ajouts.Liste = [&](PCitation& tete, PCitation& queue) {
    ++listes;
    // New nodes are created because nouvelles keeps and frees its own; linking those into a second
    // list would give each node two owners.
    for (PCitation n = nouvelles.tete; n != nullptr; n = n->PSuiv)
      AjoutElementListeChainee(
          CreationCitation(VueTexte(n->Texte), VueTexte(n->Opus), n->Page, VueTexte(n->Clefs)),
          tete, queue);
  };
  TResultatSauvegarde r;
  {
    AppelsDeTest seam;
    if (c.no_note) AppelsSysteme.OuvertureDans = NoNote;
    r = ValidationAjoutCollectionFlux(ecriture, ajouts);
  }
  ASSERT_TRUE(r.Reussi) << RaisonEchec(r.Erreur);
  EXPECT_EQ(r.Route, *c.route);
  // A missing file is written from entiere and a whole one is extended from suite, so neither
  // builds a list. Only the rewrite without a note does, and only once.
  EXPECT_EQ(listes, c.no_note ? 1 : 0);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(c.after));
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddOnly,
    ::testing::Values(AddOnlyCase{"Whole", FileOf(kOld), false, TStatutChargement::Complet,
                                  TRouteEcriture::AjoutFin, Cat(kOld, kNew)},
                      AddOnlyCase{"NoFile", std::nullopt, false, TStatutChargement::Absent,
                                  TRouteEcriture::Remplacement, kNew},
                      AddOnlyCase{"NoJournalPossible", FileOf(kOld), true,
                                  TStatutChargement::Complet, TRouteEcriture::Remplacement,
                                  Cat(kOld, kNew)},
                      AddOnlyCase{"Concatenated",
                                  FileOf(kOld) + FileOf(kOther),
                                  false,
                                  TStatutChargement::Endommage,
                                  std::nullopt,
                                  {}}),
    [](const ::testing::TestParamInfo<AddOnlyCase>& p) { return std::string(p.param.name); });

// Runs SauvegardeCollection in a child process; its exit code says the result.
pid_t SaveInChild(const fs::path& path, const Liste& liste, rlim_t file_limit = RLIM_INFINITY) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (file_limit != RLIM_INFINITY) {
      const rlimit limit{file_limit, file_limit};
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    }
    _exit(SauvegardeCollection(path.c_str(), liste.tete, liste.queue).Reussi ? 0 : 1);
  }
  return pid;
}

int Reap(pid_t pid) {
  int raw = 0;
  // Waits again when a signal interrupts the call. The raw status is returned, so that callers can
  // tell an exit from a kill.
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return raw;
}

// Replaced by a new file, or (with another hard link) written through under
// its journal.
class SaveModes : public ::testing::TestWithParam<bool> {
 protected:
  void Links(const fs::path& path) const {
    if (GetParam()) fs::create_hard_link(path, path.parent_path() / "autre.dat");
  }
};

TEST_P(SaveModes, AFileSizeLimitFailsTheSaveAndLeavesTheOldFile) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  const std::string old = FileOf(kOld);
  WriteFileBytes(path, old);
  Links(path);
  Liste liste(Large('g', 40));  // about 38 KB against a limit of 8 KB
  const int raw = Reap(SaveInChild(path, liste, 8192));
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_EQ(ReadFileBytes(path), old);
  EXPECT_EQ(Entries(dir.path()).size(), GetParam() ? 2u : 1u);
}

TEST_P(SaveModes, KilledAtAnyMomentTheFileHoldsTheOldOrTheNewCollectionWhole) {
  TempDir dir;
  const fs::path path = dir / "citations.dat";
  const std::vector<std::vector<Quotation>> versions = {Large('a', 3000), Large('b', 2500)};
  const Liste lists[2] = {Liste(versions[0]), Liste(versions[1])};
  ASSERT_TRUE(SauvegardeCollection(path.c_str(), lists[0].tete, lists[0].queue).Reussi);
  Links(path);

  // How long one save takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Reap(SaveInChild(path, lists[1])), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  std::mt19937 random(20240601);
  std::uniform_int_distribution<long> moment(0, span + span / 5);
  int current = 1, killed_midway = 0;
  for (int round = 0; round < 60; ++round) {
    const int next = 1 - current;
    const pid_t pid = SaveInChild(path, lists[next]);
    usleep(static_cast<useconds_t>(moment(random)));
    kill(pid, SIGKILL);
    if (WIFSIGNALED(Reap(pid))) ++killed_midway;

    Liste loaded;
    const TRapportChargement r = ChargementCollection(path.c_str(), loaded.tete, loaded.queue);
    ASSERT_EQ(r.Statut, TStatutChargement::Complet) << "round " << round;
    const std::vector<Quotation> got = loaded.Contents();
    ASSERT_TRUE(got == versions[0] || got == versions[1]) << "round " << round;
    current = got == versions[0] ? 0 : 1;
  }
  EXPECT_GT(killed_midway, 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, SaveModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("HardLink") : std::string("Replace");
                         });

}  // namespace
