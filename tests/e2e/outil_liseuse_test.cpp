// citations-outil importer on what e-readers leave on their storage: the
// clippings file imported month after month, the Kobo database read without
// a byte of it changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/kobo.hpp"
#include "support/outil.hpp"
#include "support/process.hpp"

namespace {

const std::vector<Quotation> kCollection = {{"Déjà là", "Carnet", 3, ""}};

std::string Entree(const std::string& titre, const std::string& genre, const std::string& texte) {
  return titre + "\r\n" + genre + "\r\n\r\n" + texte + "\r\n==========\r\n";
}

class OutilLiseuse : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir / "citations.dat", FileOf(kCollection)); }
  std::string Data() const { return ReadFileBytes(dir / "citations.dat"); }
  TempDir dir;
};

TEST_F(OutilLiseuse, TheClippingsFileImportedAgainAddsOnlyWhatIsNew) {
  const std::string livre = "Les Misérables (Hugo, Victor)";
  std::string clippings =
      "\xEF\xBB\xBF" +
      Entree(livre, "- Votre surlignement sur la page 3 | emplacement 30-31 | Ajouté le lundi",
             "Rien n'est plus") +
      Entree(livre, "- Votre signet sur la page 5 | emplacement 50 | Ajouté le lundi", "") +
      Entree(livre, "- Your Highlight on page 3 | Location 30-33 | Added on Tuesday",
             "Rien n'est plus imminent que l'impossible.") +
      Entree(livre, "- Your Note on page 3 | Location 33 | Added on Tuesday", "espoir") +
      Entree("Sans auteur", "- Highlight Loc. 12-14 | Added on Monday", "Deux\r\nlignes") +
      Entree(livre, "- Your Highlight on page 8 | Location 80-81 | Added on Tuesday",
             "<You have reached the clipping limit for this item>");
  WriteFileBytes(dir / "My Clippings.txt", clippings);
  PipedRun run = RunOutil(dir, {"importer", "--format", "liseuse", "My Clippings.txt"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "2 citations importées (1 surlignement remplacé par sa reprise, 1 signet écarté, 1 "
            "surlignement sans texte, passé la limite de l'éditeur) ; le recueil en compte 3.\n");
  std::vector<Quotation> attendu = kCollection;
  attendu.push_back(
      {"Rien n'est plus imminent que l'impossible.", "Victor Hugo, Les Misérables", 3, "espoir"});
  attendu.push_back({"Deux\nlignes", "Sans auteur", 0, ""});
  EXPECT_EQ(Data(), FileOf(attendu));

  // A month later the device has added to the file: only that is new.
  clippings +=
      Entree(livre, "- Ihre Markierung auf Seite 9 | Position 90-91 | Hinzugefügt am", "Neu.");
  WriteFileBytes(dir / "My Clippings.txt", clippings);
  run = RunOutil(dir, {"importer", "--format", "liseuse", "--essai", "My Clippings.txt"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "ligne 11 : doublon de la citation 2\nligne 21 : doublon de la citation 3\n"
            "Essai : 1 citation serait importée (2 doublons écartés, 1 surlignement remplacé par "
            "sa reprise, 1 signet écarté, 1 surlignement sans texte, passé la limite de "
            "l'éditeur) ; le recueil en compterait 4. Rien n'a été écrit.\n");
  EXPECT_EQ(Data(), FileOf(attendu));
  run = RunOutil(dir, {"importer", "--format", "liseuse", "My Clippings.txt"});
  EXPECT_EQ(run.status.code, 0) << run.err;
  attendu.push_back({"Neu.", "Victor Hugo, Les Misérables", 9, ""});
  EXPECT_EQ(Data(), FileOf(attendu));

  // An entry no language explains stops the import before anything is written.
  WriteFileBytes(
      dir / "autre.txt",
      Entree("Boek (Auteur)", "- Je markering op pagina 5 | Toegevoegd op maandag", "Tekst"));
  run = RunOutil(dir, {"importer", "--format", "liseuse", "autre.txt"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err,
            "citations-outil : autre.txt, ligne 2 : « - Je markering op pagina 5 | Toegevoegd op "
            "maandag » ne dit ni surlignement, ni note, ni signet dans une langue connue\n"
            "citations-outil : 1 citation invalide ; rien n'a été importé (corrigez-la)\n");
  EXPECT_EQ(Data(), FileOf(attendu));
}

TEST_F(OutilLiseuse, TheKoboDatabaseIsReadAndLeftAsItWas) {
  const std::filesystem::path kobo = dir / ".kobo" / "KoboReader.sqlite";
  std::filesystem::create_directory(dir / ".kobo");
  {
    BaseKobo base(kobo);
    base.Sql(kTablesKobo + kLivresKobo +
             SignetKobo(1, "camus", "Aujourd'hui, maman est morte.", "", "highlight") +
             SignetKobo(2, "pascal", "Le cœur a ses raisons", "raison", "note") +
             SignetKobo(3, "camus", "", "", "dogear"));
  }
  const std::string octets = ReadFileBytes(kobo);
  PipedRun run =
      RunOutil(dir, {"importer", "--format", "kobo", "--clefs", "liseuse", kobo.string()});
  EXPECT_EQ(run.status.code, 0) << run.err;
  EXPECT_EQ(run.out, "2 citations importées (1 signet écarté) ; le recueil en compte 3.\n");
  std::vector<Quotation> attendu = kCollection;
  attendu.push_back({"Aujourd'hui, maman est morte.", "Albert Camus, L'Étranger", 0, "liseuse"});
  attendu.push_back({"Le cœur a ses raisons", "Blaise Pascal, Pensées", 0, "liseuse, raison"});
  EXPECT_EQ(Data(), FileOf(attendu));
  EXPECT_EQ(ReadFileBytes(kobo), octets);
  std::vector<std::string> noms;
  for (const auto& e : std::filesystem::directory_iterator(dir / ".kobo"))
    noms.push_back(e.path().filename().string());
  EXPECT_EQ(noms, std::vector<std::string>{"KoboReader.sqlite"});

  // The clippings file given as a database is refused as what it is.
  WriteFileBytes(dir / "My Clippings.txt", Entree("T (A)", "- Your Highlight", "x"));
  run = RunOutil(dir, {"importer", "--format", "kobo", "My Clippings.txt"});
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err,
            "citations-outil : My Clippings.txt, ligne 1 : ce n'est pas une base SQLite (celle "
            "d'une liseuse Kobo est .kobo/KoboReader.sqlite) ; rien n'a été importé\n");
  EXPECT_EQ(Data(), FileOf(attendu));
}

}  // namespace
