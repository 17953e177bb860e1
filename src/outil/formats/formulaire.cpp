#include "outil/formats/formulaire.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "collection/libelles.hpp"
#include "console/quotes.hpp"
#include "outil/formats/echappement.hpp"

namespace {

constexpr std::array<std::string_view, 4> Libelles = {LibelleTexte, LibelleOpus, LibellePage,
                                                      LibelleClefs};
constexpr std::array<std::string_view, 4> NomsMessages = {"texte", "opus", "page", "clefs"};
enum : std::size_t { ChampTexte, ChampOpus, ChampPage, ChampClefs };

// A digit's worth in base, or -1.
int ValeurChiffre(char octet, int base) {
  const int valeur = octet >= '0' && octet <= '9'   ? octet - '0'
                     : octet >= 'a' && octet <= 'f' ? octet - 'a' + 10
                     : octet >= 'A' && octet <= 'F' ? octet - 'A' + 10
                                                    : -1;
  return valeur < base ? valeur : -1;
}

bool Blanc(std::string_view texte) {
  return texte.find_first_not_of(" \t") == std::string_view::npos;
}

std::vector<std::string_view> Lignes(std::string_view contenu) {
  std::vector<std::string_view> lignes;
  while (!contenu.empty()) {
    const std::size_t fin = contenu.find('\n');
    lignes.push_back(contenu.substr(0, fin));
    if (fin == std::string_view::npos) break;
    contenu.remove_prefix(fin + 1);
  }
  return lignes;
}

// Checks one field's value and stores it; a fault at Ligne when it cannot be.
void RangementChamp(std::size_t champ, std::string_view valeur, std::size_t ligne,
                    TChampsCitation& champs, std::vector<TDefautSaisie>& defauts) {
  if (champ == ChampPage) {
    if (const auto page = LecturePage(valeur)) {
      champs.Page = *page;
    } else {
      defauts.push_back({ligne, "la page " + RaisonPage(valeur)});
    }
    return;
  }
  if (auto defaut = DefautChamp(NomsMessages[champ], valeur)) {
    defauts.push_back({ligne, std::move(*defaut)});
    return;
  }
  std::string& cible = champ == ChampTexte  ? champs.Texte
                       : champ == ChampOpus ? champs.Opus
                                            : champs.Clefs;
  cible = valeur;
}

}  // namespace

TChampsCitation ChampsDe(const TCitation& Citation) {
  return {std::string(VueTexte(Citation.Texte)), std::string(VueTexte(Citation.Opus)),
          Citation.Page, std::string(VueTexte(Citation.Clefs))};
}

std::optional<std::uint16_t> LecturePage(std::string_view Reponse) {
  const std::size_t debut = Reponse.find_first_not_of(" \t");
  if (debut == std::string_view::npos) return 0;
  Reponse = Reponse.substr(debut, Reponse.find_last_not_of(" \t") + 1 - debut);
  if (Reponse.starts_with('+')) Reponse.remove_prefix(1);
  int base = 10;
  if (Reponse.starts_with("0x") || Reponse.starts_with("0X")) {
    base = 16;
    Reponse.remove_prefix(2);
  } else if (Reponse.starts_with('$') || Reponse.starts_with('x') || Reponse.starts_with('X')) {
    base = 16;
    Reponse.remove_prefix(1);
  } else if (Reponse.starts_with('%') || Reponse.starts_with('&')) {
    base = Reponse[0] == '%' ? 2 : 8;
    Reponse.remove_prefix(1);
  }
  // from_chars alone would take a sign, or a second prefix after the first.
  if (Reponse.empty() || ValeurChiffre(Reponse[0], base) < 0) return std::nullopt;
  unsigned long valeur = 0;
  const auto [fin, erreur] =
      std::from_chars(Reponse.data(), Reponse.data() + Reponse.size(), valeur, base);
  // Where the program wraps a number past 65535 around, the page is refused.
  if (erreur != std::errc() || fin != Reponse.data() + Reponse.size() || valeur > 65535)
    return std::nullopt;
  return static_cast<std::uint16_t>(valeur);
}

