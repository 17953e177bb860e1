#include "outil/commun/sortie.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "base/systeme.hpp"
#include "console/display.hpp"

namespace {

// Large enough that a pipe or a file gets few, full writes.
constexpr std::size_t TailleTampon = 1 << 16;

}  // namespace

TSortie OuvertureSortie(int Fd) {
  TSortie sortie;
  sortie.Fd = Fd;
  sortie.Tampon = std::make_unique<char[]>(TailleTampon);
  sortie.Capacite = TailleTampon;
  sortie.Visible = isatty(Fd) == 1;
  return sortie;
}

bool VidageSortie(TSortie& Sortie) noexcept {
  const std::string_view octets(Sortie.Tampon.get(), Sortie.Rempli);
  Sortie.Rempli = 0;
  if (!SortieOuverte(Sortie)) return false;
  const int fd = Sortie.Fd;
  // Left non-blocking by another program: wait until it takes bytes again.
  const auto attente = [fd] {
    pollfd place{fd, POLLOUT, 0};
    (void)poll(&place, 1, -1);
    return true;
  };
  const auto ecriture = [fd](const char* Debut, std::size_t Taille, std::uint64_t) {
    return write(fd, Debut, Taille);
  };
  if (!EcritureComplete(octets, ecriture, attente)) {
    if (errno == EPIPE) {
      Sortie.Fermee = true;
    } else {
      Sortie.Erreur = errno;
    }
  }
  return SortieOuverte(Sortie);
}

void AjoutOctetsLent(TSortie& Sortie, std::string_view Octets) noexcept {
  while (!Octets.empty()) {
    if (Sortie.Rempli == Sortie.Capacite) VidageSortie(Sortie);
    const std::size_t place = std::min(Sortie.Capacite - Sortie.Rempli, Octets.size());
    std::memcpy(Sortie.Tampon.get() + Sortie.Rempli, Octets.data(), place);
    Sortie.Rempli += place;
    Octets.remove_prefix(place);
  }
}

void AjoutStockeVisible(TSortie& Sortie, std::string_view Texte) {
  AjoutOctets(Sortie, VisibleText(Texte));
}

void AjoutNombre(TSortie& Sortie, std::uint64_t Valeur) noexcept {
  char chiffres[24];
  const auto fin = std::to_chars(chiffres, chiffres + sizeof chiffres, Valeur).ptr;
  AjoutOctets(Sortie, std::string_view(chiffres, static_cast<std::size_t>(fin - chiffres)));
}
