#include "collection/tas.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

// Address space, not memory: pages are only used once written.
constexpr std::size_t PasTas = std::size_t{1} << 30;
constexpr std::uintptr_t TailleGrandePage = std::uintptr_t{2} << 20;

std::uintptr_t Fin() noexcept {
  return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

}  // namespace

void PreparationTas() noexcept {
  if (mallopt(M_TOP_PAD, static_cast<int>(PasTas)) != 1) return;
  // Small blocks until the heap has grown once, by the whole step; a heap
  // that never moves (a sanitizer's or valgrind's allocator) stops the loop.
  const std::uintptr_t avant = Fin();
  std::array<void*, 64> blocs{};
  std::size_t n = 0;
  while (n < blocs.size() && Fin() == avant) {
    blocs[n] = std::malloc(std::size_t{64} * 1024);
    if (blocs[n++] == nullptr) break;
  }
  const std::uintptr_t apres = Fin();
  const std::uintptr_t debut = (avant + TailleGrandePage - 1) & ~(TailleGrandePage - 1);
  if (apres > debut) {
    // Only advice: when the kernel has no huge page to give, small ones serve.
    (void)madvise(reinterpret_cast<void*>(debut), apres - debut, MADV_HUGEPAGE);
  }
  while (n > 0) std::free(blocs[--n]);
}