std::string RaisonPage(std::string_view Reponse) {
  return Quoted(Reponse) + " n'est pas un nombre de 0 à 65535 (12, $1F, %101, &17)";
}

std::optional<std::string> DefautChamp(std::string_view Nom, std::string_view Valeur) {
  return DefautChamp(Nom, Valeur, Valeur.size(), false);
}

std::optional<std::string> DefautChamp(std::string_view Nom, std::string_view Valeur,
                                       std::size_t Longueur, bool Nul) {
  if (Nul || Valeur.find('\0') != std::string_view::npos)
    return "le champ " + std::string(Nom) + " contient un octet nul";
  if (Longueur > TailleTexteMax) {
    return "le champ " + std::string(Nom) + " dépasse 999 octets (" + std::to_string(Longueur) +
           ")";
  }
  return std::nullopt;
}

std::string DefautLigneManquante(std::size_t Champ) {
  constexpr std::string_view Noms[] = {"", "Opus", "Page", "Clefs"};
  return "la ligne " + std::string(Noms[Champ]) + " manque après la ligne " +
         std::string(Noms[Champ - 1]);
}

std::string DescriptionDefaut(const TDefautSaisie& Defaut) {
  if (Defaut.Ligne == 0) return Defaut.Raison;
  return "ligne " + std::to_string(Defaut.Ligne) + " : " + Defaut.Raison;
}

std::string FormulaireCitation(const TCitation& Citation, std::int32_t Numero, std::int32_t Total) {
  std::string formulaire = "# Citation " + std::to_string(Numero) + " sur " +
                           std::to_string(Total) +
                           ". Modifiez les champs, enregistrez et quittez "
                           "l'éditeur.\n"
                           "# Laissé tel quel ou vidé, le formulaire annule la "
                           "modification.\n"
                           "# Un champ peut tenir sur plusieurs lignes ; les lignes qui "
                           "commencent par #\n"
                           "# ne comptent qu'avant le premier champ.\n";
  const std::string page = std::to_string(Citation.Page);
  const std::string_view valeurs[] = {VueTexte(Citation.Texte), VueTexte(Citation.Opus), page,
                                      VueTexte(Citation.Clefs)};
  for (std::size_t k = 0; k < Libelles.size(); ++k) {
    formulaire += Libelles[k];
    formulaire += EchappementValeur(valeurs[k]);
    formulaire += '\n';
  }
  return formulaire;
}

namespace {

std::string SansBlancsAutour(std::string_view texte) {
  const std::size_t debut = texte.find_first_not_of(" \t");
  if (debut == std::string_view::npos) return {};
  return std::string(texte.substr(debut, texte.find_last_not_of(" \t") + 1 - debut));
}

std::string_view SansFinsLigne(std::string_view texte) {
  while (texte.ends_with('\n')) texte.remove_suffix(1);
  return texte;
}

// A field whose only difference is the line ends it had at its end: the
// form cannot show them, so that they were not changed.
void FinsLigneGardees(TChampsCitation& champs, const TChampsCitation& avant) {
  const std::pair<std::string*, const std::string*> paires[] = {
      {&champs.Texte, &avant.Texte}, {&champs.Opus, &avant.Opus}, {&champs.Clefs, &avant.Clefs}};
  for (const auto& [lu, ancien] : paires) {
    if (*lu == SansFinsLigne(*ancien)) *lu = *ancien;
  }
}

}  // namespace

