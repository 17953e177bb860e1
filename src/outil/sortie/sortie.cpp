/*
 * Gathers output in one buffer and sends it to a descriptor in large writes, optionally through a
 * pager. The Ajout functions fill the buffer and call VidageSortie when it is full; that one
 * drops, holds or writes the bytes according to the state of the output. With pagination on, bytes
 * move to Retenu until DecisionPagination settles where they go, after which Fd is either the
 * terminal or the pager's pipe. FinSortie must come last, since it writes what is still held and
 * waits for the pager.
 */
#include "outil/sortie/sortie.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "base/systeme.hpp"
#include "console/display.hpp"
#include "outil/sortie/pagination.hpp"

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

// Defaulted here, where TPagination is complete: the unique_ptr cannot delete a type that the
// header only declares.
TSortie::TSortie() = default;
TSortie::~TSortie() = default;
TSortie::TSortie(TSortie&&) noexcept = default;
TSortie& TSortie::operator=(TSortie&&) noexcept = default;

namespace {

bool EcritureSortie(TSortie& Sortie, std::string_view octets) noexcept {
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

// Until the screen is full the bytes wait; then the pager starts, if it can,
// and the bytes held go out first. false while they wait.
bool DecisionPagination(TSortie& Sortie, std::string_view octets) noexcept {
  TPagination& p = *Sortie.Pagination;
  // More than the room kept for them is more than any screen shows.
  const bool plein =
      octets.size() > p.Retenu.capacity() - p.Retenu.size() || DepassementEcran(p, octets);
  if (!plein) {
    // Within the reserved room, so append allocates nothing and cannot throw out of this noexcept
    // function.
    p.Retenu.append(octets);
    return false;
  }
  // Set before the attempt: if the pager does not start, Fd stays the terminal and no later flush
  // tries again.
  p.Decidee = true;
  if (LancementPager(p, p.Commande)) {
    Sortie.FdTerminal = Sortie.Fd;
    Sortie.Fd = p.Tube;
  }
  (void)EcritureSortie(Sortie, p.Retenu);
  p.Retenu.clear();
  return true;
}

}  // namespace

bool VidageSortie(TSortie& Sortie) noexcept {
  const std::string_view octets(Sortie.Tampon.get(), Sortie.Rempli);
  // Emptied before any return, so callers find room even when the output is closed and the bytes
  // are dropped; octets still views them.
  Sortie.Rempli = 0;
  if (!SortieOuverte(Sortie)) return false;
  if (Sortie.Pagination && !Sortie.Pagination->Decidee && !DecisionPagination(Sortie, octets))
    return true;
  if (Sortie.Pagination && Sortie.Pagination->Pid > 0) {
    FinProgression(Sortie.Progression);
  } else if (Sortie.Visible) {
    EffacementProgression(Sortie.Progression);
  }
  return EcritureSortie(Sortie, octets);
}

void PaginationSortie(TSortie& Sortie) {
  if (!Sortie.Visible || Sortie.Pagination) return;
  std::optional<std::string> commande = CommandePager(std::getenv("PAGER"));
  if (!commande) return;
  auto pagination = std::make_unique<TPagination>(DebutPagination(Sortie.Fd));
  pagination->Commande = std::move(*commande);
  pagination->Retenu.reserve(2 * Sortie.Capacite);
  // Flushed while Sortie.Pagination is null, so bytes gathered earlier go straight to the
  // terminal.
  VidageSortie(Sortie);
  Sortie.Pagination = std::move(pagination);
}

void FinSortie(TSortie& Sortie) noexcept {
  VidageSortie(Sortie);
  if (!Sortie.Pagination) return;
  TPagination& p = *Sortie.Pagination;
  if (!p.Decidee) {
    // It all fits on the screen: no pager.
    p.Decidee = true;
    (void)EcritureSortie(Sortie, p.Retenu);
    p.Retenu.clear();
  }
  if (p.Tube >= 0) {
    // The pager ends before Fd is the terminal again, so later output follows its own.
    FinPager(p);
    Sortie.Fd = Sortie.FdTerminal;
  }
}

void AjoutOctetsLent(TSortie& Sortie, std::string_view Octets) noexcept {
  while (!Octets.empty()) {
    // 150000 bytes added to an empty buffer of 65536 go out as two full blocks, and 18928 stay.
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
  // The largest 64-bit value has 20 digits, so to_chars has room enough.
  char chiffres[24];
  const auto fin = std::to_chars(chiffres, chiffres + sizeof chiffres, Valeur).ptr;
  AjoutOctets(Sortie, std::string_view(chiffres, static_cast<std::size_t>(fin - chiffres)));
}
