/*
 * Opens and saves a writing session for the commands, turning the storage reports into nothing on
 * success or a message ready to show on failure.
 */
#include "outil/ecriture.hpp"

#include "outil/verification.hpp"

std::optional<std::string> OuvertureSession(const std::string& Chemin, TSessionEcriture& Session,
                                            TRecueil& Recueil, bool AbsentPermis) {
  const TRapportChargement rapport = OuvertureEcritureCollection(
      Chemin.c_str(), Session.Ecriture, Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  // With AbsentPermis a missing file is a success too, so a caller that must tell it from a loaded
  // one has to look at the list.
  if (rapport.Statut == TStatutChargement::Absent && AbsentPermis) return std::nullopt;
  // What was loaded goes first: the message needs memory, which may be what ran out.
  DesallocationCitations(Recueil.TeteListe, Recueil.QueueListe);
  // For a missing file the description is enough; the other failures add that nothing was done.
  if (rapport.Statut == TStatutChargement::Absent) return DescriptionChargement(Chemin, rapport);
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a été fait";
}

std::optional<std::string> ValidationSession(TSessionEcriture& Session, const TRecueil& Recueil) {
  const TResultatSauvegarde resultat =
      ValidationEcritureCollection(Session.Ecriture, Recueil.TeteListe, Recueil.QueueListe);
  if (resultat.Reussi) return std::nullopt;
  return "le fichier " + Session.Ecriture.Chemin + " n'a pas pu être enregistré (" +
         RaisonEchec(resultat.Erreur) + ") ; il est resté tel quel";
}
