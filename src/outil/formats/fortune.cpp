#include "outil/formats/fortune.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "outil/formats/lecture_commune.hpp"

namespace {

constexpr std::string_view MarquesAttribution[] = {"-- ", "— ", "― "};

// The attribution's words after its mark, or nothing when the line has none.
std::optional<std::string_view> Attribution(std::string_view ligne) {
  ligne.remove_prefix(std::min(ligne.find_first_not_of(" \t"), ligne.size()));
  for (const std::string_view marque : MarquesAttribution) {
    if (ligne.starts_with(marque)) return ligne.substr(marque.size());
  }
  return std::nullopt;
}

// An opus that ends with ", p. N", or is only "p. N", carries the page.
void LecturePageAttribution(std::size_t ligne, TEntreeImport& entree,
                            TVerificationEntree& verification) {
  const std::string_view opus = entree.Opus;
  const std::size_t marque = opus.rfind(MarquePage);
  if (marque == std::string_view::npos) return;
  if (marque != 0 && !opus.substr(0, marque).ends_with(", ")) return;
  const std::string_view nombre = opus.substr(marque + MarquePage.size());
  if (nombre.empty() || nombre.find_first_not_of("0123456789") != std::string_view::npos) return;
  const std::optional<std::uint16_t> page = LecturePage(nombre);
  if (!page) return verification.Defaut(ligne, "page", RaisonPage(nombre));
  entree.Page = *page;
  entree.Opus.resize(marque == 0 ? 0 : marque - 2);
}

void LectureFortuneUne(std::vector<TLigne>& lignes, TVerificationEntree& verification) {
  while (!lignes.empty() && Blanche(lignes.back().Texte)) lignes.pop_back();
  std::size_t debut = 0;
  while (debut < lignes.size() && Blanche(lignes[debut].Texte)) ++debut;
  // A quotation that holds nothing between its two "%" is no quotation.
  if (debut == lignes.size()) return;
  std::size_t fin = lignes.size();

  TEntreeImport entree;
  entree.Ligne = lignes[debut].Numero;
  std::string prefixeClefs = "\t";
  prefixeClefs += MarqueClefs;
  std::size_t ligneClefs = 0;
  // Both closing lines count from the first line, blank or not, so that a
  // quotation with an empty text (a blank line, then its attribution) reads back.
  if (fin > 1 && lignes[fin - 1].Texte.starts_with(prefixeClefs)) {
    entree.Clefs = std::string(lignes[fin - 1].Texte.substr(prefixeClefs.size()));
    ligneClefs = lignes[--fin].Numero;
  }
  // The attribution may go on over indented lines; it never is the whole quotation.
  std::size_t ligneOpus = 0;
  for (std::size_t k = fin; k-- > 1;) {
    if (const auto mots = Attribution(lignes[k].Texte)) {
      entree.Opus = SansEspaces(*mots);
      for (std::size_t suite = k + 1; suite < fin; ++suite) {
        entree.Opus += ' ';
        entree.Opus += SansEspaces(lignes[suite].Texte);
      }
      ligneOpus = lignes[k].Numero;
      fin = k;
      break;
    }
    const std::string_view texte = lignes[k].Texte;
    if (Blanche(texte) || (texte[0] != ' ' && texte[0] != '\t')) break;
  }
  while (fin > debut && Blanche(lignes[fin - 1].Texte)) --fin;
  for (std::size_t k = debut; k < fin; ++k) {
    if (k > debut) entree.Texte += '\n';
    entree.Texte += lignes[k].Texte;
  }
  if (ligneOpus != 0) LecturePageAttribution(ligneOpus, entree, verification);
  verification.Champ(entree.Ligne, "texte", entree.Texte);
  verification.Champ(ligneOpus, "opus", entree.Opus);
  verification.Champ(ligneClefs, "clefs", entree.Clefs);
  verification.Fin(std::move(entree));
}

}  // namespace

// Whether a line of the text is only "%" (or "%" and a CR): fortune would end
// the quotation there.
bool LigneSeparatrice(std::string_view texte) {
  std::size_t debut = 0;
  while (debut <= texte.size()) {
    std::size_t fin = texte.find('\n', debut);
    if (fin == std::string_view::npos) fin = texte.size();
    const std::string_view ligne = texte.substr(debut, fin - debut);
    if (ligne == "%" || ligne == "%\r") return true;
    debut = fin + 1;
  }
  return false;
}

void AjoutFortune(TSortie& sortie, const TVueCitation& c) {
  AjoutStocke(sortie, c.Texte);
  AjoutOctet(sortie, '\n');
  // The attribution with what there is: no empty opus, no page 0.
  if (!c.Opus.empty() || c.Page != 0) {
    AjoutOctet(sortie, '\t');
    AjoutOctets(sortie, MarqueAttribution);
    AjoutStocke(sortie, c.Opus);
    if (c.Page != 0) {
      if (!c.Opus.empty()) AjoutOctets(sortie, ", ");
      AjoutOctets(sortie, MarquePage);
      AjoutNombre(sortie, c.Page);
    }
    AjoutOctet(sortie, '\n');
  }
  if (!c.Clefs.empty()) {
    AjoutOctet(sortie, '\t');
    AjoutOctets(sortie, MarqueClefs);
    AjoutStocke(sortie, c.Clefs);
    AjoutOctet(sortie, '\n');
  }
  AjoutOctets(sortie, "%\n");
}

std::size_t SuiteFortune(TEtatFortune& Etat, std::string_view Contenu, bool Fin,
                         TLectureImport& Lecture, bool Couper) {
  TVerificationEntree verification{Lecture, Couper};
  std::vector<TLigne>& lignes = Etat.Lignes;
  lignes.clear();
  std::size_t numero = Etat.Ligne, position = 0, pris = 0;
  while (position < Contenu.size()) {
    const std::size_t fin = Contenu.find('\n', position);
    // A line not ended yet may still become a "%" line.
    if (fin == std::string_view::npos && !Fin) break;
    ++numero;
    std::string_view texte = Contenu.substr(position, fin - position);
    position = fin == std::string_view::npos ? Contenu.size() : fin + 1;
    if (texte.ends_with('\r')) texte.remove_suffix(1);
    if (texte == "%") {
      LectureFortuneUne(lignes, verification);
      lignes.clear();
      pris = position;
      Etat.Ligne = numero;
    } else {
      lignes.push_back({numero, texte});
    }
  }
  if (!Fin) return pris;
  LectureFortuneUne(lignes, verification);
  lignes.clear();
  Etat.Ligne = numero;
  return Contenu.size();
}

TLectureImport LectureFortune(std::string_view Contenu, bool Couper) {
  TLectureImport lecture;
  TEtatFortune etat;
  SuiteFortune(etat, Contenu, true, lecture, Couper);
  return lecture;
}
