// The heap's step under a limit on address space: a step the system refuses
// never makes an allocation fail that plain allocation would give.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collection/tas.hpp"

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

// Address space in use by this process now, from /proc.
std::uint64_t TailleVirtuelle() {
  std::ifstream status("/proc/self/status");
  for (std::string ligne; std::getline(status, ligne);)
    if (ligne.starts_with("VmSize:")) return std::stoull(ligne.substr(7)) * 1024;
  return 0;
}

struct CasTas {
  const char* nom;
  std::uint64_t taille_fichier;  // what the step is sized from
  std::uint64_t marge;           // address space left under the limit
  std::uint64_t a_allouer;       // in blocks of the size a quotation's text takes
};

std::ostream& operator<<(std::ostream& os, const CasTas& c) {
  return os << c.nom;
}

class TasSousLimite : public ::testing::TestWithParam<CasTas> {};

TEST_P(TasSousLimite, EveryAllocationThatFitsSucceeds) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer's allocator reserves far more address space than any limit here";
#else
  const CasTas& cas = GetParam();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit limite{TailleVirtuelle() + cas.marge, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limite) != 0) _exit(3);
    PreparationTas(cas.taille_fichier);
    try {
      std::vector<std::unique_ptr<char[]> > blocs;
      blocs.reserve(cas.a_allouer / 200);
      for (std::uint64_t n = 0; n < cas.a_allouer; n += 200) blocs.emplace_back(new char[200]);
    } catch (const std::bad_alloc&) {
      _exit(1);
    }
    _exit(0);
  }
  int brut = 0;
  ASSERT_EQ(waitpid(pid, &brut, 0), pid);
  ASSERT_TRUE(WIFEXITED(brut));
  EXPECT_EQ(WEXITSTATUS(brut), 0) << "an allocation failed (1) or the limit was refused (3)";
#endif
}

INSTANTIATE_TEST_SUITE_P(Pas, TasSousLimite,
                         ::testing::Values(
                             // Half as much again as 1 GiB cannot even be reserved under the limit.
                             CasTas{"the first step refused", 1024 * MiB, 96 * MiB, 64 * MiB},
                             // The first step fits; the next one, as large, does not.
                             CasTas{"a later step refused", 40 * MiB, 112 * MiB, 90 * MiB},
                             CasTas{"no file, no step", 0, 48 * MiB, 32 * MiB}));

}  // namespace
