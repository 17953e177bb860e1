#include "storage/remplacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>

#include "storage/format_citations.hpp"

namespace {

template <typename F>
int Repete(F Appel) noexcept {
  for (;;) {
    const int resultat = Appel();
    if (resultat != -1 || errno != EINTR) return resultat;
  }
}

// A name nobody else is likely to pick; callers retry on EEXIST.
std::string NomUnique(const std::string& Cible, unsigned Essai) {
  timespec maintenant{};
  clock_gettime(CLOCK_REALTIME, &maintenant);
  std::uint64_t graine = static_cast<std::uint64_t>(maintenant.tv_nsec) ^
                         (static_cast<std::uint64_t>(getpid()) << 32) ^
                         (std::uint64_t{Essai} * 0x9E3779B97F4A7C15ull);
  static constexpr char Chiffres[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string nom = "." + Cible + ".nouveau-";
  for (int i = 0; i < 8; ++i) {
    nom += Chiffres[graine % 36];
    graine /= 36;
  }
  return nom;
}

constexpr unsigned EssaisNom = 100;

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

TResultatEcriture Echec(TRouteEcriture Route, const char* Etape) noexcept {
  TResultatEcriture resultat;
  resultat.Route = Route;
  resultat.Erreur = errno;
  resultat.Etape = Etape;
  return resultat;
}

TResultatEcriture Reussite(TRouteEcriture Route) noexcept {
  TResultatEcriture resultat;
  resultat.Reussi = true;
  resultat.Route = Route;
  return resultat;
}

}  // namespace

TRemplacant::~TRemplacant() {
  if (!NomTemporaire.empty() && Dossier.Valide())
    Repete([&] { return unlinkat(Dossier.Fd, NomTemporaire.c_str(), 0); });
}

TOuvertureRemplacant OuvertureRemplacant(const std::string& Chemin, const struct stat* Ancien,
                                         bool ExigerProprietaire, bool SansAnonyme,
                                         TRemplacant& Remplacant) {
  const auto barre = Chemin.rfind('/');
  const std::string dossier =
      barre == std::string::npos ? "." : (barre == 0 ? "/" : Chemin.substr(0, barre));
  Remplacant.Cible = barre == std::string::npos ? Chemin : Chemin.substr(barre + 1);
  Remplacant.Dossier = OuvertureFichier(dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!Remplacant.Dossier.Valide()) return TOuvertureRemplacant::Echec;

  // 0666 goes through the umask; an existing file's bits are set below.
  constexpr mode_t DroitsNouveaux = 0666;
  // Linking an unnamed file in goes through /proc, except for a process
  // allowed to use AT_EMPTY_PATH.
  if (!SansAnonyme && access("/proc/self/fd", X_OK) == 0) {
    Remplacant.Fichier =
        OuvertureFichierDans(Remplacant.Dossier.Fd, ".", O_TMPFILE | O_WRONLY, DroitsNouveaux);
    Remplacant.Anonyme = Remplacant.Fichier.Valide();
  }
  for (unsigned essai = 0; !Remplacant.Fichier.Valide() && essai < EssaisNom; ++essai) {
    std::string nom = NomUnique(Remplacant.Cible, essai);
    Remplacant.Fichier = OuvertureFichierDans(Remplacant.Dossier.Fd, nom.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL, DroitsNouveaux);
    if (Remplacant.Fichier.Valide()) {
      Remplacant.NomTemporaire = std::move(nom);
    } else if (errno != EEXIST) {
      return TOuvertureRemplacant::Echec;
    }
  }
  if (!Remplacant.Fichier.Valide()) return TOuvertureRemplacant::Echec;
  if (Ancien == nullptr) return TOuvertureRemplacant::Ouvert;

  struct stat nouveau {};
  if (!EtatDescripteur(Remplacant.Fichier.Fd, nouveau)) return TOuvertureRemplacant::Echec;
  if ((nouveau.st_uid != Ancien->st_uid || nouveau.st_gid != Ancien->st_gid) &&
      !ChangementProprietaire(Remplacant.Fichier.Fd, Ancien->st_uid, Ancien->st_gid) &&
      ExigerProprietaire) {
    return TOuvertureRemplacant::ProprietaireImpossible;
  }
  // After the owner, since changing the owner clears the set-id bits.
  if (!ChangementDroits(Remplacant.Fichier.Fd, Ancien->st_mode & 07777))
    return TOuvertureRemplacant::Echec;
  return TOuvertureRemplacant::Ouvert;
}

bool ValidationRemplacant(TRemplacant& Remplacant) {
  const int dossier = Remplacant.Dossier.Fd;
  // Renaming a file whose data may not be on disk could replace a whole file
  // with a hole after a power cut.
  if (!SynchronisationFichier(Remplacant.Fichier.Fd)) return false;
  if (Remplacant.Anonyme) {
    const std::string lien = "/proc/self/fd/" + std::to_string(Remplacant.Fichier.Fd);
    for (unsigned essai = 0; Remplacant.NomTemporaire.empty() && essai < EssaisNom; ++essai) {
      std::string nom = NomUnique(Remplacant.Cible, essai);
      int r = Repete(
          [&] { return linkat(Remplacant.Fichier.Fd, "", dossier, nom.c_str(), AT_EMPTY_PATH); });
      if (r != 0 && errno != EEXIST)
        r = Repete([&] {
          return linkat(AT_FDCWD, lien.c_str(), dossier, nom.c_str(), AT_SYMLINK_FOLLOW);
        });
      if (r == 0) {
        Remplacant.NomTemporaire = std::move(nom);
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (Remplacant.NomTemporaire.empty()) return false;
  }
  if (Repete([&] {
        return renameat(dossier, Remplacant.NomTemporaire.c_str(), dossier,
                        Remplacant.Cible.c_str());
      }) != 0)
    return false;
  Remplacant.NomTemporaire.clear();
  // The rename itself is durable only once the directory is; some file
  // systems cannot sync a directory (EINVAL) and need not.
  return SynchronisationFichier(dossier) || errno == EINVAL;
}

TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     PCitation TeteListe, PCitation QueueListe,
                                     bool SansFichierAnonyme) {
  struct stat lien {};
  const bool existe = EtatLien(Chemin.c_str(), lien);
  struct stat etat {};
  bool etatConnu = false;
  if (Actuel.Valide()) {
    etatConnu = EtatDescripteur(Actuel.Fd, etat);
  } else if (existe && !S_ISLNK(lien.st_mode)) {
    etat = lien;  // there but unreadable: its bits and owner still count
    etatConnu = true;
  }
  TRouteEcriture route = TRouteEcriture::Remplacement;
  if (etatConnu && !S_ISREG(etat.st_mode)) {
    errno = S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
    return Echec(route, "examen du fichier");  // a directory, a device...
  }

  // Renaming would turn a link into a plain file, or split hard links.
  const bool surPlace = existe && (S_ISLNK(lien.st_mode) || (etatConnu && etat.st_nlink > 1));
  if (surPlace) {
    route = TRouteEcriture::SurPlaceLiens;
  } else {
    TRemplacant nouveau;
    switch (OuvertureRemplacant(Chemin, etatConnu ? &etat : nullptr, true, SansFichierAnonyme,
                                nouveau)) {
      case TOuvertureRemplacant::Echec:
        return Echec(route, "création du nouveau fichier");
      case TOuvertureRemplacant::ProprietaireImpossible:
        route = TRouteEcriture::SurPlaceAttributs;
        break;  // the owner is kept by writing through the existing file below
      case TOuvertureRemplacant::Ouvert:
        if (!EcritureListe(nouveau.Fichier.Fd, TeteListe, QueueListe))
          return Echec(route, "écriture du nouveau fichier");
        if (!ValidationRemplacant(nouveau)) return Echec(route, "remplacement du fichier");
        return Reussite(route);
    }
  }

  // Through the existing file: the whole image first, so that running out of
  // memory cannot leave the file half written.
  const std::uint64_t taille = TailleEncodage(TeteListe);
  auto image = std::make_unique_for_overwrite<char[]>(taille);
  TEncodage encodage = DebutEncodage(TeteListe, QueueListe);
  SuiteEncodage(encodage, std::span<char>(image.get(), taille));

  TDescripteur fichier = OuvertureFichier(Chemin.c_str(), O_WRONLY | O_CREAT, 0666);
  if (!fichier.Valide()) return Echec(route, "ouverture du fichier");
  // A file that did not exist for the lock test gets its lock now; one that did
  // is already locked through the other descriptor.
  if (!Actuel.Valide() && VerrouExclusif(fichier.Fd) == TVerrou::Refuse)
    return Echec(route, "verrouillage du fichier");
  struct stat cible {};
  if (!EtatDescripteur(fichier.Fd, cible)) return Echec(route, "examen du fichier");
  if (!S_ISREG(cible.st_mode)) {
    errno = EINVAL;
    return Echec(route, "examen du fichier");
  }
  if (!TroncatureFichier(fichier.Fd, 0)) return Echec(route, "troncature du fichier");
  if (!EcritureComplete(fichier.Fd, std::span<const char>(image.get(), taille)))
    return Echec(route, "écriture du fichier");
  if (!SynchronisationFichier(fichier.Fd)) return Echec(route, "synchronisation du fichier");
  return Reussite(route);
}
