// The entry dialogue through redirected input and output: heading and prompts
// byte for byte, how each answer is stored, and the append at the tail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/saisie.hpp"
#include "console/console.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

// The tests compare this and kQuestions as one joined string, so a missing, extra or reordered
// byte in the dialogue fails them.
const std::string kEntete = "Entrez les données de la nouvelle citation :\n";
// Without echo the answers do not appear: the four prompts follow each other.
const std::string kQuestions = "   Texte :    Opus  :    Page  :    Clefs : ";

class SaisieTest : public ::testing::Test {
 protected:
  // The console goes first, because it was attached to source and sortie, which are destroyed once
  // this body ends. The list is then freed through both of its ends.
  ~SaisieTest() override {
    ConsoleDetachForTest();
    DesallocationCitations(tete, queue);
  }

  // Runs one dialogue on `entree`; returns what it wrote.
  std::string Saisie(std::string_view entree) {
    // A fresh source drops what an earlier call left unread. The console stays attached on return,
    // so a test can go on reading the input after the dialogue.
    source = ScriptedSource(entree);
    ConsoleAttachForTest(source, sortie, false, false);
    AjoutCitation(tete, queue);
    return sortie.Take();
  }

  ScriptedSource source;
  CaptureSink sortie;
  PCitation tete = nullptr;
  PCitation queue = nullptr;
};

struct CasSaisie {
  const char* nom;
  std::string entree;
  std::string texte, opus;
  std::uint16_t page;
  std::string clefs;
  // A null text and an empty one compare equal through VueTexte, so these flags say whether the
  // pointer itself must be null, as it must after an empty answer.
  bool texte_nul, opus_nul, clefs_nul;
  std::string suite;  // what the next reads must still find
};

std::string Fois(std::size_t n, char c) {
  return std::string(n, c);
}

// The page answers show the parsing rules: $1F is hexadecimal, 1 * 16 + 15 = 31, while 12 followed
// by a blank is no number and gives 0. Of 1100 zeros and a 5, only the first 999 bytes are kept,
// so the 5 is lost and the page is 0.
const CasSaisie kCas[] = {
    {"four answers", "my text\nopus\n12\nkeys\nZ", "my text", "opus", 12, "keys", false, false,
     false, "Z"},
    {"four empty answers", "\n\n\n\nZ", "", "", 0, "", true, true, true, "Z"},
    {"only blanks are kept", "   \n \n   \n\t \nZ", "   ", " ", 0, "\t ", false, false, false, "Z"},
    {"bytes kept as typed", "  \xc3\xa9t\xc3\xa9 \x01\nOp\tus \n$1F\nA b  C\nZ",
     "  \xc3\xa9t\xc3\xa9 \x01", "Op\tus ", 31, "A b  C", false, false, false, "Z"},
    {"a page that is no number", "t\no\n12 \nk\nZ", "t", "o", 0, "k", false, false, false, "Z"},
    {"999 bytes are kept whole", Fois(999, 'a') + "\no\n1\nk\nZ", Fois(999, 'a'), "o", 1, "k",
     false, false, false, "Z"},
    {"1200 bytes keep 999, the rest is dropped",
     Fois(999, 'a') + Fois(201, 'b') + "\nopus\n7\n" + Fois(1000, 'c') + "\nZ", Fois(999, 'a'),
     "opus", 7, Fois(999, 'c'), false, false, false, "Z"},
    {"a long page answer counts its own bytes", "t\no\n" + Fois(1100, '0') + "5\nk\nZ", "t", "o", 0,
     "k", false, false, false, "Z"},
    {"input ending early gives empty answers", "only\n", "only", "", 0, "", false, true, true, ""},
    {"no input at all still appends", "", "", "", 0, "", true, true, true, ""},
};

TEST_F(SaisieTest, AnswersAreStoredAsTypedAndAppendedAtTheTail) {
  for (const CasSaisie& cas : kCas) {
    SCOPED_TRACE(cas.nom);
    // Each case starts from an empty list, so its entry must be head and tail at once, with index
    // 1.
    DesallocationCitations(tete, queue);
    EXPECT_EQ(Escaped(Saisie(cas.entree)), Escaped(kEntete + kQuestions));
    ASSERT_NE(tete, nullptr);
    ASSERT_EQ(tete, queue);
    EXPECT_EQ(tete->Index, 1);
    EXPECT_EQ(tete->PPrec, nullptr);
    EXPECT_EQ(tete->PSuiv, nullptr);
    EXPECT_EQ(tete->Texte == nullptr, cas.texte_nul);
    EXPECT_EQ(tete->Opus == nullptr, cas.opus_nul);
    EXPECT_EQ(tete->Clefs == nullptr, cas.clefs_nul);
    EXPECT_EQ(Escaped(VueTexte(tete->Texte)), Escaped(cas.texte));
    EXPECT_EQ(Escaped(VueTexte(tete->Opus)), Escaped(cas.opus));
    EXPECT_EQ(tete->Page, cas.page);
    EXPECT_EQ(Escaped(VueTexte(tete->Clefs)), Escaped(cas.clefs));
    // The dialogue took its four lines and nothing after them.
    std::string reste;
    // Reads as many keys as suite has bytes. A dialogue that took too little would leave part of
    // an answer here instead of the Z, and one that took too much would have swallowed it.
    for (std::size_t i = 0; i < cas.suite.size(); ++i) reste += static_cast<char>(ReadKey());
    EXPECT_EQ(Escaped(reste), Escaped(cas.suite));
  }
}

TEST_F(SaisieTest, EachEntryGoesAtTheTailWithTheNextIndex) {
  for (std::string_view texte : {"un", "deux", "trois"}) {
    auto c = CreationCitation();
    c->Texte = CopieTexte(texte);
    AjoutElementListeChainee(std::move(c), tete, queue);
  }
  // Kept to check the links on both sides of the point where typed entries join the existing ones.
  PCitation ancienne_queue = queue;
  Saisie("quatre\n\n4\n\n");
  Saisie("cinq\n\n5\n\n");
  std::vector<std::string> textes;
  for (PCitation c = tete; c != nullptr; c = c->PSuiv) {
    // The texts gathered so far count the nodes already passed, so the third node, met with two
    // texts held, must have index 3.
    EXPECT_EQ(c->Index, static_cast<int>(textes.size()) + 1);
    textes.emplace_back(VueTexte(c->Texte));
  }
  EXPECT_EQ(textes, (std::vector<std::string>{"un", "deux", "trois", "quatre", "cinq"}));
  ASSERT_EQ(ancienne_queue->PSuiv->Index, 4);
  EXPECT_EQ(ancienne_queue->PSuiv->Page, 4);
  EXPECT_EQ(ancienne_queue->PSuiv->PPrec, ancienne_queue);
  EXPECT_EQ(queue->Index, 5);
  EXPECT_EQ(queue->PPrec, ancienne_queue->PSuiv);
}

}  // namespace
