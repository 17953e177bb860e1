// Loading every kind of file: its message or none, the records kept, the
// place of the damage, and the backup the next save makes of what it
// replaces; backups never replaced, and the list rescued when the save fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/chargement_sauvegarde.hpp"
#include "console/console.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/remplacement.hpp"
#include "storage/secours.hpp"
#include "support/donnees_fichier.hpp"
#include "support/dossier_etat.hpp"
#include "support/ecriture.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

const std::string kReadMessage = "*** Erreur de lecture du fichier ! ***\n";
const Quotation kA{"Le style est l'homme même.", "Discours", 7, "style"};
const Quotation kB{"bref", "", 65535, ""};
const Quotation kTyped{"tapée", "", 3, ""};

// Runs with the data file's directory as the current one and the console captured.
class DataFileTest : public ::testing::Test {
 protected:
  DataFileTest() : old_cwd_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    ConsoleAttachForTest(in_, out_, false, false);
  }
  ~DataFileTest() override {
    ConsoleDetachForTest();
    std::filesystem::current_path(old_cwd_);
  }

  // The rescue files, in the user's state directory.
  std::vector<std::string> RescueFiles() const { return etat_.Secours(); }

  TempDir dir_;
  DossierEtatDeTest etat_;
  std::filesystem::path old_cwd_;
  ScriptedSource in_;
  CaptureSink out_;
};

struct LoadCase {
  const char* name;
  std::optional<std::string> bytes;  // nullopt: no file
  bool message;
  std::vector<Quotation> kept;
  TStatutChargement status;
  std::uint64_t damage_offset = 0;
  std::int32_t damage_record = 0;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

std::string TwoThenCut(std::size_t keep_of_second) {
  return Entier(2) + Record(kA) + Record(kB).substr(0, keep_of_second);
}

const std::size_t kRecA = Record(kA).size();
const std::size_t kRecB = Record(kB).size();  // 4 + 4 + 4 + 2 + 4 = 18 bytes

std::vector<LoadCase> Cases() {
  const auto S = TStatutChargement::Complet;
  const auto D = TStatutChargement::Endommage;
  const std::uint64_t b = 4 + kRecA;  // where the second record begins
  return {
      {"none", std::nullopt, true, {}, TStatutChargement::Absent},
      {"count0", Entier(0), false, {}, S},
      {"countMinus1", Entier(-1), false, {}, S},
      {"recordAfterCount0", Entier(0) + Record(kA), true, {}, D, 4, 1},
      {"recordAfterCountMinus1", Entier(-1) + Record(kA), true, {}, D, 4, 1},
      {"trailingBytes", FileOf({kA, kB}) + "reste", true, {kA, kB}, D, b + kRecB, 3},
      {"empty", "", true, {}, D, 0, 0},
      {"threeBytes", Entier(1).substr(0, 3), true, {}, D, 0, 0},
      {"cutInTexteLength", TwoThenCut(2), true, {kA}, D, b, 2},
      {"cutInTexte", Entier(2) + Record(kA) + Entier(4) + "bre", true, {kA}, D, b + 4, 2},
      {"cutInOpusLength", TwoThenCut(4 + 4 + 2), true, {kA}, D, b + 8, 2},
      {"cutInOpus", Entier(2) + Record(kA) + Entier(0) + Entier(3) + "o", true, {kA}, D, b + 8, 2},
      {"cutInPage", TwoThenCut(4 + 4 + 4 + 1), true, {kA}, D, b + 12, 2},
      {"cutInClefsLength", TwoThenCut(kRecB - 2), true, {kA}, D, b + 14, 2},
      {"cutInClefs",
       Entier(2) + Record(kA) + Record({"bref", "", 1, "abc"}).substr(0, kRecB + 2),
       true,
       {kA},
       D,
       b + kRecB,
       2},
      {"length1000",
       Entier(2) + Record(kA) + Entier(1000) + std::string(1000, 'z'),
       true,
       {kA},
       D,
       b,
       2},
      {"lengthMinus1",
       Entier(2) + Record(kA) + Entier(4) + "bref" + Entier(-1),
       true,
       {kA},
       D,
       b + 8,
       2},
      {"countLargerThanRecords",
       Entier(3) + Record(kA) + Record(kB),
       true,
       {kA, kB},
       D,
       b + kRecB,
       3},
      {"twoBillionAnnouncedThreeHeld",
       Entier(2000000000) + Record(kA) + Record(kB) + Record(kA),
       true,
       {kA, kB, kA},
       D,
       b + kRecB + kRecA,
       4},
  };
}

class LoadTable : public DataFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTable, MessageRecordsDamageAndBackupAtTheNextSave) {
  const LoadCase& c = GetParam();
  if (c.bytes) WriteFileBytes("citations.dat", *c.bytes);

