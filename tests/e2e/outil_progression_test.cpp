// The progress line of a long command, run for real: importer reads a file,
// then a FIFO that the test fills only once the line's wait is over, so
// that the reading is long without the test timing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

const std::string kForme = "\"Un\"\n   Opus  : \n   Page  : 0\n   Clefs : \n";

// Past the half second the line waits for, then an entry with a fault and a
// sound one into the FIFO.
void RemplissageTube(const std::filesystem::path& tube) {
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::ofstream(tube) << "faux\n\n\"Deux\"\n   Opus  : \n   Page  : 0\n   Clefs : \n";
}

TEST(Progression, ATerminalSeesTheLineErasedBeforeEachMessageAPipeNothing) {
  const struct {
    bool terminal, silencieux;
  } cases[] = {{true, false}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    TempDir dir;
    WriteFileBytes(dir / "a.txt", kForme);
    ASSERT_EQ(mkfifo((dir / "tube").c_str(), 0600), 0);
    std::vector<std::string> args = {"importer", "--format", "texte", "--ignorer-invalides",
                                     "a.txt",    "tube"};
    if (c.silencieux) args.push_back("--silencieux");
    std::thread remplissage(RemplissageTube, dir / "tube");
    if (!c.terminal) {
      const PipedRun run = RunOutil(dir, args);
      remplissage.join();
      EXPECT_EQ(run.status.code, 0) << run.err;
      EXPECT_EQ(run.err.find("importer :"), std::string::npos) << run.err;
      EXPECT_EQ(run.err.find('\r'), std::string::npos) << run.err;
      continue;
    }
    args.insert(args.begin(), CITATIONS_OUTIL_BINARY);
    PtySession pty(dir.path(), args);
    if (!c.silencieux) {
      // The whole of the files' size read once the FIFO gives its bytes;
      // the line goes before the warning, then before the result.
      EXPECT_TRUE(pty.Expect("\rimporter : 100 %\x1b[K\r\x1b[Kcitations-outil : tube, ligne 1"));
    }
    EXPECT_TRUE(pty.Expect("2 citations import"));
    EXPECT_EQ(pty.Wait().code, 0);
    remplissage.join();
    EXPECT_EQ(pty.transcript().find("importer :") == std::string::npos, c.silencieux)
        << Escaped(pty.transcript());
  }
}

}  // namespace
