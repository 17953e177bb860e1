// The two ways every part of the program makes a system call: repeated for as
// long as a signal interrupts it (EINTR), and, for a write, completed until
// every byte is out.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Runs Appel until it stops failing with EINTR; returns what it last returned.
template <typename FAppel>
auto RepetitionEintr(FAppel&& Appel) {
  for (;;) {
    auto resultat = Appel();
    if (resultat != -1 || errno != EINTR) return resultat;
  }
}

// For EcritureComplete: a descriptor with no room now is a failure.
inline bool SansAttente() noexcept {
  return false;
}

// Writes every byte of Octets through Appel(Octets, Taille, Fait), a write(2)
// or pwrite(2) of Taille bytes at Octets that returns what the call returns,
// Fait being how many bytes are already out (for pwrite's position). Short
// writes are completed and EINTR repeated. On EAGAIN (a descriptor another
// program left non-blocking) Attente() is asked to wait for room: true tries
// again, false gives up. Returns true once every byte is out; false on the
// first failure, with errno saying why: the call's own, EIO for a write that
// made no progress, EAGAIN when Attente gave up.
template <typename FAppel, typename FAttente>
bool EcritureComplete(std::string_view Octets, FAppel&& Appel, FAttente&& Attente) {
  std::size_t fait = 0;
  while (fait < Octets.size()) {
    const ssize_t n = RepetitionEintr(
        [&] { return Appel(Octets.data() + fait, Octets.size() - fait, std::uint64_t{fait}); });
    if (n > 0) {
      fait += static_cast<std::size_t>(n);
    } else if (n == 0) {
      errno = EIO;
      return false;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    } else if (!Attente()) {
      errno = EAGAIN;
      return false;
    }
  }
  return true;
}

// write(2) of every byte on Descripteur, without waiting for room; as above.
bool EcritureComplete(int Descripteur, std::string_view Octets) noexcept;
