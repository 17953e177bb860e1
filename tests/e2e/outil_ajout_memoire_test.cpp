// ajouter and importer under a limit on address space (ulimit -v) that
// leaves less room than the collection's file, or the input, takes: the
// quotations are added all the same, as the commands walk the file and read
// the input a window at a time instead of holding them.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

namespace {

PipedRun OutilSous(const std::filesystem::path& dir, std::uint64_t limite,
                   std::vector<std::string> arguments) {
  const rlimit rl{limite, limite};
  arguments.insert(arguments.begin(), CITATIONS_OUTIL_BINARY);
  return RunPiped(dir, "", std::move(arguments), 60000, [rl] { setrlimit(RLIMIT_AS, &rl); });
}

[[maybe_unused]] PipedRun AjoutSous(const std::filesystem::path& dir, std::uint64_t limite,
                                    const char* texte) {
  return OutilSous(dir, limite, {"ajouter", "--texte", texte});
}

// What an import under a limit said and left: its status, a message among
// its words, and the new collection, or none.
[[maybe_unused]] void VerificationImport(const PipedRun& run, const std::filesystem::path& dir,
                                         const std::string& nom, int statut,
                                         const std::string& message,
                                         const std::vector<Quotation>& collection) {
  EXPECT_EQ(run.status.code, statut) << nom << ": " << run.err;
  EXPECT_NE(run.err.find(message), std::string::npos) << nom << ": " << run.err;
  if (collection.empty()) {
    EXPECT_FALSE(std::filesystem::exists(dir / "nouveau.dat")) << nom;
  } else {
    EXPECT_TRUE(ReadFileBytes(dir / "nouveau.dat") == FileOf(collection)) << nom;
  }
}

// The least address space, to a megabyte, under which the command works.
template <typename FEssai>
[[maybe_unused]] std::uint64_t MoindreEspace(FEssai&& essai) {
  std::uint64_t bas = 1, haut = std::uint64_t{4096};  // MiB
  while (bas < haut) {
    const std::uint64_t milieu = (bas + haut) / 2;
    if (essai(milieu << 20))
      haut = milieu;
    else
      bas = milieu + 1;
  }
  return bas;
}

TEST(AjoutMemoire, AppendsToACollectionLargerThanTheRoomItIsGiven) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  // The least address space the tool needs to add to a collection of one,
  // to a megabyte.
  TempDir petit;
  const std::vector<Quotation> un = {{"seule", "", 1, ""}};
  const std::uint64_t bas = MoindreEspace([&](std::uint64_t limite) {
    WriteFileBytes(petit / "citations.dat", FileOf(un));
    return AjoutSous(petit.path(), limite, "essai").status.code == 0;
  });
  ASSERT_LT(bas, 4096u) << "ajouter fails under any limit";

  TempDir dir;
  std::vector<Quotation> recueil;
  recueil.reserve(200000);
  for (int i = 0; i < 200000; ++i)
    recueil.push_back({"Citation " + std::to_string(i) + " " + std::string(200, 'x'),
                       "Opus " + std::to_string(i), static_cast<std::uint16_t>(i % 700), "clef"});
  const std::string octets = FileOf(recueil);
  WriteFileBytes(dir / "citations.dat", octets);
  // Less room beyond the tool's own than the file takes.
  const std::uint64_t marge = std::uint64_t{24} << 20;
  ASSERT_GT(octets.size(), marge);
  const PipedRun run = AjoutSous(dir.path(), (bas << 20) + marge, "En plus");
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0) << run.err;
  recueil.push_back({"En plus", "", 0, ""});
  EXPECT_TRUE(ReadFileBytes(dir / "citations.dat") == FileOf(recueil));
#endif
}