TLectureFormulaire LectureFormulaire(std::string_view Contenu, const TChampsCitation* Avant) {
  TLectureFormulaire lecture;
  std::array<std::optional<std::string>, 4> valeurs;
  std::array<std::size_t, 4> lignesChamps{};
  std::optional<std::size_t> courant;
  const std::vector<std::string_view> lignes = Lignes(Contenu);
  for (std::size_t n = 0; n < lignes.size(); ++n) {
    const std::string_view ligne = lignes[n];
    if (!courant && (Blanc(ligne) || ligne.front() == '#')) continue;
    std::string_view valeur;
    if (const auto champ = ChampLibelle(ligne, valeur)) {
      if (valeurs[*champ]) {
        lecture.Defauts.push_back(
            {n + 1, "le champ " + std::string(NomsMessages[*champ]) + " est déjà donné"});
      } else {
        valeurs[*champ] = std::string(valeur);
        lignesChamps[*champ] = n + 1;
      }
      courant = champ;
      continue;
    }
    if (!courant) {
      lecture.Defauts.push_back({n + 1, Quoted(ligne) +
                                            " n'est pas un champ du formulaire (Texte, Opus, "
                                            "Page ou Clefs)"});
      continue;
    }
    if (valeurs[*courant]) {
      *valeurs[*courant] += '\n';
      *valeurs[*courant] += DesechappementLigne(ligne);
    }
  }

  bool vide = true;
  for (auto& valeur : valeurs) {
    if (!valeur) continue;
    while (!valeur->empty() && valeur->back() == '\n') valeur->pop_back();
    vide = vide && Blanc(*valeur);
  }
  if (vide && lecture.Defauts.empty()) return lecture;

  for (std::size_t k = 0; k < valeurs.size(); ++k) {
    if (!valeurs[k]) {
      lecture.Defauts.push_back({0, "le champ " + std::string(NomsMessages[k]) + " manque"});
      continue;
    }
    // Keywords part at , or ; : a blank typed after the label or at the end is none.
    if (k == ChampClefs) *valeurs[k] = SansBlancsAutour(*valeurs[k]);
    RangementChamp(k, *valeurs[k], lignesChamps[k], lecture.Champs, lecture.Defauts);
  }
  lecture.Etat = lecture.Defauts.empty() ? TLectureFormulaire::Lu : TLectureFormulaire::Fautif;
  if (Avant != nullptr && lecture.Etat == TLectureFormulaire::Lu) {
    FinsLigneGardees(lecture.Champs, *Avant);
    // Keywords left as they were keep the blanks they had.
    if (lecture.Champs.Clefs == SansBlancsAutour(Avant->Clefs)) lecture.Champs.Clefs = Avant->Clefs;
  }
  return lecture;
}

namespace {

// One reading of the texte form: its lines, and whether the input may go
// on after them, in which case a quotation that reaches their end waits.
struct TLecteurFormeTexte {
  std::vector<std::string_view> Lignes;
  bool Fin = true;
  bool Manque = false;  // a quotation reached the end of the lines before the input's end
  TLectureFormeTexte Lecture;

  // Whether line n is past the lines; then, unless at the input's end,
  // what was read of the quotation may change.
  bool Hors(std::size_t n) {
    if (n < Lignes.size()) return false;
    Manque = Manque || !Fin;
    return true;
  }

  // After a fault, the next quotation starts after the next empty line.
  void Resynchronisation(std::size_t& n) {
    ++Lecture.Fautives;
    while (!Hors(n) && !Lignes[n].empty()) ++n;
  }

  // The text ends with the quotation mark that the Opus, Page and Clefs lines follow.
  bool FinTexte(std::size_t ligne) {
    std::string_view valeur;
    for (std::size_t k = ChampOpus; k <= ChampClefs; ++k, ++ligne) {
      if (Hors(ligne) || ChampLibelle(Lignes[ligne], valeur) != k) return false;
    }
    return true;
  }