  {
    Liste liste;
    const TRapportChargement r = ChargementCollection("citations.dat", liste.tete, liste.queue);
    EXPECT_EQ(r.Statut, c.status);
    EXPECT_EQ(liste.Contents(), c.kept);
    EXPECT_EQ(r.NbCharges, static_cast<std::int32_t>(c.kept.size()));
    if (c.status == TStatutChargement::Endommage) {
      EXPECT_EQ(r.OctetDefaut, c.damage_offset);
      EXPECT_EQ(r.EnregistrementDefaut, c.damage_record);
    }
  }

  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), c.message ? kReadMessage : "");
  ASSERT_EQ(liste.Contents(), c.kept);

  liste.Add(kTyped);
  ASSERT_TRUE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  EXPECT_EQ(out_.Take(), "");
  std::vector<Quotation> saved = c.kept;
  saved.push_back(kTyped);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf(saved));
  const bool backup = c.bytes && c.status != TStatutChargement::Complet;
  ASSERT_EQ(std::filesystem::exists("citations.dat.bak"), backup);
  if (backup) {
    EXPECT_EQ(ReadFileBytes("citations.dat.bak"), *c.bytes);
  }
  // Only the data file and its backup: no new file left behind.
  std::vector<std::string> names = {"citations.dat"};
  if (backup) names.push_back("citations.dat.bak");
  EXPECT_EQ(Entries("."), names);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LoadCase>& p) {
                           return std::string(p.param.name);
                         });

int SansFichierAnonyme(int dossier, const char* nom, int options, mode_t droits) {
  if ((options & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return AppelsSystemeReels.OuvertureDans(dossier, nom, options, droits);
}

// Unnamed or named (where O_TMPFILE is refused), a copy gets its name only whole.
class Backups : public DataFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Backups, AreNumberedAndNeverReplaced) {
  AppelsDeTest appels;
  if (GetParam()) AppelsSysteme.OuvertureDans = SansFichierAnonyme;
  WriteFileBytes("citations.dat.bak", "ancienne copie");
  const std::string damaged[] = {Entier(5) + Record(kA), FileOf({kB}) + "reste"};
  const char* backups[] = {"citations.dat.bak.1", "citations.dat.bak.2"};
  for (int round = 0; round < 2; ++round) {
    WriteFileBytes("citations.dat", damaged[round]);
    std::filesystem::permissions("citations.dat", std::filesystem::perms(0640));
    Liste liste;
    const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
    ASSERT_TRUE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
    EXPECT_EQ(ReadFileBytes(backups[round]), damaged[round]);
    EXPECT_EQ(std::filesystem::status(backups[round]).permissions(), std::filesystem::perms(0640));
  }
  EXPECT_EQ(ReadFileBytes("citations.dat.bak"), "ancienne copie");
  EXPECT_EQ(ReadFileBytes("citations.dat.bak.1"), damaged[0]);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf({kB}));
  EXPECT_EQ(Entries("."), (std::vector<std::string>{"citations.dat", "citations.dat.bak",
                                                    "citations.dat.bak.1", "citations.dat.bak.2"}));
}

INSTANTIATE_TEST_SUITE_P(NewFile, Backups, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("Named") : std::string("Unnamed");
                         });

// A backup cannot be given its name.
int RefusedLink(int, const char*, int, const char*, int) {
  errno = EIO;
  return -1;
}

TEST_F(DataFileTest, ABackupThatCannotBeMadeFailsTheSaveAndKeepsTheUnreadTail) {
  const std::string damaged = FileOf({kA}) + "la suite, jamais lue";
  WriteFileBytes("citations.dat", damaged);
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), kReadMessage);
  liste.Add(kTyped);
  {
    AppelsDeTest seam;
    AppelsSysteme.Lien = RefusedLink;
    EXPECT_FALSE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  }
  EXPECT_EQ(out_.Take(), "*** Erreur lors de la sauvegarde du fichier ! ***\n");
  EXPECT_EQ(ReadFileBytes("citations.dat"), damaged);
  // This run's list is kept all the same.
  const std::vector<std::string> rescue = RescueFiles();
  ASSERT_EQ(rescue.size(), 1u);
  EXPECT_EQ(ReadFileBytes(rescue[0]), FileOf({kA, kTyped}));
}

