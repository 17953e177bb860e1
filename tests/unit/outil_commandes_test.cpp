// The pieces of citations-outil's editing commands that need no collection
// file: numbers and ranges, the page reading, the edit form and the texte
// form read back, the duplicate key, the editor's launch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "outil/commun/editeur.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/formulaire.hpp"
#include "outil/formats/json.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/formats/texte.hpp"
#include "outil/recherche/cle_doublon.hpp"
#include "outil/sortie/sortie.hpp"
#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

// The accented word is spelled out as UTF-8 bytes (C3 A8 for the è). Both the inputs and the
// expected messages are built from it, so the two cannot drift apart.
const std::string kDerniere = "derni\xC3\xA8re";

// The numbers the words give in a collection of `total`, or the message.
std::string Numeros(const std::vector<std::string>& mots, std::int32_t total) {
  // The words are read first without knowing the size of the collection; only the second step,
  // given total, can say that a number is absent. The prefix put before the message tells the
  // cases which of the two steps refused.
  const auto analyse = AnalyseNumeros(mots);
  if (const auto* message = std::get_if<std::string>(&analyse)) return "usage: " + *message;
  const auto& plages = std::get<std::vector<TPlageNumeros>>(analyse);
  const auto resolus = ResolutionNumeros(plages, total);
  if (const auto* message = std::get_if<std::string>(&resolus)) return "absent: " + *message;
  std::string liste;
  // The numbers are joined in the order received, so a reordering would show in the comparison: 4
  // then 1 gives "4 1".
  for (std::int32_t n : std::get<std::vector<std::int32_t>>(resolus)) {
    if (!liste.empty()) liste += ' ';
    liste += std::to_string(n);
  }
  return liste;
}

// A word that cannot be read, a number no collection can have and a reversed range are refused
// before total counts; a well-formed number beyond the end is refused afterwards. The cases pin
// the exact wording of both kinds of refusal.
TEST(Numeros, NumbersRangesAndTheLastOne) {
  const std::string usage =
      "usage: num\xC3\xA9ro de citation attendu (1, 2... une plage 3-7 ou derni\xC3\xA8re) : ";
  // Written as a whole number, but none a quotation can have.
  auto horsLimites = [](const std::string& mot) {
    // The literal is cut before "es" because a hexadecimal escape takes every hexadecimal digit
    // after it, and the "e" would be swallowed into \xA9.
    return "usage: num\xC3\xA9ro hors limites : \xC2\xAB " + mot +
           " \xC2\xBB ; les citations sont num\xC3\xA9rot\xC3\xA9"
           "es de 1 \xC3\xA0 la derni\xC3\xA8re";
  };
  // When a range goes past the end, the message names the bound that is absent: 4-9 in a
  // collection of 5 reports 9, not 6. A range from 7 to the last one reports 7 as absent rather
  // than a reversed range, although the last one is 5. In an empty collection the last one has no
  // number, so it gets a message of its own.
  const struct {
    std::vector<std::string> mots;
    std::int32_t total;
    std::string attendu;
  } cases[] = {
      {{"2"}, 5, "2"},
      {{"4", "1"}, 5, "4 1"},  // in the order asked
      {{"2-4"}, 5, "2 3 4"},
      {{"3-3"}, 5, "3"},
      {{kDerniere}, 5, "5"},
      {{"derniere"}, 5, "5"},
      {{"4-" + kDerniere}, 5, "4 5"},
      {{kDerniere + "-" + kDerniere}, 5, "5"},
      {{"5-" + kDerniere}, 5, "5"},
      {{"0"}, 5, horsLimites("0")},
      {{"-2"}, 5, horsLimites("-2")},
      {{"+2"}, 5, usage + "\xC2\xAB +2 \xC2\xBB"},
      {{"2-"}, 5, usage + "\xC2\xAB 2- \xC2\xBB"},
      {{"1-2-3"}, 5, usage + "\xC2\xAB 1-2-3 \xC2\xBB"},
      {{"deux"}, 5, usage + "\xC2\xAB deux \xC2\xBB"},
      {{" 2"}, 5, usage + "\xC2\xAB  2 \xC2\xBB"},
      {{"99999999999"}, 5, horsLimites("99999999999")},
      {{"-2147483648"}, 5, horsLimites("-2147483648")},
      {{"4-2"}, 5, "usage: plage \xC3\xA0 l'envers : \xC2\xAB 4-2 \xC2\xBB"},
      {{kDerniere + "-2"},
       5,
       "usage: plage \xC3\xA0 l'envers : \xC2\xAB " + kDerniere + "-2 \xC2\xBB"},
      {{"6"}, 5, "absent: la citation 6 n'existe pas : le recueil en compte 5"},
      {{"4-9"}, 5, "absent: la citation 9 n'existe pas : le recueil en compte 5"},
      {{"7-" + kDerniere}, 5, "absent: la citation 7 n'existe pas : le recueil en compte 5"},
      {{kDerniere}, 0, "absent: le recueil est vide"},
      {{"1-2000000000"}, 3, "absent: la citation 2000000000 n'existe pas : le recueil en compte 3"},
  };
  // The first word labels a failure, so a case needs at least one word.
  for (const auto& c : cases) EXPECT_EQ(Numeros(c.mots, c.total), c.attendu) << c.mots[0];
}

