// afficher: quotations by number, in the order asked, as the program shows them.
#include "outil/commandes.hpp"
#include "outil/edition.hpp"
#include "outil/numeros.hpp"

// Loading and number resolution both finish before the first write, so a failure in either shows
// no quotation.
int Afficher(TContexte& Contexte) {
  TRecueil recueil;
  if (auto message = ChargementEntier(Contexte.Arguments.Fichier, recueil))
    return Contexte.Echec(*message);
  const auto numeros = ResolutionNumeros(Contexte.Arguments.Plages, recueil.Nombre());
  if (const auto* message = std::get_if<std::string>(&numeros)) return Contexte.Echec(*message);
  bool premiere = true;
  for (PCitation c : CitationsNumerotees(recueil, std::get<std::vector<std::int32_t>>(numeros))) {
    // Output no longer open ends the loop early, still with StatutSucces.
    if (!SortieOuverte(Contexte.Sortie)) break;
    // Written before each quotation but the first, so no separator trails the last.
    if (!premiere) AjoutOctet(Contexte.Sortie, '\n');
    premiere = false;
    AjoutCitationNumerotee(Contexte.Sortie, *c, recueil.Nombre());
  }
  return StatutSucces;
}
