#include "outil/recueil.hpp"

#include "outil/verification.hpp"

std::optional<std::string> OuvertureRecueil(const std::string& Chemin, TLectureRecueil& Lecture) {
  Lecture.Chemin = Chemin;
  Lecture.Rapport = ChargementRecueil(Chemin, Lecture.Recueil);
  switch (Lecture.Rapport.Statut) {
    case TStatutChargement::Complet:
    case TStatutChargement::Endommage:
      return std::nullopt;
    case TStatutChargement::Absent:
      return DescriptionChargement(Chemin, Lecture.Rapport);
    case TStatutChargement::Refuse:
    case TStatutChargement::MemoireEpuisee:
      break;
  }
  return DescriptionChargement(Chemin, Lecture.Rapport) + " ; rien n'a \xC3\xA9t\xC3\xA9 fait";
}

bool CitationSuivante(TLectureRecueil& Lecture, TVueCitation& Citation) {
  Lecture.Courante = Lecture.Commence ? Lecture.Courante->PSuiv : Lecture.Recueil.TeteListe;
  Lecture.Commence = true;
  if (Lecture.Courante == nullptr) return false;
  Citation = VueCitation(*Lecture.Courante);
  return true;
}

std::optional<std::string> DefautRecueil(const TLectureRecueil& Lecture) {
  if (Lecture.Rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  return DescriptionChargement(Lecture.Chemin, Lecture.Rapport) +
         " ; ce qui le pr\xC3\xA9"
         "c\xC3\xA8"
         "de a \xC3\xA9t\xC3\xA9 lu, citations-outil verifier en dit plus";
}

std::int32_t NombreAnnonce(const TLectureRecueil& Lecture) {
  return Lecture.Rapport.NbAnnonces;
}
