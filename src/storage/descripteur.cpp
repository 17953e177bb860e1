#include "storage/descripteur.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/systeme.hpp"

const TAppelsSysteme AppelsSystemeReels = {
    [](const char* c, int o, mode_t d) { return open(c, o, d); },
    [](int r, const char* c, int o, mode_t d) { return openat(r, c, o, d); },
    read,
    pread,
    write,
    pwrite,
    fsync,
    ftruncate,
    fstat,
    fstatat,
    fchown,
    fchmod,
    flock,
    faccessat,
    readlinkat,
    renameat2,
    linkat,
    unlinkat,
    flistxattr,
    fgetxattr,
    fsetxattr,
    fremovexattr,
    [](int f, int c, int a) { return fcntl(f, c, a); },
    sync_file_range,
    clock_gettime,
    nanosleep,
    geteuid,
    getpid,
    mkdirat,
    statx,
};

TAppelsSysteme AppelsSysteme = AppelsSystemeReels;

TDescripteur OuvertureFichier(const char* Chemin, int Options, mode_t Droits) noexcept {
  return TDescripteur(RepetitionEintr(
      [&] { return AppelsSysteme.Ouverture(Chemin, Options | O_CLOEXEC, Droits); }));
}

TDescripteur OuvertureFichierDans(int Dossier, const char* Chemin, int Options,
                                  mode_t Droits) noexcept {
  return TDescripteur(RepetitionEintr(
      [&] { return AppelsSysteme.OuvertureDans(Dossier, Chemin, Options | O_CLOEXEC, Droits); }));
}

TVerrou EssaiVerrou(int Fd, int Operation) noexcept {
  if (RepetitionEintr([&] { return AppelsSysteme.Verrou(Fd, Operation | LOCK_NB); }) == 0)
    return TVerrou::Pris;
  if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EDEADLK) return TVerrou::Refuse;
  return TVerrou::SansVerrou;
}

TVerrou VerrouExclusif(int Fd) noexcept {
  return EssaiVerrou(Fd, LOCK_EX);
}

std::ptrdiff_t LectureFichier(int Fd, std::span<char> Tampon) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Lecture(Fd, Tampon.data(), Tampon.size()); });
}

std::ptrdiff_t LectureFichierA(int Fd, std::span<char> Tampon, std::uint64_t Position) noexcept {
  return RepetitionEintr([&] {
    return AppelsSysteme.LectureA(Fd, Tampon.data(), Tampon.size(), static_cast<off_t>(Position));
  });
}

bool EcritureFichier(int Fd, std::span<const char> Octets) noexcept {
  return EcritureComplete(
      std::string_view(Octets.data(), Octets.size()),
      [Fd](const char* Debut, std::size_t Taille, std::uint64_t) {
        return AppelsSysteme.Ecriture(Fd, Debut, Taille);
      },
      SansAttente);
}

bool EcritureFichierA(int Fd, std::span<const char> Octets, std::uint64_t Position) noexcept {
  return EcritureComplete(
      std::string_view(Octets.data(), Octets.size()),
      [Fd, Position](const char* Debut, std::size_t Taille, std::uint64_t Fait) {
        return AppelsSysteme.EcritureA(Fd, Debut, Taille, static_cast<off_t>(Position + Fait));
      },
      SansAttente);
}

bool SynchronisationFichier(int Fd) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Synchronisation(Fd); }) == 0;
}

bool SynchronisationDossier(int Dossier) noexcept {
  return SynchronisationFichier(Dossier) || errno == EINVAL;
}

bool TroncatureFichier(int Fd, off_t Taille) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Troncature(Fd, Taille); }) == 0;
}

bool EtatDescripteur(int Fd, struct stat& Etat) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Etat(Fd, &Etat); }) == 0;
}

bool EtatLien(const char* Chemin, struct stat& Etat) noexcept {
  return EtatLienDans(AT_FDCWD, Chemin, Etat);
}

bool EtatChemin(const char* Chemin, struct stat& Etat) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.EtatDans(AT_FDCWD, Chemin, &Etat, 0); }) == 0;
}

bool ChangementProprietaire(int Fd, uid_t Proprietaire, gid_t Groupe) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Proprietaire(Fd, Proprietaire, Groupe); }) == 0;
}

bool ChangementDroits(int Fd, mode_t Droits) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Droits(Fd, Droits); }) == 0;
}

bool EtatLienDans(int Dossier, const char* Nom, struct stat& Etat) noexcept {
  return RepetitionEintr(
             [&] { return AppelsSysteme.EtatDans(Dossier, Nom, &Etat, AT_SYMLINK_NOFOLLOW); }) == 0;
}

