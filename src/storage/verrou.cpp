#include "storage/verrou.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace {

// flock(2) with LOCK_SH or LOCK_EX, non-blocking, tried again until it is
// granted or about AttenteVerrouMs have passed.
TVerrou VerrouAvecAttente(int Fd, int Operation) noexcept {
  TVerrou verrou = EssaiVerrou(Fd, Operation);
  if (verrou != TVerrou::Refuse) return verrou;
  const std::int64_t limite = MaintenantMs() + AttenteVerrouMs;
  // Short pauses first: most holders are a lookup of a few milliseconds.
  long pauseMs = 2;
  while (MaintenantMs() < limite) {
    PauseMs(pauseMs);
    verrou = EssaiVerrou(Fd, Operation);
    if (verrou != TVerrou::Refuse) return verrou;
    // Pauses go 2, 4, 8, 16, 32, then stay at 64 ms, since 32 is still under 50 and doubles once
    // more.
    if (pauseMs < 50) pauseMs *= 2;
  }
  errno = EWOULDBLOCK;
  return TVerrou::Refuse;
}

}  // namespace

TVerrou VerrouExclusifAvecAttente(int Fd) noexcept {
  return VerrouAvecAttente(Fd, LOCK_EX);
}

TVerrouillageNom VerrouillageNom(const char* Chemin, int Operation, bool EcritureSeule, int Essais,
                                 TFichierVerrouille& Resultat) noexcept {
  for (int essai = 1;; ++essai) {
    // O_NONBLOCK: opening a FIFO of that name must not hang.
    Resultat.Fichier = OuvertureFichier(Chemin, O_RDONLY | O_NONBLOCK);
    Resultat.EcritureSeule = false;
    if (!Resultat.Fichier.Valide() && errno == EACCES && EcritureSeule) {
      Resultat.Fichier = OuvertureFichier(Chemin, O_WRONLY | O_NONBLOCK);
      Resultat.EcritureSeule = Resultat.Fichier.Valide();
      if (!Resultat.EcritureSeule) errno = EACCES;
    }
    if (!Resultat.Fichier.Valide())
      return errno == ENOENT ? TVerrouillageNom::Absent : TVerrouillageNom::Refuse;
    struct stat& etat = Resultat.Etat;
    if (!EtatDescripteur(Resultat.Fichier.Fd, etat)) return TVerrouillageNom::Refuse;
    if (!S_ISREG(etat.st_mode)) {
      errno = S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
      return TVerrouillageNom::Refuse;
    }
    if (VerrouAvecAttente(Resultat.Fichier.Fd, Operation) == TVerrou::Refuse)
      return TVerrouillageNom::Verrouille;
    // Looked at again once the lock is ours: a writer that held it while we
    // waited may have changed the file in place. The name is looked at
    // without following a link, so that the writer need not look again.
    if (!EtatDescripteur(Resultat.Fichier.Fd, etat)) return TVerrouillageNom::Refuse;
    struct stat nomme {};
    const bool vu = EtatLien(Chemin, nomme);
    Resultat.Lien = vu && S_ISLNK(nomme.st_mode);
    if (vu && (!Resultat.Lien || EtatChemin(Chemin, nomme)) && MemeFichier(nomme, etat))
      return TVerrouillageNom::Pris;
    if (essai >= Essais) return TVerrouillageNom::Instable;
  }
}
