// The data file through the real program: loaded at start, saved at quit,
// with its messages, its backup, a lock held elsewhere and a size limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dialogue.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

const std::string kReadMessage = "*** Erreur de lecture du fichier ! ***";
const std::string kSaveMessage = "*** Erreur lors de la sauvegarde du fichier ! ***";
const std::string kMenuStart = "\n---------------------------------------\n";
const std::string& kCredit = kCreditLine;

std::vector<Quotation> Collection(int count) {
  std::vector<Quotation> out;
  for (int i = 0; i < count; ++i)
    out.push_back({"Citation n° " + std::to_string(i) + std::string(900, '.'), "Œuvre",
                   static_cast<std::uint16_t>(i * 7), "clé"});
  return out;
}

TEST(DataFilePipes, AFileLoadsSilentlyAndQuitSavesTheSameBytes) {
  TempDir dir;
  const std::string bytes = FileOf(Collection(3));
  WriteFileBytes(dir / "citations.dat", bytes);
  const PipedRun run = RunPiped(dir.path(), "Q");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out.rfind(kMenuStart, 0), 0u) << Escaped(run.out);
  EXPECT_EQ(run.out.find("***"), std::string::npos) << Escaped(run.out);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), bytes);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

TEST(DataFilePipes, ADamagedFileIsReportedKeptAsBackupAndSavedWithItsWholeRecords) {
  TempDir dir;
  const std::vector<Quotation> whole = Collection(2);
  const std::string damaged = FileOf(whole) + Record(Collection(3)[2]).substr(0, 10);
  std::string announced = damaged;
  announced[0] = 3;  // three announced, the third cut short
  WriteFileBytes(dir / "citations.dat", announced);
  const PipedRun run = RunPiped(dir.path(), "Q");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out.rfind(kReadMessage + "\n" + kMenuStart, 0), 0u) << Escaped(run.out);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), FileOf(whole));
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat.bak"), announced);
}

TEST(DataFilePipes, LockedAtStartGivesTheReadMessageAndLeavesTheFile) {
  TempDir dir;
  const std::string bytes = FileOf(Collection(2));
  WriteFileBytes(dir / "citations.dat", bytes);
  LockHolder lock(dir / "citations.dat");
  const PipedRun run = RunPiped(dir.path(), "Q");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0);
  EXPECT_EQ(run.out.rfind(kReadMessage + "\n" + kMenuStart, 0), 0u) << Escaped(run.out);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), bytes);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

TEST(DataFilePipes, AFileSizeLimitGivesTheSaveMessageAndKeepsTheOldFile) {
  TempDir dir;
  const std::string bytes = FileOf(Collection(40));  // about 37 KB
  WriteFileBytes(dir / "citations.dat", bytes);
  // A few KB at most, whatever block size the shell counts in; SIGXFSZ
  // ignored, so that a write past the limit fails instead of killing.
  const PipedRun run =
      RunPiped(dir.path(), "Q",
               {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8 && exec \"$0\"", CITATIONS_BINARY});
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_NE(run.out.find(kSaveMessage + "\n" + kCredit + "\n"), std::string::npos)
      << Escaped(run.out);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), bytes);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

TEST(DataFileTerminal, LockedAtSaveTimeOnlyGivesTheSaveMessageAndKeepsTheFile) {
  TempDir dir;
  const std::string bytes = FileOf(Collection(2));
  WriteFileBytes(dir / "citations.dat", bytes);
  PtySession session(dir.path());
  ASSERT_TRUE(session.Expect("=> Votre choix : "));
  EXPECT_EQ(session.transcript().find("***"), std::string::npos);
  LockHolder lock(dir / "citations.dat");
  session.Send("Q");
  ASSERT_TRUE(session.Expect(kSaveMessage + "\r\n" + kCredit));
  const ExitStatus status = session.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), bytes);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

}  // namespace
