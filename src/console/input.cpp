#include "console/input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/signaux.hpp"

InputByte FdSource::Read(int timeout_ms) {
  while (Debut == Fin) {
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
    const ssize_t lus = read(STDIN_FILENO, Octets.data(), Octets.size());
    if (lus > 0) {
      Debut = 0;
      Fin = static_cast<std::size_t>(lus);
    } else if (lus == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return {InputByte::End, 0};
    }
    // Interrupted, or nothing after all on a descriptor another program made
    // non-blocking: wait again.
  }
  return {InputByte::Byte, Octets[Debut++]};
}

InputByte RegardOctet(EntreeConsole& Entree, int timeout_ms) {
  if (Entree.Regarde) return {InputByte::Byte, *Entree.Regarde};
  if (Entree.Terminee || Entree.Source == nullptr) return {InputByte::End, 0};
  for (;;) {
    const InputByte lu = Entree.Source->Read(timeout_ms);
    if (lu.Kind == InputByte::End) Entree.Terminee = true;
    const bool lf_attendu = Entree.LfAttendu;
    if (lu.Kind != InputByte::Timeout) Entree.LfAttendu = false;
    // The LF of a CR LF whose CR already ended a line, arriving in a later read.
    if (lu.Kind == InputByte::Byte && lf_attendu && lu.Value == 0x0A) continue;
    if (lu.Kind == InputByte::Byte) Entree.Regarde = lu.Value;
    return lu;
  }
}

InputByte PriseOctet(EntreeConsole& Entree, int timeout_ms) {
  const InputByte lu = RegardOctet(Entree, timeout_ms);
  Entree.Regarde.reset();
  return lu;
}
