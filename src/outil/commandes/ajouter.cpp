// ajouter: one quotation from the options, or every quotation of standard
// input written in the texte export's form, appended and saved at once.
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/entree.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/reserve.hpp"
#include "outil/commun/session.hpp"
#include "outil/formats/formulaire.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/formats/texte.hpp"
#include "storage/descripteur.hpp"

// Accepts two forms that exclude each other: "-" alone, or field options without any word.
// DepuisEntree records which one was used, and Ajouter relies on it.
std::optional<std::string> VerificationAjouter(TArguments& Arguments) {
  const std::vector<std::string>& mots = Arguments.Positionnels;
  const bool champs = AvecOptionsChamps(Arguments.Champs);
  if (!mots.empty() && mots[0] == "-") {
    // Tested before the extra words, so "- mot" with --texte is told about the fields and not
    // about "mot".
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

namespace {

// "3 citations ajoutées (5 à 7) ; le recueil en compte 7."
std::string BilanAjout(std::int32_t Avant, std::uint64_t Nombre) {
  const std::int32_t premier = Avant + 1;
  const auto total = static_cast<std::int64_t>(Avant) + static_cast<std::int64_t>(Nombre);
  std::string bilan;
  if (Nombre == 1) {
    bilan = "Citation " + std::to_string(premier) + " ajoutée";
  } else {
    bilan = NombreCitations(static_cast<std::int64_t>(Nombre), "ajouté") + " (" +
            std::to_string(premier) + " à " + std::to_string(total) + ")";
  }
  return bilan + " ; le recueil en compte " + std::to_string(total) + ".\n";
}

// Bytes of standard input read at a time: the form's reader holds no more
// than that and the quotation a window cuts.
constexpr std::size_t FenetreEntree = std::size_t{1} << 20;
constexpr std::size_t DefautsGardes = 20;  // those MessagesDefauts shows

// ajouter -: standard input read by the importer's reader of the texte
// form, a window at a time, every quotation set aside in a temporary file,
// repeats kept; then appended in one streaming write.
int AjoutEntree(TContexte& Contexte) {
  AnnonceLectureTerminal("ajouter", "les citations écrites comme l'écrit exporter --format texte");
  TReserve reserve;
  int erreur = OuvertureReserve(reserve);
  const auto mise = [](int e) {
    return "les citations lues n'ont pas pu être mises de côté dans un fichier temporaire (" +
           RaisonErreur(e) + ") ; rien n'a été ajouté";
  };
  if (erreur != 0) return Contexte.Echec(mise(erreur));
  std::vector<TDefautSaisie> defauts;
  std::size_t nbDefauts = 0;
  const auto prise = [&](TLectureImport& lecture) {
    for (TDefautImport& defaut : lecture.Defauts) {
      if (defauts.size() < DefautsGardes)
        defauts.push_back({defaut.Ligne, std::move(defaut.Raison)});
      ++nbDefauts;
    }
    lecture.Defauts.clear();
    for (const TEntreeImport& e : lecture.Entrees) {
      if (erreur == 0 && !AjoutReserve(reserve, e.Texte, e.Opus, e.Page, e.Clefs)) erreur = errno;
    }
    lecture.Entrees.clear();
  };
  TOptionsImport options;
  options.Format = TFormatImport::Texte;
  TLectureImport lecture;
  const int lue =
      LectureImportFlux([](std::span<char> tampon) { return LectureFichier(STDIN_FILENO, tampon); },
                        options, FenetreEntree, lecture, prise);
  if (lue != 0) {
    return Contexte.Echec("l'entrée standard ne peut pas être lue : " + RaisonErreur(lue) +
                          " ; rien n'a été ajouté");
  }
  if (lecture.Refus) {
    // The importer's advice names its options, which ajouter does not take.
    std::string raison = lecture.Refus->Raison;
    raison.resize(std::min(raison.size(), raison.find(" ; dites son encodage")));
    defauts = {{lecture.Refus->Ligne, std::move(raison)}};
    nbDefauts = 1;
  } else {
    prise(lecture);
  }
  if (nbDefauts > 0) {
    // The faults beyond those shown are counted, not held.
    MessagesDefauts("entrée standard", defauts, nbDefauts);
    return Contexte.Echec(
        "rien n'a été ajouté ; chaque citation s'écrit comme l'écrit exporter --format texte");
  }
  if (erreur == 0 && !VidageReserve(reserve)) erreur = errno;
  if (erreur != 0) return Contexte.Echec(mise(erreur));
  if (reserve.Nombre == 0) {
    AjoutOctets(Contexte.Sortie, "Aucune citation à ajouter.\n");
    return StatutSucces;
  }
  TSessionEcriture session;
  std::int32_t avant = 0;
  if (auto message = OuvertureSessionAjout(Contexte.Arguments.Fichier, session, avant))
    return Contexte.Echec(*message);
  if (static_cast<std::uint64_t>(avant) + reserve.Nombre > static_cast<std::uint64_t>(INT32_MAX))
    return Contexte.Echec("le recueil compterait trop de citations ; rien n'a été ajouté");
  if (auto message = ValidationSessionAjoutReserve(session, reserve, avant))
    return Contexte.Echec(*message);
  AjoutOctets(Contexte.Sortie, BilanAjout(avant, reserve.Nombre));
  return StatutSucces;
}

}  // namespace

int Ajouter(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  if (arguments.Champs.DepuisEntree) return AjoutEntree(Contexte);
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

  // The collection is walked, not loaded: the new quotation goes at its end.
  TSessionEcriture session;
  std::int32_t avant = 0;
  if (auto message = OuvertureSessionAjout(arguments.Fichier, session, avant))
    return Contexte.Echec(*message);
  TRecueil recueil;
  AjoutElementListeChainee(CitationDeChamps(champs), recueil.TeteListe, recueil.QueueListe);
  if (auto message = ValidationSessionAjout(session, recueil)) return Contexte.Echec(*message);
  AjoutOctets(Contexte.Sortie, BilanAjout(avant, 1));
  return StatutSucces;
}
