// citations-outil with the files people hand it: the fortune file and its
// index read by fortune itself, the redirections that would destroy the
// collection, a spreadsheet's CSV, the texte form read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

const std::vector<Quotation> kCollection = {
    {"Le c\xC5\x93ur a ses raisons",
     "Pens\xC3\xA9"
     "es",
     277, "coeur"},
    {"Sur\ndeux lignes", "", 0, ""},
    {"Troisi\xC3\xA8me", "Carnet", 0, "a, b"},
};

class OutilFichiers : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "citations.dat", FileOf(kCollection)); }
  std::string Data() const { return ReadFileBytes(dir / "citations.dat"); }
  // The command through sh, for its redirections.
  PipedRun Shell(const std::string& ligne) {
    return RunPiped(dir.path(), "",
                    {"/bin/sh", "-c", "O='" + std::string(CITATIONS_OUTIL_BINARY) + "'; " + ligne});
  }
  TempDir dir;
};

TEST_F(OutilFichiers, FortuneReadsTheExportAndItsIndexWithoutStrfile) {
  const std::string fortune = "/usr/games/fortune";
  if (!std::filesystem::exists(fortune)) GTEST_SKIP() << "fortune is not installed";
  const PipedRun run = RunOutil(dir, {"exporter", "--format", "fortune", "--sortie", "mes"});
  ASSERT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  ASSERT_TRUE(std::filesystem::exists(dir / "mes.dat"));
  EXPECT_EQ(
      std::filesystem::status(dir / "mes").permissions() & std::filesystem::perms::others_read,
      std::filesystem::perms::others_read);
  // -m prints every quotation that matches, each found through the index's offsets.
  const PipedRun tout = RunPiped(dir.path(), "", {fortune, "-m", "", (dir / "mes").string()});
  const std::string attendu =
      "Le c\xC5\x93ur a ses raisons\n\t-- Pens\xC3\xA9"
      "es, p. 277\n\tClefs : coeur\n%\nSur\ndeux lignes\n%\nTroisi\xC3\xA8me\n\t-- Carnet\n\t"
      "Clefs : a, b\n%\n";
  EXPECT_EQ(Escaped(tout.out), Escaped(attendu)) << tout.err;
  const PipedRun une = RunPiped(dir.path(), "", {fortune, (dir / "mes").string()});
  EXPECT_EQ(une.status.code, 0) << une.err;
  EXPECT_NE(attendu.find(une.out), std::string::npos) << Escaped(une.out);
  EXPECT_EQ(Data(), FileOf(kCollection));
}

TEST_F(OutilFichiers, TheCollectionIsNeverWhereAnExportGoes) {
  std::filesystem::create_hard_link(dir / "citations.dat", dir / "lien.dat");
  const std::string poemes = FileOf({{"Un autre recueil", "", 0, ""}});
  WriteFileBytes(dir / "poemes.dat", poemes);
  struct Cas {
    std::string ligne;
    int statut;
    std::string message;  // a part of standard error
  };
  const Cas cas[] = {
      {"$O exporter --format fortune --sortie citations", 1,
       "l'index de citations s'\xC3\xA9"
       "crirait dans citations.dat, le nom d'un recueil"},
      {"$O exporter --format fortune --sortie lien", 1,
       "l'index de lien s'\xC3\xA9"
       "crirait dans lien.dat"},
      {"$O exporter --format fortune --sortie poemes", 1,
       "l'index de poemes s'\xC3\xA9"
       "crirait dans poemes.dat, qui n'est pas un index de fortune"},
      // Its own index from before is replaced.
      {"$O exporter --format fortune --sortie recit", 0, ""},
      {"$O exporter --format fortune --sortie recit", 0, ""},
      {"$O exporter --format csv --sortie citations.dat", 1,
       "citations.dat est le fichier du recueil lui-m\xC3\xAAme"},
      {"$O exporter --format fortune > citations", 0,
       "attention : la sortie standard est citations, \xC3\xA0 c\xC3\xB4t\xC3\xA9 du recueil "
       "citations.dat ; strfile citations \xC3\xA9"
       "crirait son index dans citations.dat"},
      {"$O exporter --format csv >> citations.dat", 1,
       "la sortie standard est le fichier du recueil citations.dat lui-m\xC3\xAAme ; rien n'a "
       "\xC3\xA9t\xC3\xA9 export\xC3\xA9"},
  };
  for (const auto& [ligne, statut, message] : cas) {
    const PipedRun run = Shell(ligne);
    EXPECT_EQ(run.status.code, statut) << ligne << "\n" << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << ligne << "\n" << run.err;
    EXPECT_EQ(Data(), FileOf(kCollection)) << ligne;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "citations.dat.dat"));
  EXPECT_EQ(ReadFileBytes(dir / "poemes.dat"), poemes);

  // A collection that cannot be read leaves an earlier export as it was.
  WriteFileBytes(dir / "mes", "ancien\n%\n");
  const PipedRun absent = RunOutil(
      dir, {"--fichier", "absent.dat", "exporter", "--format", "fortune", "--sortie", "mes"});
  EXPECT_EQ(absent.status.code, 1);
  EXPECT_EQ(ReadFileBytes(dir / "mes"), "ancien\n%\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "mes.dat"));
  EXPECT_EQ(AllNames(dir.path()),
            (std::vector<std::string>{"citations", "citations.dat", "lien.dat", "mes", "poemes.dat",
                                      "recit", "recit.dat"}));
}

