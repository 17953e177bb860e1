// The pieces of citations-outil that need no file: folding, argument
// parsing and UTF-8 checking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outil/arguments.hpp"
#include "outil/formats/format.hpp"
#include "outil/recherche/pliage.hpp"
#include "outil/recherche/recherche.hpp"
#include "outil/table.hpp"

namespace {

TEST(Pliage, FoldsCaseAndLatinAccentsAndKeepsEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB", "eeee"},    // éèêë
      {"\xC3\x89\xC3\x88\xC3\x8A\xC3\x8B", "eeee"},    // ÉÈÊË
      {"\xC3\xA0\xC3\xA2\xC3\xA4\xC3\x80", "aaaa"},    // àâäÀ
      {"\xC3\xA7\xC3\x87", "cc"},                      // çÇ
      {"\xC5\x93uvre \xC5\x92UVRE", "oeuvre oeuvre"},  // œuvre ŒUVRE
      {"\xC3\xAE\xC3\xAF\xC3\xB4\xC3\xB9\xC3\xBB\xC3\xBC", "iiouuu"},
      {"\xC3\xBF\xC5\xB8", "yy"},  // ÿŸ
      {"Stra\xC3\x9F"
       "e",
       "strasse"},                                               // ß
      {"\xC3\xA6\xC3\x86", "aeae"},                              // æÆ
      {"\xC3\xB7\xC3\x97", "\xC3\xB7\xC3\x97"},                  // ÷ × are not letters
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // 日本
      {"\xC3", "\xC3"},                                          // a lone lead byte
      {"\xC3(", "\xC3("},                                        // a lead byte without its follower
      {"\xA9\xC3", "\xA9\xC3"},
  };
  for (const auto& [texte, plie] : cases) EXPECT_EQ(PliageTexte(texte), plie) << texte;
  EXPECT_TRUE(ContientMot("Le C\xC5\x93UR a ses raisons", "coeur"));
  EXPECT_FALSE(ContientMot("Le c\xC5\x93ur", "coeurs"));
}

// Whether a search (as chercher or hasard read their arguments) finds the
// quotation of this text and these keywords.
bool Trouve(std::vector<std::string> args, std::string_view texte, std::string_view clefs = "") {
  std::vector<std::string_view> vues(args.begin(), args.end());
  const TAnalyseArguments analyse = AnalyseArguments(vues);
  EXPECT_EQ(analyse.Etat, TAnalyseArguments::Commande) << analyse.Message;
  TRecherche recherche;
  EXPECT_FALSE(PreparationRecherche(analyse.Arguments.Recherche, recherche).has_value());
  TVueCitation citation;
  citation.Texte = texte;
  citation.Clefs = clefs;
  return Correspond(recherche, citation);
}

TEST(Pliage, UnicodeRulesMatchWhatAReaderCallsTheSameWord) {
  struct Paire {
    std::string mot, texte;
    bool trouve;
  };
  const Paire paires[] = {
      {"МОСКВА", "москва", true},
      {"ΟΔΥΣΣΕΥΣ", "ὀδυσσεύς", true},    // accents, final sigma
      {"été", "e\u0301te\u0301", true},  // composed and decomposed
      {"ete", "ÉTÉ", true},
      {"fin", "ﬁn", true},  // the ligature
      {"oeuvre", "Œuvre", true},
      {"cœur", "COEUR", true},
      {"aether", "Æther", true},
      {"l'ami", "l’ami", true},
      {"l’ami", "lʼami", true},
      {"\"oui\"", "«oui»", true},
      {"“oui”", "\"oui\"", true},
      {"a b", "a\u00A0b", true},  // no-break space
      {"strasse", "Straße", true},
      {"ete", "étà", false},
      {"oeuvre", "ouvre", false},
      {"мир", "mir", false},  // Cyrillic is not Latin
      {"l'ami", "l ami", false},
      {"fin", "f in", false},
  };
  for (const Paire& p : paires) {
    EXPECT_EQ(Trouve({"chercher", p.mot}, p.texte), p.trouve) << p.mot << " / " << p.texte;
    EXPECT_EQ(PliageTexte(p.mot) == PliageTexte(p.texte), p.trouve) << p.mot << " / " << p.texte;
  }
  // Whole keywords for --clef, whole words for --mot.
  EXPECT_FALSE(Trouve({"hasard", "--clef", "ami"}, "", "famille, amitié"));
  EXPECT_TRUE(Trouve({"hasard", "--clef", "AMI"}, "", "famille ; Ami , voyage"));
  EXPECT_TRUE(Trouve({"hasard", "--clef", "vie privée"}, "", "vie privee,amour"));
  EXPECT_FALSE(Trouve({"hasard", "--clef", "vie"}, "", "vie privée"));
  EXPECT_TRUE(Trouve({"chercher", "ami"}, "la famille"));
  EXPECT_FALSE(Trouve({"chercher", "--mot", "ami"}, "la famille, les amis"));
  EXPECT_TRUE(Trouve({"chercher", "--mot", "ami"}, "l’ami fidèle"));
  EXPECT_TRUE(Trouve({"chercher", "--mot", "ete"}, "en ÉTÉ."));
  EXPECT_FALSE(Trouve({"chercher", "--mot", "мир"}, "мира"));
  // --exact compares the bytes.
  EXPECT_FALSE(Trouve({"chercher", "--exact", "ete"}, "été"));
  EXPECT_TRUE(Trouve({"chercher", "--exact", "été"}, "l'été"));
  // Expressions: without case or accents, unless --exact.
  EXPECT_TRUE(Trouve({"chercher", "--motif", "^L'ETE\\b"}, "l’été vient"));
  EXPECT_FALSE(Trouve({"chercher", "--exact", "--motif", "^L'ETE"}, "l'été"));
  EXPECT_TRUE(Trouve({"chercher", "--motif", "c(oe|œ)ur$"}, "Le CŒUR"));
  // --court counts characters, not bytes.
  EXPECT_TRUE(Trouve({"hasard", "--court", "3"}, "été"));
  EXPECT_FALSE(Trouve({"hasard", "--court", "2"}, "été"));
}

