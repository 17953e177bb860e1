// One quotation's four lines, and the browser's moves over the list, byte for
// byte through redirected input and output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/affichage.hpp"
#include "console/console.hpp"
#include "support/fake_io.hpp"
#include "support/process.hpp"

namespace {

const std::string kInvite = "=> (P)récédente - (S)uivante - (D)ébut - (F)in - (Q)uitter : ";

struct Champs {
  const char* texte;
  const char* opus;
  std::uint16_t page;
  const char* clefs;
};

class AffichageTest : public ::testing::Test {
 protected:
  ~AffichageTest() override {
    ConsoleDetachForTest();
    DesallocationCitations(tete, queue);
  }

  void Remplir(std::initializer_list<Champs> liste) {
    for (const Champs& champs : liste) {
      AjoutElementListeChainee(
          CreationCitation(champs.texte, champs.opus, champs.page, champs.clefs), tete, queue);
    }
  }

  void Attacher(std::string_view entree) {
    source = ScriptedSource(entree);
    ConsoleAttachForTest(source, sortie, false, false);
  }

  std::string Affichage(PCitation c) {
    Attacher("");
    AffichageCitation(c);
    return sortie.Take();
  }

  // Browses with `touches`; returns what it wrote.
  std::string Parcours(std::string_view touches) {
    Attacher(touches);
    AffichageListeCitations(tete, queue);
    return sortie.Take();
  }

  // What the browser writes when it shows these quotations (their positions,
  // -1 for none), each turn ending with the prompt and the line end after the key.
  std::string Attendu(const std::vector<int>& vues) {
    std::vector<PCitation> noeuds;
    for (PCitation c = tete; c != nullptr; c = c->PSuiv) noeuds.push_back(c);
    std::string texte;
    for (int v : vues) {
      if (v >= 0) {
        const PCitation c = noeuds.at(static_cast<std::size_t>(v));
        const std::string page = std::to_string(c->Page);
        for (std::string_view morceau :
             {std::string_view("\""), VueTexte(c->Texte), std::string_view("\"\n   Opus  : "),
              VueTexte(c->Opus), std::string_view("\n   Page  : "), std::string_view(page),
              std::string_view("\n   Clefs : "), VueTexte(c->Clefs), std::string_view("\n")})
          texte += morceau;
      }
      texte += kInvite + "\n";
    }
    return texte;
  }

  ScriptedSource source;
  CaptureSink sortie;
  PCitation tete = nullptr;
  PCitation queue = nullptr;
};

TEST_F(AffichageTest, FourLinesWithLabelsAndEmptyFieldsLeaveTheLabelAlone) {
  Remplir({{"Le temps est un grand maître.", "Corneille, \"Sertorius\"", 65535, "temps, maître"},
           {"", "", 0, ""},
           {"  ", "x", 7, "\t"}});
  EXPECT_EQ(Affichage(tete),
            "\"Le temps est un grand maître.\"\n   Opus  : Corneille, \"Sertorius\"\n"
            "   Page  : 65535\n   Clefs : temps, maître\n");
  EXPECT_EQ(Affichage(tete->PSuiv), "\"\"\n   Opus  : \n   Page  : 0\n   Clefs : \n");
  EXPECT_EQ(Affichage(queue), "\"  \"\n   Opus  : x\n   Page  : 7\n   Clefs : \t\n");
}

TEST_F(AffichageTest, EmptyListGivesTheMessageAndReadsNoKey) {
  EXPECT_EQ(Parcours("SQ"), "*** La liste est vide ! ***\n");
  EXPECT_EQ(source.Reads(), 0);
}

struct CasParcours {
  std::string touches;  // ends with the key that leaves
  std::vector<int> vues;
};

TEST_F(AffichageTest, OneQuotationOffAndBackOn) {
  Remplir({{"seule", "opus", 1, "k"}});
  const CasParcours cas[] = {
      {"Q", {0}},          {"q", {0}},           {"SQ", {0, -1}},
      {"PQ", {0, -1}},     {"SPq", {0, -1, -1}}, {"PSSPQ", {0, -1, -1, -1, -1}},
      {"SDQ", {0, -1, 0}}, {"PFQ", {0, -1, 0}},  {"sdpfQ", {0, -1, 0, -1, 0}},
  };
  for (const CasParcours& c : cas) {
    EXPECT_EQ(Escaped(Parcours(c.touches)), Escaped(Attendu(c.vues))) << c.touches;
  }
}

TEST_F(AffichageTest, MovesOverThreeQuotations) {
  Remplir({{"un", "o1", 1, "k1"}, {"deux", "o2", 2, "k2"}, {"trois", "o3", 3, "k3"}});
  const CasParcours cas[] = {
      {"SSQ", {0, 1, 2}},
      {"ssq", {0, 1, 2}},
      // Walking off the end, then off the start: only the prompt until (D) or (F).
      {"SSSSPQ", {0, 1, 2, -1, -1, -1}},
      {"SSSFQ", {0, 1, 2, -1, 2}},
      {"PSDQ", {0, -1, -1, 0}},
      {"PSdq", {0, -1, -1, 0}},
      {"FPPPPSQ", {0, 2, 1, 0, -1, -1, -1}},
      {"fppsQ", {0, 2, 1, 0, 1}},
      {"FDQ", {0, 2, 0}},
      {"SFfdDq", {0, 1, 2, 2, 0, 0}},
      {"SPSPQ", {0, 1, 0, 1, 0}},
      // Leaving while off the list.
      {"Pq", {0, -1}},
      {"SSSQ", {0, 1, 2, -1}},
      // Keys that are no command show the same quotation again.
      {"x\r\n\x1b \x03\x08"
       "1NnAaQ",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"S\xc3\xa9Q", {0, 1, 1, 1}},
      {"SS\xc3\xa9Q", {0, 1, 2, 2, 2}},
      {"Px\x7fQ", {0, -1, -1, -1}},
      // A key that comes as NUL and a code is two keys: the NUL shows the
      // quotation again, the code then acts (Down gives NUL and 'P').
      {std::string("SS\0P", 4) + "Q", {0, 1, 2, 2, 1}},
      {std::string("\0S", 2) + "Q", {0, 0, 1}},
      {std::string("\0Q", 2), {0, 0}},
  };
  for (const CasParcours& c : cas) {
    EXPECT_EQ(Escaped(Parcours(c.touches)), Escaped(Attendu(c.vues))) << Escaped(c.touches);
  }
}

TEST_F(AffichageTest, StopsReadingAtTheKeyThatLeavesAndEachRunStartsAtTheFirst) {
  Remplir({{"un", "", 1, ""}, {"deux", "", 2, ""}});
  Attacher("SQzF");
  AffichageListeCitations(tete, queue);
  EXPECT_EQ(Escaped(sortie.Take()), Escaped(Attendu({0, 1})));
  EXPECT_EQ(ReadKey(), 'z');
  // The same console, a second run: it starts again at the first quotation.
  AffichageListeCitations(tete, queue);
  EXPECT_EQ(Escaped(sortie.Take()), Escaped(Attendu({0, 1})));
}

}  // namespace
