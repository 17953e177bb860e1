// The readers of e-readers' highlights: the clippings file in each language
// the devices write, its notes, bookmarks and extended highlights; the Kobo
// database made here in the device's layout, read without being written.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "outil/formats/kobo.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/formats/surlignement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/kobo.hpp"
#include "support/process.hpp"

namespace {

std::vector<Quotation> Contenus(const TLectureImport& lecture) {
  std::vector<Quotation> out;
  for (const TEntreeImport& e : lecture.Entrees) out.push_back({e.Texte, e.Opus, e.Page, e.Clefs});
  return out;
}

std::vector<std::string> Defauts(const TLectureImport& lecture) {
  std::vector<std::string> out;
  if (lecture.Refus) out.push_back("refus:" + lecture.Refus->Raison);
  for (const TDefautImport& d : lecture.Defauts)
    out.push_back(std::to_string(d.Ligne) + ":" + d.Champ + ":" + d.Raison);
  return out;
}

TOptionsImport Options(TFormatImport format, bool couper = false,
                       std::optional<std::string> clefs = std::nullopt) {
  TOptionsImport options;
  options.Format = format;
  options.Couper = couper;
  options.Clefs = std::move(clefs);
  return options;
}

// One entry as the device writes it: title, what and where, a blank line,
// the text, the separator; CR LF throughout.
std::string Entree(const std::string& titre, const std::string& genre, const std::string& texte) {
  return titre + "\r\n" + genre + "\r\n\r\n" + texte + "\r\n==========\r\n";
}

const std::string kBom = "\xEF\xBB\xBF";

struct CasLiseuse {
  std::string nom;
  std::string contenu;
  std::vector<Quotation> attendu;
};

// Each language the devices write, with and without a page; each case is
// also read within one file of all of them.
const std::vector<CasLiseuse> kLangues = {
    {"français, page et emplacement",
     Entree("Le Petit Prince (Saint-Exupéry, Antoine de)",
            "- Votre surlignement sur la page 12 | emplacement 180-182 | Ajouté le lundi 1 "
            "janvier 2024 10:00:00",
            "On ne voit bien qu'avec le cœur."),
     {{"On ne voit bien qu'avec le cœur.", "Antoine de Saint-Exupéry, Le Petit Prince", 12, ""}}},
    {"français sans page",
     Entree("L'Écume des jours (Vian, Boris)",
            "- Votre surlignement à l’emplacement 40-41 | Ajouté le mardi 2 janvier 2024",
            "Elle est belle."),
     {{"Elle est belle.", "Boris Vian, L'Écume des jours", 0, ""}}},
    {"anglais, texte sur plusieurs lignes",
     Entree("Factfulness (Hans Rosling)",
            "- Your Highlight on page 135 | Location 2067-2071 | Added on Wednesday, August 5, "
            "2020 10:02:43 PM",
            "First line\r\n\r\nsecond paragraph"),
     {{"First line\n\nsecond paragraph", "Hans Rosling, Factfulness", 135, ""}}},
    {"allemand, parenthèses dans le titre",
     Entree("Schnelles Denken, langsames Denken (German Edition) (Kahneman, Daniel)",
            "- Ihre Markierung bei Position 7616-7627 | Hinzugefügt am Montag, 20. Mai 2019 "
            "17:14:46",
            "Der Gedanke."),
     {{"Der Gedanke.", "Daniel Kahneman, Schnelles Denken, langsames Denken (German Edition)", 0,
       ""}}},
    {"allemand avec page",
     Entree("Der Prozess (Kafka, Franz)",
            "- Ihre Markierung auf Seite 7 | Position 100-101 | Hinzugefügt am Montag",
            "Jemand musste Josef K. verleumdet haben."),
     {{"Jemand musste Josef K. verleumdet haben.", "Franz Kafka, Der Prozess", 7, ""}}},
    {"espagnol",
     Entree("Cien años de soledad (García Márquez, Gabriel)",
            "- Tu subrayado en la página 33 | posición 500-502 | Añadido el lunes, 1 de enero de "
            "2024 10:00:00",
            "Muchos años después."),
     {{"Muchos años después.", "Gabriel García Márquez, Cien años de soledad", 33, ""}}},
    {"italien",
     Entree("Il nome della rosa (Eco, Umberto)",
            "- La tua evidenziazione a pagina 8 | posizione 90-91 | Aggiunto in data lunedì 1 "
            "gennaio 2024 10:00:00",
            "Stat rosa pristina nomine."),
     {{"Stat rosa pristina nomine.", "Umberto Eco, Il nome della rosa", 8, ""}}},
    {"portugais",
     Entree("Dom Casmurro (Machado de Assis)",
            "- Seu destaque na página 5 | posição 60-61 | Adicionado: segunda-feira, 1 de "
            "janeiro de 2024 10:00:00",
            "Olhos de ressaca."),
     {{"Olhos de ressaca.", "Machado de Assis, Dom Casmurro", 5, ""}}},
    {"ancien micrologiciel, sans auteur",
     Entree("Mon document", "- Highlight Loc. 145-46 | Added on Saturday, 26 July 14 21:37:48",
            "Un texte à moi."),
     {{"Un texte à moi.", "Mon document", 0, ""}}},
};

TEST(ImportLiseuse, EachLanguageAloneAndAllInOneFile) {
  std::string tout = kBom;
  std::vector<Quotation> attendus;
  for (const CasLiseuse& c : kLangues) {
    const TLectureImport lecture = LectureImport(kBom + c.contenu, Options(TFormatImport::Liseuse));
    EXPECT_EQ(Defauts(lecture), std::vector<std::string>{}) << c.nom;
    EXPECT_EQ(Contenus(lecture), c.attendu) << c.nom;
    tout += c.contenu;
    attendus.insert(attendus.end(), c.attendu.begin(), c.attendu.end());
  }
  const TLectureImport lecture = LectureImport(tout, Options(TFormatImport::Liseuse));
  EXPECT_EQ(Defauts(lecture), std::vector<std::string>{});
  EXPECT_EQ(Contenus(lecture), attendus);
  // Each entry begins at its title line.
  ASSERT_EQ(lecture.Entrees.size(), attendus.size());
  EXPECT_EQ(lecture.Entrees[1].Ligne, 6u);

  // The same in windows of any size, LF line ends and no byte order mark.
  std::string lf;
  for (const char c : tout.substr(kBom.size()))
    if (c != '\r') lf += c;
  for (const std::string& fichier : {tout, lf}) {
    for (const std::size_t fenetre : {1, 7, 64, 300}) {
      std::vector<Quotation> lues;
      TLectureImport fin;
      std::string_view reste = fichier;
      const int erreur = LectureImportFlux(
          [&reste](std::span<char> tampon) {
            const std::size_t n = std::min(tampon.size(), reste.size());
            std::copy_n(reste.data(), n, tampon.data());
            reste.remove_prefix(n);
            return static_cast<std::ptrdiff_t>(n);
          },
          Options(TFormatImport::Liseuse), fenetre, fin,
          [&lues](TLectureImport& l) {
            for (const Quotation& q : Contenus(l)) lues.push_back(q);
            l.Entrees.clear();
          });
      EXPECT_EQ(erreur, 0);
      EXPECT_EQ(lues, attendus) << "fenêtre " << fenetre;
    }
  }
}

TEST(ImportLiseuse, NotesGoToTheirHighlightBookmarksAndExtendedHighlightsAreLeftOut) {
  const std::string livre = "Pensées (Pascal, Blaise)";
  const std::string fichier =
      kBom +
      // A note the device wrote before its highlight, at the highlight's last location.
      Entree(livre, "- Votre note sur la page 4 | emplacement 52 | Ajouté le lundi", "raison") +
      Entree(livre, "- Votre surlignement sur la page 4 | emplacement 50-52 | Ajouté le lundi",
             "Le cœur a ses raisons") +
      Entree(livre, "- Votre signet sur la page 9 | emplacement 90 | Ajouté le lundi", "") +
      // Two highlights that share a location, neither holding the other: both kept.
      Entree(livre, "- Your Highlight on page 6 | Location 70-72 | Added on Monday", "Tout") +
      Entree(livre, "- Your Highlight on page 6 | Location 72-73 | Added on Monday", "Rien") +
      // An empty highlight at the same place (the device's own) replaces nothing.
      Entree(livre, "- Your Highlight on page 6 | Location 73 | Added on Monday", "") +
      // The first one extended: the later one replaces it, its note goes with it.
      Entree(livre, "- Votre surlignement sur la page 4 | emplacement 50-54 | Ajouté le mardi",
             "Le cœur a ses raisons que la raison ne connaît point") +
      Entree(livre, "- Votre note sur la page 4 | emplacement 54 | Ajouté le mardi",
             "cœur\r\net raison") +
      // A note of another book, and one at no highlight's place.
      Entree("Autre (X)", "- Your Note on page 4 | Location 52 | Added on Monday", "égarée") +
      Entree(livre, "- Ihre Notiz auf Seite 80 | Position 800 | Hinzugefügt am Montag", "seule") +
      // Past the publisher's limit, the device keeps no text.
      Entree(livre, "- Your Highlight on page 7 | Location 75-76 | Added on Monday",
             "<You have reached the clipping limit for this item>") +
      // A page-only highlight (a PDF) corrected to a shorter text.
      Entree("Rapport", "- Your Highlight on page 3 | Added on Monday", "texte trop long") +
      Entree("Rapport", "- Your Highlight on page 3 | Added on Tuesday", "texte");
  const TLectureImport lecture = LectureImport(fichier, Options(TFormatImport::Liseuse));
  EXPECT_EQ(Defauts(lecture), std::vector<std::string>{});
  EXPECT_EQ(Contenus(lecture), (std::vector<Quotation>{
                                   {"Tout", "Blaise Pascal, Pensées", 6, ""},
                                   {"Rien", "Blaise Pascal, Pensées", 6, ""},
                                   {"Le cœur a ses raisons que la raison ne connaît point",
                                    "Blaise Pascal, Pensées", 4, "raison, cœur et raison"},
                                   {"texte", "Rapport", 3, ""},
                               }));
  EXPECT_EQ(lecture.Reprises, 2u);
  EXPECT_EQ(lecture.NotesSeules, 2u);
  EXPECT_EQ(lecture.Signets, 1u);
  EXPECT_EQ(lecture.Limites, 1u);

  // --clefs for every highlight, before its note.
  const TLectureImport clefs =
      LectureImport(fichier, Options(TFormatImport::Liseuse, false, "lu en 2024"));
  ASSERT_EQ(clefs.Entrees.size(), 4u);
  EXPECT_EQ(clefs.Entrees[0].Clefs, "lu en 2024");
  EXPECT_EQ(clefs.Entrees[2].Clefs, "lu en 2024, raison, cœur et raison");
}

TEST(ImportLiseuse, FaultsNameTheirLineAndLongTextsAreCutOnlyWhenAsked) {
  const std::string long_texte(1200, 'x');
  const std::string fichier =
      Entree("Bon (A)", "- Your Highlight on page 1 | Location 1-2 | Added on Monday",
             "bon") +  // 1-5
      Entree("Livre (B)", "- あなたのハイライト 位置No. 12-13 | 作成日: 2024年1月1日",
             "inconnu") +  // 6-10
      Entree("Long (C)", "- Your Highlight on page 2 | Location 3-4 | Added on Monday",
             long_texte) +  // 11-15
      Entree("Page (D)", "- Your Highlight on page 70000 | Location 5 | Added on Monday",
             "p") +                    // 16-20
      "Titre seul\r\n==========\r\n";  // 21-22
  const TLectureImport lecture = LectureImport(fichier, Options(TFormatImport::Liseuse));
  EXPECT_EQ(Defauts(lecture),
            (std::vector<std::string>{
                // A long line is cited up to its 60th byte.
                "7::« - あなたのハイライト 位置No. 12-13 | 作成日: 2… » ne dit ni "
                "surlignement, ni note, ni signet dans une langue connue",
                "14:texte:dépasse 999 octets (1200) ; --couper le coupe à 999 octets",
                "17:page:« 70000 » n'est pas un nombre de 0 à 65535 (12, $1F, %101, &17)",
                "21::l'entrée s'arrête après son titre, sans dire ce qu'elle est",
            }));
  EXPECT_EQ(lecture.Invalides, 4u);
  EXPECT_EQ(lecture.Longues, 1u);
  EXPECT_EQ(Contenus(lecture), (std::vector<Quotation>{{"bon", "A, Bon", 1, ""}}));

  const TLectureImport coupee = LectureImport(fichier, Options(TFormatImport::Liseuse, true));
  EXPECT_EQ(coupee.Coupees, 1u);
  ASSERT_EQ(coupee.Entrees.size(), 2u);
  EXPECT_EQ(coupee.Entrees[1].Texte, std::string(999, 'x'));
}

TEST(ImportLiseuse, AuthorsAreTurnedRoundOnlyWhenWrittenNameFirst) {
  const struct {
    std::string auteur, attendu;
  } cas[] = {
      {"Saint-Exupéry, Antoine de", "Antoine de Saint-Exupéry"},
      {"Hans Rosling", "Hans Rosling"},
      {"Kahneman, Daniel; Tversky, Amos", "Daniel Kahneman; Amos Tversky"},
      {"Dupont, Jean, Durand", "Dupont, Jean, Durand"},
      {"Platon,", "Platon"},
  };
  for (const auto& c : cas) EXPECT_EQ(AuteurRetourne(c.auteur), c.attendu) << c.auteur;
  const struct {
    std::string ligne, titre, auteur;
  } titres[] = {
      {"Titre (Auteur)", "Titre", "Auteur"},
      {"Le Petit Prince (Folio) (Saint-Exupéry, Antoine de)", "Le Petit Prince (Folio)",
       "Saint-Exupéry, Antoine de"},
      {"Œuvres (Dupont (dir.))", "Œuvres", "Dupont (dir.)"},
      {"(Sans titre)", "(Sans titre)", ""},
      {"Notes (brouillon) de mai", "Notes (brouillon) de mai", ""},
  };
  for (const auto& t : titres) {
    std::string_view titre, auteur;
    LectureTitreAuteur(t.ligne, titre, auteur);
    EXPECT_EQ(titre, t.titre) << t.ligne;
    EXPECT_EQ(auteur, t.auteur) << t.ligne;
  }
}

// ---- the Kobo database ----

TLectureImport LectureBase(const std::filesystem::path& chemin, const TOptionsImport& options) {
  TLectureImport lecture;
  LectureKobo(chemin.string(), options, lecture, {});
  return lecture;
}

std::vector<std::string> Noms(const std::filesystem::path& dossier) {
  std::vector<std::string> noms;
  for (const auto& e : std::filesystem::directory_iterator(dossier))
    noms.push_back(e.path().filename().string());
  std::sort(noms.begin(), noms.end());
  return noms;
}

TEST(ImportKobo, HighlightsWithTheirBookAndNotesFromTheDevicesTables) {
  TempDir dir;
  // A name SQLite's URI must spell with escapes.
  const std::filesystem::path chemin = dir / "Kobo #1 ?100%.sqlite";
  {
    BaseKobo base(chemin);
    base.Sql(kTablesKobo + kLivresKobo +
             SignetKobo(1, "camus", "\n  Aujourd'hui, maman est morte. ", "", "highlight") +
             SignetKobo(2, "camus", "Je ne sais pas.", "le début\ndu roman", "note") +
             SignetKobo(3, "camus", "", "", "dogear") +
             SignetKobo(4, "pascal", "", "une note sans texte", "note") +
             SignetKobo(5, "perdu", "D'un livre retiré.", "", "highlight") +
             SignetKobo(6, "pascal", std::string(1000, 'p'), "", "highlight"));
  }
  const std::string octets = ReadFileBytes(chemin);
  const std::vector<std::string> avant = Noms(dir.path());

  const TLectureImport lecture = LectureBase(chemin, Options(TFormatImport::Kobo, false, "kobo"));
  EXPECT_EQ(Defauts(lecture),
            (std::vector<std::string>{
                "6:texte:dépasse 999 octets (1000) ; --couper le coupe à 999 octets"}));
  EXPECT_EQ(Contenus(lecture),
            (std::vector<Quotation>{
                {"Aujourd'hui, maman est morte.", "Albert Camus, L'Étranger", 0, "kobo"},
                {"Je ne sais pas.", "Albert Camus, L'Étranger", 0, "kobo, le début du roman"},
                {"D'un livre retiré.", "", 0, "kobo"},
            }));
  EXPECT_EQ(lecture.Signets, 1u);
  EXPECT_EQ(lecture.NotesSeules, 1u);
  EXPECT_EQ(lecture.Invalides, 1u);
  // Nothing written beside the database, nor in it.
  EXPECT_EQ(ReadFileBytes(chemin), octets);
  EXPECT_EQ(Noms(dir.path()), avant);
  EXPECT_NE(
      UriLectureSeule(chemin.string()).find("Kobo%20%231%20%3F100%25.sqlite?mode=ro&immutable=1"),
      std::string::npos);
}

TEST(ImportKobo, ADatabaseWithoutTheReadersTablesIsRefusedByName) {
  TempDir dir;
  {
    BaseKobo autre(dir / "autre.sqlite");
    autre.Sql("CREATE TABLE notes (texte TEXT);");
    BaseKobo moitie(dir / "moitie.sqlite");
    moitie.Sql("CREATE TABLE content (ContentID TEXT, Title TEXT);");
    BaseKobo colonne(dir / "colonne.sqlite");
    colonne.Sql(
        "CREATE TABLE content (ContentID TEXT, Title TEXT);"
        "CREATE TABLE Bookmark (VolumeID TEXT, Annotation TEXT);");
    // Older firmware: neither a note nor a kind on its rows.
    BaseKobo ancienne(dir / "ancienne.sqlite");
    ancienne.Sql(
        "CREATE TABLE content (ContentID TEXT, Title TEXT);"
        "CREATE TABLE Bookmark (VolumeID TEXT, Text TEXT);"
        "INSERT INTO content VALUES ('v', 'Livre');"
        "INSERT INTO Bookmark VALUES ('v', 'Un texte'), ('v', NULL);");
  }
  WriteFileBytes(dir / "texte.sqlite", std::string(4096, 'a'));
  const struct {
    std::string fichier, refus;
  } cas[] = {
      {"autre.sqlite",
       "refus:ce n'est pas la base d'une liseuse Kobo : elle n'a pas de table Bookmark ni de "
       "table content"},
      {"moitie.sqlite",
       "refus:ce n'est pas la base d'une liseuse Kobo : elle n'a pas de table Bookmark"},
      {"colonne.sqlite",
       "refus:ce n'est pas la base d'une liseuse Kobo : sa table Bookmark n'a pas de colonne Text"},
      {"texte.sqlite",
       "refus:ce n'est pas une base SQLite (celle d'une liseuse Kobo est "
       ".kobo/KoboReader.sqlite)"},
  };
  for (const auto& c : cas) {
    const TLectureImport lecture = LectureBase(dir / c.fichier, Options(TFormatImport::Kobo));
    EXPECT_EQ(Defauts(lecture), std::vector<std::string>{c.refus}) << c.fichier;
    EXPECT_TRUE(lecture.Entrees.empty()) << c.fichier;
  }
  const TLectureImport ancienne =
      LectureBase(dir / "ancienne.sqlite", Options(TFormatImport::Kobo));
  EXPECT_EQ(Defauts(ancienne), std::vector<std::string>{});
  EXPECT_EQ(Contenus(ancienne), (std::vector<Quotation>{{"Un texte", "Livre", 0, ""}}));
  EXPECT_EQ(ancienne.Signets, 1u);
}

}  // namespace
