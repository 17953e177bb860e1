// --motif as chercher and hasard match it: the run every match holds lets
// the engine skip fields and start late, and must never hide a match; each
// field is a text of its own; a pattern beyond the engine's bounds is given up.
#include <gtest/gtest.h>
#include <unicode/regex.h>

#include <memory>
#include <string>
#include <vector>

#include "outil/arguments.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/recherche/litteral_motif.hpp"
#include "outil/recherche/pliage.hpp"
#include "outil/recherche/recherche.hpp"

namespace {

TRecherche Preparation(std::vector<std::string> args) {
  std::vector<std::string_view> vues(args.begin(), args.end());
  const TAnalyseArguments analyse = AnalyseArguments(vues);
  EXPECT_EQ(analyse.Etat, TAnalyseArguments::Commande) << analyse.Message;
  TRecherche recherche;
  EXPECT_FALSE(PreparationRecherche(analyse.Arguments.Recherche, recherche).has_value())
      << args.back();
  return recherche;
}

// The engine alone on one text, as the search has always asked it: accents
// folded on both sides and case left to the engine, unless exact.
bool MoteurSeul(const std::string& motif, const std::string& texte, bool exact) {
  TPli pm, pt;
  std::string m = motif, t = texte;
  if (!exact) {
    PliageAccentsDans(motif, pm);
    m = pm.Vue();
    PliageAccentsDans(texte, pt);
    t = pt.Vue();
  }
  UErrorCode erreur = U_ZERO_ERROR;
  UParseError ou{};
  std::unique_ptr<icu::RegexPattern> modele(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(m), exact ? 0 : UREGEX_CASE_INSENSITIVE, ou, erreur));
  EXPECT_TRUE(U_SUCCESS(erreur)) << motif;
  if (U_FAILURE(erreur)) return false;
  const icu::UnicodeString cible = icu::UnicodeString::fromUTF8(t);
  std::unique_ptr<icu::RegexMatcher> comparateur(modele->matcher(cible, erreur));
  return comparateur->find(erreur) && U_SUCCESS(erreur);
}

TEST(Motif, TheRunEveryMatchHoldsNeverHidesAMatch) {
  const std::vector<std::string> motifs = {
      "r[ae]ison",
      "ra?ison",
      "colou?r",
      "ab+c",
      "x{2}y",
      "\\.txt$",
      "(ra)ison",
      "[ae]ison",
      "^maison",
      "\\bson",
      "strasse",
      "ss",
      "s{2}",
      "raison|coeur",
      "^L'ETE\\b",
      "a\\sb",
      "a.b",
      "na[iï]f",
      "(?i)RAISON",
      "\\x41b",
      ".b",
      "x-y",
      "\\w+son",
      "mai*son",
      "[^a]b",
      "c(oe|œ)ur$",
      "ÉTÉ",
      "\\(a\\)",
      "[[a-z]&&[^q]]son",
      "(a|b)c",
      "$^",
      "son\\b",
      "a{0}son",
      "ab+?c",
  };
  const std::string long_ = std::string(990, 'x') + "maison";
  const std::vector<std::string> textes = {
      "raison",
      "RAISON",
      "la maison",
      "rison",
      "color",
      "colour",
      "abbbc",
      "ac",
      "xxy",
      "xy",
      "a.TXT",
      "atxt",
      "Straße",
      "STRASSE",
      "son",
      "mason",
      "l’été",
      "Le CŒUR",
      "x-y",
      "naïf",
      "\xF0\x9D\x94\xB8"
      "b",
      "ab\xC3(",
      "",
      "a b",
      "a\tb",
      "(a)",
      "quison",
      "Ab",
      long_,
      "ss",
      "ß",
      "étés",
      "maiiison",
  };
  for (bool exact : {false, true}) {
    for (const std::string& motif : motifs) {
      std::vector<std::string> args = {"chercher", "--motif", motif};
      if (exact) args.insert(args.begin() + 1, "--exact");
      // One search for every text, as a command keeps it from one quotation to the next.
      TRecherche recherche = Preparation(args);
      for (const std::string& texte : textes) {
        TVueCitation citation;
        citation.Texte = texte;
        // The opus and keywords are empty fields, matched as such.
        EXPECT_EQ(Correspond(recherche, citation),
                  MoteurSeul(motif, texte, exact) || MoteurSeul(motif, "", exact))
            << (exact ? "--exact " : "") << motif << " / " << texte;
      }
    }
  }
}

