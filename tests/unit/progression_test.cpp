// The progress line of citations-outil's long commands: its words, and
// that it reaches a terminal only, after its wait, and is erased.
#include "outil/sortie/progression.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using std::chrono::milliseconds;

TEST(Progression, TheLineSaysThePartDoneAndTheTimeLeftAtThePaceSoFar) {
  const struct {
    std::uint64_t fait, total;
    long ecoule_ms;
    std::string ligne;
  } cases[] = {
      {0, 1000, 600, "importer : 0 %"},  // nothing done: no pace yet
      {250, 1000, 1000, "importer : 25 %, encore 3 s"},
      {999, 1000, 600, "importer : 99 %, encore moins d'une seconde"},
      {1, 100, 1000, "importer : 1 %, encore 1 min 39 s"},
      {1, 10000, 1000, "importer : 0 %, encore 2 h 46 min"},
      {1000, 1000, 5000, "importer : 100 %"},
      {1500, 1000, 5000, "importer : 100 %"},  // more than announced: the file grew
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LigneProgression("importer", c.fait, c.total, milliseconds(c.ecoule_ms)), c.ligne)
        << c.fait << "/" << c.total;
  }
}

// Standard error on a pseudo-terminal, or on a pipe, for one case.
class ErreurSur {
 public:
  explicit ErreurSur(bool terminal) {
    sauvee_ = dup(STDERR_FILENO);
    int autre = -1;
    if (terminal) {
      EXPECT_EQ(openpty(&lecture_, &autre, nullptr, nullptr, nullptr), 0);
    } else {
      int tube[2];
      EXPECT_EQ(pipe(tube), 0);
      lecture_ = tube[0];
      autre = tube[1];
    }
    dup2(autre, STDERR_FILENO);
    close(autre);
    fcntl(lecture_, F_SETFL, O_NONBLOCK);
  }
  ~ErreurSur() {
    dup2(sauvee_, STDERR_FILENO);
    close(sauvee_);
    close(lecture_);
  }
  std::string Lu() {
    std::string lu;
    char tampon[512];
    pollfd p{lecture_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(lecture_, tampon, sizeof tampon);
      if (n <= 0) break;
      lu.append(tampon, static_cast<std::size_t>(n));
    }
    return lu;
  }

 private:
  int sauvee_ = -1, lecture_ = -1;
};

TEST(Progression, OnlyATerminalWithoutSilenceGetsTheLineAndItIsErased) {
  const struct {
    bool terminal, silencieux;
    std::uint64_t total;
    bool ligne;
  } cases[] = {
      {true, false, 1000, true},
      {false, false, 1000, false},  // a pipe
      {true, true, 1000, false},    // --silencieux
      {true, false, 0, false},      // nothing to measure
  };
  for (const auto& c : cases) {
    std::string lu;
    {
      ErreurSur erreur(c.terminal);
      TProgression p;
      DebutProgression(p, "verifier", c.total, c.silencieux);
      p.Prochaine = std::chrono::steady_clock::now();  // its wait over
      ActualisationProgression(p, 500);
      EXPECT_EQ(p.Ligne, c.ligne);
      ActualisationProgression(p, 600);  // within the interval: not written again
      EffacementProgression(p);
      EXPECT_FALSE(p.Ligne);
      FinProgression(p);
      ActualisationProgression(p, 700);  // ended: nothing more
      lu = erreur.Lu();
    }
    EXPECT_EQ(lu.empty(), !c.ligne) << lu;
    if (c.ligne) {
      EXPECT_TRUE(lu.starts_with("\rverifier : 50 %")) << lu;
      EXPECT_TRUE(lu.ends_with("\x1b[K\r\x1b[K")) << lu;
      EXPECT_EQ(lu.find("60 %"), std::string::npos) << lu;
    }
  }
  // Before its wait, nothing.
  ErreurSur erreur(true);
  TProgression p;
  DebutProgression(p, "verifier", 1000, false);
  for (int i = 0; i < 1000; ++i) AvanceProgression(p, static_cast<std::uint64_t>(i));
  FinProgression(p);
  EXPECT_EQ(erreur.Lu(), "");
}

}  // namespace
