#include "console/input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

InputByte FdSource::Read(int timeout_ms) {
  if (debut_ == fin_) {
    pollfd attente{STDIN_FILENO, POLLIN, 0};
    int pret;
    do pret = poll(&attente, 1, timeout_ms);
    while (pret < 0 && errno == EINTR);
    if (pret == 0) return {InputByte::Timeout, 0};
    ssize_t lus = -1;
    if (pret > 0) {
      do lus = read(STDIN_FILENO, octets_.data(), octets_.size());
      while (lus < 0 && errno == EINTR);
    }
    if (lus <= 0) return {InputByte::End, 0};
    debut_ = 0;
    fin_ = static_cast<std::size_t>(lus);
  }
  return {InputByte::Byte, octets_[debut_++]};
}

InputByte RegardOctet(EntreeConsole& Entree, int timeout_ms) {
  if (Entree.regarde) return {InputByte::Byte, *Entree.regarde};
  if (Entree.terminee || Entree.source == nullptr) return {InputByte::End, 0};
  const InputByte lu = Entree.source->Read(timeout_ms);
  if (lu.kind == InputByte::End) Entree.terminee = true;
  if (lu.kind == InputByte::Byte) Entree.regarde = lu.value;
  return lu;
}

InputByte PriseOctet(EntreeConsole& Entree, int timeout_ms) {
  const InputByte lu = RegardOctet(Entree, timeout_ms);
  Entree.regarde.reset();
  return lu;
}
