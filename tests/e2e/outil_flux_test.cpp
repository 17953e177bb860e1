// The read-only commands of citations-outil hold one quotation at a time,
// importer and ajouter a hash or nothing of each, and the commands that change
// or remove a few stream the file: on 200,000 quotations they run whole under
// an address-space limit at which the program cannot build the list.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "storage/index_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;

// Room for the program, its libraries (ICU's data alone maps 30 MB) and one
// record, but not for a list of 200,000 quotations.
constexpr int LimiteKio = 80 * 1024;
constexpr int IcuKio = 30 * 1024;

// About 320 bytes a quotation, as the benchmark's generated ones.
const std::string DebutGrand =
    "Le c\xC5\x93ur a ses raisons que la raison ne conna\xC3\xAEt point " + std::string(200, '.');

std::vector<Quotation> Grand() {
  std::vector<Quotation> grand;
  grand.reserve(200000);
  for (int k = 0; k < 200000; ++k)
    grand.push_back({DebutGrand + std::to_string(k),
                     "Pascal, Pens\xC3\xA9"
                     "es",
                     static_cast<std::uint16_t>(k),
                     "silence, c\xC5\x93ur, raison " + std::to_string(k % 50)});
  return grand;
}

// The command run in a shell that sets the limit first, which it inherits.
PipedRun SousLimite(const fs::path& dir, const std::string& fichier, const std::string& commande) {
  return RunPiped(
      dir, "",
      {"/bin/sh", "-c",
       "ulimit -v " + std::to_string(LimiteKio) + " && exec " +
           std::string(CITATIONS_OUTIL_BINARY) + " --fichier " + fichier + " " + commande},
      60000);
}

// The program itself, which loads the whole list, on a copy of the file
// under the same limit less the 30 MB of ICU's data that citations-outil maps
// and the program does not: its load must run out of memory there.
void ExpectListDoesNotFit(const fs::path& dir, const std::string& octets) {
  WriteFileBytes(dir / "liste.dat", octets);
  const PipedRun run =
      RunPiped(dir, "Q",
               {"/bin/sh", "-c",
                "ulimit -v " + std::to_string(LimiteKio - IcuKio) +
                    " && CITATIONS_FICHIER=liste.dat exec " + std::string(CITATIONS_BINARY)},
               60000);
  EXPECT_NE(run.err.find("m\xC3\xA9moire"), std::string::npos)
      << "the list must not fit under the limit: " << run.err;
}

TEST(OutilFlux, ReadingCommandsRunInFlatMemoryWhereTheListCannotBeBuilt) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  TempDir dir;
  const std::string& debut = DebutGrand;
  WriteFileBytes(dir / "grand.dat", FileOf(Grand()));
  WriteFileBytes(dir / "un.csv", "texte,opus,page,clefs\r\nnouveau,,1,\r\n");
  auto limite = [&](const std::string& commande) {
    return SousLimite(dir.path(), "grand.dat", commande);
  };

  // Building the list fails under this limit...
  ExpectListDoesNotFit(dir.path(), ReadFileBytes(dir / "grand.dat"));

  // ...while every reading command runs to its end, and writes what it does without one.
  const PipedRun libre = RunOutil(dir, {"--fichier", "grand.dat", "exporter", "--format", "texte"});
  ASSERT_EQ(libre.status.code, 0) << libre.err;
  const PipedRun texte = limite("exporter --format texte");
  EXPECT_EQ(texte.status.code, 0) << texte.err;
  EXPECT_TRUE(texte.out == libre.out)
      << texte.out.size() << " bytes instead of " << libre.out.size();
  for (std::string commande : {"chercher --compter raison", "hasard --clef silence", "verifier"}) {
    const PipedRun run = limite(commande);
    EXPECT_EQ(run.status.code, 0) << commande << ": " << run.err;
    EXPECT_FALSE(run.out.empty()) << commande;
  }
  // A draw far into the file lands on a whole quotation, its number in its text.
  for (int tirage = 0; tirage < 5; ++tirage) {
    const PipedRun run = limite("hasard");
    EXPECT_EQ(run.status.code, 0) << run.err;
    const std::size_t fin = run.out.find("\"\n");
    ASSERT_NE(fin, std::string::npos) << run.out;
    ASSERT_TRUE(run.out.starts_with("\"" + debut)) << run.out;
    const std::string numero = run.out.substr(debut.size() + 1, fin - debut.size() - 1);
    EXPECT_NE(run.out.find("raison " + std::to_string(std::stoi(numero) % 50) + "\n"),
              std::string::npos)
        << run.out;
  }
  // ...and importer, which walks the collection for its repeats and appends.
  const PipedRun import = limite("importer --format csv un.csv");
  EXPECT_EQ(import.status.code, 0) << import.err;
  EXPECT_EQ(ReadFileBytes(dir / "grand.dat").substr(0, 4), Entier(200001));
}

