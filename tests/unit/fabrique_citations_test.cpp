// Quotations laid in blocks: their texts as given, a node dropped or edited
// in any order, a block that cannot be had, and nothing left once the list
// is released. Global operator new is replaced in this test program only, so
// that live allocations are counted and a chosen one fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "support/allocations/compteur_allocations.hpp"
#include "support/donnees_fichier.hpp"

namespace {

// Quotations of every shape a text takes: empty, one byte, the longest, cut
// by a NUL, and about a kilobyte in all, so that a block holds a few dozen.
std::vector<Quotation> Recueil(int n) {
  std::vector<Quotation> recueil;
  for (int i = 0; i < n; ++i) {
    const std::string numero = std::to_string(i);
    switch (i % 4) {
      case 0:
        recueil.push_back({std::string(TailleTexteMax, 'a'), "", 65535, numero});
        break;
      case 1:
        recueil.push_back({"", "o", 0, std::string(TailleTexteMax, 'c')});
        break;
      case 2:
        recueil.push_back({numero + std::string(500, 't'), std::string(300, 'o'),
                           static_cast<std::uint16_t>(i), ""});
        break;
      default:
        recueil.push_back({numero, numero, 7, numero});
        break;
    }
  }
  return recueil;
}

void AjoutDuBloc(TFabriqueCitations& fabrique, const Quotation& q, PCitation& tete,
                 PCitation& queue) {
  AjoutElementListeChainee(CreationCitation(fabrique, q.texte, q.opus, q.page, q.clefs), tete,
                           queue);
}

enum class Retrait { Aucun, UnSurDeux, ApresEdition, DepuisLaQueue };

struct CasRetrait {
  const char* nom;
  Retrait retrait;
};

std::ostream& operator<<(std::ostream& os, const CasRetrait& c) {
  return os << c.nom;
}

class BlocsTest : public ::testing::TestWithParam<CasRetrait> {};

// Drops the node c from the list (as citations-outil's removal does, with delete).
void Retire(PCitation c, PCitation& tete, PCitation& queue) {
  (c->PPrec != nullptr ? c->PPrec->PSuiv : tete) = c->PSuiv;
  (c->PSuiv != nullptr ? c->PSuiv->PPrec : queue) = c->PPrec;
  delete c;
}

// What is left of Recueil once the case's removal and edits are done.
std::vector<Quotation> Restent(const std::vector<Quotation>& recueil, Retrait retrait) {
  std::vector<Quotation> restent;
  switch (retrait) {
    case Retrait::Aucun:
      return recueil;
    case Retrait::UnSurDeux:
      for (std::size_t i = 1; i < recueil.size(); i += 2) restent.push_back(recueil[i]);
      return restent;
    case Retrait::ApresEdition:
      restent = recueil;
      for (std::size_t i = 0; i < restent.size(); ++i) {
        if ((i + 1) % 3 == 0) restent[i].texte = "édité";
        if ((i + 1) % 5 == 0) restent[i].clefs.clear();
      }
      return restent;
    case Retrait::DepuisLaQueue:
      return {recueil.front()};
  }
  return restent;
}

TEST_P(BlocsTest, TextsAsGivenAndEveryBlockFreedWhateverTheOrderOfRelease) {
  const std::vector<Quotation> recueil = Recueil(400);
  const std::vector<Quotation> restent = Restent(recueil, GetParam().retrait);
  const long avant = CompteurAllocations.Vivantes;
  const long allocations = CompteurAllocations.Allocations;
  Liste liste;
  {
    TFabriqueCitations fabrique;  // no forecast: small blocks, many of them
    for (const Quotation& q : recueil) AjoutDuBloc(fabrique, q, liste.tete, liste.queue);
  }
  // About 220 KB of quotations in blocks of 64 KiB.
  EXPECT_GE(CompteurAllocations.Allocations - allocations, 3);
  EXPECT_LE(CompteurAllocations.Allocations - allocations, 6);
  EXPECT_EQ(liste.Contents(), recueil);

  switch (GetParam().retrait) {
    case Retrait::Aucun:
      break;
    case Retrait::UnSurDeux:
      for (PCitation c = liste.tete; c != nullptr;) {
        PCitation suivante = c->PSuiv;
        if (c->Index % 2 == 1) Retire(c, liste.tete, liste.queue);
        c = suivante;
      }
      // The list's numbering is the remover's to redo.
      for (PCitation c = liste.tete; c != nullptr; c = c->PSuiv)
        c->Index = c->PPrec == nullptr ? 1 : c->PPrec->Index + 1;
      break;
    case Retrait::ApresEdition:
      // Texts of their own put in place of a block's, and one taken out.
      for (PCitation c = liste.tete; c != nullptr; c = c->PSuiv) {
        if (c->Index % 3 == 0) c->Texte = CopieTexte("édité");
        if (c->Index % 5 == 0) c->Clefs = nullptr;
      }
      break;
    case Retrait::DepuisLaQueue:
      while (liste.queue != nullptr && liste.queue->Index > 1)
        Retire(liste.queue, liste.tete, liste.queue);
      break;
  }
  EXPECT_EQ(liste.Contents(), restent);
  DesallocationCitations(liste.tete, liste.queue);
  EXPECT_EQ(CompteurAllocations.Vivantes, avant) << "allocations left after the release";
}

INSTANTIATE_TEST_SUITE_P(Ordres, BlocsTest,
                         ::testing::Values(CasRetrait{"whole_list", Retrait::Aucun},
                                           CasRetrait{"every_other_first", Retrait::UnSurDeux},
                                           CasRetrait{"after_edits", Retrait::ApresEdition},
                                           CasRetrait{"from_the_tail", Retrait::DepuisLaQueue}));

TEST(Blocs, ABlockThatCannotBeHadLeavesTheQuotationsBeforeItWhole) {
  const std::vector<Quotation> recueil = Recueil(400);
  const long avant = CompteurAllocations.Vivantes;
  Liste liste;
  TFabriqueCitations fabrique;
  std::size_t faites = 0;
  // Each quotation in turn finds its allocation refused: only a quotation
  // that needs a new block meets the failure.
  int echecs = 0;
  for (const Quotation& q : recueil) {
    CompteurAllocations.AvantEchec = 0;
    try {
      AjoutDuBloc(fabrique, q, liste.tete, liste.queue);
    } catch (const std::bad_alloc&) {
      ++echecs;
      AjoutDuBloc(fabrique, q, liste.tete, liste.queue);  // memory again
    }
    CompteurAllocations.AvantEchec = -1;
    ++faites;
    ASSERT_EQ(liste.Contents(), std::vector<Quotation>(recueil.begin(), recueil.begin() + faites));
  }
  EXPECT_GE(echecs, 3);
  EXPECT_LE(echecs, 6);
  DesallocationCitations(liste.tete, liste.queue);
  EXPECT_EQ(CompteurAllocations.Vivantes, avant + 1) << "the maker still holds its last block";
}

TEST(Blocs, AForecastLoadTakesOneBlockAndANodeOutlivesItsMaker) {
  const std::vector<Quotation> recueil = Recueil(1000);
  const std::string fichier = FileOf(recueil);
  const long avant = CompteurAllocations.Vivantes;
  const long allocations = CompteurAllocations.Allocations;
  Liste liste;
  {
    TFabriqueCitations fabrique;
    PrevisionFabrique(fabrique, fichier.size(), static_cast<std::int64_t>(recueil.size()));
    for (const Quotation& q : recueil) AjoutDuBloc(fabrique, q, liste.tete, liste.queue);
  }
  EXPECT_EQ(CompteurAllocations.Allocations - allocations, 1);
  // Room for the quotations and not much more (a node takes 56 bytes).
  EXPECT_GE(CompteurAllocations.Derniere, fichier.size());
  EXPECT_LE(CompteurAllocations.Derniere, fichier.size() + 60 * recueil.size());
  EXPECT_EQ(liste.Contents(), recueil);
  // A text taken out of its node before the node goes stays readable as long as it.
  TTexte pris = std::move(liste.queue->Opus);
  EXPECT_EQ(VueTexte(pris), recueil.back().opus);
  pris.reset();
  DesallocationCitations(liste.tete, liste.queue);
  EXPECT_EQ(CompteurAllocations.Vivantes, avant);
}

TEST(Blocs, ACountTheFileCannotHoldForeseesNoMoreThanItsSize) {
  // A damaged count of two thousand million records in a 22-byte file.
  const long allocations = CompteurAllocations.Allocations;
  Liste liste;
  TFabriqueCitations fabrique;
  PrevisionFabrique(fabrique, 22, 2000000000);
  AjoutDuBloc(fabrique, {"abc", "", 12, "x"}, liste.tete, liste.queue);
  EXPECT_EQ(CompteurAllocations.Allocations - allocations, 1);
  EXPECT_LE(CompteurAllocations.Derniere, std::size_t{8} << 10)
      << "room for the largest quotation at most";
  EXPECT_EQ(liste.Contents(), std::vector<Quotation>({{"abc", "", 12, "x"}}));
}

// What the maker asked to have brought in, and whether it was granted.
struct Peuplements {
  bool accorde = true;
  std::uintptr_t ecrit = 0;  // the end of the last quotation laid so far
  struct Plage {
    std::uintptr_t debut;
    std::size_t taille;
    std::uintptr_t ecrit;  // what was laid when it was asked
  };
  std::vector<Plage> plages;
};
Peuplements peuplements;

bool PeuplementNote(void* debut, std::size_t taille) noexcept {
  peuplements.plages.push_back(
      {reinterpret_cast<std::uintptr_t>(debut), taille, peuplements.ecrit});
  return peuplements.accorde;
}

// Where the quotation's node and texts end.
std::uintptr_t FinCitation(const TCitation& c) {
  std::uintptr_t fin = reinterpret_cast<std::uintptr_t>(&c) + sizeof(TCitation);
  for (const TTexte* t : {&c.Texte, &c.Opus, &c.Clefs}) {
    if (*t)
      fin = std::max(fin, reinterpret_cast<std::uintptr_t>(t->get()) + VueTexte(*t).size() + 1);
  }
  return fin;
}

struct CasPeuplement {
  const char* nom;
  bool accorde;
  bool prevision;        // blocks sized from the file, or small ones
  std::size_t demandes;  // ranges asked for
};

std::ostream& operator<<(std::ostream& os, const CasPeuplement& c) {
  return os << c.nom;
}

class PeuplementTest : public ::testing::TestWithParam<CasPeuplement> {};

// A forecast block's pages are asked for in whole pages inside it, each
// once and before anything is laid there, up to the last few megabytes
// (which may stay empty); small blocks are left to come as written. A
// refusal is met once; the quotations are the same whatever the answer.
TEST_P(PeuplementTest, WholePagesOfTheBlockAskedOnceAheadAndARefusalNotAskedAgain) {
  const CasPeuplement& cas = GetParam();
  const std::vector<Quotation> recueil = Recueil(12000);  // about 8 MB
  const std::string fichier = FileOf(recueil);
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  peuplements = {cas.accorde, 0, {}};
  peuplements.plages.reserve(1000);  // so that the only allocations below are blocks
  const long avant = CompteurAllocations.Vivantes;
  const long allocations = CompteurAllocations.Allocations;
  Liste liste;
  std::uintptr_t bloc = 0;
  std::size_t taille = 0;
  {
    TFabriqueCitations fabrique;
    fabrique.Peuplement = PeuplementNote;
    if (cas.prevision)
      PrevisionFabrique(fabrique, fichier.size(), static_cast<std::int64_t>(recueil.size()));
    for (const Quotation& q : recueil) {
      AjoutDuBloc(fabrique, q, liste.tete, liste.queue);
      peuplements.ecrit = FinCitation(*liste.queue);
    }
    // The last block made holds the last quotation, at its offset.
    bloc = reinterpret_cast<std::uintptr_t>(liste.queue) - liste.queue->RetraitBloc;
    taille = CompteurAllocations.Derniere;
    EXPECT_EQ(fabrique.Peuplement == nullptr, !cas.accorde && cas.demandes > 0);
  }
  ASSERT_EQ(peuplements.plages.size(), cas.demandes);
  std::uintptr_t suite = bloc;
  for (const Peuplements::Plage& p : peuplements.plages) {
    EXPECT_EQ(p.debut % page, 0u);
    EXPECT_EQ(p.taille % page, 0u);
    EXPECT_GE(p.debut, suite) << "after the ranges asked before and after what is laid";
    EXPECT_GE(p.debut + page, p.ecrit) << "nothing laid in it but the page it begins in";
    EXPECT_LE(p.debut + p.taille, bloc + taille) << "inside the block";
    suite = std::max(p.debut + p.taille, p.ecrit);
  }
  if (cas.accorde && cas.demandes > 0) {
    const Peuplements::Plage& derniere = peuplements.plages.back();
    EXPECT_GE(derniere.debut + derniere.taille + (std::size_t{4} << 20) + page, peuplements.ecrit)
        << "all but the last few megabytes asked for";
  }
  if (cas.prevision) {
    EXPECT_EQ(CompteurAllocations.Allocations - allocations, 1)
        << "one block for the whole forecast";
  }
  EXPECT_EQ(liste.Contents(), recueil);
  DesallocationCitations(liste.tete, liste.queue);
  EXPECT_EQ(CompteurAllocations.Vivantes, avant);
}

INSTANTIATE_TEST_SUITE_P(Reponses, PeuplementTest,
                         ::testing::Values(CasPeuplement{"granted_forecast", true, true, 2},
                                           CasPeuplement{"refused_forecast", false, true, 1},
                                           CasPeuplement{"small_blocks", true, false, 0}));

}  // namespace