TEST(AjoutMemoire, ImportsAnInputLargerThanTheRoomItIsGiven) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  const std::vector<std::string> import = {"--fichier", "nouveau.dat", "importer",
                                           "--format",  "csv",         "entree.csv"};
  TempDir petit;
  WriteFileBytes(petit / "entree.csv", "texte,opus,page,clefs\nseule,o,1,c\n");
  const std::uint64_t bas = MoindreEspace([&](std::uint64_t limite) {
    std::filesystem::remove(petit / "nouveau.dat");
    return OutilSous(petit.path(), limite, import).status.code == 0;
  });
  ASSERT_LT(bas, 4096u) << "importer fails under any limit";

  TempDir dir;
  std::vector<Quotation> attendu;
  attendu.reserve(200000);
  std::string csv = "texte,opus,page,clefs\n";
  for (int i = 0; i < 200000; ++i) {
    attendu.push_back({"Citation " + std::to_string(i) + " " + std::string(200, 'x'),
                       "Opus " + std::to_string(i), static_cast<std::uint16_t>(i % 700), "clef"});
    csv += attendu.back().texte + "," + attendu.back().opus + "," +
           std::to_string(attendu.back().page) + ",clef\n";
  }
  WriteFileBytes(dir / "entree.csv", csv);
  // Less room beyond the tool's own than the input takes.
  const std::uint64_t marge = std::uint64_t{24} << 20;
  ASSERT_GT(csv.size(), marge);
  const PipedRun run = OutilSous(dir.path(), (bas << 20) + marge, import);
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_TRUE(ReadFileBytes(dir / "nouveau.dat") == FileOf(attendu));
  // Into that collection again: every one a repeat, found by its hash alone.
  const PipedRun encore = OutilSous(dir.path(), (bas << 20) + marge, import);
  EXPECT_EQ(encore.status.code, 0) << encore.err;
  EXPECT_EQ(encore.out,
            "Aucune citation \xC3\xA0 importer (200000 doublons \xC3\xA9"
            "cart\xC3\xA9s).\n");
#endif
}

// Our own exports, a JSON array and the texte form (also as an editor that
// ends lines with CR LF saves it), of a collection that takes more than the
// room given: imported back whole, the same file.
TEST(AjoutMemoire, ReimportsItsOwnExportsLargerThanTheRoomItIsGiven) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  std::vector<Quotation> recueil;
  recueil.reserve(200000);
  for (int i = 0; i < 200000; ++i)
    recueil.push_back({"Citation \"" + std::to_string(i) + "\" \\ " + std::string(200, 'x'),
                       "Opus " + std::to_string(i), static_cast<std::uint16_t>(i % 700), "clef"});
  TempDir dir;
  WriteFileBytes(dir / "citations.dat", FileOf(recueil));
  TempDir petit;
  WriteFileBytes(petit / "citations.dat", FileOf({{"seule", "o", 1, "c"}}));
  for (const auto& [format, crlf] :
       {std::pair<std::string, bool>{"json", false}, {"texte", false}, {"texte", true}}) {
    const std::vector<std::string> import = {"--fichier", "nouveau.dat", "importer",
                                             "--format",  format,        "entree"};
    const auto exporte = [&](const std::filesystem::path& ou) {
      const PipedRun run =
          OutilSous(ou, std::uint64_t{4096} << 20, {"exporter", "--format", format});
      ASSERT_EQ(run.status.code, 0) << run.err;
      std::string octets;
      for (const char c : run.out) {
        if (crlf && c == '\n') octets += '\r';
        octets += c;
      }
      WriteFileBytes(ou / "entree", octets);
    };
    exporte(petit.path());
    const std::uint64_t bas = MoindreEspace([&](std::uint64_t limite) {
      std::filesystem::remove(petit / "nouveau.dat");
      return OutilSous(petit.path(), limite, import).status.code == 0;
    });
    ASSERT_LT(bas, 4096u) << format << ": importer fails under any limit";
    exporte(dir.path());
    // Less room beyond the tool's own than the input takes.
    const std::uint64_t marge = std::uint64_t{24} << 20;
    ASSERT_GT(std::filesystem::file_size(dir / "entree"), 2 * marge) << format;
    std::filesystem::remove(dir / "nouveau.dat");
    const PipedRun run = OutilSous(dir.path(), (bas << 20) + marge, import);
    ASSERT_TRUE(run.status.exited) << format;
    EXPECT_EQ(run.status.code, 0) << format << ": " << run.err;
    EXPECT_TRUE(ReadFileBytes(dir / "nouveau.dat") == FileOf(recueil)) << format;
  }
#endif
}

