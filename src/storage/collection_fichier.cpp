#include "storage/collection_fichier.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "storage/descripteur.hpp"
#include "storage/format_citations.hpp"
#include "storage/remplacement.hpp"

namespace {

// Large enough that a save costs few system calls, small enough for the stack.
constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

// How much is written before the disk is set to work on it.
constexpr off_t PasEcritureDisque = off_t{8} << 20;

// Writes the whole list to Fd through a buffer. Starts the disk writing every
// few megabytes, so that it runs while the rest is encoded and the final
// fsync has little left to wait for.
bool EcritureListe(int Fd, PCitation TeteListe, PCitation QueueListe) noexcept {
  std::array<char, TailleTampon> tampon;
  TEncodage encodage = DebutEncodage(TeteListe, QueueListe);
  off_t ecrit = 0;
  off_t lance = 0;
  for (;;) {
    const std::size_t n = SuiteEncodage(encodage, tampon);
    if (n == 0) return true;
    if (!EcritureComplete(Fd, std::span<const char>(tampon.data(), n))) return false;
    ecrit += static_cast<off_t>(n);
    if (ecrit - lance >= PasEcritureDisque) {
      // Only a start: a failure here shows at the fsync that follows.
      (void)sync_file_range(Fd, lance, ecrit - lance, SYNC_FILE_RANGE_WRITE);
      lance = ecrit;
    }
  }
}

// Keeps the bytes of the open file Source as Chemin + ".bak", replaced safely.
bool CopieSecours(const std::string& Chemin, int Source, const struct stat& Etat,
                  bool SansAnonyme) {
  TRemplacant copie;
  if (OuvertureRemplacant(Chemin + ".bak", &Etat, false, SansAnonyme, copie) !=
      TOuvertureRemplacant::Ouvert)
    return false;
  std::array<char, TailleTampon> tampon;
  std::uint64_t position = 0;
  for (;;) {
    const std::ptrdiff_t n = LectureFichierA(Source, tampon, position);
    if (n < 0) return false;
    if (n == 0) break;
    if (!EcritureComplete(copie.Fichier.Fd,
                          std::span<const char>(tampon.data(), static_cast<std::size_t>(n))))
      return false;
    position += static_cast<std::uint64_t>(n);
  }
  return ValidationRemplacant(copie);
}

bool Sauvegarde(const std::string& Chemin, PCitation TeteListe, PCitation QueueListe,
                TOptionsSauvegarde Options) {
  // The lock test comes before anything is touched, and the lock is then kept
  // until the new contents are in place: a lock on a file that has been
  // renamed over no longer guards the name.
  TDescripteur ancien = OuvertureFichier(Chemin.c_str(), O_RDONLY | O_NONBLOCK);
  if (ancien.Valide() && VerrouExclusif(ancien.Fd) == TVerrou::Refuse) return false;

  struct stat lien {};
  const bool existe = EtatLien(Chemin.c_str(), lien);
  struct stat etat {};
  bool etatConnu = false;
  if (ancien.Valide()) {
    etatConnu = EtatDescripteur(ancien.Fd, etat);
  } else if (existe && !S_ISLNK(lien.st_mode)) {
    etat = lien;  // there but unreadable: its bits and owner still count
    etatConnu = true;
  }
  if (etatConnu && !S_ISREG(etat.st_mode)) return false;  // a directory, a device...

  const bool copie = Options.CopieAvantRemplacement && etatConnu;
  if (copie && !ancien.Valide()) return false;  // no backup can be read: no save

  // Renaming would turn a link into a plain file, or split hard links.
  const bool surPlace = existe && (S_ISLNK(lien.st_mode) || (etatConnu && etat.st_nlink > 1));
  if (!surPlace) {
    TRemplacant nouveau;
    switch (OuvertureRemplacant(Chemin, etatConnu ? &etat : nullptr, true,
                                Options.SansFichierAnonyme, nouveau)) {
      case TOuvertureRemplacant::Echec:
        return false;
      case TOuvertureRemplacant::ProprietaireImpossible:
        break;  // the owner is kept by writing through the existing file below
      case TOuvertureRemplacant::Ouvert:
        if (copie && !CopieSecours(Chemin, ancien.Fd, etat, Options.SansFichierAnonyme))
          return false;
        return EcritureListe(nouveau.Fichier.Fd, TeteListe, QueueListe) &&
               ValidationRemplacant(nouveau);
    }
  }

  // Through the existing file: the whole image first, so that running out of
  // memory cannot leave the file half written.
  const std::uint64_t taille = TailleEncodage(TeteListe);
  auto image = std::make_unique_for_overwrite<char[]>(taille);
  TEncodage encodage = DebutEncodage(TeteListe, QueueListe);
  SuiteEncodage(encodage, std::span<char>(image.get(), taille));

  if (copie && !CopieSecours(Chemin, ancien.Fd, etat, Options.SansFichierAnonyme)) return false;
  TDescripteur fichier = OuvertureFichier(Chemin.c_str(), O_WRONLY | O_CREAT, 0666);
  if (!fichier.Valide()) return false;
  // A file that did not exist for the lock test gets its lock now; one that did
  // is already locked through the other descriptor.
  if (!ancien.Valide() && VerrouExclusif(fichier.Fd) == TVerrou::Refuse) return false;
  struct stat cible {};
  if (!EtatDescripteur(fichier.Fd, cible) || !S_ISREG(cible.st_mode)) return false;
  return TroncatureFichier(fichier.Fd, 0) &&
         EcritureComplete(fichier.Fd, std::span<const char>(image.get(), taille)) &&
         SynchronisationFichier(fichier.Fd);
}

}  // namespace

