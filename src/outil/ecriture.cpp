#include "outil/ecriture.hpp"

#include "outil/verification.hpp"
#include "storage/collection_fichier.hpp"

std::optional<std::string> OuvertureSession(const std::string& Chemin, TSessionEcriture& Session,
                                            TRecueil& Recueil, bool AbsentPermis) {
  Session.Chemin = Chemin;
  const TRapportChargement rapport =
      ChargementCollection(Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  if (rapport.Statut == TStatutChargement::Absent && AbsentPermis) return std::nullopt;
  if (rapport.Statut == TStatutChargement::Absent) return DescriptionChargement(Chemin, rapport);
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a \xC3\xA9t\xC3\xA9 fait";
}

std::optional<std::string> ValidationSession(TSessionEcriture& Session, const TRecueil& Recueil) {
  if (SauvegardeCollection(Session.Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe))
    return std::nullopt;
  return "le fichier " + Session.Chemin +
         " n'a pas pu \xC3\xAAtre enregistr\xC3\xA9 (verrouill\xC3\xA9 entre-temps ou "
         "\xC3\xA9"
         "criture impossible) ; il est rest\xC3\xA9 tel quel";
}
