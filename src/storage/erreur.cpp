#include "storage/erreur.hpp"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// The words of each step, as both the program and citations-outil show them.
const char* MotsEtape(TEtape Etape) noexcept {
  switch (Etape) {
    case TEtape::Aucune:
      break;
    case TEtape::Verrouillage:
      return "verrouillé par un autre processus";
    case TEtape::OuvertureFichier:
      return "ouverture du fichier";
    case TEtape::ExamenFichier:
      return "examen du fichier";
    case TEtape::ResolutionLien:
      return "résolution du lien symbolique";
    case TEtape::OuvertureDossier:
      return "ouverture du dossier";
    case TEtape::RepriseJournal:
      return "reprise du journal d'une écriture interrompue";
    case TEtape::DroitEcriture:
      return "droit d'écriture sur le fichier";
    case TEtape::FichierProtege:
      return "fichier protégé en écriture";
    case TEtape::CopieSecours:
      return "copie de secours impossible";
    case TEtape::CreationNouveauFichier:
      return "création du nouveau fichier";
    case TEtape::EcritureNouveauFichier:
      return "écriture du nouveau fichier";
    case TEtape::SynchronisationNouveauFichier:
      return "synchronisation du nouveau fichier";
    case TEtape::RemplacementFichier:
      return "remplacement du fichier";
    case TEtape::SynchronisationDossier:
      return "synchronisation du dossier";
    case TEtape::CreationJournal:
      return "création du journal de l'ancien contenu";
    case TEtape::Journal:
      return "écriture du journal de l'ancien contenu";
    case TEtape::ValidationJournal:
      return "retrait du journal";
    case TEtape::LectureFichier:
      return "lecture du fichier";
    case TEtape::EcritureFichier:
      return "écriture du fichier";
    case TEtape::TroncatureFichier:
      return "troncature du fichier";
    case TEtape::SynchronisationFichier:
      return "synchronisation du fichier";
    case TEtape::VerrouillageFichier:
      return "verrouillage du fichier";
    case TEtape::MemoireEpuisee:
      return "mémoire épuisée";
    case TEtape::EcritureSecours:
      return "écriture du fichier de secours";
  }
  return "";
}

}  // namespace

TErreur ErreurEtape(TEtape Etape, int Numero, std::string_view Chemin) noexcept {
  TErreur erreur{Etape, Numero, {}};
  try {
    erreur.Chemin = Chemin;
  } catch (const std::bad_alloc&) {
  }
  return erreur;
}

TErreur ErreurSysteme(TEtape Etape, std::string_view Chemin) noexcept {
  return ErreurEtape(Etape, errno, Chemin);
}

std::string RaisonEchec(const TErreur& Erreur, std::string_view Nomme) {
  std::string raison = MotsEtape(Erreur.Etape);
  if (!Erreur.Chemin.empty() && Erreur.Chemin != Nomme) {
    raison += ' ';
    raison += Erreur.Chemin;
  }
  // A lock held elsewhere, or memory run out, says it all.
  if (Erreur.Numero != 0 && Erreur.Numero != EWOULDBLOCK &&
      Erreur.Etape != TEtape::MemoireEpuisee) {
    raison += " : ";
    raison += std::strerror(Erreur.Numero);
  }
  return raison;
}

std::string RaisonSysteme(int Numero) {
  if (Numero == EWOULDBLOCK) return MotsEtape(TEtape::Verrouillage);
  return std::strerror(Numero);
}

std::string RaisonErreur(int Numero) {
  switch (Numero) {
    case ENOENT:
      return "fichier absent";
    case EACCES:
      return "permission refusée";
    case EISDIR:
      return "c'est un répertoire";
    case EINVAL:
      return "ce n'est pas un fichier ordinaire";
    default:
      return std::strerror(Numero);
  }
}
