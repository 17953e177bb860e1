#include "outil/commun/tirage.hpp"

#include <climits>
#include <random>

#include "storage/format_citations.hpp"

namespace {

std::uint64_t Suivant(TTirage& t) {
  std::uint64_t z = (t.Etat += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

TTirage TirageFrais() {
  std::random_device entropie;
  TTirage t;
  t.Etat = static_cast<std::uint64_t>(entropie()) << 32 ^ entropie();
  Suivant(t);
  return t;
}

TTirage TirageDuJour(std::string_view Collection, std::uint32_t Date) {
  const std::uint64_t h = EmpreinteOctets(Collection);
  TTirage t{h ^ (static_cast<std::uint64_t>(Date) << 20)};
  Suivant(t);
  return t;
}

std::uint64_t TirageEntre(TTirage& Tirage, std::uint64_t Nombre) {
  // Rejection keeps every value equally likely.
  const std::uint64_t limite = UINT64_MAX - UINT64_MAX % Nombre;
  std::uint64_t x;
  do {
    x = Suivant(Tirage);
  } while (x >= limite);
  return x % Nombre;
}
