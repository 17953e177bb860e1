#include "storage/fichier_citations.hpp"

#include "console/console.hpp"
#include "storage/collection_fichier.hpp"

TEtatFichier ChargementCitations(PCitation& TeteListe, PCitation& QueueListe) {
  const TRapportChargement rapport = ChargementCollection(NomFichier, TeteListe, QueueListe);
  TEtatFichier etat;
  if (rapport.Statut != TStatutChargement::Complet) {
    WriteText("*** Erreur de lecture du fichier ! ***");
    EndLine();
  }
  // A file that is there but was not loaded whole still holds quotations
  // this run does not have: the save keeps it aside before replacing it.
  etat.CopieAvantRemplacement =
      rapport.Statut != TStatutChargement::Complet && rapport.Statut != TStatutChargement::Absent;
  return etat;
}

void SauvegardeCitations(PCitation& TeteListe, PCitation& QueueListe, const TEtatFichier& Etat) {
  TOptionsSauvegarde options;
  options.CopieAvantRemplacement = Etat.CopieAvantRemplacement;
  if (!SauvegardeCollection(NomFichier, TeteListe, QueueListe, options)) {
    WriteText("*** Erreur lors de la sauvegarde du fichier ! ***");
    EndLine();
  }
}