// modifier and supprimer write the collection again without holding it:
// under the same limit they run to their end, and the file holds exactly
// the others' bytes with the change made.
TEST(OutilFlux, ChangingCommandsRunInFlatMemoryAndWriteTheExactResult) {
#ifdef CITATIONS_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than any limit allows";
#endif
  TempDir dir;
  const std::vector<Quotation> grand = Grand();
  const std::string octets = FileOf(grand);
  WriteFileBytes(dir / "un.csv", "texte,opus,page,clefs\r\nnouveau,,1,\r\n");
  ExpectListDoesNotFit(dir.path(), octets);

  const struct {
    const char* commande;
    std::function<void(std::vector<Quotation>&)> effet;
    const char* sortie;  // the end of what the command prints
  } cas[] = {
      {"supprimer 5 --oui", [](auto& q) { q.erase(q.begin() + 4); },
       "1 citation supprim\xC3\xA9"
       "e ; le recueil en compte 199999.\n"},
      {"supprimer 1 199998-derni\xC3\xA8re --oui",
       [](auto& q) {
         q.erase(q.end() - 2, q.end());
         q.erase(q.begin());
       },
       "3 citations supprim\xC3\xA9"
       "es ; le recueil en compte 199996.\n"},
      {"modifier 5 --texte 'un texte tout neuf'",
       [](auto& q) { q[4].texte = "un texte tout neuf"; },
       "Citation 5 modifi\xC3\xA9"
       "e.\n"},
      {"modifier derni\xC3\xA8re --page 7 --clefs k",
       [](auto& q) {
         q.back().page = 7;
         q.back().clefs = "k";
       },
       "Citation 199996 modifi\xC3\xA9"
       "e.\n"},
  };
  // One after the other: the first finds no index beside the file, the
  // others the fresh one the save before left.
  WriteFileBytes(dir / "grand.dat", octets);
  std::vector<Quotation> attendu = grand;
  for (const auto& c : cas) {
    const PipedRun run = SousLimite(dir.path(), "grand.dat", c.commande);
    EXPECT_EQ(run.status.code, 0) << c.commande << ": " << run.err;
    EXPECT_TRUE(run.out.ends_with(c.sortie)) << c.commande << ": " << run.out;
    c.effet(attendu);
    EXPECT_TRUE(ReadFileBytes(dir / "grand.dat") == FileOf(attendu)) << c.commande;
  }
}

// A file damaged where an index beside it still vouches for it (the index
// signed again for the file as it is now) is not written: the walk that
// finds the records, from the file's start whatever the index says, stops at
// the damage before anything is written.
TEST(OutilFlux, AnIndexThatVouchesForADamagedFileChangesNothing) {
  TempDir dir;
  std::vector<Quotation> quotations;
  for (int k = 0; k < 3000; ++k)
    quotations.push_back({"texte " + std::to_string(k), "opus", 1, "clef"});
  WriteFileBytes(dir / "c.dat", FileOf(quotations));
  ASSERT_EQ(RunOutil(dir, {"--fichier", "c.dat", "verifier"}).status.code, 0);  // the index
  struct stat avant {};
  ASSERT_EQ(stat((dir / "c.dat").c_str(), &avant), 0);
  for (const char* commande : {"supprimer", "modifier"}) {
    // Record 2500's text length made too long, in place, the time set back.
    std::string octets = FileOf(quotations);
    std::size_t position = 4;
    for (int k = 0; k < 2499; ++k) position += Record(quotations[k]).size();
    octets[position + 1] = '\x7f';
    WriteFileBytes(dir / "c.dat", octets);
    const timespec temps[2] = {avant.st_atim, avant.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "c.dat").c_str(), temps, 0), 0);
    TCleIndex cle;
    ASSERT_TRUE(CleIndex(cle));
    TIndexCitations index;
    ASSERT_TRUE(DecodageIndex(ReadFileBytes(dir / NomIndex("c.dat")), cle, index)) << commande;
    struct stat apres {};
    ASSERT_EQ(stat((dir / "c.dat").c_str(), &apres), 0);
    index.Identite = IdentiteFichier(apres);
    WriteFileBytes(dir / NomIndex("c.dat"), EncodageIndex(index, cle));
    const std::vector<std::string> args =
        std::string(commande) == "supprimer"
            ? std::vector<std::string>{"--fichier", "c.dat", "supprimer", "5", "--oui"}
            : std::vector<std::string>{"--fichier", "c.dat", "modifier", "5", "--texte", "T"};
    const PipedRun run = RunOutil(dir, args);
    EXPECT_EQ(run.status.code, 1) << commande << ": " << run.out;
    EXPECT_NE(run.err.find("citation 2500"), std::string::npos) << commande << ": " << run.err;
    EXPECT_NE(run.err.find("rien n'a \xC3\xA9t\xC3\xA9 fait"), std::string::npos)
        << commande << ": " << run.err;
    EXPECT_TRUE(ReadFileBytes(dir / "c.dat") == octets) << commande;
  }
}

