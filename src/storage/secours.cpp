#include "storage/secours.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>

#include "storage/descripteur.hpp"
#include "storage/format_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/remplacement.hpp"

namespace {

// The directory's entry is what makes a new name survive a power cut; some
// file systems cannot sync a directory (EINVAL) and need not.
bool SynchronisationDossier(int Dossier) noexcept {
  return SynchronisationFichier(Dossier) || errno == EINVAL;
}

// A name whose entry cannot be made durable is taken back: the save that
// needed the backup does not go on without it.
template <typename FLien>
bool NommageCopie(int Dossier, const std::string& Base, FLien Lien) {
  const std::string date = Horodatage();
  for (unsigned rang = 0; rang < 2 * NbCopiesSecoursMax; ++rang) {
    const std::string nom = NomCopieSecours(Base, rang, date);
    if (Lien(nom)) {
      if (SynchronisationDossier(Dossier)) return true;
      const int erreur = errno;
      (void)SuppressionDans(Dossier, nom.c_str());
      errno = erreur;
      return false;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// One try in one directory; the path, or empty with errno set.
std::string SecoursDans(const std::string& Dossier, const std::string& Base,
                        const std::string& Date, PCitation TeteListe, PCitation QueueListe) {
  TDescripteur dossier = OuvertureFichier(Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dossier.Valide()) return {};
  for (unsigned rang = 0; rang < NbCopiesSecoursMax; ++rang) {
    std::string nom = NomFichierSecours(Base, Date, rang);
    TDescripteur fichier =
        OuvertureFichierDans(dossier.Fd, nom.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!fichier.Valide()) {
      if (errno == EEXIST) continue;
      return {};
    }
    // 0600 whatever the umask: the rescued list is nobody else's to read.
    if (ChangementDroits(fichier.Fd, 0600) && EcritureListe(fichier.Fd, TeteListe, QueueListe) &&
        SynchronisationFichier(fichier.Fd) && SynchronisationDossier(dossier.Fd)) {
      if (Dossier == ".") return nom;
      std::string chemin = Dossier;
      if (!chemin.ends_with('/')) chemin += '/';
      chemin += nom;
      return chemin;
    }
    const int erreur = errno;
    SuppressionDans(dossier.Fd, nom.c_str());  // half a list would only mislead
    errno = erreur;
    return {};
  }
  errno = EEXIST;
  return {};
}

}  // namespace

bool CopieSecours(const std::string& Chemin, int Source, const struct stat& Etat,
                  std::uint64_t Longueur) {
  const TChemin nom = DecoupageChemin(Chemin);
  TRemplacant copie;
  // The new file only borrows OuvertureRemplacant's making (mode, owner, and
  // a temporary name the next save removes if this one is killed); it is
  // never renamed over anything.
  if (!OuvertureRemplacant(Chemin, &Etat, copie)) return false;
  if (!CopieOctets(Source, copie.Fichier.Fd, Longueur)) return false;
  if (!SynchronisationFichier(copie.Fichier.Fd)) return false;
  const int dossier = copie.Dossier.Fd;
  return NommageCopie(dossier, nom.Nom, [&](const std::string& cible) {
    if (!copie.NomTemporaire.empty())  // removed with copie, the backup name stays
      return LienDans(dossier, copie.NomTemporaire.c_str(), dossier, cible.c_str(), 0);
    if (LienDans(copie.Fichier.Fd, "", dossier, cible.c_str(), AT_EMPTY_PATH)) return true;
    if (errno == EEXIST) return false;
    std::string lien = "/proc/self/fd/";
    lien += std::to_string(copie.Fichier.Fd);
    return LienDans(AT_FDCWD, lien.c_str(), dossier, cible.c_str(), AT_SYMLINK_FOLLOW);
  });
}

bool LienSecours(const std::string& Chemin) {
  const TChemin nom = DecoupageChemin(Chemin);
  TDescripteur dossier = OuvertureFichier(nom.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dossier.Valide()) return false;
  // A symbolic link is followed: the backup is the collection, not the link.
  return NommageCopie(dossier.Fd, nom.Nom, [&](const std::string& cible) {
    return LienDans(dossier.Fd, nom.Nom.c_str(), dossier.Fd, cible.c_str(), AT_SYMLINK_FOLLOW);
  });
}

std::string EcritureSecours(const std::string& Chemin, PCitation TeteListe, PCitation QueueListe) {
  const TChemin nom = DecoupageChemin(Chemin);
  const std::string date = Horodatage();
  std::string chemin = SecoursDans(nom.Dossier, nom.Nom, date, TeteListe, QueueListe);
  if (!chemin.empty()) return chemin;
  int erreur = errno;  // the first reason is the one worth telling
  // The same places as a whole copy of the collection.
  for (const std::string& dossier : DossiersTemporaires()) {
    chemin = SecoursDans(dossier, nom.Nom, date, TeteListe, QueueListe);
    if (!chemin.empty()) return chemin;
  }
  errno = erreur;
  return {};
}
