// Standard output of citations-outil: bytes gathered in a buffer of our own and
// written in large blocks, so that output starts at once and a whole
// collection never has to be held. A reader that goes away (a closed pipe)
// ends the output quietly; any other write error is kept for the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "outil/sortie/progression.hpp"

struct TPagination;

struct TSortie {
  int Fd = 1;
  std::unique_ptr<char[]> Tampon;
  std::size_t Capacite = 0;
  std::size_t Rempli = 0;
  bool Visible = false;  // a terminal: stored control bytes go out in visible form
  bool Fermee = false;   // the reader closed its end (EPIPE): nothing more goes out
  int Erreur = 0;        // errno of the write that failed, other than EPIPE
  bool Couleur = false;  // the display's colours go out (commun/couleur.hpp)
  // On a terminal, for a command's results: held until they fill the
  // screen, then through the pager (sortie/pagination.hpp).
  std::unique_ptr<TPagination> Pagination;
  int FdTerminal = -1;  // Fd before the pager took it
  // A long command's line on standard error (progression.hpp): erased before
  // output goes to the terminal, and stopped once the pager has it.
  TProgression Progression;

  TSortie();
  ~TSortie();
  TSortie(TSortie&&) noexcept;
  TSortie& operator=(TSortie&&) noexcept;
};

// A buffered output on Fd; Visible when Fd is a terminal. Throws std::bad_alloc.
TSortie OuvertureSortie(int Fd);

// Whether bytes still go out: neither closed by its reader nor failed.
inline bool SortieOuverte(const TSortie& Sortie) noexcept {
  return !Sortie.Fermee && Sortie.Erreur == 0;
}

// Writes what the buffer holds; false when the output is no longer open.
bool VidageSortie(TSortie& Sortie) noexcept;

// From now on, when Sortie is a terminal and the user has a pager: what does
// not fit the screen goes through it. Throws std::bad_alloc.
void PaginationSortie(TSortie& Sortie);

// Writes what is left: held output to the terminal, or to the pager, which
// is then waited for.
void FinSortie(TSortie& Sortie) noexcept;

// The bytes that do not fit in what is left of the buffer.
void AjoutOctetsLent(TSortie& Sortie, std::string_view Octets) noexcept;

// Bytes as they are: the program's own words, or any byte on a file or a pipe.
inline void AjoutOctets(TSortie& Sortie, std::string_view Octets) noexcept {
  if (Octets.size() <= Sortie.Capacite - Sortie.Rempli) {
    // An empty view may have no address, and memcpy wants one even for no bytes.
    if (Octets.empty()) return;
    std::memcpy(Sortie.Tampon.get() + Sortie.Rempli, Octets.data(), Octets.size());
    Sortie.Rempli += Octets.size();
    return;
  }
  AjoutOctetsLent(Sortie, Octets);
}

inline void AjoutOctet(TSortie& Sortie, char Octet) noexcept {
  if (Sortie.Rempli == Sortie.Capacite) VidageSortie(Sortie);
  Sortie.Tampon[Sortie.Rempli++] = Octet;
}

// A stored text: on a terminal its control bytes are shown in visible form.
// Throws std::bad_alloc (terminal only).
void AjoutStockeVisible(TSortie& Sortie, std::string_view Texte);
inline void AjoutStocke(TSortie& Sortie, std::string_view Texte) {
  if (Sortie.Visible) {
    AjoutStockeVisible(Sortie, Texte);
  } else {
    AjoutOctets(Sortie, Texte);
  }
}

// Copies Texte to P, which has room for it, and returns the end: blocks of
// sixteen bytes, the last one overlapping, inline, where a call per text
// would cost more than the copy.
inline char* CopieTexte(char* P, std::string_view Texte) noexcept {
  const char* s = Texte.data();
  const std::size_t n = Texte.size();
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(P + i, s + i, 16);
    std::memcpy(P + n - 16, s + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(P, s, 8);
    std::memcpy(P + n - 8, s + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(P, s, 4);
    std::memcpy(P + n - 4, s + n - 4, 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) P[i] = s[i];
  }
  return P + n;
}

// A number in decimal.
void AjoutNombre(TSortie& Sortie, std::uint64_t Valeur) noexcept;