// Each window of the file is looked at whole for zero bytes, bad UTF-8, %
// lines and escapes: a quotation that holds one is still told apart from
// its neighbours, in any window.
TEST(OutilFlux, WhatOneQuotationOfAWindowHoldsIsFoundForItAlone) {
  TempDir dir;
  const std::string remplissage(280, 'x');
  std::string octets = Entier(800);
  for (int k = 1; k <= 800; ++k) {
    Quotation q{"texte " + std::to_string(k) + " " + remplissage, "opus", 1, "clef"};
    if (k == 300) q.opus = "mauvais \xFF";
    if (k == 450) q.texte = std::string("avant\0\xFF apr\xC3\xA8s", 12);  // cut at the zero
    if (k == 500) q.texte = "un\n%\ndeux";
    if (k == 600) q.texte = "il dit \"oui\" \\ non";
    octets += Record(q);
  }
  WriteFileBytes(dir / "c.dat", octets);

  const PipedRun verifier = RunOutil(dir, {"--fichier", "c.dat", "verifier"});
  EXPECT_EQ(verifier.status.code, 0) << verifier.err;
  EXPECT_NE(verifier.err.find("citation 300 a des octets qui ne sont pas de l'UTF-8"),
            std::string::npos)
      << verifier.err;
  EXPECT_NE(verifier.err.find("citation 500 ne peut pas s'exporter au format fortune"),
            std::string::npos)
      << verifier.err;
  EXPECT_EQ(verifier.err.find("citation 450"), std::string::npos) << verifier.err;
  EXPECT_EQ(std::count(verifier.err.begin(), verifier.err.end(), '\n'), 2) << verifier.err;

  const PipedRun json = RunOutil(dir, {"--fichier", "c.dat", "exporter", "--format", "jsonl"});
  EXPECT_EQ(json.status.code, 0);
  EXPECT_NE(json.err.find("la citation 300 est export"), std::string::npos) << json.err;
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 800);
  EXPECT_NE(json.out.find("\"opus\":\"mauvais \xEF\xBF\xBD\""), std::string::npos);
  EXPECT_NE(json.out.find("{\"texte\":\"avant\",\"opus\""), std::string::npos);
  EXPECT_NE(json.out.find("{\"texte\":\"un\\n%\\ndeux\","), std::string::npos);
  EXPECT_NE(json.out.find("{\"texte\":\"il dit \\\"oui\\\" \\\\ non\","), std::string::npos);
  EXPECT_NE(json.out.find("{\"texte\":\"texte 800 " + remplissage +
                          "\",\"opus\":\"opus\","
                          "\"page\":1,\"clefs\":\"clef\"}\n"),
            std::string::npos);

  const PipedRun texte = RunOutil(dir, {"--fichier", "c.dat", "exporter", "--format", "texte"});
  EXPECT_EQ(texte.status.code, 0) << texte.err;
  EXPECT_NE(texte.out.find("\n\"avant\"\n"), std::string::npos);
}

// The warnings of a long file come out in file order and are counted whole,
// however far into the file each quotation lies; from 16 MiB on, the reading
// and the looks run side by side.
TEST(OutilFlux, WarningsOfALongFileComeInFileOrder) {
  for (const int Nombre : {26000, 60000}) {
    TempDir dir;
    const std::string remplissage(280, 'y');
    std::string octets = Entier(Nombre);
    std::vector<int> mauvaises;
    for (int k = 1; k <= Nombre; ++k) {
      Quotation q{"texte " + std::to_string(k) + " " + remplissage, "opus", 1, "clef"};
      if (k % 1000 == 7) {
        mauvaises.push_back(k);
        if (mauvaises.size() % 2 == 0) {
          q.texte = "a\n%\nb " + std::to_string(k);
        } else {
          q.clefs = "clef \xC3";
        }
      }
      octets += Record(q);
    }
    WriteFileBytes(dir / "c.dat", octets);

    const PipedRun verifier = RunOutil(dir, {"--fichier", "c.dat", "verifier"});
    EXPECT_EQ(verifier.status.code, 0) << verifier.err;
    EXPECT_EQ(verifier.out, "c.dat : fichier sain, " + std::to_string(Nombre) + " citations.\n");
    std::size_t apres = 0;
    for (std::size_t i = 0; i < 20; ++i) {
      const std::size_t ici = verifier.err.find(
          "citation " + std::to_string(mauvaises[i]) +
              (i % 2 == 0 ? std::string(" a des octets qui ne sont pas de l'UTF-8")
                          : " ne peut pas s'exporter au format fortune"),
          apres);
      ASSERT_NE(ici, std::string::npos) << mauvaises[i] << "\n" << verifier.err;
      apres = ici;
    }
    EXPECT_NE(verifier.err.find(" : " + std::to_string(mauvaises.size()) +
                                    " avertissements en tout, 20 ci-dessus",
                                apres),
              std::string::npos)
        << verifier.err;
    EXPECT_EQ(std::count(verifier.err.begin(), verifier.err.end(), '\n'), 21) << verifier.err;
  }
}

}  // namespace
