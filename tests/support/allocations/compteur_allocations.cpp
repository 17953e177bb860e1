/*
 * Replaces the plain, array and nothrow forms of global new and delete, so that they all pass
 * through Allouer and Liberer. Those two keep the shared counter in step with malloc and free, and
 * a test sets it or reads it around the code it runs.
 */
#include "support/allocations/compteur_allocations.hpp"

#include <cstdlib>
#include <new>

TCompteurAllocations CompteurAllocations;

namespace {

void* Allouer(std::size_t taille) {
  TCompteurAllocations& c = CompteurAllocations;
  // With AvantEchec at 2, two requests pass (2 to 1, then 1 to 0) and the third throws. Going back
  // to -1 before the throw lets the next request succeed.
  if (c.AvantEchec == 0) {
    c.AvantEchec = -1;
    throw std::bad_alloc();
  }
  if (c.AvantEchec > 0) --c.AvantEchec;
  // malloc(0) may return null, which would pass for a failure here.
  void* bloc = std::malloc(taille == 0 ? 1 : taille);
  if (bloc == nullptr) throw std::bad_alloc();
  ++c.Allocations;
  ++c.Vivantes;
  c.Derniere = taille;
  return bloc;
}

void* AllouerSansException(std::size_t taille) noexcept {
  try {
    return Allouer(taille);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Liberer(void* bloc) noexcept {
  // Null was never counted, so it must not lower Vivantes.
  if (bloc == nullptr) return;
  --CompteurAllocations.Vivantes;
  std::free(bloc);
}

}  // namespace

void* operator new(std::size_t taille) {
  return Allouer(taille);
}
void* operator new[](std::size_t taille) {
  return Allouer(taille);
}
void* operator new(std::size_t taille, const std::nothrow_t&) noexcept {
  return AllouerSansException(taille);
}
void* operator new[](std::size_t taille, const std::nothrow_t&) noexcept {
  return AllouerSansException(taille);
}
// These pair with the operator new above, on malloc; GCC 12 sees a new
// released by free once they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* bloc) noexcept {
  Liberer(bloc);
}
void operator delete[](void* bloc) noexcept {
  Liberer(bloc);
}
void operator delete(void* bloc, std::size_t) noexcept {
  Liberer(bloc);
}
void operator delete[](void* bloc, std::size_t) noexcept {
  Liberer(bloc);
}
void operator delete(void* bloc, const std::nothrow_t&) noexcept {
  Liberer(bloc);
}
void operator delete[](void* bloc, const std::nothrow_t&) noexcept {
  Liberer(bloc);
}
#pragma GCC diagnostic pop
