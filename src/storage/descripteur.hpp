// The system calls the data file needs, each repeated for as long as it is
// interrupted by a signal (EINTR, base/systeme.hpp's RepetitionEintr), and
// returning descriptors owned by base/descripteur.hpp's TDescripteur.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/descripteur.hpp"

// The system calls below go through this table, so that a test can make one
// fail or record the order in which they are made. Each entry has the
// signature and the results of the call it is named after.
struct TAppelsSysteme {
  int (*Ouverture)(const char* Chemin, int Options, mode_t Droits);                 // open
  int (*OuvertureDans)(int Dossier, const char* Chemin, int Options, mode_t);       // openat
  ssize_t (*Lecture)(int Fd, void* Tampon, size_t Taille);                          // read
  ssize_t (*LectureA)(int Fd, void* Tampon, size_t Taille, off_t Position);         // pread
  ssize_t (*Ecriture)(int Fd, const void* Octets, size_t Taille);                   // write
  ssize_t (*EcritureA)(int Fd, const void* Octets, size_t Taille, off_t Position);  // pwrite
  int (*Synchronisation)(int Fd);                                                   // fsync
  int (*Troncature)(int Fd, off_t Taille);                                          // ftruncate
  int (*Etat)(int Fd, struct stat* Etat);                                           // fstat
  int (*EtatDans)(int Dossier, const char* Nom, struct stat* Etat, int Options);    // fstatat
  int (*Proprietaire)(int Fd, uid_t Proprietaire, gid_t Groupe);                    // fchown
  int (*Droits)(int Fd, mode_t Droits);                                             // fchmod
  int (*Verrou)(int Fd, int Operation);                                             // flock
  int (*Acces)(int Dossier, const char* Nom, int Mode, int Options);                // faccessat
  ssize_t (*LectureLien)(int Dossier, const char* Nom, char* Tampon, size_t);       // readlinkat
  int (*Renommage)(int DossierAncien, const char* Ancien, int DossierNouveau, const char* Nouveau,
                   unsigned Options);  // renameat2
  int (*Lien)(int DossierAncien, const char* Ancien, int DossierNouveau, const char* Nouveau,
              int Options);                                                   // linkat
  int (*Suppression)(int Dossier, const char* Nom, int Options);              // unlinkat
  ssize_t (*ListeAttributs)(int Fd, char* Noms, size_t Taille);               // flistxattr
  ssize_t (*LectureAttribut)(int Fd, const char* Nom, void* Valeur, size_t);  // fgetxattr
  int (*EcritureAttribut)(int Fd, const char* Nom, const void* Valeur, size_t Taille,
                          int Options);                 // fsetxattr
  int (*SuppressionAttribut)(int Fd, const char* Nom);  // fremovexattr
  int (*Controle)(int Fd, int Commande, int Argument);  // fcntl
  int (*LancementDisque)(int Fd, off_t Position, off_t Taille,
                         unsigned Options);                             // sync_file_range
  int (*Horloge)(clockid_t Horloge, timespec* Temps);                   // clock_gettime
  int (*Pause)(const timespec* Duree, timespec* Reste);                 // nanosleep
  uid_t (*Utilisateur)();                                               // geteuid
  pid_t (*Processus)();                                                 // getpid
  int (*CreationDossier)(int Dossier, const char* Nom, mode_t Droits);  // mkdirat
  int (*EtatEtendu)(int Dossier, const char* Nom, int Options, unsigned Masque,
                    struct statx* Etat);  // statx
};

// The table in use; the real calls until a test puts others in.
extern TAppelsSysteme AppelsSysteme;
// The real calls.
extern const TAppelsSysteme AppelsSystemeReels;

// open(2)/openat(2); on failure the result is not Valide() and errno says why.
TDescripteur OuvertureFichier(const char* Chemin, int Options, mode_t Droits = 0) noexcept;
TDescripteur OuvertureFichierDans(int Dossier, const char* Chemin, int Options,
                                  mode_t Droits = 0) noexcept;

enum class TVerrou {
  Pris,       // exclusive lock held until the descriptor is closed
  Refuse,     // another open file holds a lock (EWOULDBLOCK or EDEADLK)
  SansVerrou  // the file system offers no lock: the file is used unlocked
};
// flock(2) with LOCK_SH or LOCK_EX, non-blocking, once.
TVerrou EssaiVerrou(int Fd, int Operation) noexcept;
// The same with LOCK_EX.
TVerrou VerrouExclusif(int Fd) noexcept;