  // The quotation whose first line is n, to the line after it.
  void Citation(std::size_t& n);
};

void TLecteurFormeTexte::Citation(std::size_t& n) {
  const std::size_t debut = n;
  if (Lignes[n].front() != '"') {
    Lecture.Defauts.push_back({n + 1, std::string(DefautOuverture)});
    return Resynchronisation(n);
  }
  // An Opus line after the closing mark ends the text; the three lines
  // after a line without it would make one quotation of two: either way,
  // what does not fit is a fault, never a longer text.
  std::string texte(Lignes[n].substr(1));
  std::string_view valeur;
  for (++n; !Hors(n); ++n) {
    if (ChampLibelle(Lignes[n], valeur) == ChampOpus && (texte.ends_with('"') || FinTexte(n)))
      break;
    texte += '\n';
    texte += DesechappementLigne(Lignes[n]);
  }
  if (n < Lignes.size() && texte.ends_with('"') && !FinTexte(n)) {
    // The text is closed and its Opus line follows: what is wrong is the
    // line that should come after it.
    std::size_t k = ChampOpus + 1, ligne = n + 1;
    while (k < ChampClefs && !Hors(ligne) && ChampLibelle(Lignes[ligne], valeur) == k) ++k, ++ligne;
    Lecture.Defauts.push_back({std::min(ligne, Lignes.size() - 1) + 1, DefautLigneManquante(k)});
    return Resynchronisation(n);
  }
  if (n >= Lignes.size() || !texte.ends_with('"') || !FinTexte(n)) {
    Lecture.Defauts.push_back({debut + 1, std::string(DefautFermeture)});
    return Resynchronisation(n);
  }
  texte.pop_back();
  const std::size_t avant = Lecture.Defauts.size();
  TChampsCitation champs;
  RangementChamp(ChampTexte, texte, debut + 1, champs, Lecture.Defauts);
  for (std::size_t k = ChampOpus; k <= ChampClefs; ++k, ++n) {
    ChampLibelle(Lignes[n], valeur);
    RangementChamp(k, valeur, n + 1, champs, Lecture.Defauts);
  }
  if (!Hors(n) && !Lignes[n].empty()) {
    Lecture.Defauts.push_back({n + 1, std::string(DefautSeparation)});
    return Resynchronisation(n);
  }
  champs.Ligne = debut + 1;
  if (Lecture.Defauts.size() == avant) {
    Lecture.Citations.push_back(std::move(champs));
  } else {
    ++Lecture.Fautives;
  }
}

}  // namespace

TLectureFormeTexte LectureFormeTexte(std::string_view Contenu, bool Fin, bool Crlf,
                                     std::size_t& Pris) {
  if (!Fin) Contenu = Contenu.substr(0, Contenu.rfind('\n') + 1);
  TLecteurFormeTexte lecteur{Lignes(Contenu), Fin, false, {}};
  std::vector<std::string_view>& lignes = lecteur.Lignes;
  if (Crlf) {
    const bool dernierSansFin = !Contenu.empty() && Contenu.back() != '\n';
    for (std::size_t k = 0; k + (dernierSansFin ? 1 : 0) < lignes.size(); ++k)
      if (lignes[k].ends_with('\r')) lignes[k].remove_suffix(1);
  }
  TLectureFormeTexte& lecture = lecteur.Lecture;
  std::size_t n = 0;
  Pris = Contenu.size();
  while (n < lignes.size()) {
    if (lignes[n].empty()) {
      ++n;
      continue;
    }
    const std::size_t debut = n;
    const std::size_t defauts = lecture.Defauts.size(), fautives = lecture.Fautives,
                      citations = lecture.Citations.size();
    lecteur.Citation(n);
    if (lecteur.Manque) {
      // Left, whole, for a reading with more lines.
      lecture.Defauts.resize(defauts);
      lecture.Citations.resize(citations);
      lecture.Fautives = fautives;
      Pris = static_cast<std::size_t>(lignes[debut].data() - Contenu.data());
      break;
    }
  }
  return std::move(lecture);
}

TLectureFormeTexte LectureFormeTexte(std::string_view Contenu) {
  // Saved by an editor that ends lines with CR LF, as its first line says:
  // the CR before a line's end is not the text's. The first line decides,
  // as it does for a reading in windows, which cannot wait for the last.
  const std::size_t fin = Contenu.find('\n');
  const bool Crlf = fin != std::string_view::npos && fin > 0 && Contenu[fin - 1] == '\r';
  std::size_t pris = 0;
  return LectureFormeTexte(Contenu, true, Crlf, pris);
}
