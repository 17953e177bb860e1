// Load and save of a large collection through the data file's path functions.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"

namespace {

// Holds both ends of one list and releases it when the scope ends; two null ends are the empty
// list that Fill and the load start from.
struct Collection {
  PCitation tete = nullptr;
  PCitation queue = nullptr;
  ~Collection() { DesallocationCitations(tete, queue); }
};

// The number at the end makes each text different and keeps it under 999 bytes: quotation 12345
// has 400 + 5 = 405.
void Fill(Collection& c, int count) {
  for (int i = 0; i < count; ++i) {
    auto q = CreationCitation();
    q->Texte = CopieTexte(std::string(400, 't') + std::to_string(i));
    q->Opus = CopieTexte("Œuvres complètes");
    // Page numbers would wrap at 65,536; the largest count used here is 20,000.
    q->Page = static_cast<std::uint16_t>(i);
    q->Clefs = CopieTexte("mots, clés");
    AjoutElementListeChainee(std::move(q), c.tete, c.queue);
  }
}

std::string Directory() {
  std::string pattern = "/tmp/citations-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return ".";
  return pattern;
}

void BM_Sauvegarde(benchmark::State& state) {
  const std::string dir = Directory();
  const std::string path = dir + "/citations.dat";
  Collection c;
  Fill(c, static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(SauvegardeCollection(path.c_str(), c.tete, c.queue));
  unlink(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_Sauvegarde)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_Chargement(benchmark::State& state) {
  const std::string dir = Directory();
  const std::string path = dir + "/citations.dat";
  {
    // This block releases the list that was built before the timed loop starts.
    Collection c;
    Fill(c, static_cast<int>(state.range(0)));
    SauvegardeCollection(path.c_str(), c.tete, c.queue);
  }
  for (auto _ : state) {
    // The destructor runs within the iteration, so the time measured covers the release as well as
    // the load.
    Collection c;
    benchmark::DoNotOptimize(ChargementCollection(path.c_str(), c.tete, c.queue));
  }
  unlink(path.c_str());
  rmdir(dir.c_str());
}
BENCHMARK(BM_Chargement)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
