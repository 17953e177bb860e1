// citations-outil's commands that show, add, change and remove quotations,
// run for real through pipes and on pseudo-terminals: their main paths and
// errors, the editor as a small script, the confirmation, the collection
// left as it was on any fault, and a session of the program open meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "support/dialogue.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// The accented letters in the expected texts are written as UTF-8 bytes in hexadecimal escapes, so
// the comparisons with the tool's output are made byte for byte and do not depend on the encoding
// of the source.
const std::string kDerniere = "derni\xC3\xA8re";
// The literal is cut in two because a hexadecimal escape takes in each hex digit that follows it:
// with the final e in the same literal, \xA9e would be read as one number too large for a char.
// The same cut appears below wherever an escape is followed by a letter from a to f or by a digit.
const std::string kAjoutee =
    " ajout\xC3\xA9"
    "e";
const std::string kRien = "rien n'a \xC3\xA9t\xC3\xA9 ";

// The starting point of most tests. Its three quotations differ in what they exercise: 277 needs
// both bytes of a page, 0 is a page left out, and the last text spans two lines. The last one also
// has empty keywords, which the tests that read or cut the end of the file rely on. A change here
// shifts the numbers, totals and expected texts in the whole suite.
const std::vector<Quotation> kCollection = {
    {"Le c\xC5\x93ur a ses raisons",
     "Pens\xC3\xA9"
     "es",
     277, "coeur raison"},
    {"\xC3\x87"
     "a ira",
     "Chanson", 0, "r\xC3\xA9volution"},
    {"Sur deux\nlignes", "", 12, ""},
};

// The expected display of one quotation: its number and the size of the collection, as "2/3", on a
// line of their own, then the text that the shared helper builds. It adds no blank line between
// two quotations, so a caller that expects several adds the separator itself.
std::string Numbered(int n, int total, const Quotation& q) {
  return std::to_string(n) + "/" + std::to_string(total) + "\n" + Shown(q);
}

// citations-outil with extra variables in its environment.
std::vector<std::string> WithEnv(std::vector<std::string> env, std::vector<std::string> args) {
  // env takes the leading NAME=value words as variables and runs the first word that is not one,
  // so the variables must come before the binary and the tool's own arguments after it. A word
  // such as "CITATIONS_FICHIER=" sets the variable to an empty value, which is not the same as
  // leaving it unset.
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(CITATIONS_OUTIL_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// GoogleTest builds a new fixture object for each test, so each one starts in its own directory
// with a fresh copy of the collection. A test that loops over cases shares that directory between
// them, and must write the file again itself before each case.
class Edition : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "citations.dat", FileOf(kCollection)); }
  // Reads the raw bytes and parses nothing, so comparing them with FileOf also checks the exact
  // layout on disk, and not just that the quotations can be read back.
  std::string Data() const { return ReadFileBytes(dir / "citations.dat"); }
  // Standard output then standard error of one run.
  std::string Output(const std::vector<std::string>& args) {
    // Joining the two streams lets one equality check the display and also that standard error
    // stayed empty. The exit status is dropped here, so a test that depends on it calls RunOutil
    // directly.
    const PipedRun run = RunOutil(dir, args);
    return run.out + run.err;
  }
  TempDir dir;
};

// One run of the tool with all that it should leave behind. As an empty list in the after field
// stands for an unchanged collection, a case cannot ask for a collection emptied by the command;
// RemoveWithYes checks that one apart. The members with defaults let the refusals stop at the
// expected error.
struct Case {
  std::vector<std::string> args;
  int code;
  std::string out;                 // the whole of standard output
  std::string err;                 // the whole of standard error, without the usage pointer
  std::vector<Quotation> after{};  // the collection afterwards; empty: unchanged
  std::string input{};
};

// Runs each case against a newly written collection, so that no case depends on the one before it
// and they can be reordered. The checks are EXPECTs: a failing case is reported and the following
// ones still run.
void RunCases(const TempDir& dir, std::span<const Case> cases) {
  const std::string before = FileOf(kCollection);
  for (const Case& c : cases) {
    WriteFileBytes(dir / "citations.dat", before);
    std::string shown;
    for (const auto& a : c.args) {
      shown += '[';
      // At most 40 bytes of each argument go into the failure message, so that a text of 999
      // letters does not bury the rest of it.
      shown.append(a, 0, 40);
      shown += "] ";
    }
    const PipedRun run = RunOutil(dir, c.args, c.input);
    EXPECT_EQ(run.status.code, c.code) << shown << run.err;
    EXPECT_EQ(run.out, c.out) << shown;
    // A usage error's line ends by pointing to the command's own help.
    const std::string err = c.code == 2 && c.err.ends_with("\n")
                                ? c.err.substr(0, c.err.size() - 1) +
                                      " ; plus d'aide : citations-outil " + c.args[0] + " --aide\n"
                                : c.err;
    // For a usage error, status 2, the expected line has been rebuilt: its final newline is taken
    // off, the pointer to the help added, and the newline put back. The pointer is made from the
    // first argument, so a case with status 2 whose message ends with a newline must start with
    // the command's name. The error text is compared whole, so an extra warning fails the case
    // too.
    EXPECT_EQ(run.err, err) << shown;
    EXPECT_EQ(ReadFileBytes(dir / "citations.dat"), c.after.empty() ? before : FileOf(c.after))
        << shown;
  }
}

// The list is taken by value, so the shared constant passed in stays as it is and the calls can be
// nested to append several quotations.
std::vector<Quotation> Plus(std::vector<Quotation> list, const Quotation& q) {
  list.push_back(q);
  return list;
}

// ---- ajouter ----

const std::string kToutVide =
    "citations-outil : ajouter refuse une citation dont tous les champs sont vides ; donnez au "
    "moins --texte\n";

// The values sit on both sides of each limit. A text of 999 bytes passes and one of 1000 is
// refused; $1F is read as 1 * 16 + 15 = 31; a page of " 12 " is accepted with its spaces, and is
// enough by itself to make a quotation. When two options are bad, both faults are reported in one
// run, then a line saying that nothing was added. A value refused exits with 1, a command wrongly
// put together with 2.
TEST_F(Edition, AddFromOptions) {
  const std::string page =
      "\xC2\xAB douze \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, $1F, %101, "
      "&17)";
  const Case cases[] = {
      {{"ajouter", "--texte", "Nouveau"},
       0,
       "Citation 4" + kAjoutee + " ; le recueil en compte 4.\n",
       "",
       Plus(kCollection, {"Nouveau", "", 0, ""})},
      {{"ajouter", "--texte=T", "--opus", "O", "--page", "$1F", "--clefs", "a b"},
       0,
       "Citation 4" + kAjoutee + " ; le recueil en compte 4.\n",
       "",
       Plus(kCollection, {"T", "O", 31, "a b"})},
      {{"ajouter", "--page", " 12 ", "--opus", ""},
       0,
       "Citation 4" + kAjoutee + " ; le recueil en compte 4.\n",
       "",
       Plus(kCollection, {"", "", 12, ""})},
      {{"ajouter", "--texte", std::string(999, 'x')},
       0,
       "Citation 4" + kAjoutee + " ; le recueil en compte 4.\n",
       "",
       Plus(kCollection, {std::string(999, 'x'), "", 0, ""})},
      {{"ajouter", "--texte", std::string(1000, 'x'), "--page", "douze"},
       1,
       "",
       "citations-outil : ajouter, --texte : le champ texte d\xC3\xA9passe 999 octets (1000)\n"
       "citations-outil : ajouter, --page : " +
           page +
           "\n"
           "citations-outil : " +
           kRien + "ajout\xC3\xA9\n"},
      {{"ajouter"},
       2,
       "",
       "citations-outil : ajouter attend --texte, --opus, --page ou --clefs, ou - pour lire "
       "l'entr\xC3\xA9"
       "e standard\n"},
      {{"ajouter", "-", "--texte", "t"},
       2,
       "",
       "citations-outil : ajouter - lit tous les champs sur l'entr\xC3\xA9"
       "e standard, sans --texte, --opus, --page ni --clefs\n"},
      {{"ajouter", "en-trop", "--texte", "t"},
       2,
       "",
       "citations-outil : argument en trop : \xC2\xAB en-trop \xC2\xBB\n"},
      // Every field empty, however it is written.
      {{"ajouter", "--texte", ""}, 2, "", kToutVide},
      {{"ajouter", "--texte=", "--opus=", "--page", "0", "--clefs="}, 2, "", kToutVide},
      {{"ajouter", "--page", " 0 "}, 2, "", kToutVide},
  };
  RunCases(dir, cases);

  // A collection that does not exist yet is created.
  const PipedRun created = RunOutil(dir, {"ajouter", "--fichier", "neuf.dat", "--texte", "un"});
  // The path given to --fichier is relative and the file is then read from the test's directory,
  // so this also checks that the tool resolves it against the directory it is run in.
  EXPECT_EQ(created.status.code, 0) << created.err;
  EXPECT_EQ(ReadFileBytes(dir / "neuf.dat"), FileOf({{"un", "", 0, ""}}));
}

