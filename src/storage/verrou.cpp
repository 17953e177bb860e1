#include "storage/verrou.hpp"

#include <sys/file.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace {

std::int64_t MaintenantMs() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

TVerrou VerrouAvecAttente(int Fd, int Operation) noexcept {
  TVerrou verrou = EssaiVerrou(Fd, Operation);
  if (verrou != TVerrou::Refuse) return verrou;
  const std::int64_t limite = MaintenantMs() + AttenteVerrouMs;
  // Short pauses first: most holders are a lookup of a few milliseconds.
  long pauseMs = 2;
  while (MaintenantMs() < limite) {
    const timespec pause{0, pauseMs * 1000000};
    nanosleep(&pause, nullptr);
    verrou = EssaiVerrou(Fd, Operation);
    if (verrou != TVerrou::Refuse) return verrou;
    if (pauseMs < 50) pauseMs *= 2;
  }
  errno = EWOULDBLOCK;
  return TVerrou::Refuse;
}

TVerrou VerrouPartage(int Fd) noexcept {
  return VerrouAvecAttente(Fd, LOCK_SH);
}

TVerrou VerrouExclusifAvecAttente(int Fd) noexcept {
  return VerrouAvecAttente(Fd, LOCK_EX);
}
