#include "outil/commun/session.hpp"

#include <algorithm>

#include "console/quotes.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/messages.hpp"
#include "storage/collection_fichier.hpp"

namespace {

// Why the collection cannot serve, for a command that changes it.
std::string MessageChargement(const std::string& Chemin, TOrigineRecueil Origine,
                              const TRapportChargement& Rapport) {
  if (Rapport.Statut == TStatutChargement::Absent)
    return DescriptionChargement(Chemin, Rapport) + ConseilAbsent(Origine);
  return DescriptionChargement(Chemin, Rapport) + " ; rien n'a été fait";
}

std::string MessageEnregistrement(const TSessionEcriture& Session,
                                  const TResultatSauvegarde& Resultat) {
  return "le fichier " + Session.Ecriture.Chemin + " n'a pas pu être enregistré (" +
         RaisonEchec(Resultat.Erreur, Session.Ecriture.Chemin) + ") ; il est resté tel quel";
}

}  // namespace

std::optional<std::string> OuvertureSession(const std::string& Chemin, TOrigineRecueil Origine,
                                            TSessionEcriture& Session, TRecueil& Recueil,
                                            bool AbsentPermis) {
  const TRapportChargement rapport = OuvertureEcritureCollection(
      Chemin.c_str(), Session.Ecriture, Recueil.TeteListe, Recueil.QueueListe);
  MessageJournalEcarte(Chemin, Session.Ecriture.JournalEcarte);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  if (rapport.Statut == TStatutChargement::Absent && AbsentPermis) return std::nullopt;
  // What was loaded goes first: the message needs memory, which may be what ran out.
  DesallocationCitations(Recueil.TeteListe, Recueil.QueueListe);
  return MessageChargement(Chemin, Origine, rapport);
}

std::optional<std::string> ValidationSession(TSessionEcriture& Session, const TRecueil& Recueil) {
  const TResultatSauvegarde resultat =
      ValidationEcritureCollection(Session.Ecriture, Recueil.TeteListe, Recueil.QueueListe);
  if (resultat.Reussi) return std::nullopt;
  return MessageEnregistrement(Session, resultat);
}

std::optional<std::string> OuvertureSessionAjout(const std::string& Chemin,
                                                 TSessionEcriture& Session, std::int32_t& Nombre) {
  const TRapportChargement rapport = OuvertureAjoutCollection(Chemin.c_str(), Session.Ecriture);
  MessageJournalEcarte(Chemin, Session.Ecriture.JournalEcarte);
  Nombre = rapport.Statut == TStatutChargement::Complet ? rapport.NbCharges : 0;
  if (rapport.Statut == TStatutChargement::Complet || rapport.Statut == TStatutChargement::Absent)
    return std::nullopt;
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a été fait";
}

std::optional<std::string> ValidationSessionAjout(TSessionEcriture& Session,
                                                  const TRecueil& Nouvelles) {
  const TResultatSauvegarde resultat =
      ValidationAjoutCollection(Session.Ecriture, Nouvelles.TeteListe, Nouvelles.QueueListe);
  if (resultat.Reussi) return std::nullopt;
  return "le fichier " + Session.Ecriture.Chemin + " n'a pas pu être enregistré (" +
         RaisonEchec(resultat.Erreur, Session.Ecriture.Chemin) + ") ; il est resté tel quel";
}

std::optional<std::string> ValidationSessionAjoutReserve(TSessionEcriture& Session,
                                                         const TReserve& Reserve,
                                                         std::int32_t Avant) {
  // Where the records the index keeps go, noted as they are given (by
  // whichever of the two sources is pulled).
  std::vector<std::uint64_t> places;
  const std::vector<bool> aucun;
  TRelectureReserve suite{Reserve, aucun};
  suite.Places = &places;
  suite.Avant = Avant;
  TRelectureReserve entiere{Reserve, aucun, true, static_cast<std::uint32_t>(Reserve.Nombre)};
  entiere.Places = &places;
  TAjoutsFlux flux;
  flux.Suite = {Reserve.Nombre, Reserve.Taille, {SuiteRelecture, &suite}, &places};
  flux.Entiere = {SuiteRelecture, &entiere};
  flux.Liste = [&Reserve, &aucun](PCitation& tete, PCitation& queue) {
    // The file written a moment ago that does not read back (an I/O error)
    // stops the append as memory running out would, nothing written.
    if (!ListeReserve(Reserve, aucun, tete, queue)) throw std::bad_alloc();
  };
  const TResultatSauvegarde resultat = ValidationAjoutCollectionFlux(Session.Ecriture, flux);
  if (resultat.Reussi) return std::nullopt;
  return MessageEnregistrement(Session, resultat);
}

std::unique_ptr<TCitation> CitationDeChamps(const TChampsCitation& Champs) {
  return CreationCitation(Champs.Texte, Champs.Opus, Champs.Page, Champs.Clefs);
}

