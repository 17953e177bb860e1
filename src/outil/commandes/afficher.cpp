// afficher: quotations by number, in the order asked, as the program shows
// them. The file is read only as far as the highest number asked, and only
// the quotations asked are kept.
#include <algorithm>
#include <map>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/couleur.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/commun/references.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/formulaire.hpp"
#include "outil/formats/texte.hpp"

std::optional<std::string> VerificationAfficher(TArguments& Arguments) {
  return LecturePlages(Arguments.Positionnels, "afficher", Arguments.Plages);
}

int Afficher(TContexte& Contexte) {
  TReferences references;
  if (Contexte.Arguments.Refs) {
    if (auto message = ChargementReferences(Contexte.Arguments.Fichier, Contexte.Arguments.Origine,
                                            references))
      return Contexte.Echec(*message);
  }
  TLectureRecueil lecture;
  if (auto message =
          OuvertureRecueil(Contexte.Arguments.Fichier, Contexte.Arguments.Origine, lecture))
    return Contexte.Echec(*message);
  const std::int32_t total = NombreAnnonce(lecture);
  const auto resolus = ResolutionNumeros(Contexte.Arguments.Plages, total);
  if (const auto* message = std::get_if<std::string>(&resolus)) return Contexte.Echec(*message);
  const std::vector<std::int32_t>& numeros = std::get<std::vector<std::int32_t>>(resolus);

  std::map<std::int32_t, TChampsCitation> gardees;
  for (std::int32_t n : numeros) gardees.try_emplace(n);
  const std::int32_t dernier = gardees.rbegin()->first;
  TVueCitation c;
  while (c.Numero < dernier && CitationSuivante(lecture, c)) {
    if (auto place = gardees.find(c.Numero); place != gardees.end())
      place->second = {std::string(c.Texte), std::string(c.Opus), c.Page, std::string(c.Clefs)};
  }
  // The file stopped before a number it announces: say where, show nothing.
  if (c.Numero < dernier) {
    if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
    return Contexte.Echec("la citation " + std::to_string(dernier) + " n'a pas pu être lue");
  }

  PaginationSortie(Contexte.Sortie);
  ChoixCouleurSortie(Contexte.Sortie, Contexte.Arguments.Couleur);
  bool premiere = true;
  for (std::int32_t n : numeros) {
    if (!SortieOuverte(Contexte.Sortie)) break;
    if (!premiere) AjoutOctet(Contexte.Sortie, '\n');
    premiere = false;
    const TChampsCitation& champs = gardees[n];
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(n));
    AjoutOctet(Contexte.Sortie, '/');
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(total));
    const TVueCitation vue{n, champs.Texte, champs.Opus, champs.Clefs, champs.Page};
    if (Contexte.Arguments.Refs) AjoutReference(Contexte.Sortie, references, vue);
    AjoutOctet(Contexte.Sortie, '\n');
    AjoutCitationAffichee(Contexte.Sortie, vue);
  }
  return StatutSucces;
}
