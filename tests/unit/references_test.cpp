// The references of quotations: the base-32 writing of their imprint and
// its shortening against the rest of the collection, without files.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "collection/citation.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/references.hpp"

namespace {

TEST(References, TheWholeWritingTakesFiveBitsACharacterFromTheTop) {
  EXPECT_EQ(ReferenceEntiere({0, 0}), std::string(26, '0'));
  // 25 full characters, then the last 3 bits at the top of the 26th.
  EXPECT_EQ(ReferenceEntiere({~0ULL, ~0ULL}), std::string(25, 'z') + "w");
  EXPECT_EQ(ReferenceEntiere({0x0800000000000000ULL, 1}).substr(0, 2), "10");
  EXPECT_EQ(ReferenceEntiere({0, 1}).back(), '4');  // the lowest bit, third of the last
}

TEST(References, EachIsTheShortestPrefixOfSixOrMoreThatNoOtherShares) {
  const TEmpreinte x{0x0123456789abcdefULL, 42};
  struct TCas {
    const char* Nom;
    std::vector<TEmpreinte> Autres;
    std::size_t Longueur;
  };
  const TCas cas[] = {
      {"alone", {}, 6},
      {"the others far", {{~0ULL, 0}, {0, 0}}, 6},
      {"one shares 6 characters (30 bits)", {{x.A ^ (1ULL << 33), 0}}, 7},
      {"one shares 9 characters", {{x.A ^ (1ULL << 18), 0}, {~0ULL, 0}}, 10},
      {"one shares all but the low half", {{x.A, 43}}, 26},
      {"an identical quotation is no other", {x, x}, 6},
  };
  for (const TCas& c : cas) {
    SCOPED_TRACE(c.Nom);
    TReferences references;
    references.Triees = c.Autres;
    references.Triees.push_back(x);
    PreparationReferences(references);
    const std::string courte = ReferenceCourte(references, x);
    EXPECT_EQ(courte.size(), c.Longueur);
    EXPECT_EQ(courte, ReferenceEntiere(x).substr(0, c.Longueur));
    for (const TEmpreinte& autre : c.Autres) {
      if (!(autre == x)) {
        EXPECT_FALSE(ReferenceEntiere(autre).starts_with(courte));
      }
    }
  }
}

TEST(References, AreTakenWhereANumberIsAndCheckedAsWords) {
  const std::vector<std::string> bons = {"@K3F9Q2", "2", "@abcd"};
  const auto lues = AnalyseNumeros(bons);
  ASSERT_TRUE(std::holds_alternative<std::vector<TPlageNumeros>>(lues));
  const auto& plages = std::get<std::vector<TPlageNumeros>>(lues);
  ASSERT_EQ(plages.size(), 3u);
  EXPECT_EQ(plages[0].Reference, "k3f9q2");
  EXPECT_EQ(plages[1].Debut, 2);
  EXPECT_EQ(plages[2].Reference, "abcd");
  for (const char* mauvais : {"@", "@k3f", "@k3f9i2", "@k3f9-q2", "@0123456789abcdefghjkmnpqrst"}) {
    SCOPED_TRACE(mauvais);
    const std::vector<std::string> mots = {mauvais};
    const auto lu = AnalyseNumeros(mots);
    ASSERT_TRUE(std::holds_alternative<std::string>(lu));
    EXPECT_TRUE(std::get<std::string>(lu).starts_with("référence de citation attendue"))
        << std::get<std::string>(lu);
  }
}

// Resolved before the lock, checked under it: the quotation found under the
// number must still have the reference.
TEST(References, AreCheckedUnderTheLockAgainstTheQuotationFound) {
  std::vector<std::unique_ptr<TCitation>> citations;
  citations.push_back(CreationCitation("un", "o", 1, "k"));
  citations.push_back(CreationCitation("deux", "o", 2, "k"));
  const std::string deux =
      ReferenceEntiere(EmpreinteCitation("deux", "o", 2, "k")).substr(0, LongueurReferenceMin);
  const std::vector<std::int32_t> numeros = {1, 2};
  const std::vector<TPlageNumeros> tenue = {{1, 1}, {2, 2, deux}};
  EXPECT_EQ(ReferencesTenues(tenue, numeros, citations), std::nullopt);
  const std::vector<TPlageNumeros> deplacee = {{1, 1, deux}};
  const auto message = ReferencesTenues(deplacee, numeros, citations);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, "la citation @" + deux +
                          " n'est plus au numéro 1 : le recueil a changé entre-temps ; rien n'a "
                          "été fait, relancez la commande");
}

}  // namespace