// read(2) once: bytes read, 0 at the end of the file, -1 on an error.
std::ptrdiff_t LectureFichier(int Fd, std::span<char> Tampon) noexcept;
// pread(2) once, same results.
std::ptrdiff_t LectureFichierA(int Fd, std::span<char> Tampon, std::uint64_t Position) noexcept;
// write(2) until every byte is written (base/systeme.hpp's EcritureComplete):
// false on an error, errno EIO for a write that makes no progress.
bool EcritureFichier(int Fd, std::span<const char> Octets) noexcept;
// pwrite(2) until every byte is written at Position, same results.
bool EcritureFichierA(int Fd, std::span<const char> Octets, std::uint64_t Position) noexcept;

bool SynchronisationFichier(int Fd) noexcept;  // fsync(2)
// fsync(2) of a directory, what makes its new names survive a power cut;
// true where the file system cannot sync one (EINVAL) and need not.
bool SynchronisationDossier(int Dossier) noexcept;
bool TroncatureFichier(int Fd, off_t Taille) noexcept;                           // ftruncate(2)
bool EtatDescripteur(int Fd, struct stat& Etat) noexcept;                        // fstat(2)
bool EtatLien(const char* Chemin, struct stat& Etat) noexcept;                   // lstat(2)
bool EtatChemin(const char* Chemin, struct stat& Etat) noexcept;                 // stat(2)
bool ChangementProprietaire(int Fd, uid_t Proprietaire, gid_t Groupe) noexcept;  // fchown(2)
bool ChangementDroits(int Fd, mode_t Droits) noexcept;                           // fchmod(2)

// statx(2) of the open file Fd, asking for Masque.
bool EtatEtenduDescripteur(int Fd, unsigned Masque, struct statx& Etat) noexcept;
// fstatat(2) of Nom in Dossier, links not followed.
bool EtatLienDans(int Dossier, const char* Nom, struct stat& Etat) noexcept;
// Whether a look that failed with Erreur says nothing of ours is there: no
// such name, or a place this user cannot reach, which holds nothing it made.
// Any other failure (an I/O error, no memory) is no verdict.
inline bool Absence(int Erreur) noexcept {
  return Erreur == ENOENT || Erreur == ENOTDIR || Erreur == EACCES || Erreur == ELOOP ||
         Erreur == ENAMETOOLONG;
}
// faccessat(2) with the real user and group, as access(2).
bool AccesDans(int Dossier, const char* Nom, int Mode) noexcept;
// readlinkat(2): the length of the link's text, -1 on an error.
std::ptrdiff_t LectureLienDans(int Dossier, const char* Nom, std::span<char> Tampon) noexcept;
bool RenommageDans(int Dossier, const char* Ancien, const char* Nouveau) noexcept;  // renameat(2)
// renameat2(2) with RENAME_EXCHANGE: each name then holds the other's file.
bool EchangeDans(int Dossier, const char* Premier, const char* Second) noexcept;
bool LienDans(int DossierAncien, const char* Ancien, int DossierNouveau, const char* Nouveau,
              int Options) noexcept;                          // linkat(2)
bool SuppressionDans(int Dossier, const char* Nom) noexcept;  // unlinkat(2)
// An unnamed file (O_TMPFILE) given the name Nom in Dossier, by linkat(2);
// false, errno set (EEXIST: the name is taken), when it cannot be.
bool NommageAnonyme(int Fichier, int Dossier, const char* Nom) noexcept;
// flistxattr(2), fgetxattr(2): sizes as the calls give them, -1 on an error.
std::ptrdiff_t ListeAttributs(int Fd, std::span<char> Noms) noexcept;
std::ptrdiff_t LectureAttribut(int Fd, const char* Nom, std::span<char> Valeur) noexcept;
bool EcritureAttribut(int Fd, const char* Nom, std::span<const char> Valeur) noexcept;  // fsetxattr
bool SuppressionAttribut(int Fd, const char* Nom) noexcept;  // fremovexattr(2)

// fcntl(2) F_DUPFD_CLOEXEC: a second descriptor of the same open file.
TDescripteur Duplication(int Fd) noexcept;
// sync_file_range(2) SYNC_FILE_RANGE_WRITE: the disk set to work on those
// bytes, without waiting; a failure shows at the fsync that follows.
void LancementEcritureDisque(int Fd, off_t Position, off_t Taille) noexcept;
// clock_gettime(2) with CLOCK_MONOTONIC, in milliseconds.
std::int64_t MaintenantMs() noexcept;
// clock_gettime(2) with CLOCK_REALTIME.
timespec HeureReelle() noexcept;
// nanosleep(2), once.
void PauseMs(long Millisecondes) noexcept;
uid_t UtilisateurEffectif() noexcept;  // geteuid(2)
pid_t NumeroProcessus() noexcept;      // getpid(2)
// mkdirat(2): true also when Nom is already there (whatever it is).
bool CreationDossierDans(int Dossier, const char* Nom, mode_t Droits) noexcept;