// A field of tens of megabytes, under a limit that leaves less room than it
// takes: read once, its first bytes kept and the rest counted, so that it
// is refused or cut (--couper) as any field over 999 bytes, and the lines
// after it are counted right.
TEST(AjoutMemoire, ReadsAFieldLargerThanTheRoomItIsGiven) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  TempDir petit;
  WriteFileBytes(petit / "entree.csv", "texte,opus,page\nseule,o,1\n");
  const std::vector<std::string> simple = {"--fichier", "nouveau.dat", "importer",
                                           "--format",  "csv",         "entree.csv"};
  const std::uint64_t bas = MoindreEspace([&](std::uint64_t limite) {
    std::filesystem::remove(petit / "nouveau.dat");
    return OutilSous(petit.path(), limite, simple).status.code == 0;
  });
  ASSERT_LT(bas, 4096u) << "importer fails under any limit";
  const std::uint64_t marge = std::uint64_t{24} << 20;
  const std::size_t n = std::size_t{48} << 20;
  // Two-byte characters, so that the cut at 999 bytes falls inside one.
  std::string accents;
  accents.reserve(n);
  while (accents.size() < n) accents += "\xC3\xA9";
  std::string e998;
  while (e998.size() < 998) e998 += "\xC3\xA9";
  const struct {
    const char* nom;
    std::string csv;
    std::vector<std::string> options;
    int statut;
    std::string message;                // expected on standard error
    std::vector<Quotation> collection;  // empty: no file written
  } cas[] = {
      {"refused, counted whole",
       "texte,opus,page\n" + std::string(n, 'a') + ",o,1\ncourte,o,2\n",
       {},
       1,
       "entree.csv, ligne 2, champ texte : d\xC3\xA9passe 999 octets (" + std::to_string(n) +
           ") ; --couper le coupe \xC3\xA0 999 octets",
       {}},
      {"quoted, cut at a character's end, lines counted",
       "texte,opus,page\r\n\"" + accents + "\"\"\r\n\",o,1\r\ncourte,o,x\r\nautre,o,3\r\n",
       {"--couper", "--ignorer-invalides"},
       0,
       "entree.csv, ligne 4, champ page : ",
       {{e998, "o", 1, ""}, {"autre", "o", 3, ""}}},
      {"a zero byte far inside",
       "texte,opus,page\ncourte," + std::string(n / 2, 'o') + std::string(1, '\0') +
           std::string(n / 2, 'o') + ",1\n",
       {"--couper"},
       1,
       "entree.csv, ligne 2, champ opus : octet nul",
       {}},
  };
  for (const auto& c : cas) {
    TempDir dir;
    WriteFileBytes(dir / "entree.csv", c.csv);
    std::vector<std::string> arguments = simple;
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const PipedRun run = OutilSous(dir.path(), (bas << 20) + marge, arguments);
    ASSERT_TRUE(run.status.exited) << c.nom;
    VerificationImport(run, dir.path(), c.nom, c.statut, c.message, c.collection);
  }
#endif
}

