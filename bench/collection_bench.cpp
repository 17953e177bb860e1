// Loading, saving and releasing generated collections of 10,000, 100,000 and
// 1,000,000 quotations through the data file's path functions, in bytes and
// quotations per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "collection/citation.hpp"
#include "storage/sauvegarde.hpp"
#include "support/generateur.hpp"

namespace {

constexpr std::uint64_t Graine = 1;

// One folder for the whole run, removed at exit with the files made in it.
struct TDossier {
  std::filesystem::path Chemin;
  TDossier() {
    const char* base = std::getenv("TMPDIR");
    std::string modele = std::string(base && *base ? base : "/tmp") + "/citations-bench-XXXXXX";
    if (mkdtemp(modele.data()) != nullptr) Chemin = modele;
  }
  ~TDossier() {
    std::error_code ec;
    std::filesystem::remove_all(Chemin, ec);
  }
};

// The data file of N generated quotations, made once per run.
const std::string& Fichier(std::int64_t N) {
  static TDossier dossier;
  static std::map<std::int64_t, std::string> fichiers;
  auto [it, nouveau] = fichiers.try_emplace(N);
  if (nouveau) {
    it->second = (dossier.Chemin / ("citations-" + std::to_string(N) + ".dat")).string();
    TRecueil liste;
    GenerationCollection(static_cast<std::uint64_t>(N), Graine, liste.TeteListe, liste.QueueListe);
    if (!SauvegardeCollection(it->second.c_str(), liste.TeteListe, liste.QueueListe).Reussi)
      it->second.clear();
  }
  return it->second;
}

void Compte(benchmark::State& state, const std::string& chemin) {
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(std::filesystem::file_size(chemin)));
}

void BM_Chargement(benchmark::State& state) {
  const std::string& chemin = Fichier(state.range(0));
  if (chemin.empty()) return state.SkipWithError("the input file could not be written");
  for (auto _ : state) {
    TRecueil liste;
    const TRapportChargement rapport =
        ChargementCollection(chemin.c_str(), liste.TeteListe, liste.QueueListe);
    if (rapport.NbCharges != state.range(0)) state.SkipWithError("the file did not load whole");
    state.PauseTiming();  // the release has a case of its own
    DesallocationCitations(liste.TeteListe, liste.QueueListe);
    state.ResumeTiming();
  }
  Compte(state, chemin);
}

void BM_Sauvegarde(benchmark::State& state) {
  const std::string& source = Fichier(state.range(0));
  if (source.empty()) return state.SkipWithError("the input file could not be written");
  TRecueil liste;
  ChargementCollection(source.c_str(), liste.TeteListe, liste.QueueListe);
  const std::string cible = source + ".sauvegarde";
  for (auto _ : state) {
    if (!SauvegardeCollection(cible.c_str(), liste.TeteListe, liste.QueueListe).Reussi)
      state.SkipWithError("the save failed");
  }
  Compte(state, cible);
  unlink(cible.c_str());
}

void BM_Desallocation(benchmark::State& state) {
  const std::string& chemin = Fichier(state.range(0));
  if (chemin.empty()) return state.SkipWithError("the input file could not be written");
  for (auto _ : state) {
    state.PauseTiming();
    TRecueil liste;
    ChargementCollection(chemin.c_str(), liste.TeteListe, liste.QueueListe);
    state.ResumeTiming();
    DesallocationCitations(liste.TeteListe, liste.QueueListe);
  }
  Compte(state, chemin);
}

// A command that only adds: the file walked by its lengths, then one
// quotation appended at its end (on a copy that grows by one each time).
void BM_AjoutFin(benchmark::State& state) {
  const std::string& source = Fichier(state.range(0));
  if (source.empty()) return state.SkipWithError("the input file could not be written");
  const std::string cible = source + ".ajout";
  std::filesystem::copy_file(source, cible, std::filesystem::copy_options::overwrite_existing);
  TRecueil nouvelle;
  AjoutElementListeChainee(CreationCitation("Une citation de plus", "", 0, ""), nouvelle.TeteListe,
                           nouvelle.QueueListe);
  for (auto _ : state) {
    TEcritureCollection ecriture;
    if (OuvertureAjoutCollection(cible.c_str(), ecriture).Statut != TStatutChargement::Complet ||
        !ValidationAjoutCollection(ecriture, nouvelle.TeteListe, nouvelle.QueueListe).Reussi)
      state.SkipWithError("the append failed");
  }
  Compte(state, cible);
  unlink(cible.c_str());
}

BENCHMARK(BM_Chargement)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Sauvegarde)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Desallocation)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AjoutFin)
    ->RangeMultiplier(10)
    ->Range(10000, 1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
