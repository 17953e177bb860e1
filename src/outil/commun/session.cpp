#include "outil/commun/session.hpp"

#include "console/quotes.hpp"
#include "outil/commun/chargement.hpp"
#include "storage/collection_fichier.hpp"

std::optional<std::string> OuvertureSession(const std::string& Chemin, TOrigineRecueil Origine,
                                            TSessionEcriture& Session, TRecueil& Recueil,
                                            bool AbsentPermis) {
  const TRapportChargement rapport = OuvertureEcritureCollection(
      Chemin.c_str(), Session.Ecriture, Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  if (rapport.Statut == TStatutChargement::Absent && AbsentPermis) return std::nullopt;
  // What was loaded goes first: the message needs memory, which may be what ran out.
  DesallocationCitations(Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Absent) {
    return DescriptionChargement(Chemin, rapport) + ConseilAbsent(Origine);
  }
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a été fait";
}

std::optional<std::string> ValidationSession(TSessionEcriture& Session, const TRecueil& Recueil) {
  const TResultatSauvegarde resultat =
      ValidationEcritureCollection(Session.Ecriture, Recueil.TeteListe, Recueil.QueueListe);
  if (resultat.Reussi) return std::nullopt;
  return "le fichier " + Session.Ecriture.Chemin + " n'a pas pu être enregistré (" +
         RaisonEchec(resultat.Erreur) + ") ; il est resté tel quel";
}

std::optional<std::string> ChargementEntier(const std::string& Chemin, TOrigineRecueil Origine,
                                            TRecueil& Recueil) {
  const TRapportChargement rapport =
      ChargementCollection(Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  // What was loaded goes first: the message needs memory, which may be what ran out.
  DesallocationCitations(Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Absent) {
    return DescriptionChargement(Chemin, rapport) + ConseilAbsent(Origine);
  }
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a été fait";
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
      defauts.push_back({0, "--page : la page " + Quoted(*Options.Page) +
                                " ne se lit pas comme un numéro (12, $1F, %101, &17)"});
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
