#include "console/input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/signaux.hpp"

InputByte FdSource::Read(int timeout_ms) {
  while (debut_ == fin_) {
    // Hangup, termination or a broken pipe: what was typed and read already
    // still counts, but nothing more is read.
    if (SignalFinDemande() != 0) return {InputByte::End, 0};
    pollfd attente{STDIN_FILENO, POLLIN, 0};
    const int pret = AttenteInterruptible(attente, timeout_ms);
    if (pret < 0 && errno == EINTR) {
      if (SignalFinDemande() != 0) return {InputByte::End, 0};
      continue;
    }
    if (pret == 0) return {InputByte::Timeout, 0};
    if (pret < 0) return {InputByte::End, 0};
    const ssize_t lus = read(STDIN_FILENO, octets_.data(), octets_.size());
    if (lus > 0) {
      debut_ = 0;
      fin_ = static_cast<std::size_t>(lus);
    } else if (lus == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return {InputByte::End, 0};
    }
    // Interrupted, or nothing after all on a descriptor another program made
    // non-blocking: wait again.
  }
  return {InputByte::Byte, octets_[debut_++]};
}

InputByte RegardOctet(EntreeConsole& Entree, int timeout_ms) {
  if (Entree.regarde) return {InputByte::Byte, *Entree.regarde};
  if (Entree.terminee || Entree.source == nullptr) return {InputByte::End, 0};
  for (;;) {
    const InputByte lu = Entree.source->Read(timeout_ms);
    if (lu.kind == InputByte::End) Entree.terminee = true;
    const bool lf_attendu = Entree.lf_attendu;
    if (lu.kind != InputByte::Timeout) Entree.lf_attendu = false;
    // The LF of a CR LF whose CR already ended a line, arriving in a later read.
    if (lu.kind == InputByte::Byte && lf_attendu && lu.value == 0x0A) continue;
    if (lu.kind == InputByte::Byte) Entree.regarde = lu.value;
    return lu;
  }
}

InputByte PriseOctet(EntreeConsole& Entree, int timeout_ms) {
  const InputByte lu = RegardOctet(Entree, timeout_ms);
  Entree.regarde.reset();
  return lu;
}
