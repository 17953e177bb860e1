#include "outil/commun/chargement.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

std::string Pluriel(std::int64_t nombre, std::string_view mot) {
  std::string texte = std::to_string(nombre) + " " + std::string(mot);
  if (nombre > 1) texte += 's';
  return texte;
}

// Where the loading stopped, and why.
std::string Endroit(const TRapportChargement& r) {
  std::string endroit = "à l'octet " + std::to_string(r.OctetDefaut);
  if (r.EnregistrementDefaut == 0) {
    endroit += ", dans le nombre de citations";
  } else {
    endroit += ", dans la citation " + std::to_string(r.EnregistrementDefaut);
  }
  switch (r.Defaut) {
    case TDefautFichier::LongueurHorsLimites:
      endroit += " (longueur de texte hors de 0 à 999)";
      break;
    case TDefautFichier::CompteFaux:
      endroit +=
          " (le fichier s'arrête entre deux citations : il en annonce plus qu'il n'en "
          "contient)";
      break;
    case TDefautFichier::Aucun:
    case TDefautFichier::Coupe:
    case TDefautFichier::OctetsEnTrop:
      endroit += " (le fichier s'arrête avant la fin)";
      break;
  }
  return endroit;
}

}  // namespace

std::string ConseilAbsent(TOrigineRecueil Origine) {
  switch (Origine) {
    case TOrigineRecueil::Option:
      return " ; vérifiez le chemin donné à --fichier";
    case TOrigineRecueil::Environnement:
      return " ; vérifiez le chemin de CITATIONS_FICHIER, ou indiquez le recueil avec --fichier "
             "CHEMIN";
    case TOrigineRecueil::Defaut:
      break;
  }
  return " ; indiquez le recueil avec --fichier CHEMIN ou la variable CITATIONS_FICHIER";
}

std::string DescriptionChargement(const std::string& Chemin, const TRapportChargement& Rapport) {
  const std::string fichier = "le fichier " + Chemin;
  switch (Rapport.Statut) {
    case TStatutChargement::Complet:
      return {};
    case TStatutChargement::Absent:
      return fichier + " n'existe pas";
    case TStatutChargement::Refuse:
      if (Rapport.Erreur.Numero == EWOULDBLOCK) {
        return fichier + " est verrouillé par un autre processus";
      }
      return fichier + " ne peut pas être lu (" + RaisonErreur(Rapport.Erreur.Numero) + ")";
    case TStatutChargement::Endommage:
      return fichier + " est abîmé " + Endroit(Rapport);
    case TStatutChargement::MemoireEpuisee:
      return fichier + " ne tient pas en mémoire";
  }
  return fichier + " ne peut pas être lu";
}

namespace {

TVerdict VerdictLecture(const std::string& Chemin, TOrigineRecueil Origine,
                        const TRapportChargement& Rapport) {
  const std::string complets =
      Pluriel(Rapport.NbCharges, "citation") + (Rapport.NbCharges > 1 ? " complètes" : " complète");
  const std::string abime = Chemin + " : fichier abîmé ";
  switch (Rapport.Statut) {
    case TStatutChargement::Complet:
      if (Rapport.NbAnnonces < 0) {
        return {false, abime + "à l'octet 0, dans le nombre de citations (" +
                           std::to_string(Rapport.NbAnnonces) +
                           ", négatif) ; 0 citation complète avant."};
      }
      return {true, Chemin + " : fichier sain, " + Pluriel(Rapport.NbCharges, "citation") + "."};
    case TStatutChargement::Endommage:
      // Bytes after the last announced record (the count may be too small).
      if (Rapport.OctetDefaut < Rapport.TailleFichier &&
          (Rapport.Defaut == TDefautFichier::OctetsEnTrop ||
           Rapport.Defaut == TDefautFichier::CompteFaux)) {
        const std::string apres =
            Pluriel(static_cast<std::int64_t>(Rapport.TailleFichier - Rapport.OctetDefaut),
                    "octet") +
            (Rapport.Defaut == TDefautFichier::CompteFaux
                 ? " après la dernière citation annoncée, qui forment des citations entières : le "
                   "nombre annoncé est "
                   "trop petit) ; "
                 : " après la dernière citation) ; ");
        if (Rapport.NbAnnonces < 0) {
          return {false, abime + "à l'octet 0, dans le nombre de citations (" +
                             std::to_string(Rapport.NbAnnonces) + ", négatif, " + apres +
                             "0 citation complète avant."};
        }
        return {false, abime + "à l'octet " + std::to_string(Rapport.OctetDefaut) + " (" + apres +
                           complets + " avant."};
      }
      if (Rapport.EnregistrementDefaut == 0) {
        return {false, abime + Endroit(Rapport) + " ; aucune citation avant."};
      }
      return {false, abime + Endroit(Rapport) + " ; " + complets + " avant, sur " +
                         std::to_string(Rapport.NbAnnonces) + " annoncée" +
                         (Rapport.NbAnnonces > 1 ? "s." : ".")};
    case TStatutChargement::Absent:
    case TStatutChargement::Refuse:
    case TStatutChargement::MemoireEpuisee:
      break;
  }
  std::string ligne = DescriptionChargement(Chemin, Rapport);
  if (Rapport.Statut == TStatutChargement::Absent) {
    ligne += ConseilAbsent(Origine);
  } else if (Rapport.Statut == TStatutChargement::Refuse && Rapport.Erreur.Numero == EWOULDBLOCK) {
    ligne += " ; réessayez quand il aura fini";
  }
  return {false, ligne};
}

}  // namespace

TVerdict Verification(const std::string& Chemin, TOrigineRecueil Origine,
                      const TRapportChargement& Rapport) {
  TVerdict verdict = VerdictLecture(Chemin, Origine, Rapport);
  if (!verdict.Sain && (Rapport.Statut == TStatutChargement::Endommage ||
                        Rapport.Statut == TStatutChargement::Complet)) {
    verdict.Ligne += ConseilDommage;
  }
  return verdict;
}
