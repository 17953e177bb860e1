#include "app/chargement_sauvegarde.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/systeme.hpp"
#include "console/console.hpp"
#include "storage/fichier_citations.hpp"

namespace {

// One whole line on standard error, which the dialogue never uses.
// On a terminal, which the console keeps in raw mode, the line end is CR LF.
void LigneErreur(std::string Texte) noexcept {
  if (isatty(STDERR_FILENO)) Texte.insert(Texte.size() - 1, 1, '\r');
  // A descriptor left non-blocking: a second's wait for room, then again.
  const auto attente = [] {
    pollfd place{STDERR_FILENO, POLLOUT, 0};
    (void)poll(&place, 1, 1000);
    return true;
  };
  (void)EcritureComplete(
      Texte,
      [](const char* Debut, std::size_t Taille, std::uint64_t) {
        return write(STDERR_FILENO, Debut, Taille);
      },
      attente);
}

const char* CauseDefaut(TDefautFichier Defaut) {
  switch (Defaut) {
    case TDefautFichier::Coupe:
      return "le fichier s'arrête avant la fin";
    case TDefautFichier::LongueurHorsLimites:
      return "longueur de texte hors de 0 à 999";
    case TDefautFichier::OctetsEnTrop:
      return "octets après la dernière citation annoncée";
    case TDefautFichier::CompteFaux:
      return "le nombre de citations ne correspond pas aux citations";
    case TDefautFichier::Aucun:
      break;
  }
  return "fichier abîmé";
}

std::string RaisonChargement(const TRapportChargement& Rapport) {
  switch (Rapport.Statut) {
    case TStatutChargement::Refuse:
      return RaisonSysteme(Rapport.Erreur.Numero);
    case TStatutChargement::Endommage:
      return std::string(CauseDefaut(Rapport.Defaut)) + ", à l'octet " +
             std::to_string(Rapport.OctetDefaut) +
             (Rapport.EnregistrementDefaut == 0
                  ? std::string(", dans le nombre de citations")
                  : ", citation " + std::to_string(Rapport.EnregistrementDefaut));
    case TStatutChargement::MemoireEpuisee:
      return "mémoire épuisée";
    case TStatutChargement::Absent:
    case TStatutChargement::Complet:
      break;
  }
  return {};
}

// A journal found at the file's names that was not its own: removed, and told.
void JournalEcarte(const std::string& Chemin) noexcept {
  if (!Chemin.empty())
    LigneErreur("citations : journal étranger à " + std::string(CheminFichier()) +
                " retiré : " + Chemin + "\n");
}

}  // namespace

TEtatFichier ChargementCitations(PCitation& TeteListe, PCitation& QueueListe) {
  const TRapportChargement rapport = ChargementCollection(CheminFichier(), TeteListe, QueueListe);
  JournalEcarte(rapport.JournalEcarte);
  if (rapport.Statut != TStatutChargement::Complet) {
    WriteText("*** Erreur de lecture du fichier ! ***");
    EndLine();
    // No file yet is every first run, not a fault worth a line.
    if (rapport.Statut == TStatutChargement::Refuse)
      LigneErreur(std::string("citations : lecture de ") + CheminFichier() +
                  " impossible : " + RaisonChargement(rapport) + "\n");
    else if (rapport.Statut == TStatutChargement::MemoireEpuisee)
      // The file is not damaged for that: the save will only add to it.
      LigneErreur(std::string("citations : mémoire épuisée en lisant ") + CheminFichier() + " : " +
                  std::to_string(rapport.NbCharges) +
                  (rapport.NbCharges > 1 ? " citations chargées sur " : " citation chargée sur ") +
                  std::to_string(rapport.NbAnnonces) +
                  " ; à la sortie, seules les citations tapées lui seront ajoutées\n");
    else if (rapport.Statut != TStatutChargement::Absent)
      LigneErreur(std::string("citations : ") + CheminFichier() +
                  " n'a pas été lu en entier : " + RaisonChargement(rapport) + "\n");
  }
  return {EtatChargement(rapport)};
}

TResultatSauvegarde SauvegardeCitations(PCitation& TeteListe, PCitation& QueueListe,
                                        const TEtatFichier& Etat) {
  TResultatSauvegarde resultat =
      SauvegardeAjouts(CheminFichier(), TeteListe, QueueListe, Etat.Chargement);
  JournalEcarte(resultat.JournalEcarte);
  if (resultat.Reussi) return resultat;
  WriteText("*** Erreur lors de la sauvegarde du fichier ! ***");
  EndLine();
  LigneErreur(std::string("citations : sauvegarde de ") + CheminFichier() +
              " impossible : " + RaisonEchec(resultat.Erreur, CheminFichier()) + "\n");
  if (!resultat.Secours.empty()) {
    LigneErreur("citations : la collection est gardée dans " + resultat.Secours + "\n");
  } else {
    LigneErreur(std::string("citations : la collection n'a pu être gardée nulle part : ") +
                RaisonSysteme(resultat.ErreurSecours.Numero) + "\n");
  }
  return resultat;
}