TEST(LecturePage, ThePagesTheProgramReadsAndNothingForWhatIsNoNumber) {
  const std::pair<std::string, std::optional<std::uint16_t>> cases[] = {
      {"", 0},
      {"   ", 0},
      {"12", 12},
      {" 12 ", 12},
      {"\t+12", 12},
      {"$1F", 31},
      {"0x1F", 31},
      {"x1f", 31},
      {"%101", 5},
      {"&17", 15},
      {"0", 0},
      {"000", 0},
      {"+0", 0},
      {"$0", 0},
      {"0x0", 0},
      {"65535", 65535},
      {"douze", {}},
      {"12a", {}},
      {"1 2", {}},
      {"-3", {}},
      {"-0", {}},
      // Where the program wraps a number past 65535 around, it is refused.
      {"65536", {}},
      {"70000", {}},
      {"$FFFF", 65535},
      {"0x10000", {}},
      {"%10000000000000000", {}},
      {"&200000", {}},
      {"99999999999999999999999", {}},
      {"$-1", {}},
      {"0x+1", {}},
      {"0x", {}},
      {"$", {}},
      {"%12", {}},
      {"&8", {}},
      {"12.5", {}},
      {std::string("1\0", 2), {}},
      {std::string(300, '1'), {}},
  };
  for (const auto& [reponse, page] : cases) EXPECT_EQ(LecturePage(reponse), page) << reponse;
}

// Holds a list of one quotation so that a TCitation can be had from a Quotation in one expression.
// The reference from operator* points into that list, so it must not be used once this object is
// gone; a temporary lasts until the end of the full expression, which is enough for a call
// argument.
struct Citation {
  explicit Citation(const Quotation& q) : liste({q}) {}
  // The head is read without a test because the constructor puts exactly one quotation in the
  // list.
  const TCitation& operator*() const { return *liste.tete; }
  Liste liste;
};

// Brings a test quotation to the type both readers return, so that one comparison covers the four
// fields. The initialiser follows the order texte, opus, page, clefs.
TChampsCitation Champs(const Quotation& q) {
  return {q.texte, q.opus, q.page, q.clefs};
}

TEST(Formulaire, GivesBackTheFieldsItWasWrittenWith) {
  const Quotation cases[] = {
      {"Le c\xC5\x93ur a ses raisons",
       "Pens\xC3\xA9"
       "es",
       277, "coeur raison"},
      {"", "", 0, ""},
      {"deux lignes\n# et un di\xC3\xA8se", "   blancs  ", 65535, "a"},
      {"Opus : dans le texte", "o", 1, "Clefs"},
      {std::string(999, 'x'), std::string(999, 'y'), 7, std::string(999, 'z')},
      // Lines that read as labels, and one that reads as one behind a backslash.
      {"a\n   Opus  : x\nclefs:\n\\Page : 2", "o\nTexte : t", 2, "k"},
      // Line ends at the end of a field, kept when the field is not changed.
      {"fin\n\n", "o\n", 0, "k\n"},
      // Blanks around keywords that were there, kept when they are not changed.
      {"t", "o", 0, " a, b "},
  };
  for (const Quotation& q : cases) {
    const std::string formulaire = FormulaireCitation(*Citation(q), 3, 12);
    ASSERT_TRUE(formulaire.starts_with("# Citation 3 sur 12.")) << formulaire;
    const TChampsCitation avant = Champs(q);
    const TLectureFormulaire lu = LectureFormulaire(formulaire, &avant);
    ASSERT_EQ(lu.Etat, TLectureFormulaire::Lu) << q.texte;
    EXPECT_EQ(lu.Champs, Champs(q)) << q.texte;
  }
}

