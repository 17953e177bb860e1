#include "outil/formats/texte.hpp"

#include <algorithm>
#include <charconv>

#include "collection/libelles.hpp"
#include "outil/formats/formulaire.hpp"
#include "outil/formats/lecture.hpp"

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

namespace {

// A reading of the form into Lecture, its lines moved by Avant.
void AjoutFormeTexte(TLectureFormeTexte&& forme, std::size_t avant, TLectureImport& lecture) {
  for (TDefautSaisie& defaut : forme.Defauts)
    lecture.Defauts.push_back({defaut.Ligne + avant, "", std::move(defaut.Raison)});
  lecture.Invalides += forme.Fautives;
  for (TChampsCitation& champs : forme.Citations) {
    lecture.Entrees.push_back({std::move(champs.Texte), std::move(champs.Opus), champs.Page,
                               std::move(champs.Clefs), champs.Ligne + avant});
  }
}

}  // namespace

TLectureImport LectureTexte(std::string_view Contenu) {
  TLectureImport lecture;
  AjoutFormeTexte(LectureFormeTexte(Contenu), 0, lecture);
  return lecture;
}

std::size_t SuiteTexte(TEtatTexte& Etat, std::string_view Contenu, bool Fin,
                       TLectureImport& Lecture) {
  using TFins = TEtatTexte::TFins;
  if (Etat.Fins == TFins::Inconnues) {
    const std::size_t fin = Contenu.find('\n');
    if (fin == std::string_view::npos && !Fin) return 0;
    // A first line without CR: the CR of no line is taken away.
    Etat.Fins = fin != std::string_view::npos && (fin == 0 || Contenu[fin - 1] != '\r')
                    ? TFins::Lf
                    : TFins::Crlf;
  }
  if (Etat.Fins == TFins::Crlf) {
    if (!Fin) return 0;
    AjoutFormeTexte(LectureFormeTexte(Contenu), Etat.Ligne - 1, Lecture);
    return Contenu.size();
  }
  std::size_t pris = 0;
  AjoutFormeTexte(LectureFormeTexte(Contenu, Fin, false, pris), Etat.Ligne - 1, Lecture);
  Etat.Ligne += static_cast<std::size_t>(
      std::count(Contenu.begin(), Contenu.begin() + static_cast<std::ptrdiff_t>(pris), '\n'));
  return pris;
}
