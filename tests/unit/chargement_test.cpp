// Loading every kind of file: its message or none, the records kept, the
// place of the damage, and the backup the next save makes of what it replaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/fichier_citations.hpp"
#include "support/donnees_fichier.hpp"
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

  TempDir dir_;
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
  SauvegardeCitations(liste.tete, liste.queue, etat);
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

TEST_F(DataFileTest, BackupReplacesAnOlderOneAndKeepsThePermissions) {
  WriteFileBytes("citations.dat.bak", "ancienne copie");
  const std::string damaged = Entier(5) + Record(kA);
  WriteFileBytes("citations.dat", damaged);
  std::filesystem::permissions("citations.dat", std::filesystem::perms(0640));
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  SauvegardeCitations(liste.tete, liste.queue, etat);
  EXPECT_EQ(ReadFileBytes("citations.dat.bak"), damaged);
  EXPECT_EQ(ReadFileBytes("citations.dat"), FileOf({kA}));
  for (const char* name : {"citations.dat", "citations.dat.bak"})
    EXPECT_EQ(std::filesystem::status(name).permissions(), std::filesystem::perms(0640)) << name;
}

TEST_F(DataFileTest, ADirectoryOfThatNameIsAReadError) {
  std::filesystem::create_directory("citations.dat");
  Liste liste;
  const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
  EXPECT_EQ(out_.Take(), kReadMessage);
  liste.Add(kTyped);
  SauvegardeCitations(liste.tete, liste.queue, etat);
  EXPECT_EQ(out_.Take(), "*** Erreur lors de la sauvegarde du fichier ! ***\n");
  EXPECT_TRUE(std::filesystem::is_directory("citations.dat"));
}

}  // namespace
