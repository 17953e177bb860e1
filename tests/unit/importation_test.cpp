// The readers of imported files, on bytes: every fault found with its line
// and field, the sound entries kept, encodings, cuts and repeated entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "console/utf8.hpp"
#include "outil/commun/doublons_import.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/recherche/cle_doublon.hpp"
#include "support/donnees_fichier.hpp"

namespace {

// Copies the four fields and drops Ligne, so a comparison with this result checks contents and
// order only. Tests that care where an entry began look at Entrees[i].Ligne separately.
std::vector<Quotation> Contenus(const TLectureImport& lecture) {
  std::vector<Quotation> out;
  for (const TEntreeImport& e : lecture.Entrees) out.push_back({e.Texte, e.Opus, e.Page, e.Clefs});
  return out;
}

// "ligne:champ:raison" for each fault, so that a table can say them in one line.
std::vector<std::string> Defauts(const TLectureImport& lecture) {
  // A refusal is written first and the faults follow it. A test that expects one "refus ..."
  // string therefore also proves that no fault was reported beside it, and an empty vector means
  // neither refusal nor fault.
  std::vector<std::string> out;
  if (lecture.Refus) {
    out.push_back("refus " + std::to_string(lecture.Refus->Ligne) + ":" + lecture.Refus->Raison);
  }
  for (const TDefautImport& d : lecture.Defauts) {
    // A fault of the whole entry rather than of one field has an empty Champ and shows as two
    // colons in a row, as in "4::4 champs attendus, 3 trouvés".
    out.push_back(std::to_string(d.Ligne) + ":" + d.Champ + ":" + d.Raison);
  }
  return out;
}

// The content is a string_view, so a bare literal would stop at its first zero byte. Tests that
// need such a byte build a std::string with its length given: "a\0b,o,1,c\r\n" is passed with 11,
// the zero included.
TLectureImport Lecture(TFormatImport format, std::string_view contenu, bool couper = false,
                       TEncodageEntree encodage = TEncodageEntree::Controle) {
  return LectureImport(contenu,
                       TOptionsImport{.Format = format, .Encodage = encodage, .Couper = couper});
}

// The end of the reason for a field that is too long when cutting is off. The CSV, fortune and
// JSON tests append it to the length found; the reasons of the texte format are worded otherwise
// and go without it.
const std::string kTrop = " ; --couper le coupe \xC3\xA0 999 octets";

TEST(ImportCsv, EveryFaultyEntryIsNamedAndTheSoundOnesAreKept) {
  const std::string csv =
      "texte,opus,page,clefs\r\n"
      "bon,o,1,c\r\n"    // 2
      "a,b,douze,c\r\n"  // 3: page
      "a,b,1\r\n"        // 4: too few fields
      + std::string(1000, 'x') +
      ",o,1,c\r\n"        // 5: text too long
      "\"a\"b,o,1,c\r\n"  // 6: after a closing quote
      "t," +
      std::string(1001, 'o') + ",65536,\r\n"  // 7: two faults in one entry
      + std::string("a\0b,o,1,c\r\n", 11) +   // 8: zero byte
      "\"deux\nlignes\",o,2,c\r\n"            // 9-10: sound
      "a,o,1,c\rb,o,1,c\r\n"                  // 11: lone CR
      "fin,o,,c";                             // 12: sound, empty page
  const TLectureImport lecture = Lecture(TFormatImport::Csv, csv);
  // Faults come in line order, but inside entry 7 the page is named before the opus although its
  // column stands after it. Some literals are split just after \xA9 because a hex escape swallows
  // every hex digit that follows: the "c" of "crit" would otherwise become part of the byte.
  EXPECT_EQ(Defauts(lecture),
            (std::vector<std::string>{
                "3:page:\xC2\xAB douze \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, $1F, "
                "%101, &17)",
                "4::4 champs attendus, 3 trouv\xC3\xA9s",
                "5:texte:d\xC3\xA9passe 999 octets (1000)" + kTrop,
                "6::caract\xC3\xA8re apr\xC3\xA8s un guillemet fermant ; un guillemet dans un "
                "champ entre guillemets s'\xC3\xA9"
                "crit deux fois",
                "7:page:\xC2\xAB 65536 \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, $1F, "
                "%101, &17)",
                "7:opus:d\xC3\xA9passe 999 octets (1001)" + kTrop,
                "8:texte:octet nul",
                "11::retour chariot isol\xC3\xA9",
            }));
  EXPECT_EQ(lecture.Invalides, 7u);
  EXPECT_EQ(Contenus(lecture),
            (std::vector<Quotation>{
                {"bon", "o", 1, "c"}, {"deux\nlignes", "o", 2, "c"}, {"fin", "o", 0, "c"}}));
  EXPECT_EQ(lecture.Entrees[1].Ligne, 9u);
  EXPECT_EQ(lecture.Entrees[2].Ligne, 12u);

  // An unclosed quote swallows the rest: one fault where it opened.
  const TLectureImport ouvert = Lecture(TFormatImport::Csv, "texte\nbon\n\"a\nb\nc\n");
  EXPECT_EQ(Defauts(ouvert), (std::vector<std::string>{
                                 "3::guillemet ouvert ligne 3 jamais ferm\xC3\xA9 : le reste du "
                                 "fichier n'a pas pu \xC3\xAAtre lu"}));
  EXPECT_EQ(ouvert.Entrees.size(), 1u);
}

// One row of a table of sound CSV inputs; nom is printed with a failure to tell which row it was.
struct CasCsv {
  std::string nom;
  std::string contenu;
  std::vector<Quotation> attendu;
};

TEST(ImportCsv, SeparatorAndHeaderComeFromTheFirstLine) {
  // Each row isolates a reading rule. With ";" as separator the comma of "a, b" is plain text.
  // Spaces round a text are kept while those round a page are ignored (" 7 " gives 7). Blank lines
  // and a row of empty cells (",") give neither entry nor fault. Inside quotes CR LF becomes LF, a
  // doubled quote becomes one, and a lone CR stays, whereas outside quotes it is a fault.
  const CasCsv cas[] = {
      {"virgule", "texte,opus,page,clefs\r\na,b,3,c\r\n", {{"a", "b", 3, "c"}}},
      {"point-virgule, en-t\xC3\xAAte en majuscules et dans le d\xC3\xA9sordre",
       "CLEFS;Page;Texte;opus\nc;3;a, b;o\n",
       {{"a, b", "o", 3, "c"}}},
      {"tabulation, texte seul", "texte\n\"a\tb\"\n", {{"a\tb", "", 0, ""}}},
      {"tabulation", "texte\tpage\n a , b \t 7 \n", {{" a , b ", "", 7, ""}}},
      {"guillemets dans l'en-t\xC3\xAAte, lignes vides et rang\xC3\xA9"
       "es de cellules vides",
       "\r\n\"texte\",\"opus\"\r\n\r\na,b\r\n,\r\n\r\nc,d",
       {{"a", "b", 0, ""}, {"c", "d", 0, ""}}},
      {"guillemet au milieu d'un champ sans guillemets",
       "texte,opus\nIl dit \"oui\",o\n",
       {{"Il dit \"oui\"", "o", 0, ""}}},
      {"champ entre guillemets sur plusieurs lignes, CR LF compris",
       "texte;clefs\n\"un;\r\ndeux\n\"\"trois\"\"\r\";k\n",
       {{"un;\ndeux\n\"trois\"\r", "", 0, "k"}}},
      {"marque d'ordre des octets",
       "\xEF\xBB\xBFtexte,page\n\xC3\xA9t\xC3\xA9,65535\n",
       {{"\xC3\xA9t\xC3\xA9", "", 65535, ""}}},
      {"en-t\xC3\xAAte seul", "texte,opus,page,clefs\r\n", {}},
  };
  for (const CasCsv& c : cas) {
    const TLectureImport lecture = Lecture(TFormatImport::Csv, c.contenu);
    // Checked before the contents so that a row that was refused or partly rejected shows its
    // reason, not just a list that is too short.
    EXPECT_EQ(Defauts(lecture), std::vector<std::string>{}) << c.nom;
    EXPECT_EQ(Contenus(lecture), c.attendu) << c.nom;
  }
}

TEST(ImportCsv, AHeaderThatNamesNoKnownColumnsRefusesTheWholeInput) {
  const std::string exemple =
      " ; la premi\xC3\xA8re ligne nomme les colonnes, par exemple texte,opus,page,clefs";
  const std::pair<std::string, std::string> cas[] = {
      {"", "refus 1:pas d'en-t\xC3\xAAte" + exemple},
      {"\n\nopus,page\nx,1\n", "refus 3:l'en-t\xC3\xAAte n'a pas de colonne texte" + exemple},
      {"Citation,Auteur\na,b\n",
       "refus 1:l'en-t\xC3\xAAte n'a pas de colonne texte ; --colonnes texte=Citation lit la "
       "colonne \xC2\xAB Citation \xC2\xBB comme le texte"},
      {"texte;Texte\na;b\n",
       "refus 1:la colonne texte est nomm\xC3\xA9"
       "e deux fois"},
  };
  for (const auto& [contenu, refus] : cas) {
    const TLectureImport lecture = Lecture(TFormatImport::Csv, contenu);
    EXPECT_EQ(Defauts(lecture), std::vector<std::string>{refus}) << contenu;
    EXPECT_TRUE(lecture.Entrees.empty());
  }
}

TEST(ImportEncodage, ConvertsWhenToldAndOtherwiseNamesTheFirstByteThatIsNotUtf8) {
  const std::string latin1 = "texte\nbon\nL'\xE9t\xE9 \x80\n";
  TLectureImport lecture = Lecture(TFormatImport::Csv, latin1);
  EXPECT_EQ(Defauts(lecture),
            std::vector<std::string>{
                "refus 3:ce n'est pas de l'UTF-8 (octet 3 de la ligne, 0xE9) ; dites son encodage "
                "avec --encodage windows-1252 ou --encodage latin1"});
  // "bon" stands before the faulty byte, yet it is not kept: an encoding error refuses the input
  // as a whole, unlike a fault in a single entry.
  EXPECT_TRUE(lecture.Entrees.empty());

  lecture = Lecture(TFormatImport::Csv, latin1, false, TEncodageEntree::Utf8);
  // The place and the byte are the same as above, but once the caller has said the input is UTF-8
  // the advice about --encodage is left out.
  EXPECT_EQ(Defauts(lecture), std::vector<std::string>{
                                  "refus 3:ce n'est pas de l'UTF-8 (octet 3 de la ligne, 0xE9)"});

  // 0x80 is the euro sign in Windows-1252 and a control character in Latin-1.
  lecture = Lecture(TFormatImport::Csv, latin1, false, TEncodageEntree::Windows1252);
  EXPECT_EQ(Contenus(lecture),
            (std::vector<Quotation>{{"bon", "", 0, ""},
                                    {"L'\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "", 0, ""}}));
  lecture = Lecture(TFormatImport::Csv, latin1, false, TEncodageEntree::Latin1);
  // Latin-1 gives each byte the code point of the same number, so 0x80 becomes U+0080, which is C2
  // 80 in UTF-8.
  EXPECT_EQ(Contenus(lecture)[1].texte, "L'\xC3\xA9t\xC3\xA9 \xC2\x80");

  // Windows-1252 leaves five bytes without a character.
  lecture = Lecture(TFormatImport::Fortune, "a\n%\nb\x81\n", false, TEncodageEntree::Windows1252);
  // The faulty byte follows "b" on the third line, so it is octet 2. The position is that in the
  // input as given, before any conversion.
  EXPECT_EQ(Defauts(lecture),
            std::vector<std::string>{"refus 3:octet sans caract\xC3\xA8re en WINDOWS-1252 ("
                                     "octet 2 de la ligne, 0x81)"});
}

// Whatever the characters, a cut keeps whole ones only, and as many as fit.
TEST(ImportCoupe, NeverSplitsACharacterAndKeepsAllThatFit) {
  // One character of each UTF-8 length, from one byte to four, so that the cut is tried against
  // every kind of sequence.
  for (const std::string caractere : {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    // The leading x's shift where byte 999 falls inside a character. With the four-byte one, no x
    // leaves 249 characters, 996 bytes, while three x's make 3 + 996 = 999 and fill the limit
    // exactly.
    for (std::size_t avant = 0; avant < 4; ++avant) {
      std::string texte(avant, 'x');
      while (texte.size() < 1100) texte += caractere;
      std::string coupe = texte;
      ASSERT_TRUE(CoupeUtf8(coupe));
      EXPECT_LE(coupe.size(), 999u);
      // One more character would have passed the limit, so nothing that fitted was dropped.
      // Together with the check before it, this leaves a single right length for each text.
      EXPECT_GT(coupe.size() + caractere.size(), 999u);
      EXPECT_EQ(ValidUtf8Length(coupe), coupe.size());
      EXPECT_EQ(texte.substr(0, coupe.size()), coupe);
    }
  }
  // The limit is inclusive: 999 bytes are left alone and the function returns false, which tells
  // the caller that nothing was cut.
  std::string court(999, 'x');
  EXPECT_FALSE(CoupeUtf8(court));
  EXPECT_EQ(court.size(), 999u);

  // Through a reader: every long field is cut and the entry counted once.
  std::string long4;
  while (long4.size() < 1200) long4 += "\xF0\x9F\x98\x80";
  // long4 is 1200 bytes of four-byte characters, so each field is cut to 249 of them, 996 bytes.
  // Both fields belong to one entry and Coupees counts entries, hence 1 and not 2.
  const TLectureImport lecture =
      Lecture(TFormatImport::Csv, "texte,opus,clefs\n" + long4 + "," + long4 + ",k\nb,,\n", true);
  ASSERT_EQ(lecture.Entrees.size(), 2u);
  EXPECT_EQ(lecture.Entrees[0].Texte.size(), 996u);
  EXPECT_EQ(lecture.Entrees[0].Opus.size(), 996u);
  EXPECT_EQ(lecture.Coupees, 1u);
}

TEST(ImportFortune, QuotationsKeepTheirLinesAndTheAttributionGivesOpusAndPage) {
  const TLectureImport lecture = Lecture(
      TFormatImport::Fortune,
      "Une citation\n  sur deux lignes,\n\ndont une vide.\n\t\t-- Quelqu'un, \"Livre\", p. 12\n%\n"
      "%\n"
      "\n  \n%\n"  // only blank lines: no quotation
      "Sans attribution\n%\n"
      "Page seule\n    -- p. 3\n%\n"
      "Tiret cadratin\n\xE2\x80\x94 Auteur\n%\r\n"  // not indented, CRLF
      "Barre horizontale\r\n   \xE2\x80\x95 Auteur, p. 4x\r\n%\n"
      "Attribution\n\t-- Terry Pratchett,\n\t   \"Night Watch\"\n%\n"
      "\t-- seule, elle est le texte\n%\n"
      "\n\t-- apr\xC3\xA8s un blanc, l'opus d'un texte vide\n%\n"
      "texte\n\t-- Opus, vol. 2, p. 12\n\tClefs : a b\n%\n"
      "sans virgule\n\t-- Opus p. 12\n%\n"
      "-- au d\xC3\xA9"
      "but\nle texte continue\n%\n"
      "Derni\xC3\xA8re sans %");
  EXPECT_EQ(Defauts(lecture), std::vector<std::string>{});
  // A page is taken only from a last ", p. N" with a plain number: "p. 4x" and "Opus p. 12"
  // without its comma stay in the opus, and "Opus, vol. 2, p. 12" loses only its end. An
  // attribution running over two lines is joined with one space. On the first line of an entry a
  // dash is text, but after a blank line it is the attribution of an empty text.
  EXPECT_EQ(
      Contenus(lecture),
      (std::vector<Quotation>{
          {"Une citation\n  sur deux lignes,\n\ndont une vide.", "Quelqu'un, \"Livre\"", 12, ""},
          {"Sans attribution", "", 0, ""},
          {"Page seule", "", 3, ""},
          {"Tiret cadratin", "Auteur", 0, ""},
          {"Barre horizontale", "Auteur, p. 4x", 0, ""},
          {"Attribution", "Terry Pratchett, \"Night Watch\"", 0, ""},
          {"\t-- seule, elle est le texte", "", 0, ""},
          {"", "apr\xC3\xA8s un blanc, l'opus d'un texte vide", 0, ""},
          {"texte", "Opus, vol. 2", 12, "a b"},
          {"sans virgule", "Opus p. 12", 0, ""},
          {"-- au d\xC3\xA9"
           "but\nle texte continue",
           "", 0, ""},
          {"Derni\xC3\xA8re sans %", "", 0, ""},
      }));
  EXPECT_EQ(lecture.Entrees[0].Ligne, 1u);
  EXPECT_EQ(lecture.Entrees[1].Ligne, 11u);
}

TEST(ImportFortune, FaultsNameTheLineOfTheirField) {
  const TLectureImport lecture =
      Lecture(TFormatImport::Fortune,
              "bon\n%\ntexte\n\t-- Opus, p. 70000\n%\n" + std::string(500, 'a') + "\n" +
                  std::string(499, 'b') + "\n%\nt\n\t-- " + std::string(1000, 'o') +
                  "\n%\nt\n\t-- o, p. 1\n\tClefs : " + std::string(1000, 'c') + "\n%\n" +
                  std::string("nul\0\n", 5));
  EXPECT_EQ(Defauts(lecture), (std::vector<std::string>{
                                  "4:page:\xC2\xAB 70000 \xC2\xBB n'est pas un nombre de 0 "
                                  "\xC3\xA0 65535 (12, $1F, %101, &17)",
                                  "6:texte:d\xC3\xA9passe 999 octets (1000)" + kTrop,
                                  "10:opus:d\xC3\xA9passe 999 octets (1000)" + kTrop,
                                  "14:clefs:d\xC3\xA9passe 999 octets (1000)" + kTrop,
                                  "16:texte:octet nul",
                              }));
  EXPECT_EQ(lecture.Invalides, 5u);
  EXPECT_EQ(Contenus(lecture), (std::vector<Quotation>{{"bon", "", 0, ""}}));
}

TEST(ImportJson, ArrayAndLinesGiveTheSameEntries) {
  const std::vector<Quotation> attendu = {
      {"a \"b\"\n\xC3\xA9", "o", 12, "c"}, {"seul", "", 0, ""}, {"page en texte", "", 7, ""}};
  // The objects vary what JSON leaves free: escapes, a null opus read as empty, a page given as a
  // string, spaces, and fields in another order. The first one also lacks nothing, which shows
  // that the missing fields of the others come out empty or 0.
  const std::string objets[] = {
      R"({"texte":"a \"b\"\n\u00e9","opus":"o","page":12,"clefs":"c"})",
      R"({"texte":"seul","opus":null})",
      R"({ "page" : "7", "texte" : "page en texte" })",
  };
  const std::string tableau = "[\n" + objets[0] + ",\n" + objets[1] + ",\n" + objets[2] + "\n]\n";
  // The separators differ on purpose: LF, then CR LF with a blank line, then no line end after the
  // last object.
  const std::string lignes = objets[0] + "\n" + objets[1] + "\r\n\n" + objets[2];
  for (const std::string& contenu : {tableau, lignes, std::string("[]"), std::string(" \n")}) {
    const TLectureImport lecture = Lecture(TFormatImport::Json, contenu);
    EXPECT_EQ(Defauts(lecture), std::vector<std::string>{}) << contenu;
    // The size tells the full inputs from the empty ones: "[]" and " \n" are two bytes each and
    // must give no entry and no fault.
    EXPECT_EQ(Contenus(lecture), contenu.size() > 4 ? attendu : std::vector<Quotation>{})
        << contenu;
  }
  EXPECT_EQ(Lecture(TFormatImport::Json, tableau).Entrees[2].Ligne, 4u);
  EXPECT_EQ(Lecture(TFormatImport::Json, lignes).Entrees[2].Ligne, 4u);
}

TEST(ImportJson, FaultsOfOneEntryOrOneLineLeaveTheOthers) {
  const std::string lignes =
      "{\"texte\":\"bon\"}\n"
      "{\"texte\":\"a\",\"page\":-1}\n"          // 2
      "{\"texte\":\"a\",\"page\":[7]}\n"         // 3
      "{\"texte\":1,\"auteur\":\"x\"}\n"         // 4: two faults
      "{\"opus\":\"o\"}\n"                       // 5
      "{\"texte\":\"a\",\"texte\":\"b\"}\n"      // 6
      "[1]\n"                                    // 7
      "{\"texte\":\"a\"\n"                       // 8: cut short
      "{\"texte\":\"a\\u0000b\"}\n"              // 9
      "{\"texte\":\"a\"} x\n"                    // 10
      "{\"texte\":\"fin\",\"clefs\":[\"k\"]}\n"  // 11
      "{\"texte\":\"a\",\"page\":70000.5}\n";    // 12
  const TLectureImport lecture = Lecture(TFormatImport::Json, lignes);
  const std::string objet = "un objet { \"texte\": ... } est attendu";
  EXPECT_EQ(Defauts(lecture),
            (std::vector<std::string>{
                "2:page:\xC2\xAB -1 \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, $1F, "
                "%101, &17)",
                "3:page:\xC2\xAB [...] \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, $1F, "
                "%101, &17)",
                "4:texte:une cha\xC3\xAEne est attendue",
                "4::champ inconnu \xC2\xAB auteur \xC2\xBB (les champs sont texte, opus, page et "
                "clefs)",
                "5:texte:absent",
                "6:texte:donn\xC3\xA9 deux fois",
                "7::" + objet,
                "8::JSON mal form\xC3\xA9",
                "9:texte:octet nul",
                "10::JSON mal form\xC3\xA9",
                "11:clefs:une cha\xC3\xAEne est attendue",
                "12:page:\xC2\xAB 70000.5 \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, "
                "$1F, %101, &17)",
            }));
  EXPECT_EQ(lecture.Invalides, 11u);
  EXPECT_EQ(Contenus(lecture), (std::vector<Quotation>{{"bon", "", 0, ""}}));

  // In an array, a syntax error stops the reading: nothing after it can be trusted.
  const TLectureImport tableau =
      Lecture(TFormatImport::Json, "[\n{\"texte\":\"a\"},\n{\"texte\":\"b\" \"opus\":\"o\"}\n]");
  ASSERT_TRUE(tableau.Refus);
  EXPECT_EQ(tableau.Refus->Ligne, 3u);
  EXPECT_TRUE(tableau.Entrees.empty());
  EXPECT_TRUE(Lecture(TFormatImport::Json, "[{\"texte\":\"a\"}] [").Refus);
  EXPECT_TRUE(Lecture(TFormatImport::Json, "\"texte\"").Refus);
}

TEST(ImportDoublons, KeysSetAsideCaseAccentsSpacesAndPunctuation) {
  // The pairs must fold to equal keys: a hyphen or an apostrophe weighs the same as a space,
  // no-break spaces and typographic quotes disappear like plain ones, the ellipsis character
  // equals three dots, and the ligature œ equals "oe".
  const std::pair<std::string, std::string> memes[] = {
      {"L'\xC3\xA9t\xC3\xA9, d\xC3\xA9j\xC3\xA0 !", "l ete deja"},
      {"\xC2\xAB\xC2\xA0Oui\xC2\xA0\xC2\xBB \xE2\x80\x94 dit-il\xE2\x80\xA6",
       "\"oui\" - dit il..."},
      {"L\xE2\x80\x99\xC5\x93uvre", "l'oeuvre"},
  };
  for (const auto& [a, b] : memes) EXPECT_EQ(CleDoublon(a), CleDoublon(b)) << a;
  EXPECT_NE(CleDoublon("un chat"), CleDoublon("un chant"));
  // If the folding dropped characters it does not know, every text in such a script would share
  // the key of an empty text and be taken for a repeat of the others.
  EXPECT_NE(CleDoublon("\xE5\xAD\x97"), CleDoublon(""));  // other scripts stay
}

TEST(ImportDoublons, FoldedTextAndOpusAlreadyThereOrEarlierAreLeftOut) {
  const Liste recueil(
      {{"L'\xC3\xA9t\xC3\xA9 est l\xC3\xA0", "Po\xC3\xA8mes", 1, ""}, {"Autre", "", 2, ""}});
  // The last number of each row is the line it was read from. Pages and keywords differ between
  // the repeats (9 against 1, "k" against nothing) to show that only the text and the opus decide.
  std::vector<TEntreeImport> entrees = {
      {"l'ete est LA", "poemes", 9, "", 2},  // the collection's first, folded
      {"L'\xC3\xA9t\xC3\xA9 est l\xC3\xA0", "Autre opus", 0, "", 3},  // another opus: kept
      {"Nouvelle", "", 0, "", 4},
      {"NOUVELLE", "", 5, "k", 5},  // the import's own line 4
      {"Autre", "", 0, "", 6},      // the collection's second
  };
  // The repeats are removed from entrees in place and returned in the order of the input, so the
  // five rows become three repeats and two entries left.
  const std::vector<TDoublonImport> doublons = RetraitDoublons(entrees, recueil.tete);
  ASSERT_EQ(doublons.size(), 3u);
  EXPECT_EQ((std::vector<std::size_t>{doublons[0].Ligne, doublons[1].Ligne, doublons[2].Ligne}),
            (std::vector<std::size_t>{2, 5, 6}));
  EXPECT_EQ(doublons[0].Citation, 1);
  EXPECT_EQ(doublons[1].Citation, 0);
  EXPECT_EQ(doublons[1].LigneOriginale, 4u);
  EXPECT_EQ(doublons[2].Citation, 2);
  ASSERT_EQ(entrees.size(), 2u);
  EXPECT_EQ(entrees[0].Opus, "Autre opus");
  EXPECT_EQ(entrees[1].Texte, "Nouvelle");
}

// The collection is known by a hash per quotation, in no order: the first
// holder is still the one named, for each repeat of it.
TEST(ImportDoublons, ARepeatNamesTheFirstOfTheCollectionsHolders) {
  // "A" and "a" fold to the same key, so quotations 3 and 1 hold the same hash, and 3 is put in
  // first. An answer that took the first match in the vector's order would name 3.
  std::vector<TEmpreinteDoublon> connues;
  std::string cle;
  for (const auto& [texte, numero] :
       std::vector<std::pair<std::string, std::int32_t>>{{"b", 4}, {"A", 3}, {"x", 2}, {"a", 1}})
    connues.push_back({EmpreinteDoublon(texte, "", cle), numero});
  std::vector<TEntreeImport> entrees = {
      {"a", "", 0, "", 2}, {"c", "", 0, "", 3}, {"a !", "", 0, "", 4}, {"c", "", 0, "", 5}};
  const std::vector<TDoublonImport> doublons = RetraitDoublons(entrees, connues);
  ASSERT_EQ(doublons.size(), 3u);
  EXPECT_EQ(doublons[0].Ligne, 2u);
  EXPECT_EQ(doublons[0].Citation, 1);
  EXPECT_EQ(doublons[1].Ligne, 4u);
  EXPECT_EQ(doublons[1].Citation, 1);
  EXPECT_EQ(doublons[2].Ligne, 5u);
  EXPECT_EQ(doublons[2].LigneOriginale, 3u);
  ASSERT_EQ(entrees.size(), 1u);
  EXPECT_EQ(entrees[0].Ligne, 3u);
}

}  // namespace

// Everything a reading found, entries with their lines, as one text.
std::string Tout(const TLectureImport& lecture, const std::vector<TEntreeImport>& entrees,
                 const std::vector<TDefautImport>& defauts) {
  // Entries and faults are separate arguments because a windowed reading has already moved them
  // out of lecture. All entries are written before all faults, so the text compares the order
  // within each list but not how the two interleave.
  std::string texte;
  if (lecture.Refus)
    texte += "refus " + std::to_string(lecture.Refus->Ligne) + ":" + lecture.Refus->Raison + "\n";
  for (const TEntreeImport& e : entrees) {
    texte += std::to_string(e.Ligne) + "[" + e.Texte + "|" + e.Opus + "|" + std::to_string(e.Page) +
             "|" + e.Clefs + "]\n";
  }
  for (const TDefautImport& d : defauts)
    texte += std::to_string(d.Ligne) + ":" + d.Champ + ":" + d.Raison + "\n";
  // The last line holds Invalides, Coupees and Longues in that order, then the ignored columns.
  // Expected strings such as "1 0 1" or "0 1 0" elsewhere are these three counters.
  texte += std::to_string(lecture.Invalides) + " " + std::to_string(lecture.Coupees) + " " +
           std::to_string(lecture.Longues);
  for (const std::string& c : lecture.ColonnesIgnorees) texte += " " + c;
  return texte;
}

// The input read through windows of Fenetre bytes, the source giving at
// most that many at a time, what each window found taken away as it comes;
// Derniere: how many entries the last window that found any gave. Rendre:
// as many entries given back, full of old bytes, for the reader to fill again.
std::string LectureFenetres(std::string_view contenu, const TOptionsImport& options,
                            std::size_t fenetre, std::size_t& derniere, bool rendre = false) {
  TLectureImport lecture;
  std::vector<TEntreeImport> entrees;
  std::vector<TDefautImport> defauts;
  derniere = 0;
  const int erreur = LectureImportFlux(
      [&](std::span<char> tampon) {
        // The smallest of the room offered, what is left and the window. When contenu is used up
        // this is 0, which tells the reader that the input has ended.
        const std::size_t n = std::min({tampon.size(), contenu.size(), fenetre});
        std::copy_n(contenu.data(), n, tampon.data());
        // contenu is a view taken by value, so it serves as the reading position and the caller's
        // text is untouched.
        contenu.remove_prefix(n);
        return static_cast<std::ptrdiff_t>(n);
      },
      options, fenetre, lecture,
      [&](TLectureImport& l) {
        // Calls that bring no entry, such as one with only faults, leave the count as it was.
        // Without that test a last empty window would reset it to 0 and hide a reader that gave
        // everything at once.
        if (!l.Entrees.empty()) derniere = l.Entrees.size();
        if (rendre && !l.Entrees.empty())
          l.Libres.emplace_back(l.Entrees.size(), TEntreeImport{"vieux", "opus", 7, "clefs", 99});
        for (TEntreeImport& e : l.Entrees) entrees.push_back(std::move(e));
        for (TDefautImport& d : l.Defauts) defauts.push_back(std::move(d));
        // The entries and faults have just been moved from, so both lists are emptied before
        // control returns to the reader; otherwise hollow entries could be collected again at the
        // next call.
        l.Entrees.clear();
        l.Defauts.clear();
      });
  EXPECT_EQ(erreur, 0);
  // A refusal can come after earlier windows have already handed over entries, while a reading of
  // the whole input refused for the same reason gives none. Dropping what was collected makes the
  // two comparable, and does what a caller that works by windows has to do itself.
  if (lecture.Refus) entrees.clear(), defauts.clear();
  return Tout(lecture, entrees, defauts);
}

// Beyond the first bytes a binary check reads at once, so that the windows
// fall everywhere in what follows.
std::string Remplissage(std::string_view bloc, std::string_view debut = {}) {
  // debut appears once and bloc is repeated whole, so the result can run past twice
  // TailleExamenBinaire by up to a block but never ends inside one. bloc must not be empty, or the
  // loop would not end.
  std::string contenu(debut);
  while (contenu.size() < 2 * TailleExamenBinaire) contenu += bloc;
  return contenu;
}

TEST(ImportFenetres, AnyWindowFindsWhatTheWholeInputGives) {
  // Sound and faulty rows are mixed so that small windows split everything that needs a look
  // ahead: CR from LF, the two quotes of an escaped one, and the bytes of é or of a three-byte
  // character.
  const std::string csvBloc =
      "\"deux\r\nlignes, \"\"cit\xC3\xA9\"\"\",Caf\xC3\xA9 \xE6\x97\xA5,12,a;b\r\n"
      "simple,o,$1F,\r\n"
      "a,b,douze,c\r\n"
      "\"a\"b,o,1,c\r\n"
      "a,o,1,c\rb,o,1,c\r\n"
      ",,,\r\n"
      "t,o,1\r\n";
  const std::string fortuneBloc =
      "Une \xC3\xA9toile\r\n  \xE2\x80\x94 indent\xC3\xA9\r\n\t-- Hugo, p. 12\r\n"
      "\tClefs : ciel\r\n%\r\n\r\n%\n" +
      std::string(1000, 'x') + "\n%\nfin\n\t-- X, p. 70000\n%\n";
  const std::string jsonBloc =
      "{\"texte\":\"dit \\\"oui\\\" \xC3\xA9t\xC3\xA9\",\"opus\":\"\\u00e9\",\"page\":3}\r\n"
      "\r\n"
      "{\"texte\":1}\n"
      "{\"texte\":\"a\"} x\n"
      "{\"texte\":\"b\",\"autre\":2,\"page\":\"%101\"}\n";
  // Escaped quotes and backslashes, brackets inside strings, nested values,
  // separators away from the closing brace.
  const std::string tableauBloc =
      "{\"texte\":\"a \\\"b\\\" \\\\\",\"clefs\":\"\xE6\x97\xA5\"}\n,"
      "{\"texte\":\"c:\\\\\\\"}\",\"page\":[1,{\"a\":\"]\"}],\"x\":{\"y\":[[]]}},\n"
      " {\"opus\":\"\xC3\xA9\"}\t,\r\n";
  // A blank line and a line that reads as a label inside a text, faults
  // that the next empty line ends.
  const std::string texteBloc =
      "\"Une\nligne\"\nOpus : o\nPage : 2\nClefs : c\n\n"
      "\"avec\n\nvide\n\\Opus : pas un champ\"\nOpus : \xC3\xA9\nPage : x\nClefs : \n\n"
      "hors\nde tout\n\n\"sans\nOpus : o\n\n";
  // Windows-1252: é, the euro sign, and a byte that has no character there.
  const std::string cp1252Bloc = "\"\xE9t\xE9\r\n\x80\",o,1,\r\n";

  // couper and entier have defaults, so most rows stop after contenu. A row that sets entier must
  // also give couper, since the values are positional.
  struct Cas {
    const char* nom;
    TFormatImport format;
    TEncodageEntree encodage;
    std::string contenu;
    bool couper = false;
    bool entier = false;  // read whole at its end, whatever the window
  };
  // What makes a case special is mostly put after the filling, so that many windows have been read
  // before the refusal or the open quote is met. In "csv coupe" the text is 998 x's and a two-byte
  // é, 1000 bytes, so a cut at 999 falls inside the character. In the cp1252 rows one input byte
  // can become two or three, so positions before and after conversion differ.
  const Cas cas[] = {
      {"csv", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage(csvBloc, "\xEF\xBB\xBF\r\n\ntexte,opus,page,clefs\r\n") +
           "\"jamais\nferm\xC3\xA9"},
      {"csv ;", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage("\"a;b\";\"\"\"\"\n", "\"texte\";\"op\nus\"\n")},
      {"csv coupe", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage(std::string(998, 'x') + "\xC3\xA9,o,1,c\n", "texte,opus,page,clefs\n"), true},
      {"csv longue", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage(
           std::string(3000, 'y') + ",o,1,c\n\"" + std::string(2500, 'z') + "\"\"\r\n\",o,1,c\n",
           "texte,opus,page,clefs\n")},
      {"csv longue coupe", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage(
           std::string(3000, 'y') + ",o,1,c\n\"" + std::string(2500, 'z') + "\"\"\r\n\",o,1,c\n",
           "texte,opus,page,clefs\n"),
       true},
      {"csv cp1252", TFormatImport::Csv, TEncodageEntree::Windows1252,
       Remplissage(cp1252Bloc, "texte,opus,page,clefs\n")},
      {"cp1252 refus", TFormatImport::Csv, TEncodageEntree::Windows1252,
       Remplissage(cp1252Bloc, "texte,opus,page,clefs\n") + "ab\n\x81"},
      {"utf8 refus", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage(csvBloc, "texte\n") + "ab\xC3(\n"},
      {"utf8 coupe", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage(csvBloc, "texte\n") + "ab\xE6\x97"},
      {"en-tete refus", TFormatImport::Csv, TEncodageEntree::Controle,
       Remplissage(csvBloc, "\n\nauteur,page\n")},
      {"fortune", TFormatImport::Fortune, TEncodageEntree::Controle, Remplissage(fortuneBloc)},
      {"fortune coupe", TFormatImport::Fortune, TEncodageEntree::Controle,
       Remplissage(fortuneBloc) + "sans fin", true},
      {"json lignes", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(jsonBloc, "\n \r\n")},
      {"json tableau", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(tableauBloc, "\n[") + "{\"texte\":\"z\"}]"},
      {"json tableau refus", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(tableauBloc, "[") + "{\"texte\":\"z\"} {}]"},
      {"json tableau autres valeurs", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(tableauBloc, "[") + "2,[{\"texte\":\"c\"}],\n{\"texte\":\"z\"}]\n \n"},
      {"json tableau puis autre chose", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(tableauBloc, "[") + "{\"texte\":\"z\"}]\n ] "},
      {"json tableau jamais fermé", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(tableauBloc, "[") + "{\"texte\":\"z\"}\n"},
      {"json tableau chaîne ouverte", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(tableauBloc, "[") + "{\"texte\":\"z}]"},
      {"json tableau vide", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(" \n", "[") + "]\n"},
      {"json ni l'un ni l'autre", TFormatImport::Json, TEncodageEntree::Controle,
       Remplissage(" ", "\n\n") + "x"},
      {"texte", TFormatImport::Texte, TEncodageEntree::Controle, Remplissage(texteBloc)},
      {"texte sans fin", TFormatImport::Texte, TEncodageEntree::Controle,
       Remplissage(texteBloc) + "\"coup\xC3\xA9\"\nOpus : o"},
      {"texte crlf", TFormatImport::Texte, TEncodageEntree::Controle,
       Remplissage("\"a\"\r\nOpus : o\r\nPage : 1\r\nClefs : \r\n\r\n"), false, true},
      {"texte crlf puis lf", TFormatImport::Texte, TEncodageEntree::Controle,
       Remplissage("\"a\"\r\nOpus : o\nPage : 1\r\nClefs : \n\r\n"), false, true},
  };
  for (const Cas& c : cas) {
    const TOptionsImport options{.Format = c.format, .Encodage = c.encodage, .Couper = c.couper};
    // The expected text is not written by hand but comes from reading the whole input, so this
    // test proves that the two ways agree. What the right answer is for each format is settled by
    // the tests above.
    const TLectureImport entiere = LectureImport(c.contenu, options);
    const std::string attendu = Tout(entiere, entiere.Entrees, entiere.Defauts);
    // Windows of 1 to 5 bytes are shorter than most tokens and reach every split point; 64 and
    // 4096 hold one or more entries at a time.
    for (const std::size_t fenetre : {1, 2, 3, 5, 64, 4096}) {
      std::size_t derniere = 0;
      EXPECT_EQ(LectureFenetres(c.contenu, options, fenetre, derniere), attendu)
          << c.nom << ", fenêtre de " << fenetre;
      // The entries come as the windows go, not all at the end (nor all
      // held back to the end by a reading that gave up on its windows).
      if (!entiere.Refus && !entiere.Entrees.empty() && !c.entier) {
        // The last batch must be less than half of all entries. A reader that kept everything to
        // the end would give one batch equal to the total and fail, even though the text compared
        // above would be the same.
        EXPECT_LT(2 * derniere, entiere.Entrees.size()) << c.nom << ", fenêtre de " << fenetre;
      }
    }
  }
}

// A broken array is refused as a whole, with the line and the words of a
// reading of the whole document, however many windows were read before.
TEST(ImportFenetres, ABrokenArrayIsRefusedAsAWholeAfterAnyWindow) {
  std::string debut = "[\n";  // then a thousand sound lines, the tail on line 1002
  for (int k = 0; k < 1000; ++k) debut += "{\"texte\":\"e" + std::to_string(k) + "\"},\n";
  const std::string malForme = "JSON mal formé ; rien n'a pu être lu après";
  const std::string ouverte = "chaîne jamais fermée ; rien n'a pu être lu après";
  const struct {
    std::string fin;
    std::size_t ligne;
    std::string raison;
  } cas[] = {
      {"{\"texte\":\"b\"}\n", 1, malForme},                       // no closing bracket
      {"{\"texte\":\"b\"}\n]\n  x", 1, malForme},                 // something after it
      {"{\"texte\":\"b\"}\n]\n]", 1004, malForme},                // a second bracket
      {"]", 1002, malForme},                                      // a separator before it
      {"{\"texte\":\"a\"}\n{\"texte\":\"b\"}]", 1003, malForme},  // no separator
      {"{\"texte\":\"b\",}\n]", 1002, malForme},                  // a syntax error inside
      {"{\"texte\":\"b\n]", 1, ouverte},
  };
  const TOptionsImport options{.Format = TFormatImport::Json};
  for (const auto& c : cas) {
    // The counters must be zero although a thousand sound entries came first: a refusal leaves no
    // trace of what was read before it.
    const std::string attendu = "refus " + std::to_string(c.ligne) + ":" + c.raison + "\n0 0 0";
    const TLectureImport entiere = LectureImport(debut + c.fin, options);
    EXPECT_EQ(Tout(entiere, entiere.Entrees, entiere.Defauts), attendu) << c.fin;
    // 7 bytes is less than one of the lines, 4096 holds many of them, so the error is met both in
    // the middle of an object and after whole batches.
    for (const std::size_t fenetre : {7, 4096}) {
      std::size_t derniere = 0;
      EXPECT_EQ(LectureFenetres(debut + c.fin, options, fenetre, derniere), attendu)
          << c.fin << ", fenêtre de " << fenetre;
    }
  }
}

// The first byte that is not UTF-8, wherever it stands among ASCII: the
// one the strict check of the console names.
TEST(ImportEncodage, TheFirstFaultyByteIsTheStrictChecksOwn) {
  // Each text is ill-formed in its own way: a sequence cut by the end or by an ASCII letter, a
  // surrogate, a value past U+10FFFF, an overlong form, a byte that never occurs, a continuation
  // byte alone. Several have long ASCII runs or sound characters before the fault, so that it is
  // not found at a convenient offset.
  const std::string cas[] = {
      "abc\xC3",
      "ab\xE2\x82x",
      "\xC3\xA9\xED\xA0\x80 suite",
      "\xF4\x90\x80\x80",
      "12345678\xC3\xA9\xFF",
      "\xC0\xAF",
      std::string(100, 'a') + "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + std::string(9, 'b') + "\x80",
      "0123456\xE2\x82\xAC\xE2\x82",
  };
  for (const std::string& texte : cas) {
    const std::size_t valide = ValidUtf8Length(texte);
    // Guards the table itself: a text that was valid would have no faulty byte to name and the
    // rest of the loop would mean nothing.
    ASSERT_LT(valide, texte.size()) << texte;
    const TLectureImport lecture = Lecture(TFormatImport::Fortune, texte);
    ASSERT_TRUE(lecture.Refus) << texte;
    // None of the texts holds a line break, so the position in the line is the position in the
    // input, plus one because positions start at 1. "12345678é" followed by 0xFF has ten valid
    // bytes, hence octet 11: bytes are counted, not characters.
    EXPECT_NE(lecture.Refus->Raison.find("(octet " + std::to_string(valide + 1) + " de la ligne, "),
              std::string::npos)
        << texte << " : " << lecture.Refus->Raison;
  }
  EXPECT_FALSE(
      Lecture(TFormatImport::Fortune, std::string(100, 'a') + "\xC3\xA9\xF0\x9F\x98\x80").Refus);
}

// Characters of every length, four bytes above all, cut by windows of every
// size at each of their bytes: a sound input is read whole, whatever the
// window and the encoding option that says it is UTF-8.
TEST(ImportFenetres, ACharacterCutByTheWindowWaitsForItsEnd) {
  // The four-byte characters include U+10000 and U+10FFFF, the lowest and the highest that take
  // four bytes.
  const std::string bloc =
      "\xF0\x9F\x98\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF caf\xC3\xA9 \xE6\x97\xA5\xE2\x82\xAC\n%\n";
  // Windows have a fixed size, so their edges meet the same bytes at each run. Zero to three bytes
  // put in front shift the text so that a given edge falls on each byte of a four-byte character
  // in turn.
  const struct {
    const char* nom;
    std::string contenu;
  } cas[] = {
      {"au début", Remplissage(bloc)},
      {"décalé d'un octet", Remplissage(bloc, "x")},
      {"de deux", Remplissage(bloc, "xy")},
      {"de trois", Remplissage(bloc, "xyz")},
  };
  for (const TEncodageEntree encodage : {TEncodageEntree::Controle, TEncodageEntree::Utf8}) {
    const TOptionsImport options{.Format = TFormatImport::Fortune, .Encodage = encodage};
    for (const auto& c : cas) {
      const TLectureImport entiere = LectureImport(c.contenu, options);
      // The message reads through Refus, which is evaluated only when the assertion fails, that is
      // when there is a refusal to quote.
      ASSERT_FALSE(entiere.Refus) << c.nom << " : " << entiere.Refus->Raison;
      const std::string attendu = Tout(entiere, entiere.Entrees, entiere.Defauts);
      // Every size from one byte to just over two blocks, so that each position in the block is at
      // some time the end of a window.
      for (std::size_t fenetre = 1; fenetre <= 2 * bloc.size() + 1; ++fenetre) {
        std::size_t derniere = 0;
        EXPECT_EQ(LectureFenetres(c.contenu, options, fenetre, derniere), attendu)
            << c.nom << ", fenêtre de " << fenetre;
      }
      // Sizes just around the amount examined for the binary check, where the end of the first
      // window meets the end of that examination. The contents are at least twice as long, so
      // reading goes on past it.
      for (const std::size_t fenetre : {TailleExamenBinaire - 1, TailleExamenBinaire,
                                        TailleExamenBinaire + 1, TailleExamenBinaire + 2}) {
        std::size_t derniere = 0;
        EXPECT_EQ(LectureFenetres(c.contenu, options, fenetre, derniere), attendu)
            << c.nom << ", fenêtre de " << fenetre;
      }
    }
  }
}

// A text of n bytes made of Motif over and over, cut to a character's end.
std::string Long(std::string_view motif, std::size_t n) {
  // motif must not be empty, or the loop would not end. With an ASCII motif the result has exactly
  // n bytes, which the cases below rely on when they expect a length such as 20000 in a reason.
  std::string texte;
  while (texte.size() < n) texte += motif;
  texte.resize(n);
  CoupeUtf8(texte, n);
  return texte;
}

// An entry many windows long, or a field of it, wherever it stands in the
// input, among faults, with escapes and characters across the windows'
// edges: read in windows (a long JSON line in its cut form, a long fortune
// or texte entry a line at a time) it gives what the whole input gives,
// which says what each case is about.
TEST(ImportFenetres, ALongEntryGivesWhatTheWholeInputGives) {
  // 20000 bytes are several times the largest window used here, 4096, so such a field is always
  // spread over many windows. e mixes characters of two, three and four bytes so that the edges
  // also fall inside characters.
  const std::string x = Long("x", 20000), e = Long("\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", 20000);
  const std::string courte = "{\"texte\":\"c\"}\n", fautive = "{\"texte\":2}\n";
  // Escapes of every kind, so that the window falls inside each.
  const std::string echappes = Long("\\u00e9\\\"\\\\\\/\\n\\ud83d\\ude00a\\u65e5\\t", 30000);
  const std::string echappesEntiers = echappes.substr(0, echappes.rfind("\\u00e9"));
  const struct {
    const char* nom;
    TFormatImport format;
    std::string contenu;
    bool couper;
    // Fragments that prove the case reaches what its name says. Without them both readings could
    // agree on some unrelated fault and the case would still pass. "1 0 1" is an entry refused as
    // too long, "0 1 0" the same kind of entry cut and kept; a zero byte or a bad escape far
    // beyond byte 999 must still be a fault even when cutting is on.
    std::vector<std::string> attendus;  // in the whole input's reading
  } cas[] = {
      {"json au début",
       TFormatImport::Json,
       "{\"texte\":\"" + x + "\",\"opus\":\"o\"}\n" + courte + courte,
       false,
       {"1:texte:dépasse 999 octets (20000)" + kTrop, "1 0 1"}},
      {"json au milieu, défauts autour",
       TFormatImport::Json,
       courte + fautive + "{\"opus\":\"" + e + "\",\"texte\":\"t\",\"page\":3}\n" + fautive +
           courte,
       true,
       {"3[t|\xC3\xA9", "|3|]", "2:texte:une chaîne est attendue", "4:texte:"}},
      {"json à la fin, sans fin de ligne",
       TFormatImport::Json,
       courte + "{\"texte\":\"a\",\"clefs\":\"" + e + "\"}",
       false,
       {"2:clefs:dépasse"}},
      {"json aux limites",
       TFormatImport::Json,
       "{\"texte\":\"" + Long("a", 999) + "\",\"opus\":\"" + Long("b", 1000) + "\",\"clefs\":\"" +
           x + "\"}\n" + courte,
       true,
       {"1[aaa", "|bbb", "0 1 0"}},
      {"json échappements",
       TFormatImport::Json,
       "{\"texte\":\"" + echappesEntiers + "\"}\n{\"texte\":\"" + echappesEntiers + "\"}\n",
       true,
       {"0 2 0"}},
      {"json nul loin",
       TFormatImport::Json,
       "{\"texte\":\"" + x + "\\u0000" + x + "\"}\n" + courte,
       true,
       {"1:texte:octet nul"}},
      {"json échappement faux loin",
       TFormatImport::Json,
       "{\"texte\":\"" + x + "\\x" + x + "\"}\n" + courte,
       true,
       {"1:texte:une chaîne est attendue"}},
      {"json demi-paire loin",
       TFormatImport::Json,
       "{\"texte\":\"" + x + "\\ud83d\"}\n{\"texte\":\"" + x + "\\ude00\"}\n{\"texte\":\"" + x +
           "\\ud83d\\u0041\"}\n" + courte,
       true,
       {"3:texte:une chaîne est attendue"}},
      {"json contrôle loin",
       TFormatImport::Json,
       "{\"texte\":\"" + x + "\x01" + x + "\"}\n" + courte,
       true,
       {"1::JSON mal formé"}},
      {"json chaîne jamais fermée",
       TFormatImport::Json,
       courte + "{\"texte\":\"" + x + "\\\n" + courte,
       true,
       {"2::chaîne jamais fermée"}},
      {"json guillemet échappé puis suite",
       TFormatImport::Json,
       "{\"texte\":\"" + x + "\\\"}\"} x\n" + courte,
       true,
       {"1::JSON mal formé"}},
      {"json imbriqué, clé longue, blancs",
       TFormatImport::Json,
       "{\"texte\":\"t\",  " + std::string(9000, ' ') + "\"page\":[1,{\"a\":\"" + x + "\"}],\"" +
           "\":1}\n{\"texte\":\"" + x + "\"}" + std::string(9000, ' ') + "\n" + courte,
       true,
       {"1:page:", "1::champ inconnu"}},
      {"json chaîne ouverte, guillemets échappés après",
       TFormatImport::Json,
       "{\"page\":[1,{\"a\":\"" + x + "\\\\}] ,  \"clefs\":\"\" , \"texte\":[1,{\"a\":\"a\\\"b" +
           x + "}]} x\n" + courte,
       false,
       {"1:page:"}},
      {"json pas du JSON",
       TFormatImport::Json,
       courte + "{" + x + "\n" + courte,
       false,
       {"2::JSON mal formé"}},
      {"fortune au début",
       TFormatImport::Fortune,
       x + "\n\t-- Hugo, p. 12\n%\ncourte\n%\n",
       false,
       {"1:texte:dépasse 999 octets (20000)" + kTrop, "1 0 1"}},
      {"fortune au milieu, défauts autour",
       TFormatImport::Fortune,
       "a\n\t-- X, p. 70000\n%\n\n  \nt\r\n  \n\t-- " + e +
           ", p. 12  \r\n\tClefs : k\n%\nb\n\t-- Y, p. x1\n%\n",
       true,
       {"2:page:", "6[t|\xC3\xA9", "|12|k]", "1 1 0"}},
      {"fortune à la fin, sans fin de ligne",
       TFormatImport::Fortune,
       "a\n%\nt\n\tClefs : " + e,
       false,
       {"4:clefs:dépasse"}},
      {"fortune aux limites",
       TFormatImport::Fortune,
       Long("a", 999) + "\n\t-- " + Long("b", 1000) + "\n\tClefs : " + x + "\n%\na\n%\n",
       true,
       {"1[aaa", "|bbb", "0 1 0"}},
      {"fortune de nombreuses lignes",
       TFormatImport::Fortune,
       Long("vers\n\n  retrait\n", 30000) + "\n\t-- " + Long("auteur\n\t ", 30000) + ", p. 5\n%\n" +
           Long("\t-- pas une attribution\n \n", 30000) + "%\n",
       true,
       {"|5|]", "0 2 0"}},
      {"texte au début",
       TFormatImport::Texte,
       "\"" + x + "\"\nOpus : o\nPage : 1\nClefs : c\n\n\"c\"\nOpus : \nPage : 2\nClefs : \n",
       false,
       {"1::le champ texte dépasse 999 octets (20000)", "1 0 0"}},
      {"texte au début, fins CR LF",
       TFormatImport::Texte,
       "\"" + x +
           "\"\r\nOpus : o\r\nPage : 1\r\nClefs : c\r\n\r\n\"c\"\r\nOpus : \r\nPage : 2\r\nClefs : "
           "\r\n",
       false,
       {"1::le champ texte dépasse 999 octets (20000)", "6[c||2|]", "1 0 0"}},
      {"texte au milieu, défauts autour",
       TFormatImport::Texte,
       "hors\n\n\"a\"\nOpus : o\nPage : x\nClefs : \n\n\"" + e + "\n\\Opus : pas un champ\n" + x +
           "\"\nOpus : o\nPage : 3\nClefs : \n\n\"b\"\nOpus : \nPage : 1\nClefs : \n\nfin\n",
       false,
       {"1::une citation commence par un guillemet", "5::la page", "8::le champ texte dépasse",
        "[b||1|]", "20::une citation commence", "4 0 0"}},
      {"texte à la fin, sans fin de ligne",
       TFormatImport::Texte,
       "\"a\"\nOpus : \nPage : 1\nClefs : \n\n\"t\"\nOpus : \nPage : 1\nClefs : " + e,
       false,
       {"9::le champ clefs dépasse"}},
      {"texte aux limites",
       TFormatImport::Texte,
       "\"" + Long("a", 999) + "\"\nOpus : " + Long("b", 1000) + "\nPage : 1\nClefs : " + x +
           "\n\n\"" + Long("c", 999) + "\"\nOpus : \nPage : 1\nClefs : " + Long("d", 999) + "\n",
       false,
       {"2::le champ opus dépasse 999 octets (1000)", "[ccc", "1 0 0"}},
      {"texte des lignes Opus dans le texte",
       TFormatImport::Texte,
       "\"" + x +
           "\nOpus : o\nPage : 1\nsuite\nOpus : o\nautre\"\nOpus : o\nPage : 1\nClefs : \n\n\"" +
           x + "\nOpus : o\nPage : 1\nClefs : \n\n",
       false,
       {"1::le champ texte dépasse", "11::le texte n'a pas de guillemet fermant"}},
      {"texte des lignes qui manquent",
       TFormatImport::Texte,
       "\"" + x + "\"\nOpus : o\nsuite\n\n\"" + x + "\"\nOpus : o\nPage : 2\n\n\"" + x +
           "\"\nOpus : o\nPage : 2\nClefs : \nsuite\n\n\"" + x + "\"\nOpus : o\nPage : 2",
       false,
       {"3::la ligne Page manque après la ligne Opus", "8::la ligne Clefs manque",
        "13::une ligne vide est attendue", "17::la ligne Clefs manque", "4 0 0"}},
      {"texte sans fin et nul loin",
       TFormatImport::Texte,
       "\"" + x + std::string(1, '\0') + x + "\"\nOpus : o\nPage : 1\nClefs : \n\n\"" + x,
       false,
       {"1::le champ texte contient un octet nul", "6::le texte n'a pas de guillemet fermant"}},
      {"fortune blancs et nul loin",
       TFormatImport::Fortune,
       "\n \n" + std::string(9000, ' ') + "t\n" + std::string(9000, '\t') + "\n" + x +
           std::string(1, '\0') + x + "\n%\n" + std::string(9000, ' ') + "\n%\n",
       true,
       {"3:texte:octet nul", "1 0 0"}},
  };
  for (const auto& c : cas) {
    const TOptionsImport options{.Format = c.format, .Couper = c.couper};
    const TLectureImport entiere = LectureImport(c.contenu, options);
    const std::string attendu = Tout(entiere, entiere.Entrees, entiere.Defauts);
    // Only on failure is the end of the text printed, at most 200 bytes of it, since the counters
    // are there and the whole can be many kilobytes.
    for (const std::string& morceau : c.attendus)
      EXPECT_NE(attendu.find(morceau), std::string::npos)
          << c.nom << " (" << morceau
          << "): " << attendu.substr(attendu.size() - std::min<std::size_t>(attendu.size(), 200));
    for (const std::size_t fenetre : {1, 7, 64, 1000, 4096}) {
      std::size_t derniere = 0;
      const std::string lu = LectureFenetres(c.contenu, options, fenetre, derniere);
      // Where the two readings part, rather than both texts of many kilobytes.
      const auto ecart = std::mismatch(lu.begin(), lu.end(), attendu.begin(), attendu.end());
      // The offset of the first difference, or the shorter length when one text begins the other.
      // If they are equal it is their common length.
      const auto debut = static_cast<std::size_t>(ecart.first - lu.begin());
      // Comparing 200 bytes from 80 before that offset is as strict as comparing everything: the
      // first differing byte, or the first extra one, is always inside the extract. The start
      // never exceeds either length, so substr cannot throw.
      EXPECT_EQ(lu.substr(debut > 80 ? debut - 80 : 0, 200),
                attendu.substr(debut > 80 ? debut - 80 : 0, 200))
          << c.nom << ", fenêtre de " << fenetre << ", octet " << debut;
    }
  }
}

namespace {

// Threads that read the parts of a CSV window at once find what one reader
// finds, entry for entry and fault for fault, with their lines, wherever the
// parts and windows fall: inside quoted cells that hold line breaks (a part
// then begins inside a line and is read again), between the two quotes of an
// escaped one, between CR and LF, in long cells and among faults of every
// kind, with the entries given back to be filled again or not.
TEST(ImportParties, ThreadsReadingPartsFindWhatOneReaderFinds) {
  using namespace std::string_literals;
  // Nearly every line break here is inside a quoted cell, and some cells hold nothing else, so a
  // part that starts after a line break usually starts in the middle of a row.
  const std::string lignes =
      "\"un\r\n\"\"deux\"\"\r\ntrois\",o,1,c\r\n\"\n\",\"\n\n\",2,\"\n\"\r\n";
  // One row for each kind of fault, among them too few and too many fields, along with rows of
  // empty or blank cells that are skipped. Their line numbers must come out right even when an
  // earlier part was read by another thread.
  const std::string fautes =
      "a,o,1,c\r\n\"a\"b,o,1,c\r\na,o,1,c\rb,o,1,c\r\na,o,douze,c\r\nt,o,1\r\n"
      "a,o,1,c,d\r\n,,,\r\n\r\n   ,\t,,\r\n";
  const struct {
    const char* nom;
    std::string contenu;
    bool couper = false;
  } cas[] = {
      {"lignes dans les cellules", Remplissage(lignes, "texte,opus,page,clefs\r\n")},
      {"guillemets doublés",
       Remplissage("\"\"\"\",\"a\"\"\"\"b\",3,\"\"\"\"\"\"\n", "texte,opus,page,clefs\n")},
      {"bom et point-virgule", Remplissage("\"a;b\";\"c\"\"d\";4;\"e\nf\"\r\nsimple;o;$1F;\r\n",
                                           "\xEF\xBB\xBFtexte;opus;page;clefs\r\n")},
      // A zero byte once: more would make a binary file of it.
      {"fautes", Remplissage(fautes + lignes, "texte,opus,page,clefs\r\n\"nul \0\",o,1,c\r\n"s)},
      {"longues", Remplissage(std::string(1500, 'y') + ",o,1,c\n\"" + std::string(1200, 'z') +
                                  "\"\"\r\n\",o,1,c\n" + lignes,
                              "texte,opus,page,clefs\n")},
      {"longues coupées",
       Remplissage(std::string(1500, 'y') + ",o,1,c\n\"" + std::string(1200, 'z') + "\",o,1,c\n",
                   "texte,opus,page,clefs\n"),
       true},
      {"guillemet jamais fermé", Remplissage(lignes, "texte,opus,page,clefs\n") + "\"a,o,1,c\nb"},
  };
  for (const auto& c : cas) {
    // The reference sets neither FilsLecture nor PartMin; the options tried below are copies of
    // it, so these two settings are all that differs.
    const TOptionsImport seul{.Format = TFormatImport::Csv, .Couper = c.couper};
    const TLectureImport entiere = LectureImport(c.contenu, seul);
    // A refusal would reduce both texts to a line or so and they could agree without any part
    // having been read. The minimum number of entries that follows guards against the same empty
    // success.
    ASSERT_FALSE(entiere.Refus) << c.nom;
    ASSERT_GT(entiere.Entrees.size(), 10u) << c.nom;
    const std::string attendu = Tout(entiere, entiere.Entrees, entiere.Defauts);
    // The values of PartMin are crossed with the windows below, from pairs where a window can be
    // divided many times (1 with 9000) to pairs where PartMin exceeds the whole window (300 with
    // 24). With rendre, that makes 50 readings of each case.
    for (const std::size_t partMin : {1, 2, 7, 50, 300}) {
      TOptionsImport options = seul;
      options.FilsLecture = 3;
      options.PartMin = partMin;
      for (const std::size_t fenetre : {24, 61, 500, 4096, 9000}) {
        // Read once with fresh entries only and once with used ones handed back, since threads
        // that fill recycled entries must replace every field just as a single reader does.
        for (const bool rendre : {false, true}) {
          std::size_t derniere = 0;
          EXPECT_EQ(LectureFenetres(c.contenu, options, fenetre, derniere, rendre), attendu)
              << c.nom << ", parts de " << partMin << ", fenêtre de " << fenetre
              << (rendre ? ", entrées rendues" : "");
        }
      }
    }
  }
}

}  // namespace
