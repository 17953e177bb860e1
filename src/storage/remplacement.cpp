#include "storage/remplacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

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
