#include "base/systeme.hpp"

#include <unistd.h>

bool EcritureComplete(int Descripteur, std::string_view Octets) noexcept {
  return EcritureComplete(
      Octets,
      [Descripteur](const char* Debut, std::size_t Taille, std::uint64_t) {
        return write(Descripteur, Debut, Taille);
      },
      SansAttente);
}
