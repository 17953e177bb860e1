#include "outil/hasard.hpp"

#include <random>

std::size_t ChoixHasard(std::size_t Nombre) {
  // One choice per run: the engine is seeded afresh from the system's entropy.
  std::random_device entropie;
  std::seed_seq graine{entropie(), entropie(), entropie(), entropie()};
  std::mt19937_64 generateur(graine);
  std::uniform_int_distribution<std::size_t> distribution(0, Nombre - 1);
  return distribution(generateur);
}
