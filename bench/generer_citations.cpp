// Writes a generated collection as a data file: generer_citations N GRAINE FICHIER.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/generateur.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage : generer_citations NOMBRE GRAINE FICHIER\n");
    return 2;
  }
  const std::uint64_t Nombre = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t Graine = std::strtoull(argv[2], nullptr, 10);
  if (!EcritureFichierGenere(argv[3], Nombre, Graine)) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
