// The examples of both manuals and of the README, run as written in a scratch
// directory with root's PATH: each one succeeds, and the collection is still
// there, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"
#include "support/donnees_fichier.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

// The PATH root has on Debian (/etc/login.defs): /usr/games is not on it.
std::string CheminRoot() {
  return std::filesystem::path(CITATIONS_OUTIL_BINARY).parent_path().string() +
         ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
}

// The lines between .EX and .EE of the EXEMPLES section (of every section
// with Tout), as a shell reads them.
std::vector<std::string> Exemples(const std::filesystem::path& manuel, bool tout = false) {
  std::ifstream flux(manuel);
  std::vector<std::string> exemples;
  bool section = false, bloc = false;
  for (std::string ligne; std::getline(flux, ligne);) {
    if (ligne.starts_with(".SH")) section = tout || ligne.find("EXEMPLES") != std::string::npos;
    if (!section) continue;
    if (ligne == ".EX") {
      bloc = true;
    } else if (ligne == ".EE") {
      bloc = false;
    } else if (bloc) {
      for (std::size_t p; (p = ligne.find("\\-")) != std::string::npos;) ligne.erase(p, 1);
      // A character written \[uXXXX] (é, è...) as its UTF-8 bytes.
      for (std::size_t p; (p = ligne.find("\\[u")) != std::string::npos;) {
        const unsigned long point = std::stoul(ligne.substr(p + 3, 4), nullptr, 16);
        std::string utf8;
        if (point < 0x80) {
          utf8 += static_cast<char>(point);
        } else if (point < 0x800) {
          utf8 += static_cast<char>(0xC0 | (point >> 6));
          utf8 += static_cast<char>(0x80 | (point & 0x3F));
        } else {
          utf8 += static_cast<char>(0xE0 | (point >> 12));
          utf8 += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
          utf8 += static_cast<char>(0x80 | (point & 0x3F));
        }
        ligne.replace(p, 8, utf8);
      }
      exemples.push_back(ligne);
    }
  }
  return exemples;
}

TEST(OutilManuel, TheExamplesRunAsWrittenAndLeaveTheCollectionWhole) {
  const std::vector<std::string> exemples =
      Exemples(std::filesystem::path(CITATIONS_SOURCE_DIR) / "man" / "citations-outil.1");
  ASSERT_GE(exemples.size(), 3u);
  TempDir dir;
  const std::vector<Quotation> recueil = {
      {"Le c\xC5\x93ur a ses raisons que la raison ne conna\xC3\xAEt point.",
       "Pens\xC3\xA9"
       "es",
       277, "coeur, raison"},
      {"L'ami de tout le monde n'est l'ami de personne.", "Aristote", 0, "amour; ami"},
  };
  WriteFileBytes(dir / "citations.dat", FileOf(recueil));
  WriteFileBytes(dir / "ancien.csv", "texte,opus,page,clefs\r\nUne autre,Ailleurs,3,amour\r\n");
  const std::string chemin = CheminRoot();
  for (const std::string& exemple : exemples) {
    const PipedRun run =
        RunPiped(dir.path(), "", {"/usr/bin/env", "PATH=" + chemin, "/bin/bash", "-c", exemple});
    EXPECT_EQ(run.status.code, 0) << exemple << "\n" << run.out << run.err;
    // Not a word of complaint either, from the programs or from fortune.
    EXPECT_EQ(run.err, "") << exemple;
  }
  // The collection loads whole: its own quotations, then the imported one.
  PCitation tete = nullptr, queue = nullptr;
  const TRapportChargement rapport =
      ChargementCollection((dir / "citations.dat").c_str(), tete, queue);
  EXPECT_EQ(rapport.Statut, TStatutChargement::Complet);
  std::vector<Quotation> lues;
  for (PCitation c = tete; c != nullptr; c = c->PSuiv) {
    lues.push_back({std::string(VueTexte(c->Texte)), std::string(VueTexte(c->Opus)), c->Page,
                    std::string(VueTexte(c->Clefs))});
  }
  DesallocationCitations(tete, queue);
  std::vector<Quotation> attendues = recueil;
  attendues.push_back({"Une autre", "Ailleurs", 3, "amour"});
  EXPECT_EQ(lues, attendues);
  // The texte export added to a new collection gives back the same bytes.
  EXPECT_EQ(ReadFileBytes(dir / "copie.dat"), ReadFileBytes(dir / "citations.dat"));
}

TEST(ManuelProgramme, TheExamplesRunAsWritten) {
  const std::vector<std::string> exemples =
      Exemples(std::filesystem::path(CITATIONS_SOURCE_DIR) / "man" / "citations.1", true);
  ASSERT_GE(exemples.size(), 1u);
  TempDir dir;
  for (const std::string& exemple : exemples) {
    const PipedRun run = RunPiped(dir.path(), "",
                                  {"/usr/bin/env", "PATH=" + CheminRoot(),
                                   "HOME=" + dir.path().string(), "/bin/bash", "-c", exemple});
    EXPECT_EQ(run.status.code, 0) << exemple << "\n" << run.out << run.err;
  }
}

// The README's lines that call the programs, in its indented blocks.
std::vector<std::string> ExemplesReadme() {
  std::ifstream flux(std::filesystem::path(CITATIONS_SOURCE_DIR) / "README.md");
  std::vector<std::string> exemples;
  for (std::string ligne; std::getline(flux, ligne);) {
    if (ligne.starts_with("    citations-outil ") || ligne.starts_with("    citations ")) {
      exemples.push_back(ligne.substr(4));
    }
  }
  return exemples;
}

TEST(Readme, TheExamplesOfTheProgramsRunAsWritten) {
  const std::vector<std::string> exemples = ExemplesReadme();
  ASSERT_GE(exemples.size(), 5u);
  TempDir dir;
  std::vector<Quotation> recueil;
  for (int i = 1; i <= 14; ++i) {
    recueil.push_back({"Citation " + std::to_string(i), "Opus", static_cast<std::uint16_t>(i),
                       i % 2 == 0 ? "pair" : ""});
  }
  WriteFileBytes(dir / "citations.dat", FileOf(recueil));
  // The editor of "modifier N" changes the opus, as a user would.
  WriteFileBytes(dir / "editeur", "#!/bin/sh\nsed -i 's/^   Opus  : .*/   Opus  : Revu/' \"$1\"\n");
  std::filesystem::permissions(dir / "editeur", std::filesystem::perms::owner_all);
  for (const std::string& exemple : exemples) {
    PtySession pty(dir.path(),
                   {"/usr/bin/env", "PATH=" + CheminRoot(), "VISUAL=" + (dir / "editeur").string(),
                    "/bin/bash", "-c", exemple});
    // A question is answered yes, as by the user who typed the example.
    if (pty.TakeQuietOutput().find("(o/N) ") != std::string::npos) pty.Send("o\r");
    EXPECT_EQ(pty.Wait().code, 0) << exemple << "\n" << pty.transcript();
  }
  PCitation tete = nullptr, queue = nullptr;
  const TRapportChargement rapport =
      ChargementCollection((dir / "citations.dat").c_str(), tete, queue);
  EXPECT_EQ(rapport.Statut, TStatutChargement::Complet);
  DesallocationCitations(tete, queue);
}

}  // namespace