TEST(Formulaire, AcceptsWhatAnEditorOrAPersonDoesToIt) {
  const std::pair<std::string, Quotation> cases[] = {
      // Labels without their blanks, in another case and order, no final line end.
      {"clefs:c\nTEXTE:t\npage :$1F\nopus : o", {"t", "o", 31, "c"}},
      // Comments anywhere before the first field; empty lines after a field go.
      {"# un\n\n#deux\n   Texte : a\nb\n\n\n   Opus  : \n   Page  :  4 \n   Clefs : \n\n",
       {"a\nb", "", 4, ""}},
      // After the first field, a "#" line is text.
      {"Texte : a\n# b\nOpus :\nPage : 0\nClefs :", {"a\n# b", "", 0, ""}},
      // Blanks typed around the keywords are not keywords.
      {"Texte : a\nOpus :\nPage : 0\nClefs :  amour, raison \t", {"a", "", 0, "amour, raison"}},
      {"Texte : a\nOpus :\nPage : 0\nClefs :\t \n", {"a", "", 0, ""}},
  };
  for (const auto& [formulaire, q] : cases) {
    const TLectureFormulaire lu = LectureFormulaire(formulaire);
    ASSERT_EQ(lu.Etat, TLectureFormulaire::Lu) << formulaire;
    EXPECT_EQ(lu.Champs, Champs(q)) << formulaire;
  }
  for (std::string vide : {"", "\n\n", "# rien\n#\n", "Texte :\nOpus :\nPage :\nClefs :\n",
                           "   Texte : \n   Page  :  \n"}) {
    EXPECT_EQ(LectureFormulaire(vide).Etat, TLectureFormulaire::Vide) << vide;
  }
}

TEST(Formulaire, EveryFaultIsListedWithItsLine) {
  const std::string base = "# c\n";
  const struct {
    std::string formulaire;
    std::vector<std::string> defauts;
  } cases[] = {
      {base + "Texte : " + std::string(1000, 't') + "\nOpus :\nPage : douze\nClefs :\n",
       {"ligne 2 : le champ texte d\xC3\xA9passe 999 octets (1000)",
        "ligne 4 : la page \xC2\xAB douze \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, "
        "$1F, "
        "%101, &17)"}},
      {base + "Texte : " + std::string(600, 't') + "\n" + std::string(399, 't') +
           "\nOpus :\nPage : 1\nClefs :\n",
       {"ligne 2 : le champ texte d\xC3\xA9passe 999 octets (1000)"}},
      {base + "Texte : a\nOpus :\nPage : 1\n2\nClefs :\n",
       {"ligne 4 : la page \xC2\xAB 1\n2 \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, "
        "$1F, "
        "%101, &17)"}},
      {base + "Texte : a\nOpus : " + std::string("n\0l", 3) + "\nPage : 1\nClefs :\n",
       {"ligne 3 : le champ opus contient un octet nul"}},
      {"Auteur : x\nTexte : a\nTexte : b\nOpus :\nClefs : " + std::string(1001, 'c') + "\n",
       {"ligne 1 : \xC2\xAB Auteur : x \xC2\xBB n'est pas un champ du formulaire (Texte, Opus, "
        "Page ou Clefs)",
        "ligne 3 : le champ texte est d\xC3\xA9j\xC3\xA0 donn\xC3\xA9", "le champ page manque",
        "ligne 5 : le champ clefs d\xC3\xA9passe 999 octets (1001)"}},
  };
  for (const auto& c : cases) {
    const TLectureFormulaire lu = LectureFormulaire(c.formulaire);
    ASSERT_EQ(lu.Etat, TLectureFormulaire::Fautif) << c.formulaire.substr(0, 60);
    std::vector<std::string> defauts;
    for (const TDefautSaisie& d : lu.Defauts) defauts.push_back(DescriptionDefaut(d));
    EXPECT_EQ(defauts, c.defauts);
  }
}