// The same for one entry of the other formats: a fortune entry, a JSON
// line, a quotation of the texte form (imported, or given to ajouter -)
// whose field is larger than the room given, and some lines after it.
TEST(AjoutMemoire, ReadsALongEntryOfEveryFormatInTheRoomOfAShortOne) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  const std::size_t n = std::size_t{48} << 20;
  std::string accents;
  accents.reserve(n);
  while (accents.size() < n) accents += "\xC3\xA9";
  std::string e998;
  while (e998.size() < 998) e998 += "\xC3\xA9";
  const std::string longueur = std::to_string(n);
  const std::string trop = "dépasse 999 octets (" + longueur + ") ; --couper le coupe à 999 octets";
  const struct {
    const char* nom;
    const char* format;  // nullptr: ajouter -, the input on its standard input
    std::string petite, entree;
    std::vector<std::string> options;
    int statut;
    std::string message;
    std::vector<Quotation> collection;  // empty: no file written
  } cas[] = {
      {"fortune, cut",
       "fortune",
       "seule\n%\n",
       "%\n" + accents + "\n\t-- Hugo, p. 12\n%\ncourte\n\t-- X, p. 70000\n%\nautre\n%\n",
       {"--couper", "--ignorer-invalides"},
       0,
       "entree, ligne 6, champ page : ",
       {{e998, "Hugo", 12, ""}, {"autre", "", 0, ""}}},
      {"fortune, refused",
       "fortune",
       "seule\n%\n",
       "courte\n%\n\n" + accents + "\n%\n",
       {},
       1,
       "entree, ligne 4, champ texte : " + trop,
       {}},
      {"JSON Lines, cut",
       "json",
       "{\"texte\":\"seule\"}\n",
       "{\"texte\":\"a\",\"page\":\"x\"}\n{\"opus\":\"o\",\"texte\":\"" + accents +
           "\\u00e9\",\"page\":3}\n{\"texte\":\"autre\"}\n",
       {"--couper", "--ignorer-invalides"},
       0,
       "entree, ligne 1, champ page : ",
       {{e998, "o", 3, ""}, {"autre", "", 0, ""}}},
      {"JSON Lines, refused",
       "json",
       "{\"texte\":\"seule\"}\n",
       "{\"texte\":\"a\"}\n{\"texte\":\"b\",\"clefs\":\"" + accents + "\"}\n",
       {},
       1,
       "entree, ligne 2, champ clefs : " + trop,
       {}},
      {"texte, refused",
       "texte",
       "\"seule\"\nOpus : \nPage : 1\nClefs : \n",
       "\"a\"\nOpus : \nPage : 1\nClefs : \n\n\"" + accents +
           "\"\nOpus : o\nPage : 2\nClefs : \n\n\"b\"\nOpus : \nPage : 3\nClefs : \n",
       {"--ignorer-invalides"},
       0,
       "entree, ligne 6 : le champ texte dépasse 999 octets (" + longueur + ")",
       {{"a", "", 1, ""}, {"b", "", 3, ""}}},
      {"texte, first, CR LF",
       "texte",
       "\"seule\"\nOpus : \nPage : 1\nClefs : \n",
       "\"" + accents +
           "\"\r\nOpus : o\r\nPage : 2\r\nClefs : \r\n\r\n\"b\"\r\nOpus : \r\nPage : 3\r\nClefs : "
           "\r\n",
       {"--ignorer-invalides"},
       0,
       "entree, ligne 1 : le champ texte dépasse 999 octets (" + longueur + ")",
       {{"b", "", 3, ""}}},
      {"ajouter -, refused",
       nullptr,
       "\"seule\"\nOpus : \nPage : 1\nClefs : \n",
       "\"a\"\nOpus : " + accents + "\nPage : 1\nClefs : \n",
       {},
       1,
       "entrée standard, ligne 2 : le champ opus dépasse 999 octets (" + longueur + ")",
       {}},
  };
  for (const auto& c : cas) {
    const auto arguments = [&](std::vector<std::string> options) {
      std::vector<std::string> a = {"--fichier", "nouveau.dat"};
      if (c.format == nullptr) {
        a.insert(a.end(), {"ajouter", "-"});
      } else {
        a.insert(a.end(), {"importer", "--format", c.format, "entree"});
      }
      a.insert(a.end(), options.begin(), options.end());
      return a;
    };
    // The least room the command needs for a short input of that format.
    TempDir petit;
    WriteFileBytes(petit / "entree", c.petite);
    const auto lance = [&](const std::filesystem::path& ou, std::uint64_t limite,
                           const std::string& entree, const std::vector<std::string>& options) {
      const rlimit rl{limite, limite};
      std::vector<std::string> a = arguments(options);
      a.insert(a.begin(), CITATIONS_OUTIL_BINARY);
      return RunPiped(ou, c.format == nullptr ? entree : "", std::move(a), 60000,
                      [rl] { setrlimit(RLIMIT_AS, &rl); });
    };
    const std::uint64_t bas = MoindreEspace([&](std::uint64_t limite) {
      std::filesystem::remove(petit / "nouveau.dat");
      return lance(petit.path(), limite, c.petite, {}).status.code == 0;
    });
    ASSERT_LT(bas, 4096u) << c.nom << ": fails under any limit";
    TempDir dir;
    WriteFileBytes(dir / "entree", c.entree);
    const std::uint64_t marge = std::uint64_t{24} << 20;
    const PipedRun run = lance(dir.path(), (bas << 20) + marge, c.entree, c.options);
    ASSERT_TRUE(run.status.exited) << c.nom;
    VerificationImport(run, dir.path(), c.nom, c.statut, c.message, c.collection);
  }
#endif
}

