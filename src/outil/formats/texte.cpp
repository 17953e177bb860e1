#include "outil/formats/texte.hpp"

#include <algorithm>
#include <charconv>

#include "collection/libelles.hpp"

void AjoutFormeAffichage(TSortie& Sortie, const TVueCitation& Citation) {
  const std::size_t taille = Citation.Texte.size() + Citation.Opus.size() + Citation.Clefs.size() +
                             LibelleOpus.size() + LibellePage.size() + LibelleClefs.size() + 16;
  if (!Sortie.Visible && taille > Sortie.Capacite - Sortie.Rempli) VidageSortie(Sortie);
  if (!Sortie.Visible && taille <= Sortie.Capacite - Sortie.Rempli) {
    // The whole quotation fits: written with no check between its pieces.
    char* p = Sortie.Tampon.get() + Sortie.Rempli;
    auto copie = [&p](std::string_view octets) { p = CopieTexte(p, octets); };
    *p++ = '"';
    copie(Citation.Texte);
    copie("\"\n");
    copie(LibelleOpus);
    copie(Citation.Opus);
    *p++ = '\n';
    copie(LibellePage);
    p = std::to_chars(p, p + 5, Citation.Page).ptr;
    *p++ = '\n';
    copie(LibelleClefs);
    copie(Citation.Clefs);
    *p++ = '\n';
    Sortie.Rempli = static_cast<std::size_t>(p - Sortie.Tampon.get());
    return;
  }
  AjoutOctet(Sortie, '"');
  AjoutStocke(Sortie, Citation.Texte);
  AjoutOctets(Sortie, "\"\n");
  AjoutOctets(Sortie, LibelleOpus);
  AjoutStocke(Sortie, Citation.Opus);
  AjoutOctet(Sortie, '\n');
  AjoutOctets(Sortie, LibellePage);
  AjoutNombre(Sortie, Citation.Page);
  AjoutOctet(Sortie, '\n');
  AjoutOctets(Sortie, LibelleClefs);
  AjoutStocke(Sortie, Citation.Clefs);
  AjoutOctet(Sortie, '\n');
}

TLectureFormeTexte LectureFormeTexte(std::string_view Contenu) {
  TLectureFormeTexte lecture;
  std::vector<std::string_view> lignes = Lignes(Contenu);
  // Saved by an editor that ends every line with CR LF: the CR is not the text's.
  const auto crlf = [](std::string_view ligne) { return ligne.ends_with('\r'); };
  const bool dernierSansFin = !Contenu.empty() && Contenu.back() != '\n';
  if (!lignes.empty() &&
      std::all_of(lignes.begin(), lignes.end() - (dernierSansFin ? 1 : 0), crlf)) {
    for (std::size_t k = 0; k + (dernierSansFin ? 1 : 0) < lignes.size(); ++k)
      lignes[k].remove_suffix(1);
  }
  std::size_t n = 0;
  // After a fault, the next quotation starts after the next empty line.
  auto resynchronisation = [&] {
    while (n < lignes.size() && !lignes[n].empty()) ++n;
  };
  while (n < lignes.size()) {
    if (lignes[n].empty()) {
      ++n;
      continue;
    }
    const std::size_t debut = n;
    if (lignes[n].front() != '"') {
      lecture.Defauts.push_back({n + 1, "une citation commence par un guillemet"});
      resynchronisation();
      continue;
    }
    // The text ends with the quotation mark that the Opus, Page and Clefs lines follow.
    auto fin = [&](std::size_t ligne) {
      std::string_view valeur;
      for (std::size_t k = ChampOpus; k <= ChampClefs; ++k, ++ligne) {
        if (ligne >= lignes.size() || ChampLibelle(lignes[ligne], valeur) != k) return false;
      }
      return true;
    };
    // An Opus line after the closing mark ends the text; the three lines
    // after a line without it would make one quotation of two: either way,
    // what does not fit is a fault, never a longer text.
    std::string texte(lignes[n].substr(1));
    std::string_view valeur;
    for (++n; n < lignes.size(); ++n) {
      if (ChampLibelle(lignes[n], valeur) == ChampOpus && (texte.ends_with('"') || fin(n))) break;
      texte += '\n';
      texte += lignes[n];
    }
    if (n >= lignes.size() || !texte.ends_with('"') || !fin(n)) {
      lecture.Defauts.push_back(
          {debut + 1,
           "le texte n'a pas de guillemet fermant suivi des lignes Opus, Page et Clefs"});
      resynchronisation();
      continue;
    }
    texte.pop_back();
    const std::size_t avant = lecture.Defauts.size();
    TChampsCitation champs;
    RangementChamp(ChampTexte, texte, debut + 1, champs, lecture.Defauts);
    for (std::size_t k = ChampOpus; k <= ChampClefs; ++k, ++n) {
      ChampLibelle(lignes[n], valeur);
      RangementChamp(k, valeur, n + 1, champs, lecture.Defauts);
    }
    if (n < lignes.size() && !lignes[n].empty()) {
      lecture.Defauts.push_back({n + 1, "une ligne vide est attendue entre deux citations"});
      resynchronisation();
      continue;
    }
    if (lecture.Defauts.size() == avant) lecture.Citations.push_back(std::move(champs));
  }
  return lecture;
}
