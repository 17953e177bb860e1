#include "outil/formats/csv.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "outil/formats/lecture_commune.hpp"

namespace {

// Bytes that need a CSV field quoted.
bool CsvAGuillemets(std::string_view champ) {
  for (char c : champ) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

void AjoutChampCsv(TSortie& sortie, std::string_view champ) {
  if (!CsvAGuillemets(champ)) {
    AjoutStocke(sortie, champ);
    return;
  }
  AjoutOctet(sortie, '"');
  std::size_t debut = 0;
  for (std::size_t i = 0; i < champ.size(); ++i) {
    if (champ[i] == '"') {
      AjoutStocke(sortie, champ.substr(debut, i + 1 - debut));
      debut = i;  // the quote goes out twice
    }
  }
  AjoutStocke(sortie, champ.substr(debut));
  AjoutOctet(sortie, '"');
}

struct TLecteurCsv {
  std::string_view Contenu;
  char Separateur = ',';
  std::size_t Position = 0;
  std::size_t Ligne = 1;
  // Set once the end of Contenu was looked at: with more input to come, what
  // was read since may read otherwise then.
  bool Bord = false;

  // Where the first of a, b and c is from Debut on, or the end.
  std::size_t Ordinaires(std::size_t debut, char a, char b, char c) const {
    const char* octets = Contenu.data();
    std::size_t i = debut;
    while (i < Contenu.size() && octets[i] != a && octets[i] != b && octets[i] != c) ++i;
    return i;
  }

  bool Fin() {
    Bord = Bord || Position >= Contenu.size();
    return Position >= Contenu.size();
  }

  // Past the end of the current line, after a fault.
  void Resynchronisation() {
    const std::size_t fin = Contenu.find('\n', Position);
    Position = fin == std::string_view::npos ? Contenu.size() : fin + 1;
    if (fin != std::string_view::npos) ++Ligne;
    Bord = Bord || fin == std::string_view::npos;
  }

  // One record into Champs; a reason when it is malformed (the reader then
  // stands at the start of the next line).
  std::optional<std::string> Enregistrement(std::vector<std::string>& champs) {
    champs.clear();
    while (true) {
      std::string& champ = champs.emplace_back();
      if (!Fin() && Contenu[Position] == '"') {
        const std::size_t ouverture = Ligne;
        ++Position;
        while (true) {
          // The bytes up to the next one that means something, at once.
          const std::size_t suite = Ordinaires(Position, '"', '\n', '\r');
          champ.append(Contenu, Position, suite - Position);
          Position = suite;
          if (Fin()) {
            return "guillemet ouvert ligne " + std::to_string(ouverture) +
                   " jamais fermé : le reste du fichier n'a pas pu être lu";
          }
          const char c = Contenu[Position++];
          if (c == '"') {
            if (!Fin() && Contenu[Position] == '"') {
              champ += '"';
              ++Position;
              continue;
            }
            break;
          }
          if (c == '\n') ++Ligne;
          // A spreadsheet ends the lines of a cell as it ends its rows: the
          // collection's texts end theirs with LF alone.
          if (c == '\r' && !Fin() && Contenu[Position] == '\n') continue;
          champ += c;  // line breaks included: the text keeps them
        }
        if (!Fin() && Contenu[Position] != Separateur && Contenu[Position] != '\r' &&
            Contenu[Position] != '\n') {
          Resynchronisation();
          return std::string(
              "caractère après un guillemet fermant ; un guillemet "
              "dans un champ entre guillemets s'écrit deux fois");
        }
      } else {
        // A quotation mark inside an unquoted field is an ordinary character.
        const std::size_t suite = Ordinaires(Position, Separateur, '\r', '\n');
        champ.append(Contenu, Position, suite - Position);
        Position = suite;
      }
      if (Fin()) return std::nullopt;
      const char c = Contenu[Position++];
      if (c == Separateur) continue;
      if (c == '\n') {
        ++Ligne;
        return std::nullopt;
      }
      if (c == '\r' && !Fin() && Contenu[Position] == '\n') {
        ++Position;
        ++Ligne;
        return std::nullopt;
      }
      Resynchronisation();
      return std::string("retour chariot isolé");
    }
  }
};

// The separator the header uses most, outside quotes; a comma when it has
// none. Entiere: the header's end was met.
char SeparateurEnTete(std::string_view contenu, bool& entiere) {
  std::size_t virgules = 0, pointsVirgules = 0, tabulations = 0;
  bool guillemets = false;
  entiere = false;
  for (const char c : contenu) {
    if (c == '"') guillemets = !guillemets;
    if (guillemets) continue;
    if (c == '\n') {
      entiere = true;
      break;
    }
    virgules += c == ',';
    pointsVirgules += c == ';';
    tabulations += c == '\t';
  }
  if (pointsVirgules > virgules && pointsVirgules >= tabulations) return ';';
  if (tabulations > virgules && tabulations > pointsVirgules) return '\t';
  return ',';
}

std::string Minuscules(std::string_view texte) {
  std::string resultat(texte);
  for (char& c : resultat) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return resultat;
}

bool LigneVide(const std::vector<std::string>& champs) {
  return std::all_of(champs.begin(), champs.end(),
                     [](const std::string& c) { return SansEspaces(c).empty(); });
}

constexpr std::string_view EnTeteAttendu =
    " ; la première ligne nomme les colonnes, par exemple texte,opus,page,clefs";

// The field of each column of the header: by the names --colonnes gives,
// else by its own name; a column of neither is left out and named. Why the
// header cannot serve, when it cannot.
std::optional<std::string> ColonnesEnTete(const std::vector<std::string>& entete,
                                          const std::vector<TCorrespondanceColonne>& noms,
                                          std::vector<TColonne>& colonnes,
                                          std::vector<std::string>& ignorees) {
  std::vector<bool> trouves(noms.size(), false);
  for (const std::string& champ : entete) {
    const std::string nom = Minuscules(SansEspaces(champ));
    std::optional<std::size_t> rang;
    for (std::size_t k = 0; k < noms.size() && !rang; ++k) {
      if (Minuscules(SansEspaces(noms[k].Colonne)) != nom) continue;
      trouves[k] = true;
      rang = static_cast<std::size_t>(
          std::find(std::begin(NomsColonnes), std::end(NomsColonnes), noms[k].Champ) -
          std::begin(NomsColonnes));
    }
    if (!rang) {
      const auto trouve = std::find(std::begin(NomsColonnes), std::end(NomsColonnes), nom);
      if (trouve != std::end(NomsColonnes))
        rang = static_cast<std::size_t>(trouve - std::begin(NomsColonnes));
    }
    if (!rang || *rang >= std::size(NomsColonnes)) {
      colonnes.push_back(TColonne::Ignoree);
      ignorees.emplace_back(SansEspaces(champ));
      continue;
    }
    const auto colonne = static_cast<TColonne>(*rang);
    if (std::find(colonnes.begin(), colonnes.end(), colonne) != colonnes.end())
      return "la colonne " + std::string(NomsColonnes[*rang]) + " est nommé" + "e deux fois";
    colonnes.push_back(colonne);
  }
  for (std::size_t k = 0; k < noms.size(); ++k) {
    if (!trouves[k])
      return "--colonnes nomme " + Quoted(noms[k].Colonne) + ", une colonne que l'en-tête n'a pas";
  }
  if (std::find(colonnes.begin(), colonnes.end(), TColonne::Texte) != colonnes.end())
    return std::nullopt;
  if (ignorees.empty()) return "l'en-tête n'a pas de colonne texte" + std::string(EnTeteAttendu);
  return "l'en-tête n'a pas de colonne texte ; --colonnes texte=" + ignorees[0] +
         " lit la colonne " + Quoted(ignorees[0]) + " comme le texte";
}

// The cells of a line into the entry's fields, by their columns.
void RangementChamps(std::vector<std::string>& champs, const std::vector<TColonne>& colonnes,
                     TEntreeImport& entree, TVerificationEntree& verification) {
  for (std::size_t k = 0; k < colonnes.size(); ++k) {
    switch (colonnes[k]) {
      case TColonne::Texte:
        entree.Texte = std::move(champs[k]);
        break;
      case TColonne::Opus:
        entree.Opus = std::move(champs[k]);
        break;
      case TColonne::Page:
        if (const auto page = LecturePage(champs[k])) {
          entree.Page = *page;
        } else {
          verification.Defaut(entree.Ligne, "page", RaisonPage(champs[k]));
        }
        break;
      case TColonne::Clefs:
        entree.Clefs = std::move(champs[k]);
        break;
      case TColonne::Ignoree:
        break;
    }
  }
}

}  // namespace

void AjoutCsv(TSortie& sortie, const TVueCitation& c) {
  AjoutChampCsv(sortie, c.Texte);
  AjoutOctet(sortie, ',');
  AjoutChampCsv(sortie, c.Opus);
  AjoutOctet(sortie, ',');
  AjoutNombre(sortie, c.Page);
  AjoutOctet(sortie, ',');
  AjoutChampCsv(sortie, c.Clefs);
  AjoutOctets(sortie, "\r\n");
}

std::optional<std::string> LectureColonnes(std::string_view Valeur,
                                           std::vector<TCorrespondanceColonne>& Colonnes) {
  const std::string exemple = " ; par exemple --colonnes texte=Citation,opus=Auteur";
  while (!Valeur.empty()) {
    const std::size_t fin = Valeur.find(',');
    const std::string_view paire = Valeur.substr(0, fin);
    Valeur.remove_prefix(fin == std::string_view::npos ? Valeur.size() : fin + 1);
    const std::size_t egal = paire.find('=');
    const std::string champ = egal == std::string_view::npos
                                  ? std::string()
                                  : Minuscules(SansEspaces(paire.substr(0, egal)));
    const std::string_view colonne =
        egal == std::string_view::npos ? std::string_view() : SansEspaces(paire.substr(egal + 1));
    if (std::find(std::begin(NomsColonnes), std::end(NomsColonnes), champ) ==
            std::end(NomsColonnes) ||
        colonne.empty()) {
      return "--colonnes : " + Quoted(paire) +
             " n'est pas CHAMP=COLONNE (texte, opus, page ou clefs)" + exemple;
    }
    Colonnes.push_back({champ, std::string(colonne)});
  }
  if (Colonnes.empty()) return "--colonnes attend CHAMP=COLONNE" + exemple;
  return std::nullopt;
}

namespace {

// The header of the input: its separator and its columns. False while more
// input may change it; Lecture.Refus when it cannot serve.
bool EnTeteCsv(TEtatCsv& etat, TLecteurCsv& lecteur, bool fin, TLectureImport& lecture,
               const std::vector<TCorrespondanceColonne>& noms) {
  std::string_view contenu = lecteur.Contenu;
  std::vector<std::string> champs;
  // Blank lines may come before the header too.
  while (!lecteur.Fin() && (contenu[lecteur.Position] == '\n' ||
                            contenu.substr(lecteur.Position).starts_with("\r\n"))) {
    lecteur.Resynchronisation();
  }
  bool entiere = false;
  lecteur.Separateur = SeparateurEnTete(contenu.substr(lecteur.Position), entiere);
  if (!fin && !entiere) return false;
  const std::size_t ligneEnTete = lecteur.Ligne;
  auto refus = [&](std::string raison) {
    lecture = TLectureImport{};
    lecture.Refus = TDefautImport{ligneEnTete, "", std::move(raison)};
    return true;
  };
  if (lecteur.Fin()) return fin ? refus("pas d'en-tête" + std::string(EnTeteAttendu)) : false;
  lecteur.Bord = false;
  const auto malforme = lecteur.Enregistrement(champs);
  if (lecteur.Bord && !fin) return false;
  if (malforme) return refus("en-tête : " + *malforme);
  if (auto raison = ColonnesEnTete(champs, noms, etat.Colonnes, lecture.ColonnesIgnorees))
    return refus(*raison);
  for (const TColonne champ : {TColonne::Opus, TColonne::Page, TColonne::Clefs}) {
    if (std::find(etat.Colonnes.begin(), etat.Colonnes.end(), champ) == etat.Colonnes.end())
      lecture.ChampsSansColonne.push_back(champ);
  }
  etat.Separateur = lecteur.Separateur;
  etat.EnTeteLu = true;
  return true;
}

// One line after the header into Lecture.
void LigneCsv(const std::vector<TColonne>& colonnes, std::vector<std::string>& champs,
              TVerificationEntree& verification, std::optional<std::string> raison,
              std::size_t ligne) {
  TEntreeImport entree;
  entree.Ligne = ligne;
  if (raison) {
    verification.Defaut(entree.Ligne, "", std::move(*raison));
    verification.Fin(std::move(entree));
    return;
  }
  // A blank line, or a spreadsheet's row of empty cells, holds no quotation.
  if (LigneVide(champs)) return;
  if (champs.size() != colonnes.size()) {
    verification.Defaut(entree.Ligne, "",
                        std::to_string(colonnes.size()) + " champs attendus, " +
                            std::to_string(champs.size()) +
                            " trouvé"
                            "s");
    verification.Fin(std::move(entree));
    return;
  }
  RangementChamps(champs, colonnes, entree, verification);
  verification.Champ(entree.Ligne, "texte", entree.Texte);
  verification.Champ(entree.Ligne, "opus", entree.Opus);
  verification.Champ(entree.Ligne, "clefs", entree.Clefs);
  verification.Fin(std::move(entree));
}

}  // namespace

std::size_t SuiteCsv(TEtatCsv& Etat, std::string_view Contenu, bool Fin, TLectureImport& Lecture,
                     bool Couper, const std::vector<TCorrespondanceColonne>& Colonnes) {
  TLecteurCsv lecteur{Contenu, Etat.Separateur, 0, Etat.Ligne};
  if (!Etat.EnTeteLu) {
    if (!EnTeteCsv(Etat, lecteur, Fin, Lecture, Colonnes)) return 0;
    if (Lecture.Refus) return Contenu.size();
  }
  TVerificationEntree verification{Lecture, Couper};
  std::vector<std::string>& champs = Etat.Champs;
  while (!lecteur.Fin()) {
    const std::size_t position = lecteur.Position, ligne = lecteur.Ligne;
    lecteur.Bord = false;
    auto raison = lecteur.Enregistrement(champs);
    if (lecteur.Bord && !Fin) {
      // The line may go on in what is still to come: read again then.
      Etat.Ligne = ligne;
      return position;
    }
    LigneCsv(Etat.Colonnes, champs, verification, std::move(raison), ligne);
  }
  Etat.Ligne = lecteur.Ligne;
  return Contenu.size();
}

TLectureImport LectureCsv(std::string_view Contenu, bool Couper,
                          const std::vector<TCorrespondanceColonne>& Colonnes) {
  TLectureImport lecture;
  TEtatCsv etat;
  SuiteCsv(etat, Contenu, true, lecture, Couper, Colonnes);
  return lecture;
}
