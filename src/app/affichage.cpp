#include "app/affichage.hpp"

#include "collection/libelles.hpp"
#include "console/console.hpp"

void AffichageCitation(PCitation Citation) {
  PutChar('"');
  WriteStoredText(Citation->Texte.get());
  PutChar('"');
  EndLine();
  WriteText(LibelleOpus);
  WriteStoredText(Citation->Opus.get());
  EndLine();
  WriteText(LibellePage);
  WriteUnsigned(Citation->Page);
  EndLine();
  WriteText(LibelleClefs);
  WriteStoredText(Citation->Clefs.get());
  EndLine();
}

void AffichageListeCitations(PCitation TeteListe, PCitation QueueListe) {
  PCitation Courante = TeteListe;
  if (Courante == nullptr) {
    WriteText("*** La liste est vide ! ***");
    EndLine();
    return;
  }

  // The browser's own key: the menu's key must still hold the one that opened it.
  unsigned char Touche = '\0';
  do {
    // Off either end there is nothing to show until (D) or (F).
    if (Courante != nullptr) AffichageCitation(Courante);
    WriteText("=> (P)récédente - (S)uivante - (D)ébut - (F)in - (Q)uitter : ");
    Touche = ReadKey();
    EndLine();
    switch (Touche) {
      case 'D':
      case 'd':
        Courante = TeteListe;
        break;
      case 'F':
      case 'f':
        Courante = QueueListe;
        break;
      case 'P':
      case 'p':
        if (Courante != nullptr) Courante = Courante->PPrec;
        break;
      case 'S':
      case 's':
        if (Courante != nullptr) Courante = Courante->PSuiv;
        break;
      default:
        break;
    }
  } while (Touche != 'Q' && Touche != 'q');
}