// Every way a page comes in, from an option, a form or an imported file, reads
// it by the same rule and refuses it in the same words: above 65535 too, where
// the program's own entry wraps it around.
TEST_F(Edition, APageIsReadByOneRuleWhereverItComesFrom) {
  // The notations a page may take, with the limit tested from both sides. $FFFF is 65535, the last
  // value accepted; 0x10000 is 65536, the first one refused; &17 is octal, 8 + 7 = 15. Reduced to
  // 16 bits, 70000 would give 4464 and pass for a valid page, hence the check that it is refused.
  const struct {
    std::string page;
    int attendue;  // -1: refused
  } pages[] = {
      {"65535", 65535}, {"$FFFF", 65535},           {"&17", 15},  {"65536", -1}, {"70000", -1},
      {"0x10000", -1},  {"%10000000000000000", -1}, {"douze", -1}};
  // A route either takes the page as its last argument, marked "P", or reads it from standard
  // input, and then its function builds the input around the page. The functions capture nothing,
  // which is what lets them be stored as plain function pointers, with null for the routes by
  // argument.
  const struct {
    std::vector<std::string> args;
    std::string (*entree)(const std::string& page);
    bool decimales = false;  // the format writes a page in decimal digits only
  } routes[] = {
      {{"ajouter", "--texte", "t", "--page", "P"}, nullptr},
      {{"modifier", "3", "--page", "P"}, nullptr},
      {{"ajouter", "-"},
       [](const std::string& p) {
         return "\"t\"\n   Opus  : \n   Page  : " + p + "\n   Clefs : \n";
       }},
      {{"importer", "--format", "csv", "-"},
       [](const std::string& p) { return "texte,page\nt," + p + "\n"; }},
      {{"importer", "--format", "json", "-"},
       [](const std::string& p) { return "{\"texte\":\"t\",\"page\":" + p + "}\n"; },
       true},
      {{"importer", "--format", "fortune", "-"},
       [](const std::string& p) { return "t\n\t-- O, p. " + p + "\n%\n"; },
       true},
  };
  for (const auto& route : routes) {
    for (const auto& [page, attendue] : pages) {
      // For JSON and fortune this leaves 65535, 65536 and 70000, so the upper limit is still
      // crossed on those routes.
      if (route.decimales && page.find_first_not_of("0123456789") != std::string::npos) continue;
      WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
      std::vector<std::string> args = route.args;
      // The marker is looked for in the last place only, so a new route that takes the page as an
      // option must end with "P".
      if (args.back() == "P") args.back() = page;
      const PipedRun run = RunOutil(dir, args, route.entree ? route.entree(page) : "");
      const std::string vu = args[0] + " " + args[1] + " " + page;
      if (attendue < 0) {
        EXPECT_EQ(run.status.code, 1) << vu;
        // The message is searched for and not compared whole, since what comes before it depends
        // on the route. The newline at the end of the searched text makes sure that nothing
        // follows the list of notations on that line.
        EXPECT_NE(run.err.find("\xC2\xAB " + page +
                               " \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 (12, $1F, "
                               "%101, &17)\n"),
                  std::string::npos)
            << vu << "\n"
            << run.err;
        EXPECT_EQ(Data(), FileOf(kCollection)) << vu;
        continue;
      }
      EXPECT_EQ(run.status.code, 0) << vu << run.err;
      const std::string donnees = Data();
      // The last record ends with its page, little-endian, and its empty keywords.
      ASSERT_GE(donnees.size(), 6U) << vu;
      // Counts bytes from the end of the file, 1 being the last. The cast to unsigned char keeps a
      // byte such as 0xFF at 255; as a signed char it would become -1 and spoil the sum below.
      const auto octet = [&](std::size_t k) {
        return static_cast<unsigned char>(donnees[donnees.size() - k]);
      };
      // The last four bytes belong to the empty keywords, so the page is in the sixth from the
      // end, its low byte, and the fifth, its high byte. A page of 15 gives 15 | 0 << 8 = 15, and
      // 65535 gives 255 | 255 << 8 = 65535. This holds because each route leaves the quotation it
      // writes last in the file and without keywords, which is also why modifier is given number
      // 3.
      EXPECT_EQ(octet(6) | octet(5) << 8, attendue) << vu;
    }
  }
}

// Exports a collection as text, adds that text to a new file and expects the same bytes. The
// quotations added to the usual three are hard on a text format: quotation marks within the text,
// a blank line in the middle of it, an opus that looks like a label, three fields at their full
// 999 bytes. The fully empty one is accepted here, although the same command refuses it when it
// comes from options.
TEST_F(Edition, AddFromStandardInputRoundTripsWithTheTextExport) {
  std::vector<Quotation> source = kCollection;
  source.push_back({"\"Entre guillemets\"", "", 65535, ""});
  source.push_back({"Paragraphe\n\nsuivant", "Opus : tome 2", 1, "a"});
  source.push_back({"", "", 0, ""});
  source.push_back({std::string(999, 'x'), std::string(999, 'y'), 7, std::string(999, 'z')});
  WriteFileBytes(dir / "source.dat", FileOf(source));
  const PipedRun exported =
      RunOutil(dir, {"exporter", "--format", "texte", "--fichier", "source.dat"});
  ASSERT_EQ(exported.status.code, 0) << exported.err;
  const PipedRun added = RunOutil(dir, {"ajouter", "-", "--fichier", "copie.dat"}, exported.out);
  ASSERT_EQ(added.status.code, 0) << added.err;
  EXPECT_EQ(added.out,
            "7 citations ajout\xC3\xA9"
            "es (1 \xC3\xA0 7) ; le recueil en compte 7.\n");
  EXPECT_EQ(ReadFileBytes(dir / "copie.dat"), FileOf(source));

  // Appended after what is there, edited by hand.
  const PipedRun more = RunOutil(dir, {"ajouter", "-"},
                                 "\"Un\"\nOpus : o\nPage : $10\nClefs :\n\n\"Deux\"\n   Opus  : \n "
                                 "  Page  : \n   Clefs : k\n");
  ASSERT_EQ(more.status.code, 0) << more.err;
  EXPECT_EQ(more.out,
            "2 citations ajout\xC3\xA9"
            "es (4 \xC3\xA0 5) ; le recueil en compte 5.\n");
  // The labels were typed without their indentation or with other spacing, and are still
  // recognised. $10 gives 16 and an empty page gives 0. The two quotations follow the three
  // already there, hence the numbers 4 to 5 in the message.
  EXPECT_EQ(Data(), FileOf(Plus(Plus(kCollection, {"Un", "o", 16, ""}), {"Deux", "", 0, "k"})));

  // Input made of blank lines holds no quotation and no fault either: the command succeeds and
  // says that there was nothing to add.
  const PipedRun nothing = RunOutil(dir, {"ajouter", "-"}, "\n\n");
  EXPECT_EQ(nothing.status.code, 0);
  EXPECT_EQ(nothing.out, "Aucune citation \xC3\xA0 ajouter.\n");
}

