// The one write-all loop: short writes completed, EINTR repeated, EAGAIN
// waited out or given up as the caller says, no progress an error; and the
// one EINTR repeat.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/systeme.hpp"

namespace {

// A descriptor that takes at most what each step allows: a count of bytes, or
// -1 with that errno.
struct Pas {
  ssize_t resultat;
  int erreur = 0;
};

struct Descripteur {
  std::deque<Pas> pas;
  std::string recu;
  std::uint64_t dernier_fait = 0;
  int appels = 0;

  ssize_t operator()(const char* debut, std::size_t taille, std::uint64_t fait) {
    ++appels;
    dernier_fait = fait;
    EXPECT_EQ(fait, recu.size()) << "Fait is the number of bytes already out";
    if (pas.empty()) {
      recu.append(debut, taille);
      return static_cast<ssize_t>(taille);
    }
    const Pas p = pas.front();
    pas.pop_front();
    if (p.resultat < 0) {
      errno = p.erreur;
      return -1;
    }
    const auto n = std::min(static_cast<std::size_t>(p.resultat), taille);
    recu.append(debut, n);
    return static_cast<ssize_t>(n);
  }
};

struct Cas {
  const char* nom;
  std::deque<Pas> pas;
  bool attente_accepte;  // what Attente answers
  bool reussi;
  int erreur;    // errno when it fails
  int attentes;  // how often Attente is asked
};

TEST(EcritureComplete, EachDescriptorBehaviourGivesItsResult) {
  const Cas cas[] = {
      {"all at once", {}, false, true, 0, 0},
      {"short writes are completed", {{3}, {1}, {2}}, false, true, 0, 0},
      {"EINTR is repeated", {{-1, EINTR}, {2}, {-1, EINTR}}, false, true, 0, 0},
      {"no progress is EIO", {{4}, {0}}, false, false, EIO, 0},
      {"an error stops it", {{2}, {-1, ENOSPC}}, false, false, ENOSPC, 0},
      {"EAGAIN without waiting fails", {{-1, EAGAIN}}, false, false, EAGAIN, 1},
      {"EAGAIN waited out goes on", {{-1, EAGAIN}, {5}, {-1, EWOULDBLOCK}}, true, true, 0, 2},
  };
  const std::string_view octets = "0123456789abcdef";
  for (const Cas& c : cas) {
    Descripteur d;
    d.pas = c.pas;
    int attentes = 0;
    errno = 0;
    const bool reussi = EcritureComplete(
        octets, [&](const char* o, std::size_t t, std::uint64_t f) { return d(o, t, f); },
        [&] {
          ++attentes;
          return c.attente_accepte;
        });
    EXPECT_EQ(reussi, c.reussi) << c.nom;
    if (c.reussi) {
      EXPECT_EQ(d.recu, octets) << c.nom;
    } else {
      EXPECT_EQ(errno, c.erreur) << c.nom;
      EXPECT_LT(d.recu.size(), octets.size()) << c.nom;
    }
    EXPECT_EQ(attentes, c.attentes) << c.nom;
  }
}

TEST(RepetitionEintr, RepeatsOnlyWhileInterrupted) {
  int appels = 0;
  const int resultat = RepetitionEintr([&] {
    ++appels;
    errno = appels < 3 ? EINTR : EBADF;
    return -1;
  });
  EXPECT_EQ(resultat, -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(appels, 3);
}

}  // namespace
