// supprimer: shows the quotations it will remove, asks on a terminal (o/N)
// or takes --oui, then removes them and saves.
#include <algorithm>
#include <memory>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/entree.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/references.hpp"
#include "outil/commun/session.hpp"
#include "outil/formats/formulaire.hpp"

namespace {

bool Oui(std::string_view reponse) {
  return reponse == "o" || reponse == "O" || reponse == "oui" || reponse == "Oui" ||
         reponse == "OUI";
}

std::vector<TChampsCitation> ChampsDes(const TChoixCitations& choix) {
  std::vector<TChampsCitation> champs;
  champs.reserve(choix.Citations.size());
  for (const auto& c : choix.Citations) champs.push_back(ChampsDe(*c));
  return champs;
}

// The quotations the command names (numbers ascending and each once), as a
// walk of the collection finds them; nothing else of it is held.
TChoixCitations ChoixCommande(const TArguments& arguments) {
  TChoixCitations choix;
  choix.Plages = arguments.Plages;
  choix.Tries = true;
  return choix;
}

void AjoutListe(TSortie& sortie, const TChoixCitations& choix) {
  for (const auto& c : choix.Citations) {
    AjoutCitationNumerotee(sortie, *c, choix.Total);
    AjoutOctet(sortie, '\n');
  }
}

}  // namespace

std::optional<std::string> VerificationSupprimer(TArguments& Arguments) {
  return LecturePlages(Arguments.Positionnels, "supprimer", Arguments.Plages);
}

int Supprimer(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  const bool question = !arguments.Oui;
  if (question && !DialogueTerminal()) {
    return Contexte.Usage(
        "supprimer demande confirmation sur un terminal ; sans terminal, ajoutez --oui ; rien "
        "n'a été supprimé");
  }

  // What the person saw and agreed to: the numbers and their quotations,
  // which must still be there under those numbers when the lock is held
  // (other quotations may have come meanwhile).
  std::vector<std::int32_t> choisis;
  std::vector<TChampsCitation> vues;
  if (question) {
    TChoixCitations choix = ChoixCommande(arguments);
    if (auto message = LectureChoix(arguments.Fichier, arguments.Origine, choix))
      return Contexte.Echec(*message);
    if (const auto* message = std::get_if<std::string>(&choix.Numeros))
      return Contexte.Echec(*message);
    choisis = std::get<std::vector<std::int32_t>>(choix.Numeros);
    AjoutListe(Contexte.Sortie, choix);
    AjoutOctets(Contexte.Sortie,
                choisis.size() == 1
                    ? "Supprimer cette citation ? (o/N) "
                    : "Supprimer ces " + std::to_string(choisis.size()) + " citations ? (o/N) ");
    VidageSortie(Contexte.Sortie);
    const std::optional<std::string> reponse = LigneEntree();
    if (!reponse) AjoutOctet(Contexte.Sortie, '\n');
    if (!reponse || !Oui(*reponse)) {
      AjoutOctets(Contexte.Sortie, "Rien n'a été supprimé.\n");
      return StatutEchec;
    }
    vues = ChampsDes(choix);
  }

  // Under the lock, the file is walked for the quotations named (those the
  // person saw, by their numbers), then written again without them.
  TSessionEcriture session;
  TChoixCitations choix = ChoixCommande(arguments);
  if (question) {
    choix.Plages.clear();
    for (const std::int32_t n : choisis) choix.Plages.push_back({n, n});
  }
  if (auto message = OuvertureSessionChoix(arguments.Fichier, arguments.Origine, session, choix))
    return Contexte.Echec(*message);
  if (question) {
    const auto* numeros = std::get_if<std::vector<std::int32_t>>(&choix.Numeros);
    const bool presentes = numeros != nullptr && *numeros == choisis && ChampsDes(choix) == vues;
    if (!presentes) {
      return Contexte.Echec(
          "le recueil a changé pendant la question ; rien n'a été "
          "supprimé, relancez la commande");
    }
  } else {
    if (const auto* message = std::get_if<std::string>(&choix.Numeros))
      return Contexte.Echec(*message);
    choisis = std::get<std::vector<std::int32_t>>(choix.Numeros);
    // A reference was resolved before the lock: its quotation must not have moved.
    if (auto message = ReferencesTenues(arguments.Plages, choisis, choix.Citations))
      return Contexte.Echec(*message);
    AjoutListe(Contexte.Sortie, choix);
  }
  TEditionsFlux editions;
  editions.Retraits = choisis;
  if (auto message = ValidationSessionChoix(session, editions)) return Contexte.Echec(*message);
  const std::int32_t reste = choix.Total - static_cast<std::int32_t>(choisis.size());
  AjoutOctets(Contexte.Sortie,
              NombreCitations(static_cast<std::int64_t>(choisis.size()), "supprimé") +
                  " ; le recueil en compte " + std::to_string(reste) + ".\n");
  return StatutSucces;
}
