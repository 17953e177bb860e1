// The examples of citations-outil's manual, run as written in a scratch
// directory: each one succeeds, and the collection is still there, whole.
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

// The lines between .EX and .EE of the EXEMPLES section, as a shell reads them.
std::vector<std::string> Exemples(const std::filesystem::path& manuel) {
  std::ifstream flux(manuel);
  std::vector<std::string> exemples;
  bool section = false, bloc = false;
  for (std::string ligne; std::getline(flux, ligne);) {
    if (ligne.starts_with(".SH")) section = ligne.find("EXEMPLES") != std::string::npos;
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
  const std::string chemin = std::filesystem::path(CITATIONS_OUTIL_BINARY).parent_path().string() +
                             ":/usr/games:/usr/bin:/bin";
  for (const std::string& exemple : exemples) {
    const PipedRun run =
        RunPiped(dir.path(), "", {"/usr/bin/env", "PATH=" + chemin, "/bin/bash", "-c", exemple});
    EXPECT_EQ(run.status.code, 0) << exemple << "\n" << run.out << run.err;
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

}  // namespace