TEST(Motif, TheRunAndItsBoundAreReadCautiously) {
  struct Cas {
    std::string motif;
    std::u16string litteral;
    int avant;
  };
  const Cas cas[] = {
      {"r[ae]ison", u"ison", 5},  // r, then one character
      {"raison", u"raison", 0},  {"RAI", u"rai", 0},        {"^\\bson", u"son", 0},
      {"ab*cd", u"cd", -1},      {"ab+c", u"ab", 0},        {"(ra)isons", u"isons", -1},
      {"\\.txt$", u".txt", 0},   {"raison|coeur", u"", -1}, {"(?i)raison", u"", -1},
      {"\\Qraison\\E", u"", -1}, {"\\x41bc", u"", -1},      {"[]a]bc", u"", -1},
  };
  for (const Cas& c : cas) {
    const TLitteralMotif l = AnalyseLitteral(c.motif, false);
    EXPECT_EQ(l.Litteral, c.litteral) << c.motif;
    if (!c.litteral.empty()) {
      EXPECT_EQ(l.Avant, c.avant) << c.motif;
    }
  }
  EXPECT_EQ(AnalyseLitteral("RAI", true).Litteral, u"RAI");
}

TEST(Motif, EachFieldIsATextOfItsOwn) {
  struct Cas {
    std::string champ;  // for --champ; empty: every field
    std::string motif, texte, opus, clefs;
    bool trouve;
  };
  const Cas cas[] = {
      {"", "a$", "xa", "b", "", true},       // the end of the text is an end
      {"", "^b", "a", "b", "", true},        // the start of the opus a start
      {"", "a.b", "xa", "bz", "", false},    // no match across two fields
      {"", "(?<=a)b", "a", "b", "", false},  // nothing seen before a field
      {"", "ab$", "", "", "xAB", true},      // the keywords too
      {"opus", "ete", "été", "x", "", false},
      {"opus", "ete", "x", "Été", "", true},
      {"clefs", "^amour$", "amour", "", "Amour", true},
  };
  for (const Cas& c : cas) {
    std::vector<std::string> args = {"chercher"};
    if (!c.champ.empty()) args.insert(args.end(), {"--champ", c.champ});
    args.insert(args.end(), {"--motif", c.motif});
    TRecherche recherche = Preparation(args);
    TVueCitation citation{1, c.texte, c.opus, c.clefs, 0};
    EXPECT_EQ(Correspond(recherche, citation), c.trouve)
        << c.motif << " / " << c.texte << " / " << c.opus << " / " << c.clefs;
  }
}

TEST(Motif, APatternBeyondTheEngineBoundsIsGivenUpAndSaysSo) {
  // Without a character the text lacks for the run to rule it out.
  const std::string as(999, 'a');
  TRecherche recherche = Preparation({"chercher", "--motif", "(a*)*[bc]"});
  TVueCitation citation{1, as, "", "", 0};
  EXPECT_FALSE(Correspond(recherche, citation));
  EXPECT_TRUE(recherche.MotifDepasse);
  // Another pattern on the same text is not.
  TRecherche autre = Preparation({"chercher", "--motif", "^(a|aa)*$"});
  EXPECT_TRUE(Correspond(autre, citation));
  EXPECT_FALSE(autre.MotifDepasse);
}

// Fields that each stay under the bound add up to the bound of the whole
// search, which stops at one of them; a pattern cheap on every field never.
TEST(Motif, AWholeSearchIsBoundedTooNotOnlyEachQuotation) {
  // (a|aa)* tries every way to split the a's before it fails: some hundreds of
  // the engine's steps on 26 of them, under the bound of one quotation.
  const std::string as(26, 'a');
  const struct {
    std::string motif;
    bool depasse;
  } cases[] = {{"(a|aa)*(b|c)", true}, {"^(a|aa)*$", false}, {"a{26}", false}};
  for (const auto& c : cases) {
    TRecherche recherche = Preparation({"chercher", "--motif", c.motif});
    std::int32_t numero = 1;
    for (; numero <= 300 && !recherche.MotifDepasse; ++numero)
      Correspond(recherche, TVueCitation{numero, as, "", "", 0});
    EXPECT_EQ(recherche.MotifDepasse, c.depasse) << c.motif;
    // Neither the first quotation alone nor the whole collection.
    if (c.depasse) {
      EXPECT_GT(numero, 3) << c.motif;
    }
  }
}

}  // namespace
