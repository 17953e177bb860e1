// ajouter: one quotation from the options, or every quotation of standard
// input written in the texte export's form, appended and saved at once.
#include "outil/commun/chargement.hpp"
#include "outil/commun/entree.hpp"
#include "outil/commun/formulaire.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/session.hpp"
#include "outil/formats/texte.hpp"
#include "outil/table.hpp"

std::optional<std::string> VerificationAjouter(TArguments& Arguments) {
  const std::vector<std::string>& mots = Arguments.Positionnels;
  const bool champs = AvecOptionsChamps(Arguments.Champs);
  if (!mots.empty() && mots[0] == "-") {
    if (champs) {
      return std::string(
          "ajouter - lit tous les champs sur l'entrée standard, sans --texte, --opus, --page "
          "ni --clefs");
    }
    if (mots.size() > 1) return "argument en trop : " + Quoted(mots[1]);
    Arguments.Champs.DepuisEntree = true;
    return std::nullopt;
  }
  if (!mots.empty()) return "argument en trop : " + Quoted(mots[0]);
  if (!champs) {
    return std::string(
        "ajouter attend --texte, --opus, --page ou --clefs, ou - pour lire l'entrée standard");
  }
  return std::nullopt;
}

int Ajouter(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  std::vector<TChampsCitation> nouvelles;
  if (arguments.Champs.DepuisEntree) {
    AnnonceLectureTerminal("ajouter",
                           "les citations écrites comme l'écrit exporter --format texte");
    int erreur = 0;
    const std::optional<std::string> contenu = ContenuEntree(erreur);
    if (!contenu) {
      return Contexte.Echec("l'entrée standard ne peut pas être lue : " + RaisonErreur(erreur) +
                            " ; rien n'a été ajouté");
    }
    TLectureFormeTexte lecture = LectureFormeTexte(*contenu);
    if (!lecture.Defauts.empty()) {
      MessagesDefauts("entrée standard", lecture.Defauts);
      return Contexte.Echec(
          "rien n'a été ajouté ; chaque citation s'écrit comme "
          "l'écrit exporter --format texte");
    }
    if (lecture.Citations.empty()) {
      AjoutOctets(Contexte.Sortie, "Aucune citation à ajouter.\n");
      return StatutSucces;
    }
    nouvelles = std::move(lecture.Citations);
  } else {
    TChampsCitation champs;
    const std::vector<TDefautSaisie> defauts = ChampsOptions(arguments.Champs, champs);
    if (!defauts.empty()) {
      MessagesDefauts("ajouter", defauts);
      return Contexte.Echec("rien n'a été ajouté");
    }
    // Options that give nothing are a slip, not a quotation; an export read
    // back by "ajouter -" keeps what the collection holds, empty ones too.
    if (champs == TChampsCitation{}) {
      return Contexte.Usage(
          "ajouter refuse une citation dont tous les champs sont vides ; donnez au moins --texte");
    }
    nouvelles.push_back(std::move(champs));
  }

  // The collection is walked, not loaded: the new quotations go at its end.
  TSessionEcriture session;
  std::int32_t avant = 0;
  if (auto message = OuvertureSessionAjout(arguments.Fichier, session, avant))
    return Contexte.Echec(*message);
  TRecueil recueil;
  for (const TChampsCitation& champs : nouvelles)
    AjoutElementListeChainee(CitationDeChamps(champs), recueil.TeteListe, recueil.QueueListe);
  if (auto message = ValidationSessionAjout(session, recueil)) return Contexte.Echec(*message);

  const std::int32_t premier = avant + 1;
  const std::int32_t total = avant + recueil.Nombre();
  std::string bilan;
  if (nouvelles.size() == 1) {
    bilan = "Citation " + std::to_string(premier) + " ajoutée";
  } else {
    bilan = NombreCitations(static_cast<std::int64_t>(nouvelles.size()), "ajouté") + " (" +
            std::to_string(premier) + " à " + std::to_string(total) + ")";
  }
  bilan += " ; le recueil en compte " + std::to_string(total) + ".\n";
  AjoutOctets(Contexte.Sortie, bilan);
  return StatutSucces;
}
