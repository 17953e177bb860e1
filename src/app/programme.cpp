#include "app/programme.hpp"

#include "app/affichage.hpp"
#include "app/chargement_sauvegarde.hpp"
#include "app/saisie.hpp"
#include "collection/citation.hpp"
#include "console/console.hpp"
#include "console/signals.hpp"

namespace {

void AffichageMenu() {
  EndLine();
  WriteText("---------------------------------------");
  EndLine();
  WriteText(" Recueil de citations - Menu principal");
  EndLine();
  WriteText("---------------------------------------");
  EndLine();
  WriteText("(N)ouvelle citation");
  EndLine();
  WriteText("(A)fficher les citations");
  EndLine();
  WriteText("(Q)uitter");
  EndLine();
  WriteText("=> Votre choix : ");
}

}  // namespace

int ExecutionProgramme() {
  // The list's two ends; also released, should a failure end the run early.
  TRecueil recueil;
  // A hangup or a termination meanwhile waits until the file is left; the
  // run then ends as at the end of input, with the save.
  const TEtatFichier etat = [&] {
    const DeferredSignals differes;
    return ChargementCitations(recueil.TeteListe, recueil.QueueListe);
  }();

  unsigned char Action = '\0';
  do {
    AffichageMenu();
    Action = ReadKey();
    EndLine();
    switch (Action) {
      case 'N':
      case 'n':
        AjoutCitation(recueil.TeteListe, recueil.QueueListe);
        break;
      case 'A':
      case 'a':
        AffichageListeCitations(recueil.TeteListe, recueil.QueueListe);
        break;
      default:
        break;
    }
  } while (Action != 'Q' && Action != 'q');

  // An empty collection leaves the data file exactly as it was.
  bool sauve = true;
  if (recueil.TeteListe != nullptr) {
    const DeferredSignals differes;
    sauve = SauvegardeCitations(recueil.TeteListe, recueil.QueueListe, etat).Reussi;
  }
  WriteText(LigneAuteurs);
  EndLine();
  DesallocationCitations(recueil.TeteListe, recueil.QueueListe);
  // A save that failed is not reported as success.
  return sauve ? 0 : 1;
}
