// File descriptors owned by RAII, and the system calls the data file needs,
// each repeated for as long as it is interrupted by a signal (EINTR).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

// Owns one descriptor; closing it also drops any flock lock taken through it.
struct TDescripteur {
  int Fd = -1;

  TDescripteur() = default;
  explicit TDescripteur(int Descripteur) noexcept : Fd(Descripteur) {}
  TDescripteur(TDescripteur&& Autre) noexcept : Fd(Autre.Fd) { Autre.Fd = -1; }
  TDescripteur& operator=(TDescripteur&& Autre) noexcept;
  TDescripteur(const TDescripteur&) = delete;
  TDescripteur& operator=(const TDescripteur&) = delete;
  ~TDescripteur() { Fermeture(); }

  bool Valide() const noexcept { return Fd >= 0; }
  void Fermeture() noexcept;
};

// open(2)/openat(2); on failure the result is not Valide() and errno says why.
TDescripteur OuvertureFichier(const char* Chemin, int Options, mode_t Droits = 0) noexcept;
TDescripteur OuvertureFichierDans(int Dossier, const char* Chemin, int Options,
                                  mode_t Droits = 0) noexcept;

enum class TVerrou {
  Pris,       // exclusive lock held until the descriptor is closed
  Refuse,     // another open file holds a lock (EWOULDBLOCK or EDEADLK)
  SansVerrou  // the file system offers no lock: the file is used unlocked
};
// flock(2), exclusive and non-blocking.
TVerrou VerrouExclusif(int Fd) noexcept;

// read(2) once: bytes read, 0 at the end of the file, -1 on an error.
std::ptrdiff_t LectureFichier(int Fd, std::span<char> Tampon) noexcept;
// pread(2) once, same results.
std::ptrdiff_t LectureFichierA(int Fd, std::span<char> Tampon, std::uint64_t Position) noexcept;
// write(2) until every byte is written; false on an error or a write that
// makes no progress.
bool EcritureComplete(int Fd, std::span<const char> Octets) noexcept;

bool SynchronisationFichier(int Fd) noexcept;                                    // fsync(2)
bool TroncatureFichier(int Fd, off_t Taille) noexcept;                           // ftruncate(2)
bool EtatDescripteur(int Fd, struct stat& Etat) noexcept;                        // fstat(2)
bool EtatLien(const char* Chemin, struct stat& Etat) noexcept;                   // lstat(2)
bool ChangementProprietaire(int Fd, uid_t Proprietaire, gid_t Groupe) noexcept;  // fchown(2)
bool ChangementDroits(int Fd, mode_t Droits) noexcept;                           // fchmod(2)
