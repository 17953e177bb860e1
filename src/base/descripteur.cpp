#include "base/descripteur.hpp"

#include <unistd.h>

#include <cerrno>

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