std::vector<TDefautSaisie> ChampsOptions(const TOptionsChamps& Options, TChampsCitation& Champs) {
  std::vector<TDefautSaisie> defauts;
  const struct {
    const std::optional<std::string>& Valeur;
    std::string_view Nom;
    std::string* Cible;
  } textes[] = {{Options.Texte, "texte", &Champs.Texte},
                {Options.Opus, "opus", &Champs.Opus},
                {Options.Clefs, "clefs", &Champs.Clefs}};
  for (const auto& t : textes) {
    if (!t.Valeur) continue;
    if (auto defaut = DefautChamp(t.Nom, *t.Valeur)) {
      defauts.push_back({0, "--" + std::string(t.Nom) + " : " + *defaut});
    } else {
      *t.Cible = *t.Valeur;
    }
  }
  if (Options.Page) {
    if (const auto page = LecturePage(*Options.Page)) {
      Champs.Page = *page;
    } else {
      defauts.push_back({0, "--page : " + RaisonPage(*Options.Page)});
    }
  }
  return defauts;
}

bool AvecOptionsChamps(const TOptionsChamps& Options) noexcept {
  return Options.Texte || Options.Opus || Options.Page || Options.Clefs;
}

void RemplacementChamps(TCitation& Citation, const TChampsCitation& Champs) {
  TTexte texte = CopieTexte(Champs.Texte);
  TTexte opus = CopieTexte(Champs.Opus);
  TTexte clefs = CopieTexte(Champs.Clefs);
  Citation.Texte = std::move(texte);
  Citation.Opus = std::move(opus);
  Citation.Page = Champs.Page;
  Citation.Clefs = std::move(clefs);
}

namespace {

// Resolves the ranges against the count, once per walk (again when a walk
// starts over), and sorts them when asked.
void ResolutionChoix(TChoixCitations& Choix, std::int32_t Total) {
  Choix.Total = Total;
  Choix.Citations.clear();
  Choix.Places.clear();
  Choix.Numeros = ResolutionNumeros(Choix.Plages, Total);
  auto* numeros = std::get_if<std::vector<std::int32_t>>(&Choix.Numeros);
  if (numeros == nullptr) return;
  if (Choix.Tries) {
    std::sort(numeros->begin(), numeros->end());
    numeros->erase(std::unique(numeros->begin(), numeros->end()), numeros->end());
  }
  Choix.Citations.resize(numeros->size());
  Choix.Places.reserve(numeros->size());
  for (std::size_t i = 0; i < numeros->size(); ++i) Choix.Places.emplace_back((*numeros)[i], i);
  std::sort(Choix.Places.begin(), Choix.Places.end());
}

// What a walk shows of the collection: the chosen numbers, resolved once the
// count is known, and the records of those numbers as it passes them.
TParcoursVoulu CollecteChoix(TChoixCitations& Choix) {
  TParcoursVoulu voulu;
  voulu.Numeros = [&Choix](std::int32_t NbAnnonces) {
    ResolutionChoix(Choix, NbAnnonces);
    std::vector<std::int32_t> numeros;
    numeros.reserve(Choix.Places.size());
    for (const auto& [numero, rang] : Choix.Places)
      if (numeros.empty() || numeros.back() != numero) numeros.push_back(numero);
    return numeros;
  };
  voulu.Vu = [&Choix](const TEnregistrementLu& Lu) {
    const auto premier = std::lower_bound(Choix.Places.begin(), Choix.Places.end(),
                                          std::pair<std::int32_t, std::size_t>{Lu.Numero, 0});
    for (auto p = premier; p != Choix.Places.end() && p->first == Lu.Numero; ++p) {
      std::unique_ptr<TCitation> citation = CreationCitation(Lu.Texte, Lu.Opus, Lu.Page, Lu.Clefs);
      citation->Index = Lu.Numero;
      Choix.Citations[p->second] = std::move(citation);
    }
  };
  return voulu;
}

}  // namespace

std::optional<std::string> LectureChoix(const std::string& Chemin, TOrigineRecueil Origine,
                                        TChoixCitations& Choix) {
  const TRapportChargement rapport = ParcoursCollection(Chemin.c_str(), CollecteChoix(Choix));
  MessageJournalEcarte(Chemin, rapport.JournalEcarte);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  Choix.Citations.clear();
  return MessageChargement(Chemin, Origine, rapport);
}

std::optional<std::string> OuvertureSessionChoix(const std::string& Chemin, TOrigineRecueil Origine,
                                                 TSessionEcriture& Session,
                                                 TChoixCitations& Choix) {
  auto message = OuvertureSessionParcours(Chemin, Origine, Session, CollecteChoix(Choix));
  if (message) Choix.Citations.clear();
  return message;
}

std::optional<std::string> OuvertureSessionParcours(const std::string& Chemin,
                                                    TOrigineRecueil Origine,
                                                    TSessionEcriture& Session,
                                                    const TParcoursVoulu& Voulu) {
  const TRapportChargement rapport =
      OuvertureFluxCollection(Chemin.c_str(), Session.Ecriture, Voulu);
  MessageJournalEcarte(Chemin, Session.Ecriture.JournalEcarte);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  return MessageChargement(Chemin, Origine, rapport);
}

std::optional<std::string> ValidationSessionChoix(TSessionEcriture& Session,
                                                  const TEditionsFlux& Editions) {
  const TResultatSauvegarde resultat = ValidationFluxCollection(Session.Ecriture, Editions);
  if (resultat.Reussi) return std::nullopt;
  return MessageEnregistrement(Session, resultat);
}

TChangementEnregistrement ChangementDe(std::int32_t Numero, const TChampsCitation& Champs) {
  return {Numero, Champs.Texte, Champs.Opus, Champs.Page, Champs.Clefs};
}