// What exporter --format texte writes for the list.
std::string TexteExporte(const Liste& liste) {
  // The directory must live until the file has been read back; the return value is made before dir
  // is destroyed.
  TempDir dir;
  const int fd = open((dir / "export").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  TSortie sortie = OuvertureSortie(fd);
  TExport exportation{TFormat::Texte};
  DebutExport(exportation, sortie);
  // ExportCitation answers true for a quotation it leaves out, as
  // FieldsTheFormCannotHoldAreNotWritten shows, so each node must answer false here.
  for (PCitation c = liste.tete; c != nullptr; c = c->PSuiv)
    EXPECT_FALSE(ExportCitation(exportation, sortie, VueCitation(*c)));
  // The order matters: the end of the export may still add to sortie, what sortie holds must then
  // reach the descriptor, and only after that can it be closed and the file read.
  FinExport(exportation, sortie);
  VidageSortie(sortie);
  close(fd);
  return ReadFileBytes(dir / "export");
}

TEST(FormeTexte, ReadsBackWhatTheTextExportWrites) {
  const std::vector<Quotation> collection = {
      {"Il dit : \"oui\"", "Opus, tome 2", 12, "a b"},
      {"", "", 0, ""},
      {"sur\ndeux lignes\n\net un blanc", "", 65535, ""},
      {"\"", "\"", 1, "\""},
      {"\"\n\n\"", "", 3, ""},
      {std::string(999, 'x'), std::string(999, 'y'), 7, std::string(999, 'z')},
  };
  Liste liste(collection);
  const std::string texte = TexteExporte(liste);
  const TLectureFormeTexte lu = LectureFormeTexte(texte);
  EXPECT_TRUE(lu.Defauts.empty()) << DescriptionDefaut(lu.Defauts.at(0));
  std::vector<TChampsCitation> attendu;
  for (const Quotation& q : collection) attendu.push_back(Champs(q));
  EXPECT_EQ(lu.Citations, attendu);

  // Edited by hand: blank lines around, labels loosened, a page in hexadecimal.
  const TLectureFormeTexte edite = LectureFormeTexte(
      "\n\n\"un\"\nOpus: o\npage : $10\n  CLEFS :k\n\n\n\n\"deux\"\n"
      "   Opus  : \n   Page  : \n   Clefs : \n");
  EXPECT_TRUE(edite.Defauts.empty());
  EXPECT_EQ(edite.Citations,
            (std::vector<TChampsCitation>{{"un", "o", 16, "k"}, {"deux", "", 0, ""}}));

  // Every line ended with CR LF by an editor: the CRs go; a lone CR stays.
  const TLectureFormeTexte crlf = LectureFormeTexte(
      "\"un\r\ndeux\"\r\n   Opus  : o\r\n   Page  : 1\r\n   Clefs : \r\n\r\n\"b\rc\"\r\n"
      "   Opus  : \r\n   Page  : 2\r\n   Clefs : k");
  EXPECT_TRUE(crlf.Defauts.empty());
  EXPECT_EQ(crlf.Citations,
            (std::vector<TChampsCitation>{{"un\ndeux", "o", 1, ""}, {"b\rc", "", 2, "k"}}));

  // The first line says how lines end: after one with CR LF, a line added
  // with LF alone loses nothing, the others their CR; after one with LF
  // alone, every CR is the text's.
  const TLectureFormeTexte melange =
      LectureFormeTexte("\"un\"\r\nOpus : o\r\nPage : 1\nClefs : k\r\n");
  EXPECT_EQ(melange.Citations, (std::vector<TChampsCitation>{{"un", "o", 1, "k"}}));
  const TLectureFormeTexte lf = LectureFormeTexte("\"un\"\nOpus : o\r\nPage : 1\nClefs : k\n");
  EXPECT_EQ(lf.Citations, (std::vector<TChampsCitation>{{"un", "o\r", 1, "k"}}));
}

// Texts made of the pieces that could pass for a label, a quotation's end
// or an escape, in every order: each comes back from the texte form as it
// was, through ajouter's reading and importer's.
TEST(FormeTexte, TextsThatLookLikeTheFormComeBackWhole) {
  const std::string pieces[] = {"\n", "\"", "   Opus  : ", "Page:", "\tCLEFS :", "texte : ",
                                "\\", "x",  " ",           "\r",    "%",         "\n\n"};
  std::mt19937 alea(20261225);
  std::vector<Quotation> collection;
  for (int n = 0; n < 2000; ++n) {
    std::string texte;
    for (int k = std::uniform_int_distribution<int>(0, 12)(alea); k > 0; --k)
      texte += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(alea)];
    collection.push_back({texte, n % 3 == 0 ? "   Opus  : o" : "", static_cast<std::uint16_t>(n),
                          n % 5 == 0 ? "Clefs : k" : ""});
  }
  Liste liste(collection);
  const std::string texte = TexteExporte(liste);
  const TLectureFormeTexte lu = LectureFormeTexte(texte);
  ASSERT_TRUE(lu.Defauts.empty()) << DescriptionDefaut(lu.Defauts.at(0));
  ASSERT_EQ(lu.Citations.size(), collection.size());
  const TLectureImport importe = LectureImport(
      texte, TOptionsImport{TFormatImport::Texte, TEncodageEntree::Controle, false, {}, {}});
  ASSERT_FALSE(importe.Refus);
  ASSERT_EQ(importe.Entrees.size(), collection.size());
  for (std::size_t k = 0; k < collection.size(); ++k) {
    EXPECT_EQ(lu.Citations[k], Champs(collection[k])) << Escaped(collection[k].texte);
    EXPECT_EQ(importe.Entrees[k].Texte, collection[k].texte);
  }
}