// Without a limit on address space the CSV's windows are read in parts and
// the hashes folded by other threads; under one, all in turn: the same
// words, the same repeats and faults in the same order, the same file.
TEST(AjoutMemoire, ThreadsOrNoneImportTheSame) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "a sanitizer reserves terabytes of address space";
#else
  std::string csv = "\xEF\xBB\xBFtexte,opus,page\r\n";
  std::size_t ligne = 2, lignePage = 0;
  for (int i = 0; i < 60000; ++i) {
    // Repeats by case, accents and punctuation, near and far; line breaks
    // and doubled quotes in quoted cells, where a part may begin; faults
    // here and there.
    const int n = i % 7 == 3 ? i / 2 : i;
    std::string texte = (i % 2 == 0 ? "\xC3\x89t\xC3\xA9 n\xC2\xB0 " : "ETE, N ") +
                        std::to_string(n) + std::string(static_cast<std::size_t>(n % 47), 'x');
    if (n % 5 == 1) texte += "\r\n\"\"dit\"\"\n";
    const std::string page = i % 1001 == 5 ? "x" : std::to_string(i % 500);
    if (i % 1001 == 5 && lignePage == 0) lignePage = ligne;
    if (i % 1777 == 9) {
      csv += "\"a\"b,o,1\r\n";
    } else if (i % 2003 == 11) {
      csv += "t,o\r\n";
    } else {
      csv += "\"" + texte + "\",Opus " + std::to_string(n % 13) + "," + page + "\r\n";
      ligne += n % 5 == 1 ? 2 : 0;
    }
    ++ligne;
  }
  // Windows of a megabyte, after the first, read in parts.
  ASSERT_GT(csv.size(), std::size_t{3} << 20);
  TempDir dir;
  WriteFileBytes(dir / "entree.csv", csv);
  // A collection of megabytes, folded by other threads as it is walked,
  // some of whose quotations the input repeats, near its start and far.
  std::vector<Quotation> base = {{"Ete n 15" + std::string(15, 'x'), "Opus 2", 0, ""},
                                 {"Autre", "", 0, ""}};
  for (int j = 0; j < 20000; ++j) {
    const int n = 2 * j;
    base.push_back(
        j % 1000 == 500
            ? Quotation{"\xC3\x89t\xC3\xA9 n\xC2\xB0 " + std::to_string(n) +
                            std::string(static_cast<std::size_t>(n % 47), 'x'),
                        "Opus " + std::to_string(n % 13), 0, ""}
            : Quotation{"Autre " + std::to_string(j) + std::string(300, 'y'), "", 0, ""});
  }
  WriteFileBytes(dir / "base.dat", FileOf(base));
  std::string attendu[3];
  for (const std::uint64_t limite : {std::uint64_t{0}, std::uint64_t{4096} << 20}) {
    std::filesystem::copy_file(dir / "base.dat", dir / "c.dat",
                               std::filesystem::copy_options::overwrite_existing);
    const auto lance = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), CITATIONS_OUTIL_BINARY);
      const rlimit rl{limite, limite};
      return RunPiped(dir.path(), "", std::move(arguments), 60000, [rl] {
        if (rl.rlim_cur != 0) setrlimit(RLIMIT_AS, &rl);
      });
    };
    const PipedRun essai = lance({"--fichier", "c.dat", "importer", "--essai",
                                  "--ignorer-invalides", "--format", "csv", "entree.csv"});
    const PipedRun run = lance(
        {"--fichier", "c.dat", "importer", "--ignorer-invalides", "--format", "csv", "entree.csv"});
    ASSERT_EQ(run.status.code, 0) << run.err;
    const std::string vu[3] = {essai.out + essai.err, run.out + run.err,
                               ReadFileBytes(dir / "c.dat")};
    for (int k = 0; k < 3; ++k) {
      if (limite == 0) {
        attendu[k] = vu[k];
      } else {
        EXPECT_TRUE(vu[k] == attendu[k]) << k << ": " << vu[k].substr(0, 400);
      }
    }
  }
  EXPECT_NE(attendu[0].find("doublon de la citation 1\n"), std::string::npos);
  EXPECT_NE(attendu[0].find("doublon de la citation 10503\n"), std::string::npos);
  EXPECT_NE(attendu[1].find("ligne " + std::to_string(lignePage) + ", champ page"),
            std::string::npos)
      << attendu[1];
#endif
}

}  // namespace