// An export written again over an earlier one keeps that file's permissions,
// as a redirection would: one the user made private stays private.
TEST_F(OutilFichiers, AnExportOverAnEarlierOneKeepsItsPermissions) {
  namespace fs = std::filesystem;
  for (const fs::perms droits : {fs::perms::owner_read | fs::perms::owner_write,
                                 fs::perms::owner_read | fs::perms::group_read}) {
    WriteFileBytes(dir / "mes.csv", "ancien\n");
    fs::permissions(dir / "mes.csv", droits);
    const PipedRun run = RunOutil(dir, {"exporter", "--format", "csv", "--sortie", "mes.csv"});
    EXPECT_EQ(run.status.code, 0) << run.err;
    EXPECT_NE(ReadFileBytes(dir / "mes.csv"), "ancien\n");
    EXPECT_EQ(fs::status(dir / "mes.csv").permissions(), droits);
  }
}

TEST_F(OutilFichiers, AnExportThatTheShellEmptiedNamesTheNewestCopy) {
  const struct {
    std::vector<std::string> copies;  // oldest first
    std::string message;
  } cas[] = {
      {{},
       "et aucune copie (citations.dat.bak, citations.dat.secours-...) n'est \xC3\xA0 "
       "c\xC3\xB4t\xC3\xA9 de lui"},
      {{"citations.dat.bak", "citations.dat.secours-20261225-170000", "citations.dat.bak.1"},
       "sa copie la plus r\xC3\xA9"
       "cente est citations.dat.bak.1 (cp citations.dat.bak.1 citations.dat la remet en place)"},
  };
  for (const auto& c : cas) {
    TempDir ici;
    long seconde = 1700000000;
    for (const std::string& copie : c.copies) {
      WriteFileBytes(ici / copie, FileOf(kCollection));
      const timespec quand[2] = {{seconde, 0}, {seconde, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (ici / copie).c_str(), quand, 0), 0);
      seconde += 60;
    }
    WriteFileBytes(ici / "citations.dat", FileOf(kCollection));
    const PipedRun run = RunPiped(
        ici.path(), "",
        {"/bin/sh", "-c",
         "'" + std::string(CITATIONS_OUTIL_BINARY) + "' exporter --format csv > citations.dat"});
    EXPECT_EQ(run.status.code, 1);
    EXPECT_NE(run.err.find("le shell l'a vid\xC3\xA9 avant que la commande ne commence"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  }
}

// What a spreadsheet writes: semicolons, Windows-1252, CR LF at the end of
// rows and inside cells, a column of its own, pages in hexadecimal.
TEST_F(OutilFichiers, ASpreadsheetsCsvIsImportedAsItComes) {
  WriteFileBytes(dir / "tableur.csv",
                 "Citation;Auteur;page;Notes\r\n"
                 "\"L'\xE9t\xE9\r\nsur deux lignes\";Camus;$1F;lu en 2020\r\n"
                 "Caf\xE9 noir;;12;\r\n");
  PipedRun run = RunOutil(dir, {"importer", "--format", "csv", "--encodage", "windows-1252",
                                "--colonnes", "texte=Citation,opus=Auteur", "tableur.csv"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err,
            "citations-outil : tableur.csv : colonne laiss\xC3\xA9"
            "e de c\xC3\xB4t\xC3\xA9 : \xC2\xAB Notes \xC2\xBB ; --colonnes opus=Notes en lirait "
            "l'opus\n");
  EXPECT_EQ(run.out,
            "2 citations import\xC3\xA9"
            "es ; le recueil en compte 5.\n");
  std::vector<Quotation> attendu = kCollection;
  attendu.push_back({"L'\xC3\xA9t\xC3\xA9\nsur deux lignes", "Camus", 31, ""});
  attendu.push_back({"Caf\xC3\xA9 noir", "", 12, ""});
  EXPECT_EQ(Data(), FileOf(attendu));
}

TEST_F(OutilFichiers, SeveralFilesInOneCallEachReported) {
  WriteFileBytes(dir / "a", "un\n%\ndeux\n%\n");
  WriteFileBytes(dir / "b", "trois\n%\nun\n%\n");
  const PipedRun run = RunOutil(dir, {"importer", "--format", "fortune", "a", "b"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "a : 2 citations import\xC3\xA9"
            "es.\nb : 1 citation import\xC3\xA9"
            "e (1 doublon \xC3\xA9"
            "cart\xC3\xA9).\nEn tout : 3 citations import\xC3\xA9"
            "es ; le recueil en compte 6.\n");
  // One that cannot be read stops them all.
  const PipedRun absent = RunOutil(dir, {"importer", "--format", "fortune", "a", "absent"});
  EXPECT_EQ(absent.status.code, 1);
  EXPECT_EQ(
      absent.err,
      "citations-outil : absent ne peut pas \xC3\xAAtre lu : fichier absent\n"
      "citations-outil : 1 fichier sur 2 ne peut pas \xC3\xAAtre lu ; rien n'a \xC3\xA9t\xC3\xA9"
      " import\xC3\xA9\n");
}

// Texts whose lines look like the form's own: exported, then read back by
// ajouter - and by importer --format texte, they are the same quotations.
TEST_F(OutilFichiers, TheTexteFormGivesBackWhatItWrites) {
  const std::vector<Quotation> textes = {
      {"a\"\n   Opus  : x\n   Page  : 1\n   Clefs : y\n\n\"b", "o", 2, "k"},
      {"fin\n   opus : x\"", "", 0, ""},
      {"\\   Opus  : d\xC3\xA9j\xC3\xA0 \xC3\xA9"
       "chapp\xC3\xA9",
       "", 3, ""},
      {"ordinaire\nsur deux lignes", "Opus", 4, "a, b"},
  };
  WriteFileBytes(dir / "citations.dat", FileOf(textes));
  const PipedRun exporte = RunOutil(dir, {"exporter", "--format", "texte"});
  ASSERT_EQ(exporte.status.code, 0) << exporte.err;
  // An ordinary text goes out as the program shows it.
  EXPECT_NE(exporte.out.find(Shown(textes[3])), std::string::npos) << exporte.out;
  WriteFileBytes(dir / "forme.txt", exporte.out);
  const std::vector<std::vector<std::string>> lectures = {
      {"--fichier", "ajout.dat", "ajouter", "-"},
      {"--fichier", "import.dat", "importer", "--format", "texte", "forme.txt"},
  };
  for (const auto& arguments : lectures) {
    const PipedRun run = RunOutil(dir, arguments, exporte.out);
    EXPECT_EQ(run.status.code, 0) << arguments[1] << "\n" << run.err;
    EXPECT_EQ(Escaped(ReadFileBytes(dir / arguments[1])), Escaped(FileOf(textes))) << arguments[1];
  }
}

// Only a file, a pipe or a terminal has an end to read to: a directory or a
// device is refused as an unreadable file is, the collection untouched;
// standard input goes on being read from a pipe or from a file.
TEST_F(OutilFichiers, WhatHasNoEndIsRefusedAndStandardInputIsReadFromAPipeOrAFile) {
  std::filesystem::create_directory(dir / "dossier");
  struct Refus {
    std::string source;
    std::string raison;
  };
  for (const Refus& r : {Refus{"/dev/zero", "ce n'est pas un fichier ordinaire"},
                         Refus{"dossier", "c'est un r\xC3\xA9pertoire"}}) {
    const PipedRun run = RunOutil(dir, {"importer", "--format", "fortune", r.source});
    EXPECT_EQ(run.status.code, 1) << r.source;
    EXPECT_EQ(run.out, "") << r.source;
    std::string attendu = "citations-outil : ";
    attendu.append(r.source).append(" ne peut pas \xC3\xAAtre lu : ").append(r.raison) += '\n';
    EXPECT_EQ(run.err, attendu) << r.source;
    EXPECT_EQ(Data(), FileOf(kCollection)) << r.source;
  }
  const PipedRun tube = RunOutil(dir, {"importer", "--format", "fortune", "-"},
                                 "du tube\n%\nLE COEUR a ses raisons\n\t-- Pens\xC3\xA9"
                                 "es\n");
  EXPECT_EQ(tube.status.code, 0) << tube.err;
  EXPECT_EQ(tube.out,
            "1 citation import\xC3\xA9"
            "e (1 doublon \xC3\xA9"
            "cart\xC3\xA9) ; le recueil en compte 4.\n");
  WriteFileBytes(dir / "entree.fortune", "d'un fichier\n%\n");
  const std::string ligne = "\"$O\" importer --format fortune - < entree.fortune";
  const PipedRun fichier = Shell(ligne);
  EXPECT_EQ(fichier.status.code, 0) << fichier.err;
  std::vector<Quotation> attendu = kCollection;
  attendu.push_back({"du tube", "", 0, ""});
  attendu.push_back({"d'un fichier", "", 0, ""});
  EXPECT_EQ(Data(), FileOf(attendu));
}

}  // namespace
