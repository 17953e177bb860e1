#include "storage/secours.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "storage/descripteur.hpp"
#include "storage/dossier_etat.hpp"
#include "storage/format_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/remplacement.hpp"

namespace {

// The first of the Rangs names Nom gives that Lien makes in Dossier (false
// with EEXIST: taken, the next one is tried), its entry made durable. A name
// whose entry cannot be made durable is taken back: what needed it does not
// go on without it. Empty, errno set, when no name is made.
template <typename FNom, typename FLien>
std::string NommageLibre(int Dossier, unsigned Rangs, FNom Nom, FLien Lien) {
  for (unsigned rang = 0; rang < Rangs; ++rang) {
    std::string nom = Nom(rang);
    if (Lien(nom)) {
      if (SynchronisationDossier(Dossier)) return nom;
      const int erreur = errno;
      (void)SuppressionDans(Dossier, nom.c_str());
      errno = erreur;
      return {};
    }
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

// The backup copy's names, from a first free one.
template <typename FLien>
bool NommageCopie(int Dossier, const std::string& Base, FLien Lien) {
  const std::string date = Horodatage();
  return !NommageLibre(
              Dossier, 2 * NbCopiesSecoursMax,
              [&](unsigned Rang) { return NomCopieSecours(Base, Rang, date); }, Lien)
              .empty();
}

// Whether someone else may make names in the directory: others may write
// it, or it is not ours.
bool DossierPartage(int Dossier) noexcept {
  struct stat etat {};
  return !EtatDescripteur(Dossier, etat) || (etat.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
         etat.st_uid != UtilisateurEffectif();
}

// Names past the numbered ones, which no one can foresee: in a directory
// others write, every numbered name may have been taken on purpose.
std::string NomImprevisible(const std::string& Base, const std::string& Date) {
  std::uint32_t alea = 0;
  if (getrandom(&alea, sizeof alea, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof alea)) {
    const timespec t = HeureReelle();
    alea = static_cast<std::uint32_t>(t.tv_nsec) ^ static_cast<std::uint32_t>(NumeroProcessus());
  }
  char suffixe[16];
  (void)std::snprintf(suffixe, sizeof suffixe, "%08x", alea);
  return NomFichierSecoursAlea(Base, Date, suffixe);
}

constexpr unsigned NomsImprevisibles = 64;

// A rescue file's names: the numbered ones, then some no one can foresee.
std::string NomSecours(const std::string& Base, const std::string& Date, unsigned Rang) {
  return Rang < NbCopiesSecoursMax ? NomFichierSecours(Base, Date, Rang)
                                   : NomImprevisible(Base, Date);
}

// In a directory no one else may write: a new name, created exclusively.
std::string SecoursNomme(int Dossier, const std::string& Affiche, const std::string& Base,
                         const std::string& Date, PCitation TeteListe, PCitation QueueListe) {
  const std::string nom = NommageLibre(
      Dossier, NbCopiesSecoursMax + NomsImprevisibles,
      [&](unsigned Rang) { return NomSecours(Base, Date, Rang); },
      [&](const std::string& Nom) {
        const TDescripteur fichier = OuvertureFichierDans(
            Dossier, Nom.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!fichier.Valide()) return false;
        // 0600 whatever the umask: the rescued list is nobody else's to read.
        if (ChangementDroits(fichier.Fd, 0600) &&
            EcritureListe(fichier.Fd, TeteListe, QueueListe) && SynchronisationFichier(fichier.Fd))
          return true;
        const int erreur = errno;
        SuppressionDans(Dossier, Nom.c_str());  // half a list would only mislead
        errno = erreur;
        return false;
      });
  return nom.empty() ? nom : CheminDans(Affiche, nom);
}

// In a directory others write: the list written whole and synced in a file
// that has no name yet, then linked under the first free one. A name planted
// there (a symbolic link, a file) is only passed over, and cannot make the
// rescue fail: linkat(2) never follows it, and a name no one can foresee comes
// after the numbered ones. Where O_TMPFILE is refused, a name of one's own is
// created exclusively instead, which no planted name can lead astray either.
std::string SecoursAnonyme(int Dossier, const std::string& Affiche, const std::string& Base,
                           const std::string& Date, PCitation TeteListe, PCitation QueueListe) {
  TDescripteur fichier = OuvertureFichierDans(Dossier, ".", O_TMPFILE | O_WRONLY, 0600);
  if (!fichier.Valide()) return SecoursNomme(Dossier, Affiche, Base, Date, TeteListe, QueueListe);
  if (!ChangementDroits(fichier.Fd, 0600) || !EcritureListe(fichier.Fd, TeteListe, QueueListe) ||
      !SynchronisationFichier(fichier.Fd))
    return {};  // nothing to remove: the file goes with its descriptor
  const std::string nom = NommageLibre(
      Dossier, NbCopiesSecoursMax + NomsImprevisibles,
      [&](unsigned Rang) { return NomSecours(Base, Date, Rang); },
      [&](const std::string& Nom) { return NommageAnonyme(fichier.Fd, Dossier, Nom.c_str()); });
  return nom.empty() ? nom : CheminDans(Affiche, nom);
}

// One try in one directory, opened by Ouvert (or by its path); the path, or
// empty with errno set.
std::string SecoursDans(TDescripteur Ouvert, const std::string& Dossier, const std::string& Base,
                        const std::string& Date, PCitation TeteListe, PCitation QueueListe) {
  TDescripteur dossier = Ouvert.Valide()
                             ? std::move(Ouvert)
                             : OuvertureFichier(Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dossier.Valide()) return {};
  if (DossierPartage(dossier.Fd))
    return SecoursAnonyme(dossier.Fd, Dossier, Base, Date, TeteListe, QueueListe);
  return SecoursNomme(dossier.Fd, Dossier, Base, Date, TeteListe, QueueListe);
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
    return NommageAnonyme(copie.Fichier.Fd, dossier, cible.c_str());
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
  // The user's own directory first: no one else can take a name there.
  TDescripteur etat = OuvertureDossierEtat();
  int erreur = errno;  // the first reason is the one worth telling
  std::string chemin;
  if (etat.Valide()) {
    chemin =
        SecoursDans(std::move(etat), CheminDossierEtat(), nom.Nom, date, TeteListe, QueueListe);
    if (!chemin.empty()) return chemin;
    erreur = errno;
  }
  chemin = SecoursDans(TDescripteur(), nom.Dossier, nom.Nom, date, TeteListe, QueueListe);
  if (!chemin.empty()) return chemin;
  // Then the places of a whole copy, which others share.
  for (const std::string& dossier : DossiersTemporaires()) {
    chemin = SecoursDans(TDescripteur(), dossier, nom.Nom, date, TeteListe, QueueListe);
    if (!chemin.empty()) return chemin;
  }
  errno = erreur;
  return {};
}