// Every numbered backup name taken, by directories that cannot be replaced:
// the next backup is named by the date, and the save goes on.
TEST_F(DataFileTest, PastTheNumberedBackupsTheNextOneIsNamedByTheDate) {
  const std::string damaged = FileOf({kA}) + "la suite, jamais lue";
  WriteFileBytes("citations.dat", damaged);
  for (unsigned rank = 0; rank < NbCopiesSecoursMax; ++rank) {
    const std::string name = "citations.dat.bak" + (rank ? "." + std::to_string(rank) : "");
    std::filesystem::create_directory(name);
    WriteFileBytes(name + "/x", "x");
  }
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), kReadMessage);
  liste.Add(kTyped);
  EXPECT_TRUE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  EXPECT_EQ(out_.Take(), "");
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf({kA, kTyped}));
  std::vector<std::string> dated;
  for (const std::string& name : Entries("."))
    if (name.starts_with("citations.dat.bak-")) dated.push_back(name);
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(dated[0].size(), std::string("citations.dat.bak-YYYYMMDD-HHMMSS").size());
  EXPECT_EQ(ReadFileBytes(dated[0]), damaged);
}

// The reading part runs as another user, for whom the file cannot be read.
TEST_F(DataFileTest, AFileThatCannotBeReadIsKeptByAHardLink) {
  const std::string old = FileOf({kA, kB});
  WriteFileBytes("citations.dat", old);
  struct stat before {};
  ASSERT_EQ(stat("citations.dat", &before), 0);
  const uid_t user = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(".", user, user), 0);
    ASSERT_EQ(chown("citations.dat", user, user), 0);
  } else {
    GTEST_SKIP() << "needs root to act as another user";
  }
  ASSERT_EQ(chmod("citations.dat", 0200), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(user) != 0 || setuid(user) != 0) _exit(10);
    Liste liste;
    const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
    if (out_.Take() != kReadMessage || liste.tete != nullptr) _exit(11);
    liste.Add(kTyped);
    const TResultatSauvegarde r = SauvegardeCitations(liste.tete, liste.queue, etat);
    _exit(!r.Reussi ? 12 : r.Route != TRouteEcriture::Illisible ? 13 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat backup {};
  ASSERT_EQ(stat("citations.dat.bak", &backup), 0);
  EXPECT_EQ(backup.st_ino, before.st_ino);  // the very file, not a copy
  EXPECT_EQ(ReadFileBytes("citations.dat.bak"), old);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf({kTyped}));
  EXPECT_EQ(Entries("."), (std::vector<std::string>{"citations.dat", "citations.dat.bak"}));
}

// A file the user may only write is locked through a write-only descriptor:
// a lock another process holds on it refuses the save.
TEST_F(DataFileTest, AFileTheUserMayOnlyWriteIsLockedThroughIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string old = FileOf({kA, kB});
  WriteFileBytes("citations.dat", old);
  const uid_t user = 65534;
  ASSERT_EQ(chown(".", user, user), 0);
  ASSERT_EQ(chown("citations.dat", user, user), 0);
  ASSERT_EQ(chmod("citations.dat", 0200), 0);
  const InstantWaits waits;
  LockHolder lock("citations.dat");
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgid(user) != 0 || setuid(user) != 0) _exit(10);
    Liste liste({kTyped});
    const TResultatSauvegarde r = SauvegardeListe("citations.dat", liste.tete, liste.queue);
    _exit(!r.Reussi && r.Erreur.Numero == EWOULDBLOCK ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFileBytes("citations.dat"), old);
  EXPECT_EQ(Entries("."), std::vector<std::string>{"citations.dat"});
}

// A save written through a hard-linked file, killed halfway: its records of
// the same sizes make the file read as a whole collection, but its journal
// is there, and the load rolls it back first.
TEST_F(DataFileTest, AWriteThroughTheFileCutShortIsRolledBackBeforeTheLoad) {
  const std::string whole = FileOf({kA, kB, kA});
  WriteFileBytes("citations.dat", whole);
  std::filesystem::create_hard_link("citations.dat", "autre-nom.dat");
  // The first record given a text of its size.
  std::string half = Record(kA);
  for (char& c : half)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  KilledAfterJournal("citations.dat", half, 4);
  ASSERT_NE(ReadFileBytes("citations.dat"), whole);
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), "");
  EXPECT_EQ(liste.Contents(), (std::vector<Quotation>{kA, kB, kA}));
  EXPECT_TRUE(etat.Chargement.Entier);
  EXPECT_EQ(ReadFileBytes("autre-nom.dat"), whole);
  EXPECT_EQ(Entries("."), (std::vector<std::string>{"autre-nom.dat", "citations.dat"}));
}

