// supprimer: shows the quotations it will remove, asks on a terminal (o/N)
// or takes --oui, then removes them and saves.
#include <algorithm>
#include <memory>
#include <vector>

#include "outil/commun/entree.hpp"
#include "outil/commun/formulaire.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/session.hpp"
#include "outil/table.hpp"

namespace {

bool Oui(std::string_view reponse) {
  return reponse == "o" || reponse == "O" || reponse == "oui" || reponse == "Oui" ||
         reponse == "OUI";
}

std::vector<TChampsCitation> ChampsDes(const std::vector<PCitation>& citations) {
  std::vector<TChampsCitation> champs;
  champs.reserve(citations.size());
  for (PCitation c : citations) champs.push_back(ChampsDe(*c));
  return champs;
}

// The numbers the command names, ascending and each once, or why one is not there.
std::variant<std::vector<std::int32_t>, std::string> NumerosChoisis(const TArguments& arguments,
                                                                    const TRecueil& recueil) {
  auto numeros = ResolutionNumeros(arguments.Plages, recueil.Nombre());
  if (auto* choisis = std::get_if<std::vector<std::int32_t>>(&numeros)) {
    std::sort(choisis->begin(), choisis->end());
    choisis->erase(std::unique(choisis->begin(), choisis->end()), choisis->end());
  }
  return numeros;
}

void AjoutListe(TSortie& sortie, const std::vector<PCitation>& citations, std::int32_t total) {
  for (PCitation c : citations) {
    AjoutCitationNumerotee(sortie, *c, total);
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
    TRecueil recueil;
    if (auto message = ChargementEntier(arguments.Fichier, arguments.Origine, recueil))
      return Contexte.Echec(*message);
    auto numeros = NumerosChoisis(arguments, recueil);
    if (const auto* message = std::get_if<std::string>(&numeros)) return Contexte.Echec(*message);
    choisis = std::get<std::vector<std::int32_t>>(std::move(numeros));
    const std::vector<PCitation> citations = CitationsNumerotees(recueil, choisis);
    AjoutListe(Contexte.Sortie, citations, recueil.Nombre());
    AjoutOctets(Contexte.Sortie,
                citations.size() == 1
                    ? "Supprimer cette citation ? (o/N) "
                    : "Supprimer ces " + std::to_string(citations.size()) + " citations ? (o/N) ");
    VidageSortie(Contexte.Sortie);
    const std::optional<std::string> reponse = LigneEntree();
    if (!reponse) AjoutOctet(Contexte.Sortie, '\n');
    if (!reponse || !Oui(*reponse)) {
      AjoutOctets(Contexte.Sortie, "Rien n'a été supprimé.\n");
      return StatutEchec;
    }
    vues = ChampsDes(citations);
  }

  TSessionEcriture session;
  TRecueil recueil;
  if (auto message =
          OuvertureSession(arguments.Fichier, arguments.Origine, session, recueil, false))
    return Contexte.Echec(*message);
  if (question) {
    const bool presentes = choisis.back() <= recueil.Nombre() &&
                           ChampsDes(CitationsNumerotees(recueil, choisis)) == vues;
    if (!presentes) {
      return Contexte.Echec(
          "le recueil a changé pendant la question ; rien n'a été "
          "supprimé, relancez la commande");
    }
  } else {
    auto numeros = NumerosChoisis(arguments, recueil);
    if (const auto* message = std::get_if<std::string>(&numeros)) return Contexte.Echec(*message);
    choisis = std::get<std::vector<std::int32_t>>(std::move(numeros));
    AjoutListe(Contexte.Sortie, CitationsNumerotees(recueil, choisis), recueil.Nombre());
  }
  RetraitCitations(recueil, choisis);
  if (auto message = ValidationSession(session, recueil)) return Contexte.Echec(*message);
  AjoutOctets(Contexte.Sortie,
              NombreCitations(static_cast<std::int64_t>(choisis.size()), "supprimé") +
                  " ; le recueil en compte " + std::to_string(recueil.Nombre()) + ".\n");
  return StatutSucces;
}