TEST(Arguments, OptionsGoAnywhereAndTakeTheirValueEitherWay) {
  auto analyse = [](std::vector<std::string_view> args) { return AnalyseArguments(args); };
  TAnalyseArguments a = analyse({"chercher", "--fichier", "r.dat", "un", "deux"});
  ASSERT_EQ(a.Etat, TAnalyseArguments::Commande) << a.Message;
  ASSERT_NE(a.Choisie, nullptr);
  EXPECT_EQ(a.Choisie->Nom, "chercher");
  EXPECT_EQ(a.Arguments.Fichier, "r.dat");
  EXPECT_EQ(a.Arguments.Recherche.Mots, (std::vector<std::string>{"un", "deux"}));

  a = analyse({"--format=fortune", "importer", "-", "--fichier=x"});
  ASSERT_EQ(a.Etat, TAnalyseArguments::Commande) << a.Message;
  EXPECT_EQ(a.Arguments.Import.Lecture.Format, TFormatImport::Fortune);
  EXPECT_EQ(a.Arguments.Import.Sources, std::vector<std::string>{"-"});
  EXPECT_EQ(a.Arguments.Fichier, "x");

  a = analyse({"chercher", "--", "--fichier", "-x"});
  ASSERT_EQ(a.Etat, TAnalyseArguments::Commande) << a.Message;
  EXPECT_EQ(a.Arguments.Recherche.Mots, (std::vector<std::string>{"--fichier", "-x"}));
  EXPECT_EQ(a.Arguments.Fichier, "citations.dat");

  a = analyse({"hasard", "--clef", "amour"});
  ASSERT_EQ(a.Etat, TAnalyseArguments::Commande) << a.Message;
  EXPECT_EQ(a.Arguments.Recherche.Clefs, std::vector<std::string>{"amour"});

  a = analyse({"--clef=ami", "hasard", "--court", "160", "--jour", "--motif", "^L"});
  ASSERT_EQ(a.Etat, TAnalyseArguments::Commande) << a.Message;
  EXPECT_EQ(a.Arguments.Recherche.Court, 160u);
  EXPECT_TRUE(a.Arguments.Recherche.Jour);
  EXPECT_TRUE(a.Arguments.Recherche.AvecMotif);
  EXPECT_EQ(a.Arguments.Recherche.Motif, "^L");

  a = analyse({"chercher", "--motif", "x", "--champ", "opus", "--mot", "--exact", "--compter"});
  ASSERT_EQ(a.Etat, TAnalyseArguments::Commande) << a.Message;
  EXPECT_TRUE(a.Arguments.Recherche.Mots.empty());
  EXPECT_EQ(a.Arguments.Recherche.Champ, TChamp::Opus);
  EXPECT_TRUE(a.Arguments.Recherche.MotEntier && a.Arguments.Recherche.Exact &&
              a.Arguments.Recherche.Compter);

  // Help wins over whatever else is wrong; --version stands alone.
  EXPECT_EQ(analyse({"effacer", "--help"}).Etat, TAnalyseArguments::Aide);
  EXPECT_EQ(analyse({"verifier", "--aide", "--inconnue"}).Etat, TAnalyseArguments::Aide);
  EXPECT_EQ(analyse({"-h"}).Etat, TAnalyseArguments::Aide);
  EXPECT_EQ(analyse({"--version"}).Etat, TAnalyseArguments::Version);
  EXPECT_EQ(analyse({"--version", "x"}).Etat, TAnalyseArguments::Erreur);
  // A second parse starts afresh.
  EXPECT_EQ(analyse({"--fichier"}).Message, "l'option --fichier attend une valeur");
  EXPECT_EQ(analyse({"verifier"}).Etat, TAnalyseArguments::Commande);
}

TEST(Utf8, ValidPrefixStopsAtTheFirstBadSequence) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 5},
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", 8},  // € and an emoji
      {"a\xE9", 1},                          // Latin-1 é
      {"a\xC0\xAF", 1},                      // overlong /
      {"\xE0\x80\xAF", 0},                   // overlong, three bytes
      {"\xED\xA0\x80", 0},                   // a surrogate
      {"\xF4\x90\x80\x80", 0},               // above U+10FFFF
      {"ok\xE2\x82", 2},                     // cut short
      {"\x80", 0},                           // a lone continuation byte
  };
  for (const auto& [octets, longueur] : cases) EXPECT_EQ(ValidUtf8Length(octets), longueur);
}

}  // namespace
