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

  bool Fin() const { return Position >= Contenu.size(); }

  // Past the end of the current line, after a fault.
  void Resynchronisation() {
    const std::size_t fin = Contenu.find('\n', Position);
    Position = fin == std::string_view::npos ? Contenu.size() : fin + 1;
    if (fin != std::string_view::npos) ++Ligne;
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
        while (!Fin() && Contenu[Position] != Separateur && Contenu[Position] != '\r' &&
               Contenu[Position] != '\n') {
          champ += Contenu[Position++];
        }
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

// The separator the header uses most, outside quotes; a comma when it has none.
char SeparateurEnTete(std::string_view contenu) {
  std::size_t virgules = 0, pointsVirgules = 0, tabulations = 0;
  bool guillemets = false;
  for (const char c : contenu) {
    if (c == '"') guillemets = !guillemets;
    if (guillemets) continue;
    if (c == '\n') break;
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

// The columns the header names; why it cannot serve, when it cannot.
std::optional<std::string> ColonnesEnTete(const std::vector<std::string>& champs,
                                          std::vector<TColonne>& colonnes) {
  for (const std::string& champ : champs) {
    const std::string nom = Minuscules(SansEspaces(champ));
    const auto trouve = std::find(std::begin(NomsColonnes), std::end(NomsColonnes), nom);
    if (trouve == std::end(NomsColonnes)) {
      return "colonne inconnue " + Quoted(champ) +
             " (les colonnes sont texte, opus, page et clefs)";
    }
    const auto colonne = static_cast<TColonne>(trouve - std::begin(NomsColonnes));
    if (std::find(colonnes.begin(), colonnes.end(), colonne) != colonnes.end()) {
      return "la colonne " + nom + " est nommé" + "e deux fois";
    }
    colonnes.push_back(colonne);
  }
  if (std::find(colonnes.begin(), colonnes.end(), TColonne::Texte) == colonnes.end()) {
    return "l'en-tête n'a pas de colonne texte" + std::string(EnTeteAttendu);
  }
  return std::nullopt;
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
        if (const auto page = LecturePageImport(champs[k])) {
          entree.Page = *page;
        } else {
          verification.Defaut(entree.Ligne, "page", RaisonPage(champs[k]));
        }
        break;
      case TColonne::Clefs:
        entree.Clefs = std::move(champs[k]);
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

TLectureImport LectureCsv(std::string_view Contenu, bool Couper) {
  TLectureImport lecture;
  TLecteurCsv lecteur{Contenu};
  std::vector<std::string> champs;
  // Blank lines may come before the header too.
  while (!lecteur.Fin() && (Contenu[lecteur.Position] == '\n' ||
                            Contenu.substr(lecteur.Position).starts_with("\r\n"))) {
    lecteur.Resynchronisation();
  }
  lecteur.Separateur = SeparateurEnTete(Contenu.substr(lecteur.Position));
  const std::size_t ligneEnTete = lecteur.Ligne;
  auto refus = [&](std::string raison) {
    lecture.Refus = TDefautImport{ligneEnTete, "", std::move(raison)};
    return lecture;
  };
  if (lecteur.Fin()) return refus("pas d'en-tête" + std::string(EnTeteAttendu));
  if (auto raison = lecteur.Enregistrement(champs)) return refus("en-tête : " + *raison);

  std::vector<TColonne> colonnes;
  if (auto raison = ColonnesEnTete(champs, colonnes)) return refus(*raison);

  TVerificationEntree verification{lecture, Couper};
  while (!lecteur.Fin()) {
    TEntreeImport entree;
    entree.Ligne = lecteur.Ligne;
    if (auto raison = lecteur.Enregistrement(champs)) {
      verification.Defaut(entree.Ligne, "", std::move(*raison));
      verification.Fin(std::move(entree));
      continue;
    }
    // A blank line, or a spreadsheet's row of empty cells, holds no quotation.
    if (LigneVide(champs)) continue;
    if (champs.size() != colonnes.size()) {
      verification.Defaut(entree.Ligne, "",
                          std::to_string(colonnes.size()) + " champs attendus, " +
                              std::to_string(champs.size()) +
                              " trouvé"
                              "s");
      verification.Fin(std::move(entree));
      continue;
    }
    RangementChamps(champs, colonnes, entree, verification);
    verification.Champ(entree.Ligne, "texte", entree.Texte);
    verification.Champ(entree.Ligne, "opus", entree.Opus);
    verification.Champ(entree.Ligne, "clefs", entree.Clefs);
    verification.Fin(std::move(entree));
  }
  return lecture;
}