TEST_F(Edition, AddFromStandardInputListsEveryFaultAndAddsNothing) {
  // A valid quotation, placed before and after the faulty ones. Neither copy may reach the file:
  // one fault anywhere in the input stops the whole addition.
  const std::string bon = "\"bon\"\n   Opus  : \n   Page  : 1\n   Clefs : \n";
  std::string input = bon + "\n\"" + std::string(1000, 'x') +
                      "\"\n   Opus  : \n   Page  : douze\n   Clefs : \n\n" + "sans guillemet\n\n" +
                      bon;
  const PipedRun run = RunOutil(dir, {"ajouter", "-"}, input);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  const std::string e =
      "citations-outil : entr\xC3\xA9"
      "e standard, ligne ";
  EXPECT_EQ(run.err,
            e + "6 : le champ texte d\xC3\xA9passe 999 octets (1000)\n" + e +
                "8 : la page \xC2\xAB douze \xC2\xBB n'est pas un nombre de 0 \xC3\xA0 65535 "
                "(12, $1F, %101, &17)\n" +
                e +
                "11 : une citation commence par un guillemet\n"
                "citations-outil : " +
                kRien +
                "ajout\xC3\xA9 ; chaque citation s'\xC3\xA9"
                "crit comme l'\xC3\xA9"
                "crit exporter --format texte\n");
  EXPECT_EQ(Data(), FileOf(kCollection));

  // After twenty, a count.
  std::string many;
  for (int i = 0; i < 25; ++i) many += "faux\n\n";
  const PipedRun lots = RunOutil(dir, {"ajouter", "-"}, many);
  EXPECT_EQ(lots.status.code, 1);
  EXPECT_NE(lots.err.find("ligne 39 : une citation"), std::string::npos) << lots.err;
  EXPECT_EQ(lots.err.find("ligne 41 :"), std::string::npos) << lots.err;
  EXPECT_NE(lots.err.find("citations-outil : et 5 autres d\xC3\xA9"
                          "fauts\n"),
            std::string::npos)
      << lots.err;
}

// One reader for both: what ajouter - adds from standard input is what
// importer --format texte --garder-doublons adds from the same bytes in a
// file, repeats kept, and both refuse the same faults at the same lines.
TEST_F(Edition, AddFromStandardInputReadsAsTheTextImportDoes) {
  const std::string un = "\"Un\"\n   Opus  : o\n   Page  : 2\n   Clefs : \n";
  // More than a window of the reader, so that one quotation straddles two.
  std::string grand;
  // Goes on until the input reaches 3 MiB, that is 3 << 20 = 3145728 bytes, with more than 900
  // bytes for each quotation. The letter changes from one to the next and the opus holds the
  // index, so a piece lost, repeated or put out of order where two reads meet changes the
  // resulting file.
  for (int i = 0; grand.size() < (std::size_t{3} << 20); ++i)
    grand += "\"" + std::string(900, static_cast<char>('a' + i % 26)) +
             "\"\n   Opus  : " + std::to_string(i) + "\n   Page  : 0\n   Clefs : \n\n";
  const struct {
    std::string nom, entree;
    int code;
    std::string defaut;  // what follows "ligne " in the first fault
  } cases[] = {
      {"repeats",
       un + "\n" + un + "\n\"" + kCollection[0].texte + "\"\n   Opus  : " + kCollection[0].opus +
           "\n   Page  : 277\n   Clefs : coeur raison\n",
       0, ""},
      {"crlf", "\"Un\"\r\n   Opus  : o\r\n   Page  : 2\r\n   Clefs : \r\n", 0, ""},
      {"bom", "\xEF\xBB\xBF" + un, 0, ""},
      {"windows", grand, 0, ""},
      {"latin1", "\"\xE9t\xE9\"\n   Opus  : \n   Page  : 0\n   Clefs : \n", 1, "1"},
      {"page", un + "\n\"Deux\"\n   Opus  : \n   Page  : 70000\n   Clefs : \n", 1, "8"},
  };
  // Each input goes through both commands, starting from the same collection. The result of the
  // first must be read into memory before the file is written again for the second.
  for (const auto& c : cases) {
    WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
    const PipedRun ajout = RunOutil(dir, {"ajouter", "-"}, c.entree);
    const std::string parAjout = Data();
    WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
    WriteFileBytes(dir / "forme.txt", c.entree);
    const PipedRun import =
        RunOutil(dir, {"importer", "--format", "texte", "--garder-doublons", "forme.txt"});
    EXPECT_EQ(ajout.status.code, c.code) << c.nom << ajout.err;
    EXPECT_EQ(import.status.code, c.code) << c.nom << import.err;
    EXPECT_EQ(parAjout, Data()) << c.nom;
    if (c.code == 0) {
      // Equality alone would also hold if both commands had added nothing, so the file must have
      // grown as well.
      EXPECT_GT(parAjout.size(), FileOf(kCollection).size()) << c.nom;
      continue;
    }
    EXPECT_EQ(parAjout, FileOf(kCollection)) << c.nom;
    const std::string ligne = "ligne " + c.defaut + " : ";
    const std::string deAjout = ajout.err.substr(ajout.err.find(ligne));
    const std::string deImport = import.err.substr(import.err.find(ligne));
    // The same fault, without the advice on the importer's options.
    const std::string faute = deAjout.substr(0, deAjout.find('\n'));
    EXPECT_TRUE(deImport.starts_with(faute)) << c.nom << "\n" << ajout.err << import.err;
    EXPECT_EQ(ajout.err.find("--encodage"), std::string::npos) << ajout.err;
  }
}

// ---- afficher ----

