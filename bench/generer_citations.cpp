// Writes a generated collection as a data file, with the program's own save:
// generer_citations NOMBRE GRAINE FICHIER.
#include <cstdio>
#include <cstdlib>

#include "collection/citation.hpp"
#include "storage/sauvegarde.hpp"
#include "support/generateur.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage : generer_citations NOMBRE GRAINE FICHIER\n");
    return 2;
  }
  const std::uint64_t Nombre = std::strtoull(argv[1], nullptr, 10);
  const std::uint64_t Graine = std::strtoull(argv[2], nullptr, 10);
  PCitation TeteListe = nullptr;
  PCitation QueueListe = nullptr;
  GenerationCollection(Nombre, Graine, TeteListe, QueueListe);
  const bool ok = SauvegardeCollection(argv[3], TeteListe, QueueListe).Reussi;
  DesallocationCitations(TeteListe, QueueListe);
  if (!ok) {
    std::fprintf(stderr, "generer_citations : %s ne peut pas être écrit\n", argv[3]);
    return 1;
  }
  return 0;
}
