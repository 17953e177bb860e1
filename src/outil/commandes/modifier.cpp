// modifier: changes the fields of one quotation; from the options, or in the
// user's editor on a form of the four labelled fields, as git commit does.
#include <unistd.h>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/editeur.hpp"
#include "outil/commun/entree.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/references.hpp"
#include "outil/commun/session.hpp"
#include "outil/formats/formulaire.hpp"

namespace {

const std::string RienChange = "rien n'a changé";

// The quotation the walk found under the number the command names, or why
// it is not there.
std::variant<const TCitation*, std::string> CitationNommee(const TChoixCitations& choix) {
  if (const auto* message = std::get_if<std::string>(&choix.Numeros)) return *message;
  return choix.Citations.front().get();
}

// Changes the quotation under the lock and saves. Vue: the quotation as the
// editor showed it, which must still be there under its number (other
// quotations may have come or gone meanwhile), with the fields to give it;
// without Vue, the quotation the command names gets the options' fields.
struct TVueEditee {
  std::int32_t Numero = 0;
  TChampsCitation Avant;
  TChampsCitation Apres;
};

// The other quotations are not held: the file is walked for this one under
// the lock, then written again with its new fields on the way.
std::optional<std::string> Enregistrement(const TArguments& arguments, const TVueEditee* vue,
                                          std::int32_t& numero) {
  TSessionEcriture session;
  TChoixCitations choix;
  choix.Plages =
      vue != nullptr ? std::vector<TPlageNumeros>{{vue->Numero, vue->Numero}} : arguments.Plages;
  if (auto message = OuvertureSessionChoix(arguments.Fichier, arguments.Origine, session, choix))
    return message;
  auto nommee = CitationNommee(choix);
  TEditionsFlux editions;
  if (vue != nullptr) {
    numero = vue->Numero;
    const auto* citation = std::get_if<const TCitation*>(&nommee);
    if (citation == nullptr || ChampsDe(**citation) != vue->Avant) {
      return "la citation " + std::to_string(numero) +
             " a été changée par ailleurs entre-temps ; rien n'a été fait";
    }
    editions.Changements.push_back(ChangementDe(numero, vue->Apres));
  } else {
    if (const auto* message = std::get_if<std::string>(&nommee))
      return *message + " ; rien n'a été fait";
    // A reference was resolved before the lock: its quotation must not have moved.
    if (const auto* numeros = std::get_if<std::vector<std::int32_t>>(&choix.Numeros)) {
      if (auto message = ReferencesTenues(arguments.Plages, *numeros, choix.Citations))
        return message;
    }
    const TCitation& citation = *std::get<const TCitation*>(nommee);
    numero = citation.Index;
    TChampsCitation champs = ChampsDe(citation);
    ChampsOptions(arguments.Champs, champs);
    editions.Changements.push_back(ChangementDe(numero, champs));
  }
  return ValidationSessionChoix(session, editions);
}

int ModificationOptions(TContexte& contexte) {
  TChampsCitation essai;
  const std::vector<TDefautSaisie> defauts = ChampsOptions(contexte.Arguments.Champs, essai);
  if (!defauts.empty()) {
    MessagesDefauts("modifier", defauts);
    return contexte.Echec(RienChange);
  }
  std::int32_t numero = 0;
  if (auto message = Enregistrement(contexte.Arguments, nullptr, numero))
    return contexte.Echec(*message);
  AjoutOctets(contexte.Sortie, "Citation " + std::to_string(numero) + " modifiée.\n");
  return StatutSucces;
}

int ModificationEditeur(TContexte& contexte) {
  const TArguments& arguments = contexte.Arguments;
  if (!DialogueTerminal()) {
    return contexte.Usage(
        "modifier sans --texte, --opus, --page ni --clefs ouvre un éditeur, ce qui "
        "demande un terminal ; " +
        RienChange);
  }
  TChoixCitations choix;
  choix.Plages = arguments.Plages;
  if (auto message = LectureChoix(arguments.Fichier, arguments.Origine, choix))
    return contexte.Echec(*message);
  auto nommee = CitationNommee(choix);
  if (const auto* message = std::get_if<std::string>(&nommee)) return contexte.Echec(*message);
  const TCitation& citation = *std::get<const TCitation*>(nommee);
  const TChampsCitation avant = ChampsDe(citation);
  const std::string formulaire = FormulaireCitation(citation, citation.Index, choix.Total);

  std::string raison;
  const std::optional<std::string> chemin = CreationFichierTemporaire(formulaire, raison);
  if (!chemin) {
    return contexte.Echec("le formulaire ne peut pas être créé (" + raison + ") ; " + RienChange);
  }
  const std::string garde = " ; le formulaire modifié est gardé dans " + *chemin;
  const std::string commande = CommandeEditeur();
  const int statut = LancementEditeur(commande, *chemin);
  if (statut != 0) {
    unlink(chemin->c_str());
    return contexte.Echec("l'éditeur " + Quoted(commande) +
                          (statut < 0
                               ? " n'a pas pu aller au bout"
                               : " s'est arrêté en échec (statut " + std::to_string(statut) + ")") +
                          " ; " + RienChange);
  }
  int erreur = 0;
  const std::optional<std::string> edite = LectureFichierEntier(*chemin, erreur);
  if (!edite) {
    return contexte.Echec("le formulaire " + *chemin + " ne peut pas être relu (" +
                          RaisonErreur(erreur) + ") ; " + RienChange);
  }
  const TLectureFormulaire lecture = LectureFormulaire(*edite, &avant);
  if (lecture.Etat == TLectureFormulaire::Fautif) {
    MessagesDefauts(*chemin, lecture.Defauts);
    return contexte.Echec(RienChange + garde);
  }
  if (*edite == formulaire || lecture.Etat == TLectureFormulaire::Vide || lecture.Champs == avant) {
    unlink(chemin->c_str());
    return contexte.Echec(std::string(lecture.Etat == TLectureFormulaire::Vide
                                          ? "formulaire vidé"
                                          : "formulaire inchangé") +
                          " : modification annulée, " + RienChange);
  }
  const TVueEditee vue{citation.Index, avant, lecture.Champs};
  std::int32_t numero = 0;
  if (auto message = Enregistrement(arguments, &vue, numero)) {
    return contexte.Echec(*message + garde);
  }
  unlink(chemin->c_str());
  AjoutOctets(contexte.Sortie, "Citation " + std::to_string(numero) + " modifiée.\n");
  return StatutSucces;
}

}  // namespace

std::optional<std::string> VerificationModifier(TArguments& Arguments) {
  const std::string unSeul = "modifier attend un seul numéro";
  if (Arguments.Positionnels.empty()) return unSeul;
  if (auto message = LecturePlages(Arguments.Positionnels, "modifier", Arguments.Plages)) {
    return message;
  }
  const std::vector<TPlageNumeros>& plages = Arguments.Plages;
  if (plages.size() != 1 || plages[0].Debut != plages[0].Fin) return unSeul;
  return std::nullopt;
}

int Modifier(TContexte& Contexte) {
  return AvecOptionsChamps(Contexte.Arguments.Champs) ? ModificationOptions(Contexte)
                                                      : ModificationEditeur(Contexte);
}