bool EtatEtenduDescripteur(int Fd, unsigned Masque, struct statx& Etat) noexcept {
  return RepetitionEintr(
             [&] { return AppelsSysteme.EtatEtendu(Fd, "", AT_EMPTY_PATH, Masque, &Etat); }) == 0;
}

bool AccesDans(int Dossier, const char* Nom, int Mode) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Acces(Dossier, Nom, Mode, 0); }) == 0;
}

std::ptrdiff_t LectureLienDans(int Dossier, const char* Nom, std::span<char> Tampon) noexcept {
  return RepetitionEintr(
      [&] { return AppelsSysteme.LectureLien(Dossier, Nom, Tampon.data(), Tampon.size()); });
}

bool RenommageDans(int Dossier, const char* Ancien, const char* Nouveau) noexcept {
  return RepetitionEintr(
             [&] { return AppelsSysteme.Renommage(Dossier, Ancien, Dossier, Nouveau, 0); }) == 0;
}

bool EchangeDans(int Dossier, const char* Premier, const char* Second) noexcept {
  return RepetitionEintr([&] {
           return AppelsSysteme.Renommage(Dossier, Premier, Dossier, Second, RENAME_EXCHANGE);
         }) == 0;
}

bool LienDans(int DossierAncien, const char* Ancien, int DossierNouveau, const char* Nouveau,
              int Options) noexcept {
  return RepetitionEintr([&] {
           return AppelsSysteme.Lien(DossierAncien, Ancien, DossierNouveau, Nouveau, Options);
         }) == 0;
}

bool SuppressionDans(int Dossier, const char* Nom) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.Suppression(Dossier, Nom, 0); }) == 0;
}

std::ptrdiff_t ListeAttributs(int Fd, std::span<char> Noms) noexcept {
  return RepetitionEintr(
      [&] { return AppelsSysteme.ListeAttributs(Fd, Noms.data(), Noms.size()); });
}

std::ptrdiff_t LectureAttribut(int Fd, const char* Nom, std::span<char> Valeur) noexcept {
  return RepetitionEintr(
      [&] { return AppelsSysteme.LectureAttribut(Fd, Nom, Valeur.data(), Valeur.size()); });
}

bool EcritureAttribut(int Fd, const char* Nom, std::span<const char> Valeur) noexcept {
  return RepetitionEintr([&] {
           return AppelsSysteme.EcritureAttribut(Fd, Nom, Valeur.data(), Valeur.size(), 0);
         }) == 0;
}

bool SuppressionAttribut(int Fd, const char* Nom) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.SuppressionAttribut(Fd, Nom); }) == 0;
}

TDescripteur Duplication(int Fd) noexcept {
  return TDescripteur(AppelsSysteme.Controle(Fd, F_DUPFD_CLOEXEC, 0));
}

void LancementEcritureDisque(int Fd, off_t Position, off_t Taille) noexcept {
  (void)AppelsSysteme.LancementDisque(Fd, Position, Taille, SYNC_FILE_RANGE_WRITE);
}

std::int64_t MaintenantMs() noexcept {
  timespec t{};
  (void)AppelsSysteme.Horloge(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

timespec HeureReelle() noexcept {
  timespec t{};
  (void)AppelsSysteme.Horloge(CLOCK_REALTIME, &t);
  return t;
}

void PauseMs(long Millisecondes) noexcept {
  const timespec pause{Millisecondes / 1000, (Millisecondes % 1000) * 1000000};
  (void)AppelsSysteme.Pause(&pause, nullptr);
}

uid_t UtilisateurEffectif() noexcept {
  return AppelsSysteme.Utilisateur();
}

pid_t NumeroProcessus() noexcept {
  return AppelsSysteme.Processus();
}

bool CreationDossierDans(int Dossier, const char* Nom, mode_t Droits) noexcept {
  return RepetitionEintr([&] { return AppelsSysteme.CreationDossier(Dossier, Nom, Droits); }) ==
             0 ||
         errno == EEXIST;
}

bool NommageAnonyme(int Fichier, int Dossier, const char* Nom) noexcept {
  if (LienDans(Fichier, "", Dossier, Nom, AT_EMPTY_PATH)) return true;
  if (errno == EEXIST) return false;
  // AT_EMPTY_PATH needs a privilege; the descriptor's link under /proc does not.
  char lien[32];
  (void)std::snprintf(lien, sizeof lien, "/proc/self/fd/%d", Fichier);
  return LienDans(AT_FDCWD, lien, Dossier, Nom, AT_SYMLINK_FOLLOW);
}