// What exporter --format jsonl writes for these quotations; Terminal: the
// output a terminal is given, escaped byte by byte.
std::string JsonExporte(const std::vector<TVueCitation>& citations, bool terminal) {
  TempDir dir;
  const int fd = open((dir / "export").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  TSortie sortie = OuvertureSortie(fd);
  sortie.Visible = terminal;
  TExport exportation;
  exportation.Format = TFormat::Jsonl;
  for (const TVueCitation& c : citations) EXPECT_FALSE(ExportCitation(exportation, sortie, c));
  VidageSortie(sortie);
  close(fd);
  return ReadFileBytes(dir / "export");
}

// Every C0 control at every place of a text, around the blocks the writer
// looks at whole: each goes out escaped, and a strict reader gets the text back.
TEST(ExportJson, EveryControlCharacterIsEscapedWhereverItStands) {
  std::vector<std::string> textes;
  for (int octet = 0; octet < 0x20; ++octet) {
    for (std::size_t place = 0; place < 40; place += octet == 0x1F ? 1 : 7) {
      std::string texte(40, 'a');
      texte[place] = static_cast<char>(octet);
      textes.push_back(texte);
      textes.push_back(texte.substr(0, place + 1));
    }
  }
  std::vector<TVueCitation> citations;
  for (const std::string& t : textes) citations.push_back({1, t, t, t, 0});
  for (const bool terminal : {false, true}) {
    const std::string json = JsonExporte(citations, terminal);
    simdjson::ondemand::parser analyseur;
    std::size_t k = 0;
    for (std::size_t debut = 0, fin; (fin = json.find('\n', debut)) != std::string::npos;
         debut = fin + 1, ++k) {
      const std::string_view ligne(json.data() + debut, fin - debut);
      for (const char c : ligne) {
        ASSERT_GE(static_cast<unsigned char>(c), 0x20) << Escaped(std::string(ligne));
      }
      const simdjson::padded_string copie(ligne);
      simdjson::ondemand::document objet = analyseur.iterate(copie);
      ASSERT_LT(k, textes.size());
      std::string_view texte;
      ASSERT_EQ(objet["texte"].get_string().get(texte), simdjson::SUCCESS);
      EXPECT_EQ(texte, textes[k]) << terminal;
    }
    EXPECT_EQ(k, textes.size()) << terminal;
  }
}

// Each ill-formed sequence is one U+FFFD, as readers of UTF-8 replace them:
// the longest start of a well-formed character, or one byte.
TEST(ExportJson, IllFormedSequencesBecomeOneReplacementCharacterEach) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string octets, attendu;
  } cas[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xE9", "caf" + r},
      {"abc\xE2\x82", "abc" + r},  // cut by the entry's 999 bytes
      {"\xF0\x9F\x98x", r + "x"},  // three of four bytes
      {"\xF0\x9F\x98\x80\xF0\x9F", "\xF0\x9F\x98\x80" + r},
      {"\xC0\xAF", r + r},                  // an overlong form
      {"\xE0\x80\xAF", r + r + r},          // another
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
      {"\xF5\x80", r + r},
      {"\x80\xBF", r + r},  // continuations alone
      {"\xE2\x9B", r},      // 0x9B, CSI on some terminals
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"\xFF", r},
  };
  for (const auto& c : cas) EXPECT_EQ(RemplacementUtf8(c.octets), c.attendu) << Escaped(c.octets);
}

