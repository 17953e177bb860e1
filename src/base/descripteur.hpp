// A file descriptor owned by RAII, and the identity of a file.
#pragma once

#include <sys/stat.h>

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

// Whether two stat(2) results are of the same file: device and inode.
inline bool MemeFichier(const struct stat& A, const struct stat& B) noexcept {
  return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}