TEST_F(Edition, ShowByNumber) {
  // A number past the end of the collection exits with 1, while a word that is not a number, 0, or
  // a reversed range exits with 2. With "1 2-4" nothing is shown, not even quotation 1 which
  // exists: the numbers are checked before any output. Quotations come out in the order asked,
  // with a blank line between two of them and none after the last.
  const std::string absent =
      "citations-outil : la citation 4 n'existe pas : le recueil en compte 3\n";
  const std::string word =
      "citations-outil : num\xC3\xA9ro de citation attendu (1, 2... une plage 3-7 ou "
      "derni\xC3\xA8re) : ";
  const Case cases[] = {
      {{"afficher", "2"}, 0, Numbered(2, 3, kCollection[1]), ""},
      {{"afficher", "3", "1"},
       0,
       Numbered(3, 3, kCollection[2]) + "\n" + Numbered(1, 3, kCollection[0]),
       ""},
      {{"afficher", "2-3"},
       0,
       Numbered(2, 3, kCollection[1]) + "\n" + Numbered(3, 3, kCollection[2]),
       ""},
      {{"afficher", kDerniere}, 0, Numbered(3, 3, kCollection[2]), ""},
      {{"afficher", "2-" + kDerniere},
       0,
       Numbered(2, 3, kCollection[1]) + "\n" + Numbered(3, 3, kCollection[2]),
       ""},
      {{"afficher", "4"}, 1, "", absent},
      {{"afficher", "1", "2-4"}, 1, "", absent},
      {{"afficher", "0"},
       2,
       "",
       "citations-outil : num\xC3\xA9ro hors limites : \xC2\xAB 0 \xC2\xBB ; les citations sont "
       "num\xC3\xA9rot\xC3\xA9"
       "es de 1 \xC3\xA0 la derni\xC3\xA8re\n"},
      {{"afficher", "un"}, 2, "", word + "\xC2\xAB un \xC2\xBB\n"},
      {{"afficher", "3-1"},
       2,
       "",
       "citations-outil : plage \xC3\xA0 l'envers : \xC2\xAB 3-1 \xC2\xBB\n"},
      {{"afficher"}, 2, "", "citations-outil : afficher attend au moins un num\xC3\xA9ro\n"},
      {{"afficher", "1", "--fichier", "absent.dat"},
       1,
       "",
       "citations-outil : le fichier absent.dat n'existe pas ; v\xC3\xA9rifiez le chemin "
       "donn\xC3\xA9 "
       "\xC3\xA0 --fichier\n"},
  };
  RunCases(dir, cases);

  // A damaged file is read only as far as the numbers asked.
  std::string cut = FileOf(kCollection);
  // The three bytes removed belong to the empty keywords of the last quotation, so the first two
  // are still whole and only the third is cut short.
  cut.resize(cut.size() - 3);
  WriteFileBytes(dir / "citations.dat", cut);
  // The output includes standard error, so this also requires that no warning about the damage is
  // printed while the quotations asked for can be read.
  EXPECT_EQ(Output({"afficher", "2", "1"}),
            Numbered(2, 3, kCollection[1]) + "\n" + Numbered(1, 3, kCollection[0]));
  const PipedRun beyond = RunOutil(dir, {"afficher", "1", "3"});
  EXPECT_EQ(beyond.status.code, 1);
  // Quotation 1 could have been shown, but the command meets the damage on the way to number 3 and
  // prints nothing on standard output.
  EXPECT_EQ(beyond.out, "");
  EXPECT_TRUE(
      beyond.err.starts_with("citations-outil : le fichier citations.dat est ab\xC3\xAEm\xC3\xA9"))
      << beyond.err;
}

// ---- modifier, from the options ----

TEST_F(Edition, ChangeFromOptions) {
  // Each expected list is the starting one with just the fields named on the command line
  // replaced, so the fields without an option must come through unchanged.
  std::vector<Quotation> texte = kCollection;
  texte[1].texte =
      "\xC3\x87"
      "a ira bien";
  std::vector<Quotation> several = kCollection;
  several[2] = {"Sur deux\nlignes", "Autre", 31, ""};
  std::vector<Quotation> emptied = kCollection;
  // An option given with an empty value clears its field, which differs from an option left out:
  // modifier 1 --opus= removes the opus and keeps the text, the page and the keywords.
  emptied[0].opus = "";
  const Case cases[] = {
      {{"modifier", "2", "--texte",
        "\xC3\x87"
        "a ira bien"},
       0,
       "Citation 2 modifi\xC3\xA9"
       "e.\n",
       "",
       texte},
      {{"modifier", kDerniere, "--opus", "Autre", "--page", "0x1F"},
       0,
       "Citation 3 modifi\xC3\xA9"
       "e.\n",
       "",
       several},
      {{"modifier", "1", "--opus="},
       0,
       "Citation 1 modifi\xC3\xA9"
       "e.\n",
       "",
       emptied},
      {{"modifier", "4", "--texte", "t"},
       1,
       "",
       "citations-outil : la citation 4 n'existe pas : le recueil en compte 3 ; " + kRien +
           "fait\n"},
      {{"modifier", "1", "--clefs", std::string(1200, 'c')},
       1,
       "",
       "citations-outil : modifier, --clefs : le champ clefs d\xC3\xA9passe 999 octets (1200)\n"
       "citations-outil : rien n'a chang\xC3\xA9\n"},
      {{"modifier", "1", "--page", "-3"},
       1,
       "",
       "citations-outil : modifier, --page : \xC2\xAB -3 \xC2\xBB n'est pas un nombre de 0 "
       "\xC3\xA0 65535 (12, $1F, %101, &17)\n"
       "citations-outil : rien n'a chang\xC3\xA9\n"},
      {{"modifier", "1", "2", "--texte", "t"},
       2,
       "",
       "citations-outil : modifier attend un seul num\xC3\xA9ro\n"},
      {{"modifier", "1-2", "--texte", "t"},
       2,
       "",
       "citations-outil : modifier attend un seul num\xC3\xA9ro\n"},
      {{"modifier", "--texte", "t"},
       2,
       "",
       "citations-outil : modifier attend un seul num\xC3\xA9ro\n"},
      // Without a terminal there is no editor to open.
      {{"modifier", "1"},
       2,
       "",
       "citations-outil : modifier sans --texte, --opus, --page ni --clefs ouvre un \xC3\xA9"
       "diteur, ce qui demande un terminal ; rien n'a chang\xC3\xA9\n"},
  };
  RunCases(dir, cases);
}

// ---- modifier, in the editor ----

// The editor is a script: it gets the form's path as its one argument.
struct EditorCase {
  // Serves as a label in failure messages, and the test also compares it with "faulty" to choose
  // the page line to look for in the form left behind. Renaming that case means changing the
  // comparison too.
  std::string name;
  std::string script;  // body of the shell script; "$1" is the form
  int code;
  std::string err;               // expected on the terminal, after the prompt of the editor
  std::vector<Quotation> after;  // empty: unchanged
  // True where the user's typing would otherwise be lost, because the form was refused or the
  // quotation had changed in the meantime. In the other cases the temporary directory must end up
  // empty.
  bool formKept = false;
};