TEST_F(DataFileTest, ADirectoryOfThatNameIsAReadErrorAndTheListIsRescued) {
  std::filesystem::create_directory("citations.dat");
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), kReadMessage);
  liste.Add(kTyped);
  EXPECT_FALSE(SauvegardeCitations(liste.tete, liste.queue, etat).Reussi);
  EXPECT_EQ(out_.Take(), "*** Erreur lors de la sauvegarde du fichier ! ***\n");
  EXPECT_TRUE(std::filesystem::is_directory("citations.dat"));
  const std::vector<std::string> rescue = RescueFiles();
  ASSERT_EQ(rescue.size(), 1u);
  EXPECT_EQ(std::filesystem::status(rescue[0]).permissions(), std::filesystem::perms(0600));
  Liste back;
  EXPECT_EQ(ChargementCollection(rescue[0].c_str(), back.tete, back.queue).Statut,
            TStatutChargement::Complet);
  EXPECT_EQ(back.Contents(), std::vector<Quotation>{kTyped});
}

// Records spread over many of the reader's windows: a NUL cuts its own text
// alone, wherever its record lies, and a file cut far in keeps every record
// before the cut.
struct LotCase {
  const char* name;
  std::size_t record;  // the record that holds the NUL or is cut, from 0
  int field;           // 0 Texte, 1 Opus, 2 Clefs; -1: no NUL
  std::size_t at;      // the NUL's place in that text
  std::size_t kept;    // bytes kept of that record when the file is cut there; 0: whole
};

void PrintTo(const LotCase& c, std::ostream* os) {
  *os << c.name;
}

class ManyLots : public ::testing::TestWithParam<LotCase> {};

TEST_P(ManyLots, ANulCutsItsTextAloneAndACutKeepsTheRecordsBefore) {
  const LotCase& c = GetParam();
  std::vector<Quotation> stored;
  for (int i = 0; i < 3000; ++i)
    stored.push_back({"citation " + std::to_string(i) + std::string((i * 37) % 200, 'x'),
                      "opus " + std::to_string(i), static_cast<std::uint16_t>(i),
                      "clef " + std::to_string(i)});
  std::vector<Quotation> expected = stored;
  if (c.field >= 0) {
    std::string Quotation::*const fields[] = {&Quotation::texte, &Quotation::opus,
                                              &Quotation::clefs};
    std::string& text = stored[c.record].*fields[c.field];
    expected[c.record].*fields[c.field] = text.substr(0, c.at);
    text.insert(c.at, std::string("\0reste", 6));
  }
  std::string bytes = FileOf(stored);
  std::uint64_t start = 4;
  for (std::size_t i = 0; i < c.record; ++i) start += Record(stored[i]).size();
  if (c.kept > 0) {
    bytes.resize(start + c.kept);
    expected.resize(c.record);
  }
  ASSERT_GT(bytes.size(), 4 * TailleTamponLecteur) << "the records span several windows";
  TempDir dir;
  const std::string path = (dir / "citations.dat").string();
  WriteFileBytes(path, bytes);
  Liste liste;
  const TRapportChargement rapport = ChargementCollection(path.c_str(), liste.tete, liste.queue);
  EXPECT_EQ(liste.Contents(), expected);
  // A text that a NUL leaves empty is no text at all, as every empty one.
  for (PCitation q = liste.tete; q != nullptr; q = q->PSuiv)
    for (const TTexte* t : {&q->Texte, &q->Opus, &q->Clefs})
      EXPECT_EQ(*t == nullptr, VueTexte(*t).empty()) << "quotation " << q->Index;
  EXPECT_EQ(rapport.NbCharges, static_cast<std::int32_t>(expected.size()));
  if (c.kept == 0) {
    EXPECT_EQ(rapport.Statut, TStatutChargement::Complet);
    EXPECT_EQ(rapport.OctetsLus, bytes.size());
  } else {
    EXPECT_EQ(rapport.Statut, TStatutChargement::Endommage);
    EXPECT_EQ(rapport.Defaut, TDefautFichier::Coupe);
    EXPECT_EQ(rapport.EnregistrementDefaut, static_cast<std::int32_t>(c.record) + 1);
    EXPECT_EQ(rapport.OctetsLus, start);
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, ManyLots,
                         ::testing::Values(LotCase{"no_nul", 0, -1, 0, 0},
                                           LotCase{"first_text_begins_with_nul", 0, 0, 0, 0},
                                           LotCase{"opus_far_in", 1500, 1, 2, 0},
                                           LotCase{"opus_far_in_begins_with_nul", 1700, 1, 0, 0},
                                           LotCase{"last_clefs", 2999, 2, 1, 0},
                                           LotCase{"cut_in_a_text_far_in", 2500, -1, 0, 7},
                                           LotCase{"nul_then_cut_in_its_record", 2000, 1, 3, 12}),
                         [](const ::testing::TestParamInfo<LotCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