// In this form the texte may span lines between its quotation marks, but the opus and the keywords
// each stand on one label line, so a line end in either makes the whole quotation impossible to
// write.
TEST(FormeTexte, FieldsTheFormCannotHoldAreNotWritten) {
  // The descriptor is -1 because nothing is meant to be written. DebutExport is not called either,
  // so any byte found in sortie could only come from ExportCitation.
  TSortie sortie = OuvertureSortie(-1);
  TExport exportation{TFormat::Texte};
  const TVueCitation cas[] = {{1, "t", "deux\nlignes", "", 0}, {2, "t", "", "a\nb", 0}};
  for (const TVueCitation& c : cas) {
    EXPECT_TRUE(ExportCitation(exportation, sortie, c)) << Escaped(c.Opus) << Escaped(c.Clefs);
  }
  // Refusal must come before the first byte is put in sortie: a quotation started and then given
  // up would leave half a record.
  EXPECT_EQ(sortie.Rempli, 0u);
}

TEST(FormeTexte, ListsEveryFaultyQuotationAndKeepsReading) {
  const std::string kNonFerme =
      "le texte n'a pas de guillemet fermant suivi des lignes Opus, Page et Clefs";
  const std::string bon = "\"bon\"\n   Opus  : \n   Page  : 1\n   Clefs : \n";
  const struct {
    std::string contenu;
    std::vector<std::string> defauts;
    std::size_t bons;
  } cases[] = {
      {bon + "\nsans guillemet\n   Opus  : \n   Page  : 1\n   Clefs : \n\n" + bon,
       {"ligne 6 : une citation commence par un guillemet"},
       2},
      {bon + "\n\"" + std::string(1000, 'x') + "\"\n   Opus  : \n   Page  : douze\n   Clefs : \n",
       {"ligne 6 : le champ texte d\xC3\xA9passe 999 octets (1000)",
        "ligne 8 : la page \xC2\xAB douze \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, "
        "$1F, "
        "%101, &17)"},
       1},
      // A closed text and its Opus line: the line missing after it is named.
      {"\"a\"\n   Opus  : \n   Clefs : \n\n" + bon,
       {"ligne 3 : la ligne Page manque apr\xC3\xA8s la ligne Opus"},
       1},
      {"\"a\"\n   Opus  : \n   Page  : 1\n",
       {"ligne 3 : la ligne Clefs manque apr\xC3\xA8s la ligne Page"},
       0},
      {"\"Un texte\"\n   Opus  : x\n",
       {"ligne 2 : la ligne Page manque apr\xC3\xA8s la ligne Opus"},
       0},
      {"\"a\"\n   Opus  : \n   Page  : 1\nClefs\n\n" + bon,
       {"ligne 4 : la ligne Clefs manque apr\xC3\xA8s la ligne Page"},
       1},
      // A closing mark deleted by mistake does not join two quotations into one.
      {"\"a\n   Opus  : \n   Page  : 1\n   Clefs : \n\n" + bon, {"ligne 1 : " + kNonFerme}, 1},
      {bon + "\"coll\xC3\xA9"
             "e\"\n",
       {"ligne 5 : une ligne vide est attendue entre deux citations"},
       0},
      {bon + "\n\"jamais ferm\xC3\xA9\n   Opus  : \n", {"ligne 6 : " + kNonFerme}, 1},
  };
  for (const auto& c : cases) {
    const TLectureFormeTexte lu = LectureFormeTexte(c.contenu);
    std::vector<std::string> defauts;
    for (const TDefautSaisie& d : lu.Defauts) defauts.push_back(DescriptionDefaut(d));
    EXPECT_EQ(defauts, c.defauts) << c.contenu.substr(0, 80);
    EXPECT_EQ(lu.Citations.size(), c.bons) << c.contenu.substr(0, 80);
  }
}