// Runs modifier 2 on a pseudo-terminal with a script in place of the editor. The cases cover a
// change made, the ways of giving up, and a second run of the tool started from within the script.
// That second run can write, so the collection is not locked while the editor is open. The case
// "same fields" blanks the lines that begin with # and still counts as unchanged: what matters is
// the fields read back, not the bytes of the form.
TEST_F(Edition, ChangeInTheEditor) {
  std::vector<Quotation> withPage9Added = kCollection;
  withPage9Added[1].page = 9;
  withPage9Added.push_back({"Pendant", "", 0, ""});
  std::vector<Quotation> elsewhere = kCollection;
  elsewhere[1].texte = "Ailleurs";
  std::vector<Quotation> changed = kCollection;
  changed[1] = {"Autre texte\nsur deux lignes", "Chanson", 31, "r\xC3\xA9volution"};
  const EditorCase cases[] = {
      {"changed",
       // A line without a label continues the field above it.
       "sed -i -e 's/^   Texte : .*/   Texte : Autre texte\\nsur deux lignes/' "
       "-e 's/^   Page  : .*/   Page  : $1F/' \"$1\"",
       0,
       "Citation 2 modifi\xC3\xA9"
       "e.",
       changed},
      {"unchanged",
       "true",
       1,
       "formulaire inchang\xC3\xA9 : modification annul\xC3\xA9"
       "e, rien n'a chang\xC3\xA9",
       {}},
      {"same fields",
       "sed -i 's/^# .*//' \"$1\"",
       1,
       "formulaire inchang\xC3\xA9 : modification annul\xC3\xA9"
       "e, rien n'a chang\xC3\xA9",
       {}},
      {"emptied",
       ": > \"$1\"",
       1,
       "formulaire vid\xC3\xA9 : modification annul\xC3\xA9"
       "e, rien n'a chang\xC3\xA9",
       {}},
      {"editor failed",
       "exit 3",
       1,
       "s'est arr\xC3\xAAt\xC3\xA9 en \xC3\xA9"
       "chec (statut 3) ; rien n'a chang\xC3\xA9",
       {}},
      {"faulty",
       "sed -i -e \"s/^   Texte : .*/   Texte : $(printf '%01000d' 0)/\" -e 's/^   Page  : .*/   "
       "Page  : douze/' \"$1\"",
       1,
       "ligne 5 : le champ texte d\xC3\xA9passe 999 octets (1000)",
       {},
       true},
      // A quotation added while the editor is open stays, and the change is made.
      {"added meanwhile",
       "\"$OUTIL\" ajouter --texte Pendant >/dev/null && sed -i 's/^   Page  : .*/   Page  : "
       "9/' \"$1\"",
       0,
       "Citation 2 modifi\xC3\xA9"
       "e.",
       withPage9Added},
      // Another change of the same quotation while the editor is open wins.
      {"changed meanwhile",
       "\"$OUTIL\" modifier 2 --texte Ailleurs >/dev/null && sed -i 's/^   Page  : .*/   Page  : "
       "9/' \"$1\"",
       1,
       "la citation 2 a \xC3\xA9t\xC3\xA9 chang\xC3\xA9"
       "e par ailleurs entre-temps ; " +
           kRien + "fait",
       elsewhere, true},
  };
  int run = 0;
  for (const EditorCase& c : cases) {
    WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
    // A temporary directory for each case, so that what is found in it afterwards was left by that
    // case alone.
    const fs::path tmp = dir / ("tmp" + std::to_string(++run));
    fs::create_directory(tmp);
    // VISUAL's own words reach the editor before the form's path.
    WriteFileBytes(dir / "editeur",
                   "#!/bin/sh\n[ \"$1\" = -w ] || exit 9\nshift\n" + c.script + "\n");
    // The script is started as a program, so it needs the execute permission, which writing the
    // file does not give it.
    fs::permissions(dir / "editeur", fs::perms::owner_all);
    // VISUAL holds the script's path followed by -w. The script exits with 9 unless its first
    // argument is -w, then shifts, so that "$1" is the form in the body of each case. OUTIL gives
    // the body the path of the tool, for the cases that change the collection while the editor is
    // open.
    PtySession pty(dir.path(), WithEnv({"VISUAL=" + (dir / "editeur").string() + " -w",
                                        "TMPDIR=" + tmp.string(), "OUTIL=" CITATIONS_OUTIL_BINARY},
                                       {"modifier", "2"}));
    const ExitStatus status = pty.Wait();
    EXPECT_EQ(status.code, c.code) << c.name << "\n" << Escaped(pty.transcript());
    EXPECT_NE(pty.transcript().find(c.err), std::string::npos) << c.name << "\n"
                                                               << pty.transcript();
    // Checked whatever the outcome: a refused or abandoned edit must leave the file byte for byte
    // as it was, or as the other run of the tool left it.
    EXPECT_EQ(Data(), FileOf(c.after.empty() ? kCollection : c.after)) << c.name;
    const std::vector<std::string> left = Entries(tmp);
    if (!c.formKept) {
      EXPECT_TRUE(left.empty()) << c.name;
      continue;
    }
    // The edited form stays where the message says, as it was left.
    ASSERT_EQ(left.size(), 1u) << c.name;
    // The name of the form is not known in advance. It is taken from the single entry in the
    // directory, then looked for in the message, so the path announced to the user must be the
    // real one.
    const std::string form = (tmp / left[0]).string();
    EXPECT_NE(pty.transcript().find("le formulaire modifi\xC3\xA9 est gard\xC3\xA9 dans " + form),
              std::string::npos)
        << pty.transcript();
    // The two cases that keep their form differ in what the script typed: "douze" for the form
    // that was refused, 9 for the one overtaken by another change. Finding that line shows that
    // the edited text was kept, not the form as first written.
    EXPECT_NE(
        ReadFileBytes(form).find(c.name == "faulty" ? "   Page  : douze\n" : "   Page  : 9\n"),
        std::string::npos);
  }
}

// The form's file is an absolute path in one of the storage's temporary
// directories, whatever TMPDIR holds: never a word an editor reads as an
// option, nor a path relative to wherever the editor starts.
TEST_F(Edition, TheEditorsFormIsAnAbsolutePathWhateverTmpdirHolds) {
  // Both directories exist where the tool is run, so a relative TMPDIR naming them could be used.
  // When the form goes elsewhere, it is because the path is not absolute and not because the
  // directory is missing.
  fs::create_directory(dir / "-dash");
  fs::create_directory(dir / "propre");
  // The script writes the path it was given into the file named by CHEMIN, without a newline, so
  // that the test can read it back as it is. The -- before the path stops sed from taking a path
  // that begins with a dash as an option.
  WriteFileBytes(dir / "editeur",
                 "#!/bin/sh\nprintf '%s' \"$1\" > \"$CHEMIN\"\n"
                 "sed -i 's/^   Page  : .*/   Page  : 9/' -- \"$1\"\n");
  fs::permissions(dir / "editeur", fs::perms::owner_all);
  const struct {
    std::string tmpdir;
    std::string dossier;  // where the form is; empty: /var/tmp or /tmp
  } cases[] = {
      {"-dash", ""},
      {"propre", ""},
      {"", ""},
      {"/nulle-part/ici", ""},
      {(dir / "propre").string(), (dir / "propre").string()},
  };
  std::vector<Quotation> apres = kCollection;
  apres[0].page = 9;
  for (const auto& c : cases) {
    WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
    PtySession pty(dir.path(),
                   WithEnv({"VISUAL=" + (dir / "editeur").string(), "TMPDIR=" + c.tmpdir,
                            "CHEMIN=" + (dir / "chemin").string()},
                           {"modifier", "1"}));
    EXPECT_EQ(pty.Wait().code, 0) << c.tmpdir << "\n" << Escaped(pty.transcript());
    EXPECT_EQ(Data(), FileOf(apres)) << c.tmpdir;
    // The path as the editor received it, which is what the test is about, and not one rebuilt
    // from the environment.
    const fs::path forme = ReadFileBytes(dir / "chemin");
    const std::string dossier = forme.parent_path().string();
    EXPECT_TRUE(forme.is_absolute()) << c.tmpdir << ": " << forme;
    if (c.dossier.empty()) {
      EXPECT_TRUE(dossier == "/var/tmp" || dossier == "/tmp") << c.tmpdir << ": " << forme;
    } else {
      EXPECT_EQ(dossier, c.dossier) << c.tmpdir;
    }
    EXPECT_FALSE(fs::exists(forme)) << forme;  // removed once read back
  }
  // A form could have been made in the wrong place and then removed, so the check on its path
  // comes first; this one makes sure that nothing stays behind in either directory, including the
  // one the last case did use.
  EXPECT_TRUE(Entries(dir / "-dash").empty());
  EXPECT_TRUE(Entries(dir / "propre").empty());
}

// What the form cannot show as such: a field's last line ends, lines that
// read as labels. Only the page changed in the editor, the texts stay whole.
TEST_F(Edition, TheEditorFormKeepsWhatItCannotShow) {
  // The first quotation ends its fields with newlines, which a reader of lines could easily drop.
  // The second has a text line that looks like the Opus label and another that starts with a
  // backslash before a label. Neither text has a line that looks like the Page label, so the sed
  // command below changes the real page and nothing else.
  const Quotation cas[] = {
      {"fin\n\n", "o\n", 2, "k\n"},
      {"a\n   Opus  : x\n\\   Clefs : y", "Opus", 2, "z"},
  };
  WriteFileBytes(dir / "editeur", "#!/bin/sh\nsed -i 's/^   Page  : .*/   Page  : 9/' \"$1\"\n");
  fs::permissions(dir / "editeur", fs::perms::owner_all);
  for (const Quotation& avant : cas) {
    WriteFileBytes(dir / "citations.dat", FileOf({avant}));
    PtySession pty(dir.path(), WithEnv({"VISUAL=" + (dir / "editeur").string(),
                                        "TMPDIR=" + dir.path().string()},
                                       {"modifier", "1"}));
    EXPECT_EQ(pty.Wait().code, 0) << Escaped(avant.texte) << "\n" << Escaped(pty.transcript());
    Quotation apres = avant;
    apres.page = 9;
    // Both sides are escaped so that a failure shows the newlines and other control bytes in a
    // readable form.
    EXPECT_EQ(Escaped(Data()), Escaped(FileOf({apres}))) << Escaped(avant.texte);
  }
}

