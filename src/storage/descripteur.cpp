#include "storage/descripteur.hpp"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Runs Appel until it stops failing with EINTR.
template <typename F>
auto Repete(F Appel) noexcept {
  for (;;) {
    auto resultat = Appel();
    if (resultat != -1 || errno != EINTR) return resultat;
  }
}

}  // namespace

TDescripteur& TDescripteur::operator=(TDescripteur&& Autre) noexcept {
  if (this != &Autre) {
    Fermeture();
    Fd = Autre.Fd;
    Autre.Fd = -1;
  }
  return *this;
}

void TDescripteur::Fermeture() noexcept {
  if (Fd < 0) return;
  // Not repeated on EINTR: Linux releases the descriptor even then, and a
  // second close could hit a descriptor opened meanwhile. Every write that
  // matters has been made durable by fsync before this point.
  const int erreur = errno;
  close(Fd);
  errno = erreur;
  Fd = -1;
}

TDescripteur OuvertureFichier(const char* Chemin, int Options, mode_t Droits) noexcept {
  return TDescripteur(Repete([&] { return open(Chemin, Options | O_CLOEXEC, Droits); }));
}

TDescripteur OuvertureFichierDans(int Dossier, const char* Chemin, int Options,
                                  mode_t Droits) noexcept {
  return TDescripteur(Repete([&] { return openat(Dossier, Chemin, Options | O_CLOEXEC, Droits); }));
}

TVerrou VerrouExclusif(int Fd) noexcept {
  if (Repete([&] { return flock(Fd, LOCK_EX | LOCK_NB); }) == 0) return TVerrou::Pris;
  if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EDEADLK) return TVerrou::Refuse;
  return TVerrou::SansVerrou;
}

std::ptrdiff_t LectureFichier(int Fd, std::span<char> Tampon) noexcept {
  return Repete([&] { return read(Fd, Tampon.data(), Tampon.size()); });
}

std::ptrdiff_t LectureFichierA(int Fd, std::span<char> Tampon, std::uint64_t Position) noexcept {
  return Repete(
      [&] { return pread(Fd, Tampon.data(), Tampon.size(), static_cast<off_t>(Position)); });
}

bool EcritureComplete(int Fd, std::span<const char> Octets) noexcept {
  while (!Octets.empty()) {
    const ssize_t n = Repete([&] { return write(Fd, Octets.data(), Octets.size()); });
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    Octets = Octets.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

bool SynchronisationFichier(int Fd) noexcept {
  return Repete([&] { return fsync(Fd); }) == 0;
}

bool TroncatureFichier(int Fd, off_t Taille) noexcept {
  return Repete([&] { return ftruncate(Fd, Taille); }) == 0;
}

bool EtatDescripteur(int Fd, struct stat& Etat) noexcept {
  return Repete([&] { return fstat(Fd, &Etat); }) == 0;
}

bool EtatLien(const char* Chemin, struct stat& Etat) noexcept {
  return Repete([&] { return lstat(Chemin, &Etat); }) == 0;
}

bool ChangementProprietaire(int Fd, uid_t Proprietaire, gid_t Groupe) noexcept {
  return Repete([&] { return fchown(Fd, Proprietaire, Groupe); }) == 0;
}

bool ChangementDroits(int Fd, mode_t Droits) noexcept {
  return Repete([&] { return fchmod(Fd, Droits); }) == 0;
}
