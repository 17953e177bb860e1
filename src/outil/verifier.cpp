// verifier: the strict reading of the collection file, and its verdict.
#include "outil/commandes.hpp"
#include "outil/recueil.hpp"
#include "outil/verification.hpp"

int Verifier(TContexte& Contexte) {
  TRecueil recueil;
  const TVerdict verdict = Verification(Contexte.Arguments.Fichier,
                                        ChargementRecueil(Contexte.Arguments.Fichier, recueil));
  AjoutOctets(Contexte.Sortie, verdict.Ligne);
  AjoutOctet(Contexte.Sortie, '\n');
  return verdict.Sain ? StatutSucces : StatutEchec;
}