// ---- supprimer ----

TEST_F(Edition, RemoveWithYes) {
  // What is removed is shown first, with the numbers and the total from before the removal. In the
  // case "3 1 --oui 1" the repeated number counts once and the quotations are shown in the order
  // of the collection, not as typed: 1/3 then 3/3, and one is left.
  const std::string removed2 = Numbered(2, 3, kCollection[1]) + "\n";
  const Case cases[] = {
      {{"supprimer", "--oui", "2"},
       0,
       removed2 + "1 citation supprim\xC3\xA9"
                  "e ; le recueil en compte 2.\n",
       "",
       {kCollection[0], kCollection[2]}},
      {{"supprimer", "3", "1", "--oui", "1"},
       0,
       Numbered(1, 3, kCollection[0]) + "\n" + Numbered(3, 3, kCollection[2]) + "\n" +
           "2 citations supprim\xC3\xA9"
           "es ; le recueil en compte 1.\n",
       "",
       {kCollection[1]}},
      {{"supprimer", "--oui", "2-" + kDerniere},
       0,
       removed2 + Numbered(3, 3, kCollection[2]) +
           "\n2 citations supprim\xC3\xA9"
           "es ; le recueil en compte 1.\n",
       "",
       {kCollection[0]}},
      {{"supprimer", "--oui", "4"},
       1,
       "",
       "citations-outil : la citation 4 n'existe pas : le recueil en compte 3\n"},
      {{"supprimer", "--oui"},
       2,
       "",
       "citations-outil : supprimer attend au moins un num\xC3\xA9ro\n"},
      // Without a terminal and without --oui, nobody can say yes.
      {{"supprimer", "2"},
       2,
       "",
       "citations-outil : supprimer demande confirmation sur un terminal ; sans terminal, ajoutez "
       "--oui ; " +
           kRien + "supprim\xC3\xA9\n"},
  };
  RunCases(dir, cases);

  // Every quotation removed: a sound empty collection, numbered again when added to.
  ASSERT_EQ(RunOutil(dir, {"supprimer", "--oui", "1-3"}).status.code, 0);
  // An emptied collection is still a file, with the bytes of a list of no quotations. This is
  // checked here because an empty list in a case would mean unchanged.
  EXPECT_EQ(Data(), FileOf({}));
  EXPECT_EQ(Output({"verifier"}), "citations.dat : fichier sain, 0 citation.\n");
  ASSERT_EQ(RunOutil(dir, {"ajouter", "--texte", "seul"}).status.code, 0);
  EXPECT_EQ(Output({"afficher", "1"}), Numbered(1, 1, {"seul", "", 0, ""}));
}

// Only "o" and "oui" remove in the cases below. A bare Enter or the end of input counts as a no,
// which exits with 1 and leaves the file as it was.
TEST_F(Edition, RemoveAsksOnATerminal) {
  const struct {
    std::string answer;
    int code;
    std::vector<Quotation> after;
  } cases[] = {
      {"o\r", 0, {kCollection[0]}}, {"oui\r", 0, {kCollection[0]}}, {"n\r", 1, kCollection},
      {"\r", 1, kCollection},       {"\x04", 1, kCollection},  // end of input
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
    PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "supprimer", "2-3"});
    // On the terminal each newline comes out as a carriage return and a newline, hence \r\n in the
    // expected texts, even inside a quotation. The expectations follow the order of the screen:
    // both quotations, then the question, so the user sees what would go before answering.
    ASSERT_TRUE(
        pty.Expect("2/3\r\n\"\xC3\x87"
                   "a ira\"\r\n"));
    ASSERT_TRUE(pty.Expect("3/3\r\n\"Sur deux\r\nlignes\"\r\n"));
    ASSERT_TRUE(pty.Expect("Supprimer ces 2 citations ? (o/N) "));
    pty.Send(c.answer);
    ASSERT_TRUE(pty.Expect(c.code == 0 ? "2 citations supprim\xC3\xA9"
                                         "es ; le recueil en compte 1.\r\n"
                                       : "Rien n'a \xC3\xA9t\xC3\xA9 supprim\xC3\xA9.\r\n"))
        << Escaped(c.answer);
    EXPECT_EQ(pty.Wait().code, c.code) << Escaped(c.answer);
    EXPECT_EQ(Data(), FileOf(c.after)) << Escaped(c.answer);
  }
}

// The lock is not held during the question: what was shown must still be
// there under its numbers; what others added meanwhile stays.
TEST_F(Edition, RemoveChecksTheQuotationsAgainAfterTheQuestion) {
  {
    // The block ends this session before the collection is written again for the second half.
    // Waiting for the question matters: the addition has to happen after the quotation was shown
    // and before the answer is sent.
    PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "supprimer", "2"});
    ASSERT_TRUE(pty.Expect("Supprimer cette citation ? (o/N) "));
    ASSERT_EQ(RunOutil(dir, {"ajouter", "--texte", "Pendant"}).status.code, 0);
    pty.Send("o\r");
    ASSERT_TRUE(
        pty.Expect("1 citation supprim\xC3\xA9"
                   "e ; le recueil en compte 3."));
    EXPECT_EQ(pty.Wait().code, 0);
    // The new quotation was appended as number 4, so number 2 was still the one shown and the
    // removal goes ahead. It leaves 4 - 1 = 3, which is the total in the message.
    EXPECT_EQ(Data(), FileOf({kCollection[0], kCollection[2], {"Pendant", "", 0, ""}}));
  }
  WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
  PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "supprimer", "2"});
  ASSERT_TRUE(pty.Expect("Supprimer cette citation ? (o/N) "));
  // Removing number 1 moves the others down: number 2 is now the quotation that was third. Going
  // ahead by number alone would delete one that the user has not been shown, so the command must
  // refuse.
  ASSERT_EQ(RunOutil(dir, {"supprimer", "--oui", "1"}).status.code, 0);
  pty.Send("o\r");
  ASSERT_TRUE(pty.Expect("le recueil a chang\xC3\xA9 pendant la question ; " + kRien +
                         "supprim\xC3\xA9, relancez la commande"));
  EXPECT_EQ(pty.Wait().code, 1);
  EXPECT_EQ(Data(), FileOf({kCollection[1], kCollection[2]}));
}

// ---- doublons ----

const std::vector<Quotation> kDoubles = {
    {"Le c\xC5\x93ur a ses raisons.", "a", 1, ""},
    {"Autre chose", "", 0, ""},
    {"le coeur, a ses raisons", "b", 2, ""},
    {"AUTRE  CHOSE !", "", 0, ""},
    {"Unique", "", 0, ""},
    // Empty texts, and texts of punctuation only, are nobody's duplicates.
    {"", "", 0, ""},
    {"", "opus", 0, ""},
    {"...", "", 0, ""},
    {"\xE2\x80\xA6 !", "", 0, ""},
    {"LE COEUR A SES RAISONS", "c", 3, ""},
};

