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

// Large enough that a save or a load costs few system calls, small enough for the stack.
constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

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
  if (copie && !CopieSecours(Chemin, ancien.Fd, etat, Options.SansFichierAnonyme)) return false;

  return EcritureCollection(Chemin, ancien, TeteListe, QueueListe, Options.SansFichierAnonyme)
      .Reussi;
}

}  // namespace

TRapportChargement ChargementCollection(const char* Chemin, PCitation& TeteListe,
                                        PCitation& QueueListe) noexcept {
  TRapportChargement rapport;
  // O_NONBLOCK: opening a FIFO of that name must not hang the program.
  TDescripteur fichier = OuvertureFichier(Chemin, O_RDONLY | O_NONBLOCK);
  if (!fichier.Valide()) {
    rapport.Erreur = errno;
    rapport.Statut = errno == ENOENT ? TStatutChargement::Absent : TStatutChargement::Refuse;
    return rapport;
  }
  rapport.Statut = TStatutChargement::Refuse;
  struct stat etat {};
  if (!EtatDescripteur(fichier.Fd, etat)) {
    rapport.Erreur = errno;
    return rapport;
  }
  if (!S_ISREG(etat.st_mode)) {
    rapport.Erreur = S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
    return rapport;
  }
  rapport.TailleFichier = static_cast<std::uint64_t>(etat.st_size);
  if (VerrouExclusif(fichier.Fd) == TVerrou::Refuse) {
    rapport.Erreur = EWOULDBLOCK;
    return rapport;
  }

  TDecodage decodage;
  std::array<char, TailleTampon> tampon;
  try {
    while (decodage.Etape == TEtapeDecodage::EnCours) {
      const std::ptrdiff_t n = LectureFichier(fichier.Fd, tampon);
      if (n < 0) {
        rapport.Erreur = errno;
        break;
      }
      if (n == 0) break;
      SuiteDecodage(decodage, std::span<const char>(tampon.data(), static_cast<std::size_t>(n)),
                    TeteListe, QueueListe);
    }
    if (rapport.Erreur == 0)
      rapport.Statut = decodage.Etape == TEtapeDecodage::Complet ? TStatutChargement::Complet
                                                                 : TStatutChargement::Endommage;
  } catch (const std::bad_alloc&) {
    rapport.Statut = TStatutChargement::MemoireEpuisee;
  }
  rapport.NbAnnonces = decodage.NbEnregistrements;
  rapport.NbCharges = decodage.NbLus;
  rapport.OctetsLus = decodage.Position;
  if (rapport.Statut == TStatutChargement::Endommage) {
    rapport.OctetDefaut = decodage.DebutChamp;
    rapport.EnregistrementDefaut = decodage.Champ == 0 ? 0 : decodage.NbLus + 1;
  }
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
