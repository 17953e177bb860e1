// The chained list: append keeps both ends, links and indexes; release frees all.
#include <gtest/gtest.h>

#include "collection/citation.hpp"

namespace {

// The tests share one list through its two ends, which the append and release functions update by
// reference. The destructor releases what a test leaves, and is harmless after a test that has
// already emptied the list.
class ListeTest : public ::testing::Test {
 protected:
  ~ListeTest() override { DesallocationCitations(tete, queue); }

  PCitation Ajout(std::string_view texte) {
    auto c = CreationCitation();
    c->Texte = CopieTexte(texte);
    // Taken before the move: the list then owns the quotation, and this pointer stays good until
    // the list is released.
    PCitation brut = c.get();
    AjoutElementListeChainee(std::move(c), tete, queue);
    return brut;
  }

  PCitation tete = nullptr;
  PCitation queue = nullptr;
};

TEST_F(ListeTest, AppendToEmptyMakesBothEnds) {
  PCitation c = Ajout("a");
  EXPECT_EQ(tete, c);
  EXPECT_EQ(queue, c);
  EXPECT_EQ(c->Index, 1);
  EXPECT_EQ(c->PPrec, nullptr);
  EXPECT_EQ(c->PSuiv, nullptr);
}

TEST_F(ListeTest, AppendsNumberAndLinkBothWays) {
  constexpr int n = 50;
  for (int i = 0; i < n; ++i) Ajout(std::to_string(i));
  ASSERT_EQ(queue->Index, n);
  int attendu = 1;
  for (PCitation c = tete; c != nullptr; c = c->PSuiv, ++attendu) {
    EXPECT_EQ(c->Index, attendu);
    // Quotation number k was appended with the text k - 1.
    EXPECT_EQ(VueTexte(c->Texte), std::to_string(attendu - 1));
    if (c->PSuiv != nullptr) {
      EXPECT_EQ(c->PSuiv->PPrec, c);
    }
  }
  int pas = 0;
  // Walks back from the last one: 50 quotations make 49 steps if no backward link is broken.
  for (PCitation c = queue; c->PPrec != nullptr; c = c->PPrec) ++pas;
  EXPECT_EQ(pas, n - 1);
  EXPECT_EQ(tete->PPrec, nullptr);
}

TEST_F(ListeTest, ReleaseEmptiesTheListAndToleratesNullTexts) {
  DesallocationCitations(tete, queue);
  EXPECT_EQ(tete, nullptr);
  EXPECT_EQ(queue, nullptr);
  // An empty text is stored as null, so this quotation has three null texts and the next one has a
  // null Texte alone.
  Ajout("");
  auto c = CreationCitation();
  c->Opus = CopieTexte("opus");
  c->Clefs = CopieTexte("clefs");
  AjoutElementListeChainee(std::move(c), tete, queue);
  DesallocationCitations(tete, queue);  // the sanitizer build reports any leak
  EXPECT_EQ(tete, nullptr);
  EXPECT_EQ(queue, nullptr);
}

TEST(Texte, CopyStopsAtNulAndEmptyIsNull) {
  EXPECT_EQ(CopieTexte(""), nullptr);
  // The explicit length keeps the NUL inside the view.
  EXPECT_EQ(CopieTexte(std::string_view("\0abc", 4)), nullptr);
  // The temporary copy lives until the end of the full expression, so the view is still valid when
  // compared.
  EXPECT_EQ(VueTexte(CopieTexte(std::string_view("ab\0c", 4))), "ab");
  EXPECT_EQ(VueTexte(CopieTexte("  ")), "  ");
  EXPECT_EQ(VueTexte(nullptr), "");
}

}  // namespace