// A group's line on a pipe: its numbers, and its text cut to a fixed width.
TEST_F(Edition, DuplicatesShowALinePerGroupCountAllOrRemoveTheCopies) {
  // The total counts all the members of the groups, 3 + 2 = 5, and not the copies that could go.
  // Removal keeps the first of each group, so it takes (3 - 1) + (2 - 1) = 3 away and leaves 10 -
  // 3 = 7.
  const std::string bilan = "2 groupes de doublons, 5 citations.\n";
  // The groups show what the comparison disregards: case, punctuation, runs of spaces, and the
  // ligature against the two letters oe. Opus and page play no part either, as the members of the
  // first group differ in both. A group is listed at its first member and shows that member's
  // text.
  const std::string kGroupes = "1, 3 et 10 : Le c\xC5\x93ur a ses raisons.\n2 et 4 : Autre chose\n";
  const std::string usage = "citations-outil : ";
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out, err;
    std::vector<Quotation> after{};  // empty: unchanged
  } cases[] = {
      {{"doublons"}, 0, kGroupes + bilan, ""},
      {{"doublons", "--compter"}, 0, bilan, ""},
      {{"doublons", "--complet"},
       0,
       "M\xC3\xAAme texte : citations 1, 3 et 10\n\n" + Numbered(1, 10, kDoubles[0]) + "\n" +
           Numbered(3, 10, kDoubles[2]) + "\n" + Numbered(10, 10, kDoubles[9]) + "\n" +
           "M\xC3\xAAme texte : citations 2 et 4\n\n" + Numbered(2, 10, kDoubles[1]) + "\n" +
           Numbered(4, 10, kDoubles[3]) + "\n" + bilan,
       ""},
      {{"doublons", "--supprimer", "--oui"},
       0,
       "garde 1, supprime 3 et 10 : Le c\xC5\x93ur a ses raisons.\n"
       "garde 2, supprime 4 : Autre chose\n"
       "3 citations supprim\xC3\xA9"
       "es ; le recueil en compte 7.\n",
       "",
       {kDoubles[0], kDoubles[1], kDoubles[4], kDoubles[5], kDoubles[6], kDoubles[7], kDoubles[8]}},
      {{"doublons", "--supprimer"},
       2,
       "",
       usage +
           "doublons --supprimer demande confirmation sur un terminal ; sans terminal, ajoutez "
           "--oui ; " +
           kRien + "supprim\xC3\xA9"},
      {{"doublons", "--complet", "--compter"},
       2,
       "",
       usage + "--complet, --compter et --supprimer ne vont pas ensemble"},
      {{"doublons", "x"}, 2, "", usage + "argument en trop : \xC2\xAB x \xC2\xBB"},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / "citations.dat", FileOf(kDoubles));
    const PipedRun run = RunOutil(dir, c.args);
    EXPECT_EQ(run.status.code, c.code) << c.args.back() << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    // The expected errors of this table are written without their final newline, unlike those
    // given to RunCases, so the pointer to the help is simply added after them.
    EXPECT_EQ(run.err,
              c.code == 2 ? c.err + " ; plus d'aide : citations-outil doublons --aide\n" : c.err)
        << c.args.back();
    EXPECT_EQ(Data(), FileOf(c.after.empty() ? kDoubles : c.after)) << c.args.back();
  }

  // A long text, a line end in it, and more copies than the numbers' half of the line.
  std::string longue =
      "D\xC3\xA9"
      "but\n";
  while (longue.size() < 300) longue += "encore ";
  // Thirty copies, of a text of at least 300 bytes, make both parts of the line too long: the list
  // of numbers has to stop with a count, and the text has to be cut.
  std::vector<Quotation> copies(30, {longue, "", 0, ""});
  WriteFileBytes(dir / "citations.dat", FileOf(copies));
  // 100 characters, the line end a blank.
  EXPECT_EQ(Output({"doublons", "--couleur", "jamais"}),
            "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, \xE2\x80\xA6 (30 en tout) : D\xC3\xA9"
            "but encore encore encore encore encore encore enc\xE2\x80\xA6\n"
            "1 groupe de doublons, 30 citations.\n");
  WriteFileBytes(dir / "citations.dat", FileOf(kCollection));
  EXPECT_EQ(Output({"doublons"}), "Aucun doublon parmi 3 citations.\n");
  // With nothing to remove, the removal says the same as the plain listing and does not speak of
  // citations removed.
  EXPECT_EQ(Output({"doublons", "--supprimer", "--oui"}), "Aucun doublon parmi 3 citations.\n");
}

// --complet holds a bounded run of groups at a time: two interleaved groups
// too large to hold together, then a small one, come out whole and in order.
TEST_F(Edition, DuplicatesInFullComeOutWholeAcrossRunsOfGroups) {
  // Each text is 990 bytes and each group has 9000 members, so a single group holds about 9 MB of
  // text. The two alternate in the file, so reading it in order meets the members of both groups
  // mixed together, while the output must give one group whole before the other.
  const std::string a(990, 'a'), b(990, 'b');
  std::vector<Quotation> copies;
  for (int i = 0; i < 9000; ++i) {
    copies.push_back({a, "opus a", 1, ""});
    copies.push_back({b, "opus b", 2, "clef"});
  }
  copies.push_back({"Court", "", 0, ""});
  copies.push_back({"court !", "", 0, ""});
  WriteFileBytes(dir / "citations.dat", FileOf(copies));
  const int total = static_cast<int>(copies.size());
  std::string attendu;
  // Builds the expected block of one group: its numbers joined by commas with " et " before the
  // last, as in "18001 et 18002", then the quotations. Numbers start at 1 and the vector at 0,
  // hence the n - 1.
  const auto groupe = [&](std::vector<int> numeros) {
    attendu += "M\xC3\xAAme texte : citations ";
    for (std::size_t k = 0; k < numeros.size(); ++k) {
      if (k > 0) attendu += k + 1 == numeros.size() ? " et " : ", ";
      attendu += std::to_string(numeros[k]);
    }
    attendu += "\n\n";
    for (const int n : numeros) attendu += Numbered(n, total, copies[n - 1]) + "\n";
  };
  std::vector<int> impairs, pairs;
  // Odd numbers hold the first text and even ones the second, up to 17999 and 18000. The short
  // pair comes after them as 18001 and 18002.
  for (int n = 1; n <= 18000; n += 2) {
    impairs.push_back(n);
    pairs.push_back(n + 1);
  }
  groupe(impairs);
  groupe(pairs);
  groupe({18001, 18002});
  attendu += "3 groupes de doublons, 18002 citations.\n";
  const PipedRun run = RunOutil(dir, {"doublons", "--complet"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  // The comparison is made outside the macro because EXPECT_EQ would print both texts, some 18 MB
  // each, on a failure. The two sizes are enough to tell a truncated output from one that differs
  // in content.
  EXPECT_TRUE(run.out == attendu) << run.out.size() << " bytes against " << attendu.size();
}

// The question on a terminal, its line cut to the terminal's width; and the
// groups found again under the lock, so that a copy added meanwhile stops it.
TEST_F(Edition, DuplicatesRemovalAsksAndChecksTheGroupsAgain) {
  // A single group, 1 and 2, with "Deux" standing alone until one of the cases below adds a copy
  // of it.
  const std::vector<Quotation> avant = {
      {"Un", "", 0, ""}, {"UN !", "", 0, ""}, {"Deux", "", 0, ""}};
  const struct {
    std::string answer;
    bool meanwhile;  // a copy of "Deux" added during the question
    int code;
    std::string said;
    std::vector<Quotation> after;
  } cases[] = {
      {"o\r",
       false,
       0,
       "1 citation supprim\xC3\xA9"
       "e ; le recueil en compte 2.",
       {avant[0], avant[2]}},
      {"n\r", false, 1, "Rien n'a \xC3\xA9t\xC3\xA9 supprim\xC3\xA9.", avant},
      {"o\r", true, 1,
       "le recueil a chang\xC3\xA9 pendant la question ; " + kRien +
           "supprim\xC3\xA9, relancez "
           "la commande",
       Plus(avant, {"deux", "", 0, ""})},
  };
  for (const auto& c : cases) {
    WriteFileBytes(dir / "citations.dat", FileOf(avant));
    PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "doublons", "--supprimer"});
    ASSERT_TRUE(pty.Expect("garde 1, supprime 2 : Un\r\n"));
    ASSERT_TRUE(pty.Expect("Supprimer cette citation ? (o/N) "));
    if (c.meanwhile) {
      // The added "deux" makes a second group that was not in the list shown. The group shown has
      // not changed, yet the command stops, where supprimer accepts an addition: here the
      // selection itself depends on the whole collection.
      ASSERT_EQ(RunOutil(dir, {"ajouter", "--texte", "deux"}).status.code, 0);
    }
    pty.Send(c.answer);
    ASSERT_TRUE(pty.Expect(c.said)) << Escaped(c.answer);
    EXPECT_EQ(pty.Wait().code, c.code) << Escaped(c.answer);
    EXPECT_EQ(Data(), FileOf(c.after)) << Escaped(c.answer);
  }
  std::vector<Quotation> longues(2, {std::string(200, 'x'), "", 0, ""});
  WriteFileBytes(dir / "citations.dat", FileOf(longues));
  PtySession pty(dir.path(), {CITATIONS_OUTIL_BINARY, "doublons"});
  // The line fills the 80 columns: "1 et 2 : " takes 9, the ellipsis 1, which leaves 70 letters of
  // the 200.
  ASSERT_TRUE(pty.Expect("1 et 2 : " + std::string(80 - 9 - 1, 'x') + "\xE2\x80\xA6\r\n"));
  EXPECT_EQ(pty.Wait().code, 0);
}

