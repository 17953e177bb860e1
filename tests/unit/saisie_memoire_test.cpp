// Running out of memory at each allocation of an entry: the message, the list
// as it was, and nothing leaked. Global operator new is replaced in this test
// program only, so that the allocation chosen by the test fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <set>
#include <string>

#include "app/saisie.hpp"
#include "console/console.hpp"
#include "support/allocations/compteur_allocations.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

const std::string kMessage = "*** Erreur d'allocation de mémoire ! ***\n";
const std::string kEntete = "Entrez les données de la nouvelle citation :\n";
const std::string kQuestions[] = {"   Texte : ", "   Opus  : ", "   Page  : ", "   Clefs : "};
// Every answer needs a copy of its own, so each step of the dialogue allocates.
const std::string kReponses = "le texte\nl'opus\n42\nles clefs\n";

class MemoireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::string_view texte : {"un", "deux"}) {
      auto c = CreationCitation();
      c->Texte = CopieTexte(texte);
      AjoutElementListeChainee(std::move(c), tete, queue);
    }
    sortie.out.reserve(1 << 16);
  }
  ~MemoireTest() override {
    ConsoleDetachForTest();
    DesallocationCitations(tete, queue);
  }

  struct Resultat {
    std::string sortie;
    long allocations;
    long vivantes;  // blocks still held that the dialogue took
  };

  // One dialogue in which the allocation number `echec` (from 1) fails; 0: none.
  Resultat Saisie(long echec, bool terminal = false) {
    source = ScriptedSource(kReponses);
    ConsoleAttachForTest(source, sortie, terminal, terminal);
    // The console's own buffers reach their size before the count starts.
    WriteText(std::string(4096, '.'));
    sortie.out.clear();

    const TCompteurAllocations avant = CompteurAllocations;
    CompteurAllocations.AvantEchec = echec - 1;
    AjoutCitation(tete, queue);
    CompteurAllocations.AvantEchec = -1;
    const long allocations = CompteurAllocations.Allocations - avant.Allocations;
    const long vivantes = CompteurAllocations.Vivantes - avant.Vivantes;
    return {sortie.out, allocations, vivantes};
  }

  ScriptedSource source;
  CaptureSink sortie;
  PCitation tete = nullptr;
  PCitation queue = nullptr;
};

TEST_F(MemoireTest, EachFailingAllocationGivesTheMessageAndLeavesTheListAsItWas) {
  const PCitation tete_avant = tete;
  const PCitation queue_avant = queue;

  // A dialogue without failure, to know how many allocations there are to fail.
  const Resultat complet = Saisie(0);
  std::string attendu_complet = kEntete;
  for (const std::string& q : kQuestions) attendu_complet += q;
  ASSERT_EQ(complet.sortie, attendu_complet);
  ASSERT_NE(queue, queue_avant);
  ASSERT_EQ(queue->Index, 3);
  EXPECT_EQ(VueTexte(queue->Clefs), "les clefs");
  EXPECT_EQ(complet.vivantes, 4);  // the node and its three texts now belong to the list
  // Back to the two quotations for the failing runs.
  {
    PCitation nouvelle = queue;
    queue = queue_avant;
    queue->PSuiv = nullptr;
    PCitation seule = nouvelle;
    nouvelle->PPrec = nullptr;
    DesallocationCitations(nouvelle, seule);
  }
  ASSERT_GE(complet.allocations, 4);

  // Where the dialogue may stop: before anything is written when the record
  // fails, or right after the prompt whose answer could not be kept.
  std::set<std::string> arrets;
  for (long k = 1; k <= complet.allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(complet.allocations));
    const Resultat r = Saisie(k);
    ASSERT_GE(r.sortie.size(), kMessage.size()) << Escaped(r.sortie);
    const std::string avant_message = r.sortie.substr(0, r.sortie.size() - kMessage.size());
    EXPECT_EQ(Escaped(r.sortie.substr(avant_message.size())), Escaped(kMessage));
    EXPECT_TRUE(avant_message.empty() ||
                (avant_message.starts_with(kEntete) && attendu_complet.starts_with(avant_message) &&
                 avant_message.ends_with(" : ")))
        << Escaped(r.sortie);
    arrets.insert(avant_message);
    EXPECT_EQ(r.vivantes, 0) << "blocks leaked by the failed entry";
    EXPECT_EQ(tete, tete_avant);
    EXPECT_EQ(queue, queue_avant);
    EXPECT_EQ(queue->PSuiv, nullptr);
    EXPECT_EQ(queue->Index, 2);
  }
  // The record, then the copy of each of the three texts.
  EXPECT_TRUE(arrets.contains(""));
  std::string prefixe = kEntete + kQuestions[0];
  EXPECT_TRUE(arrets.contains(prefixe));
  prefixe += kQuestions[1];
  EXPECT_TRUE(arrets.contains(prefixe));
  EXPECT_TRUE(arrets.contains(attendu_complet));
}

TEST_F(MemoireTest, AnEntryAfterAFailureWorksAgain) {
  Saisie(1);
  const Resultat r = Saisie(0);
  EXPECT_EQ(r.sortie.find("***"), std::string::npos) << Escaped(r.sortie);
  ASSERT_EQ(queue->Index, 3);
  EXPECT_EQ(VueTexte(queue->Texte), "le texte");
  EXPECT_EQ(queue->Page, 42);
}

// On a terminal the echo of Enter ends the prompt's line, so the message
// stands on a line of its own wherever the dialogue stops.
TEST_F(MemoireTest, OnATerminalTheMessageHasALineOfItsOwn) {
  const long allocations = Saisie(0, true).allocations;
  DesallocationCitations(tete, queue);
  const std::string message = "*** Erreur d'allocation de mémoire ! ***\r\n";
  for (long k = 1; k <= allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    const Resultat r = Saisie(k, true);
    EXPECT_TRUE(r.sortie == message || r.sortie.ends_with("\r\n" + message)) << Escaped(r.sortie);
    EXPECT_EQ(r.vivantes, 0);
    EXPECT_EQ(tete, nullptr);
  }
}

}  // namespace