// The key is compared byte for byte, so it must lose everything a reader would not call a
// difference and keep letters and digits.
TEST(Doublons, TextsEqualOnceCaseAccentsSpacesAndPunctuationGo) {
  EXPECT_EQ(CleDoublon("L'\xC3\xA9t\xC3\xA9, \xC2\xAB\xC2\xA0"
                       "enfin\xC2\xA0\xC2\xBB\xE2\x80\xA6 !"),
            "leteenfin");
  EXPECT_EQ(CleDoublon("Caf\xC3\xA9 \xE2\x80\x94 NO\xC3\x8BL 2"), "cafenoel2");
  // The ideographic full stop E3 80 82 is dropped like a Latin one, while the two characters
  // before it are kept.
  EXPECT_EQ(CleDoublon("\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82"), "\xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(CleDoublon("\xC3 ?"), "\xC3");  // a stray byte stays a difference
  // An overlong form is no character: C0 A0 is not a space, C0 B0 not a digit.
  EXPECT_NE(CleDoublon("a\xC0\xA0"
                       "b"),
            CleDoublon("a b"));
  EXPECT_EQ(CleDoublon("\xC0\xB0"), "\xC0\xB0");

  // The œ becomes "oe" in both, and the comma, the full stop and the case go. The next line
  // differs by a single final "s" and must stay a different key.
  EXPECT_EQ(CleDoublon("Le c\xC5\x93ur a ses raisons."), CleDoublon("LE COEUR, A SES RAISONS"));
  EXPECT_NE(CleDoublon("Le c\xC5\x93ur a ses raisons."), CleDoublon("Le coeur a ses raison"));
  // A text of punctuation alone has an empty key, so all such texts share it.
  EXPECT_EQ(CleDoublon("... \xE2\x80\x94 !"), "");
}

// There are two ways to the key, one for plain ASCII and one through Unicode. They must agree on
// every text, or duplicates would depend on which way was taken.
TEST(Doublons, TheAsciiWayGivesTheKeyOfTheWholeFolding) {
  // The length 11 for "nul\0inside" includes the null that ends the literal, so a null byte is
  // tried both inside and at the end.
  std::vector<std::string> cas = {
      "",
      "   ",
      "I i K k",
      "IKIK ikik Istanbul",
      "l'ete, \"enfin\" !",
      "0123456789 -- +-*/ 1.5e3",
      "Tab\tand\nlines\r\n",
      "A-Z: ABCDEFGHIJKLMNOPQRSTUVWXYZ [\\]^_`{|}~",
      "@ and ` around letters: @A`Z[a{z",
      std::string("nul\0inside", 11),
      "a string longer than eight bytes, so that blocks of eight are looked at",
  };
  // Every ASCII byte from 1 to 127 in one string; the null byte is left to the case above.
  std::string tous;
  for (int c = 1; c < 128; ++c) tous += static_cast<char>(c);
  cas.push_back(tous);
  for (const std::string& texte : cas) {
    // Both keys start from the same non-empty content, so a way that cleared it and one that kept
    // it would give different results.
    std::string rapide = "avant";
    std::string unicode = "avant";
    AjoutCleDoublon(texte, rapide);
    AjoutCleDoublonUnicode(texte, unicode);
    EXPECT_EQ(rapide, unicode) << texte;
  }
  // Through kept buffers, beyond ASCII too: stray and overlong bytes,
  // separators, a fold that grows, after a longer text left its bytes there.
  cas.insert(cas.end(), {"L'\xC3\xA9t\xC3\xA9, \xC2\xAB\xC2\xA0"
                         "enfin\xC2\xA0\xC2\xBB\xE2\x80\xA6 !",
                         "\xC3 ?",
                         "a\xC0\xA0"
                         "b \xC0\xB0",
                         "\xEF\xAC\x81n \xC5\x92uvre \xE2\x80\x94 I\xCC\x87",
                         "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x80\x82 Stra\xC3\x9F"
                         "e",
                         "\xF0\x9F\x98\x80 x \xED\xA0\x80"});
  // Declared outside the loop so that whatever one text leaves in it is there for the next. Only
  // Cle is set back on each turn.
  TTamponCle tampon;
  for (const std::string& texte : cas) {
    std::string unicode = "avant";
    AjoutCleDoublonUnicode(texte, unicode);
    tampon.Cle = "avant";
    AjoutCleDoublon(texte, tampon);
    EXPECT_EQ(tampon.Cle, unicode) << texte;
  }
  // One byte beyond ASCII anywhere sends the whole text the long way.
  std::string rapide;
  // The first eight bytes are plain ASCII and the É comes just after, so a check that stopped at
  // the first block of eight would miss it.
  AjoutCleDoublon("ABCDEFGH\xC3\x89t\xC3\xA9", rapide);
  EXPECT_EQ(rapide, "abcdefghete");
}

TEST(Editeur, ThePathReachesTheEditorAsOneWordAndIsNeverRun) {
  TempDir dir;
  // The name holds a blank, a semicolon, a command substitution and both quotation marks: a shell
  // that read it as source would split it or run its parts.
  const std::string piege = (dir / "a b;touch pris$(touch pris2)'\".txt").string();
  WriteFileBytes(piege, "avant\n");
  // The command itself is shell words, as with git: options are allowed.
  const std::string commande =
      "printf '%s|' -e >>\"" + (dir / "trace").string() + "\" && sed -i s/avant/apr\xC3\xA8s/";
  // The path is added after the last word of the command, so sed receives it as the file to
  // change, and printf, earlier in the line, does not.
  EXPECT_EQ(LancementEditeur(commande, piege), 0);
  EXPECT_EQ(ReadFileBytes(piege), "apr\xC3\xA8s\n");
  EXPECT_EQ(ReadFileBytes(dir / "trace"), "-e|");
  EXPECT_FALSE(std::filesystem::exists(dir / "pris"));
  EXPECT_FALSE(std::filesystem::exists("pris2"));
  // The semicolon ends the command before the added path, which would otherwise become an argument
  // of exit. The exit status comes back unchanged.
  EXPECT_EQ(LancementEditeur("exit 3;", piege), 3);
  // Here $$ is the shell itself, which dies from a signal and has no exit status to give, hence
  // -1.
  EXPECT_EQ(LancementEditeur("kill -9 $$;", piege), -1);
}

TEST(Editeur, VisualThenEditorThenVi) {
  const char* visual = getenv("VISUAL");
  const char* editor = getenv("EDITOR");
  // The values are copied because setenv may invalidate what getenv returned. Afterwards the two
  // pointers serve only to tell whether the variable existed.
  const std::string avantVisual = visual ? visual : "", avantEditor = editor ? editor : "";
  const struct {
    const char* visual;
    const char* editor;
    std::string attendu;
  } cases[] = {{"nano -w", "emacs", "nano -w"},
               {"", "emacs", "emacs"},
               {nullptr, "emacs", "emacs"},
               {nullptr, "", "vi"},
               {nullptr, nullptr, "vi"}};
  for (const auto& c : cases) {
    // A null pointer removes the variable and "" sets it to nothing; the cases expect both to be
    // passed over.
    c.visual ? setenv("VISUAL", c.visual, 1) : unsetenv("VISUAL");
    c.editor ? setenv("EDITOR", c.editor, 1) : unsetenv("EDITOR");
    EXPECT_EQ(CommandeEditeur(), c.attendu);
  }
  // Puts the environment back for the tests that follow in the same process, removing a variable
  // that was not there.
  visual ? setenv("VISUAL", avantVisual.c_str(), 1) : unsetenv("VISUAL");
  editor ? setenv("EDITOR", avantEditor.c_str(), 1) : unsetenv("EDITOR");
}

TEST(Editeur, TemporaryFileIsTheUsersOnlyAndHoldsTheForm) {
  TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  std::string raison;
  const auto chemin = CreationFichierTemporaire("formulaire\n", raison);
  // Removed before the assertions, so that a failing one, which leaves the test at once, does not
  // keep TMPDIR on a directory about to go.
  unsetenv("TMPDIR");
  ASSERT_TRUE(chemin) << raison;
  EXPECT_EQ(std::filesystem::path(*chemin).parent_path(), dir.path());
  // The whole set of permissions is compared, so a single bit for the group or others fails.
  EXPECT_EQ(std::filesystem::status(*chemin).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  int erreur = 0;
  EXPECT_EQ(LectureFichierEntier(*chemin, erreur), "formulaire\n");
  // A missing file gives no content and the system's error code through erreur, which tells it
  // from a file that is merely empty.
  EXPECT_FALSE(LectureFichierEntier((dir / "absent").string(), erreur));
  EXPECT_EQ(erreur, ENOENT);
}

}  // namespace