// ---- what every writing command shares ----

TEST_F(Edition, WritingCommandsLeaveALockedOrDamagedCollectionAsItWas) {
  const std::vector<std::vector<std::string>> commands = {
      {"ajouter", "--texte", "t"}, {"modifier", "1", "--texte", "t"}, {"supprimer", "--oui", "1"}};
  {
    // The lock is held until the end of this block. It must be released before the second half,
    // where the same commands have to reach the damaged data and not stop at the lock.
    LockHolder lock(dir / "citations.dat");
    for (const auto& args : commands) {
      const PipedRun run = RunOutil(dir, args);
      EXPECT_EQ(run.status.code, 1) << args[0];
      EXPECT_EQ(run.err,
                "citations-outil : le fichier citations.dat est verrouill\xC3\xA9 par un autre "
                "processus ; " +
                    kRien + "fait\n")
          << args[0];
    }
  }
  std::string damaged = FileOf(kCollection);
  // The same cut as in the test of afficher, in the last quotation. The commands work on number 1
  // or append, yet they refuse: one that rewrites the collection must be able to read all of it,
  // or the damaged end would be lost.
  damaged.resize(damaged.size() - 3);
  WriteFileBytes(dir / "citations.dat", damaged);
  for (const auto& args : commands) {
    const PipedRun run = RunOutil(dir, args);
    EXPECT_EQ(run.status.code, 1) << args[0];
    EXPECT_TRUE(
        run.err.starts_with("citations-outil : le fichier citations.dat est ab\xC3\xAEm\xC3\xA9"))
        << run.err;
    EXPECT_EQ(Data(), damaged);
  }
  // After six refused runs the directory holds nothing but the collection, so no temporary or lock
  // file is left lying about.
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"citations.dat"});
}

TEST_F(Edition, TheEnvironmentNamesTheCollectionUnlessFichierIsGiven) {
  fs::create_directory(dir / "ailleurs");
  // Both collections exist and differ, so each result below tells which one was read or written.
  const std::string other = (dir / "ailleurs" / "recueil.dat").string();
  WriteFileBytes(other, FileOf({{"Ailleurs", "", 0, ""}}));
  PipedRun run =
      RunPiped(dir.path(), "", WithEnv({"CITATIONS_FICHIER=" + other}, {"afficher", "1"}));
  EXPECT_EQ(run.out, Numbered(1, 1, {"Ailleurs", "", 0, ""}));
  run = RunPiped(dir.path(), "",
                 WithEnv({"CITATIONS_FICHIER=" + other}, {"ajouter", "--texte", "deux"}));
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(ReadFileBytes(other), FileOf({{"Ailleurs", "", 0, ""}, {"deux", "", 0, ""}}));
  run = RunPiped(
      dir.path(), "",
      WithEnv({"CITATIONS_FICHIER=" + other}, {"--fichier", "citations.dat", "afficher", "1"}));
  // The option wins over the variable, and is accepted here before the command's name.
  EXPECT_EQ(run.out, Numbered(1, 3, kCollection[0]));
  run = RunPiped(dir.path(), "", WithEnv({"CITATIONS_FICHIER="}, {"afficher", "1"}));
  // An empty variable counts as no variable: the collection is again the one in the current
  // directory.
  EXPECT_EQ(run.out, Numbered(1, 3, kCollection[0]));

  // The program itself reads it too, for its load and its save.
  const PipedRun program =
      RunPiped(dir.path(), "Nnouvelle\n\n\n\nQ",
               {"/usr/bin/env", "CITATIONS_FICHIER=" + other, CITATIONS_BINARY});
  // The keys piped in were N for a new quotation, its text, three empty lines for the opus, the
  // page and the keywords, then Q, which saves.
  EXPECT_EQ(program.status.code, 0);
  EXPECT_EQ(ReadFileBytes(other),
            FileOf({{"Ailleurs", "", 0, ""}, {"deux", "", 0, ""}, {"nouvelle", "", 0, ""}}));
  // Not one of the writes made through the variable may have touched the default file, which
  // exists beside them all along.
  EXPECT_EQ(Data(), FileOf(kCollection));
}

// A session of the program is open while the tool changes and removes
// quotations; at its quit it adds its own new one and loses neither change.
TEST_F(Edition, ASessionOfTheProgramKeepsTheToolsChangesAtItsQuit) {
  PtySession program(dir.path(), {CITATIONS_BINARY});
  // Waiting for the menu makes sure that the session is open before the tool writes; otherwise the
  // program could start on the changed file and the test would prove nothing.
  ASSERT_TRUE(program.Expect("=> Votre choix : "));
  const PipedRun changed = RunOutil(dir, {"modifier", "1", "--texte", "Corrig\xC3\xA9"});
  ASSERT_EQ(changed.status.code, 0) << changed.err;
  const PipedRun removed = RunOutil(dir, {"supprimer", "--oui", "2"});
  ASSERT_EQ(removed.status.code, 0) << removed.err;

  // The menu takes its letter at once, so no Enter is sent after N or Q, while each field of the
  // form ends with one. Each prompt is awaited before the next keys go out.
  program.Send("N");
  ASSERT_TRUE(program.Expect("   Texte : "));
  program.Send("Depuis le programme\r");
  ASSERT_TRUE(program.Expect("   Opus  : "));
  program.Send("\r");
  ASSERT_TRUE(program.Expect("   Page  : "));
  program.Send("5\r");
  ASSERT_TRUE(program.Expect("   Clefs : "));
  program.Send("\r");
  ASSERT_TRUE(program.Expect("=> Votre choix : "));
  program.Send("Q");
  ASSERT_TRUE(program.Expect(kCreditLine));
  EXPECT_EQ(program.Wait().code, 0);

  // Had the program just written back the list it opened with, the first text would be the old one
  // and the second quotation would have returned. The expected file has the correction, the
  // removal and the session's own addition at the end.
  std::vector<Quotation> expected = {
      kCollection[0], kCollection[2], {"Depuis le programme", "", 5, ""}};
  expected[0].texte = "Corrig\xC3\xA9";
  EXPECT_EQ(Data(), FileOf(expected));
}

}  // namespace
