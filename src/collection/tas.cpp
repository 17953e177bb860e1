#include "collection/tas.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <new>

namespace {

// The C library's own step (its M_TOP_PAD by default): below it, nothing to gain.
constexpr std::uint64_t PasOrdinaire = std::uint64_t{128} * 1024;
// mallopt takes an int.
constexpr std::uint64_t PasMax = static_cast<std::uint64_t>(INT_MAX) & ~std::uint64_t{0xFFFFF};
constexpr std::uintptr_t TailleGrandePage = std::uintptr_t{2} << 20;

std::uintptr_t Fin() noexcept {
  return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

void RetourPasOrdinaire() noexcept {
  (void)mallopt(M_TOP_PAD, static_cast<int>(PasOrdinaire));
}

// Called by operator new when the heap could not grow: with the C library's
// own steps the allocation is tried again; a second failure is bad_alloc.
void ManqueMemoire() {
  RetourPasOrdinaire();
  std::set_new_handler(nullptr);
}

}  // namespace

void PreparationTas(std::uint64_t TailleAttendue) noexcept {
  // Address space, not memory: pages are only used once written.
  const std::uint64_t pas = std::min(TailleAttendue + TailleAttendue / 2, PasMax);
  if (pas <= PasOrdinaire || mallopt(M_TOP_PAD, static_cast<int>(pas)) != 1) return;
  std::set_new_handler(ManqueMemoire);
  // Small blocks until the heap has grown once, by the whole step; a heap
  // that never moves (a sanitizer's or valgrind's allocator) stops the loop.
  const std::uintptr_t avant = Fin();
  char* const base = static_cast<char*>(sbrk(0));
  std::array<void*, 64> blocs{};
  std::size_t n = 0;
  bool refuse = false;
  while (n < blocs.size() && Fin() == avant) {
    blocs[n] = std::malloc(std::size_t{64} * 1024);
    if (blocs[n] == nullptr) {
      refuse = true;
      break;
    }
    ++n;
  }
  const std::uintptr_t apres = Fin();
  const std::uintptr_t debut = (avant + TailleGrandePage - 1) & ~(TailleGrandePage - 1);
  if (!refuse && apres > debut) {
    // Only advice: when the kernel has no huge page to give, small ones serve.
    (void)madvise(base + (debut - avant), apres - debut, MADV_HUGEPAGE);
  }
  while (n > 0) std::free(blocs[--n]);
  if (refuse) {
    RetourPasOrdinaire();
    std::set_new_handler(nullptr);
  }
}
