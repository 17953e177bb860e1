// Memory running out during a load: the read message, the quotations
// appended so far kept and well linked, the one being read freed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <new>

#include "app/chargement_sauvegarde.hpp"
#include "console/console.hpp"
#include "support/allocations/compteur_allocations.hpp"
#include "support/donnees_fichier.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

struct CasMemoire {
  const char* nom;
  std::vector<Quotation> stored;
};

std::ostream& operator<<(std::ostream& os, const CasMemoire& c) {
  return os << c.nom;
}

class LoadOutOfMemory : public ::testing::TestWithParam<CasMemoire> {};

// The quotations are laid in blocks sized from the file: the whole load
// takes one allocation, whatever the number of records, and when it fails
// the message says so and nothing is half loaded.
TEST_P(LoadOutOfMemory, EveryFailingAllocationKeepsTheRecordsBeforeIt) {
  const std::vector<Quotation>& stored = GetParam().stored;
  TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  WriteFileBytes("citations.dat", FileOf(stored));
  ScriptedSource in;
  CaptureSink out;
  ConsoleAttachForTest(in, out, false, false);
  out.out.reserve(256);

  for (long failing = 0;; ++failing) {
    Liste liste;
    CompteurAllocations.AvantEchec = failing;
    const TEtatFichier etat = ChargementCitations(liste.tete, liste.queue);
    const bool failed = CompteurAllocations.AvantEchec == -1;
    CompteurAllocations.AvantEchec = -1;
    const std::vector<Quotation> got = liste.Contents();
    if (!failed) {
      EXPECT_EQ(got, stored);
      EXPECT_EQ(out.Take(), "");
      EXPECT_TRUE(etat.Chargement.Entier);
      EXPECT_EQ(etat.Chargement.NbDuFichier, static_cast<std::int32_t>(stored.size()));
      EXPECT_EQ(failing, 1) << "allocations of the whole load";
      break;
    }
    EXPECT_EQ(out.Take(), "*** Erreur de lecture du fichier ! ***\n") << failing;
    ASSERT_LE(got.size(), stored.size());
    EXPECT_EQ(got, std::vector<Quotation>(stored.begin(), stored.begin() + got.size())) << failing;
    // The file holds more than this run has, and is not damaged for that:
    // the save only adds to it.
    EXPECT_FALSE(etat.Chargement.Entier);
    EXPECT_TRUE(etat.Chargement.MemoireCourte);
    EXPECT_EQ(etat.Chargement.NbDuFichier, static_cast<std::int32_t>(got.size()));
  }
  ConsoleDetachForTest();
  std::filesystem::current_path(old_cwd);
}

INSTANTIATE_TEST_SUITE_P(
    Fichiers, LoadOutOfMemory,
    ::testing::Values(CasMemoire{"three",
                                 {{"un", "A", 1, "k"}, {"deux", "", 2, "l"}, {"", "C", 3, ""}}},
                      CasMemoire{"two_thousand_of_a_kilobyte", Large('q', 2000)}));

}  // namespace
