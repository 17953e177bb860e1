// The data file through the real program: loaded at start, saved at quit,
// with its messages, its backup, a lock held elsewhere and a size limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dialogue.hpp"
#include "support/donnees_fichier.hpp"
#include "support/dossier_etat.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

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
  // A quotation typed in the run: with nothing new, the save writes nothing.
  const PipedRun run =
      RunPiped(dir.path(), "Nde trop\n\n\n\nQ",
               {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8 && exec \"$0\"", CITATIONS_BINARY});
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 1) << run.err;
  EXPECT_NE(run.out.find(kSaveMessage + "\n" + kCredit + "\n"), std::string::npos)
      << Escaped(run.out);
  EXPECT_TRUE(run.err.starts_with("citations : sauvegarde de citations.dat impossible : "))
      << run.err;
  EXPECT_NE(run.err.find(strerror(EFBIG)), std::string::npos) << run.err;
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), bytes);
  // A rescue file cannot pass the limit either; none is left half written.
  EXPECT_NE(run.err.find("citations : la collection n'a pu être gardée nulle part : " +
                         std::string(strerror(EFBIG)) + "\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

// The program as another user, in a directory where it may create nothing.
TEST(DataFilePipes, AFailedSaveKeepsTheListInARescueFileAndEndsWithStatus1) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  const fs::path closed = dir / "ferme";
  const fs::path spare = dir / "tmp";
  fs::create_directory(closed);
  fs::create_directory(spare);
  fs::create_directory(dir / "ouvert");
  for (const fs::path& p : {dir.path(), closed, spare, dir / "ouvert"})
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(closed.c_str(), 0555), 0);
  const std::string typed = "Nune citation\nson opus\n12\nclef\nQ";
  auto as_nobody = [&](const fs::path& cwd) {
    return RunPiped(cwd, typed,
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                     "/usr/bin/env", "TMPDIR=" + spare.string(), CITATIONS_BINARY});
  };
  const PipedRun saved = as_nobody(dir / "ouvert");
  ASSERT_EQ(saved.status.code, 0) << saved.err << saved.out;
  const PipedRun run = as_nobody(closed);
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 1);
  // Standard output: the same dialogue, with the save message before the credit.
  std::string expected = saved.out;
  expected.insert(expected.rfind(kCredit), kSaveMessage + "\n");
  EXPECT_EQ(Escaped(run.out), Escaped(expected));

  std::vector<std::string> rescue = Entries(spare);
  ASSERT_EQ(rescue.size(), 1u);
  const fs::path file = spare / rescue[0];
  EXPECT_TRUE(rescue[0].starts_with("citations.dat.secours-")) << rescue[0];
  // One line for the failure and its reason, one for the rescue file.
  const std::string failure = "citations : sauvegarde de citations.dat impossible : ";
  const std::string kept = "citations : la collection est gardée dans " + file.string() + "\n";
  ASSERT_TRUE(run.err.starts_with(failure)) << run.err;
  ASSERT_TRUE(run.err.ends_with(kept)) << run.err;
  const std::string reason = run.err.substr(0, run.err.size() - kept.size());
  EXPECT_TRUE(reason.ends_with(std::string(strerror(EACCES)) + "\n")) << run.err;
  EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << run.err;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Moved to citations.dat, it is the collection.
  EXPECT_EQ(ReadFileBytes(file), ReadFileBytes(dir / "ouvert" / "citations.dat"));
  EXPECT_TRUE(Entries(closed).empty());
}

TEST(DataFileTerminal, LockedAtSaveTimeOnlyGivesTheSaveMessageAndKeepsTheFile) {
  TempDir dir;
  const std::string bytes = FileOf(Collection(2));
  WriteFileBytes(dir / "citations.dat", bytes);
  const DossierEtatDeTest etat;
  PtySession session(dir.path());
  ASSERT_TRUE(session.Expect("=> Votre choix : "));
  EXPECT_EQ(session.transcript().find("***"), std::string::npos);
  LockHolder lock(dir / "citations.dat");
  session.Send("Q");
  // The save waits about a second for the lock, then gives up; standard
  // error shares the terminal and says why and where the list went: the
  // user's state directory.
  ASSERT_TRUE(session.Expect(kSaveMessage + "\r\n"));
  ASSERT_TRUE(session.Expect(
      "citations : sauvegarde de citations.dat impossible : verrouillé par un autre processus\r\n"
      "citations : la collection est gardée dans " +
      (etat.Chemin() / "citations.dat.secours-").string()));
  ASSERT_TRUE(session.Expect("\r\n" + kCredit));
  const ExitStatus status = session.Wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), bytes);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
  const std::vector<std::string> rescue = etat.Secours();
  ASSERT_EQ(rescue.size(), 1u);
  EXPECT_EQ(ReadFileBytes(rescue[0]), bytes);
}

}  // namespace