void ChargementLecteur(TLecteurCitations& Lecteur, PCitation& TeteListe, PCitation& QueueListe,
                       TRapportChargement& Rapport) noexcept {
  Rapport.Statut = TStatutChargement::Refuse;
  Rapport.TailleFichier = static_cast<std::uint64_t>(Lecteur.Etat.st_size);
  Rapport.OctetsLus = Lecteur.Position;  // 4 once the count is read
  TEnregistrementLu lu;
  TLecture issue;
  try {
    while ((issue = LectureSuivante(Lecteur, lu)) == TLecture::Enregistrement) {
      auto citation = CreationCitation();
      citation->Texte = CopieTexte(lu.Texte);
      citation->Opus = CopieTexte(lu.Opus);
      citation->Page = lu.Page;
      citation->Clefs = CopieTexte(lu.Clefs);
      AjoutElementListeChainee(std::move(citation), TeteListe, QueueListe);
      ++Rapport.NbCharges;
      Rapport.OctetsLus = lu.Position + 14 + lu.Texte.size() + lu.Opus.size() + lu.Clefs.size();
    }
    switch (issue) {
      case TLecture::Fin:
        Rapport.Statut = TStatutChargement::Complet;
        break;
      case TLecture::Defaut:
        Rapport.Statut = TStatutChargement::Endommage;
        Rapport.Defaut = Lecteur.Defaut;
        Rapport.OctetDefaut = Lecteur.OctetDefaut;
        Rapport.EnregistrementDefaut = Lecteur.EnregistrementDefaut;
        break;
      default:
        Rapport.Erreur = Lecteur.Erreur;
        break;
    }
  } catch (const std::bad_alloc&) {
    Rapport.Statut = TStatutChargement::MemoireEpuisee;
  }
  Rapport.NbAnnonces = Lecteur.NbAnnonces;
}

TRapportChargement ChargementCollection(const char* Chemin, PCitation& TeteListe,
                                        PCitation& QueueListe) noexcept {
  TRapportChargement rapport;
  TLecteurCitations lecteur;
  switch (OuvertureLecteur(Chemin, lecteur)) {
    case TOuvertureLecteur::Ouvert:
      break;
    case TOuvertureLecteur::Absent:
      rapport.Erreur = lecteur.Erreur;
      return rapport;
    case TOuvertureLecteur::Refuse:
    case TOuvertureLecteur::Verrouille:
      rapport.Statut = TStatutChargement::Refuse;
      rapport.Erreur = lecteur.Erreur;
      return rapport;
  }
  ChargementLecteur(lecteur, TeteListe, QueueListe, rapport);
  return rapport;
}

bool SauvegardeCollection(const char* Chemin, PCitation TeteListe, PCitation QueueListe,
                          TOptionsSauvegarde Options) noexcept {
  try {
    return Sauvegarde(Chemin, TeteListe, QueueListe, Options);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
