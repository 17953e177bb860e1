#include "app/programme.hpp"

#include "app/affichage.hpp"
#include "app/saisie.hpp"
#include "collection/citation.hpp"
#include "console/console.hpp"
#include "storage/fichier_citations.hpp"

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
  PCitation TeteListe = nullptr;
  PCitation QueueListe = nullptr;
  const TEtatFichier etat = ChargementCitations(TeteListe, QueueListe);

  unsigned char Action = '\0';
  do {
    AffichageMenu();
    Action = ReadKey();
    EndLine();
    switch (Action) {
      case 'N':
      case 'n':
        AjoutCitation(TeteListe, QueueListe);
        break;
      case 'A':
      case 'a':
        AffichageListeCitations(TeteListe, QueueListe);
        break;
      default:
        break;
    }
  } while (Action != 'Q' && Action != 'q');

  // An empty collection leaves the data file exactly as it was.
  const bool sauve = TeteListe == nullptr || SauvegardeCitations(TeteListe, QueueListe, etat);
  WriteText(LigneAuteurs);
  EndLine();
  DesallocationCitations(TeteListe, QueueListe);
  // A save that failed is not reported as success.
  return sauve ? 0 : 1;
}
