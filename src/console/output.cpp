#include "console/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/signaux.hpp"
#include "base/systeme.hpp"

namespace {

// Once the run is ending on a signal, how long output may keep it waiting.
constexpr int AttenteSortieFinMs = 200;

// Whether descriptor 1 takes bytes again. Without limit while the run goes on;
// once an ending signal is recorded, only for a moment.
bool SortiePrete() {
  for (;;) {
    pollfd attente{STDOUT_FILENO, POLLOUT, 0};
    if (SignalFinDemande() != 0) {
      return RepetitionEintr([&] { return poll(&attente, 1, AttenteSortieFinMs); }) > 0;
    }
    const int pret = AttenteInterruptible(attente, -1);
    if (pret > 0) return true;  // an error is reported by the write itself
    if (pret < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void FdSink::Write(std::string_view bytes) {
  if (Abandon) return;
  const auto ecriture = [this](const char* debut, std::size_t taille, std::uint64_t) -> ssize_t {
    // A write that could block would make a stalled reader hold the save up.
    if (SignalFinDemande() != 0 && !SortiePrete()) {
      Abandon = true;
      errno = EPIPE;
      return -1;
    }
    return write(STDOUT_FILENO, debut, taille);
  };
  // A terminal another program left non-blocking: wait until it has room.
  const auto attente = [this] {
    if (SortiePrete()) return true;
    Abandon = true;
    return false;
  };
  // A failure drops the rest of the bytes: nobody could be told.
  (void)EcritureComplete(bytes, ecriture, attente);
}

void Livraison(SortieConsole& Sortie) {
  if (Sortie.Taille != 0 && Sortie.Puits != nullptr)
    Sortie.Puits->Write(std::string_view(Sortie.Octets.data(), Sortie.Taille));
  Sortie.Taille = 0;
}

void AjoutOctet(SortieConsole& Sortie, char Octet) {
  Sortie.Octets[Sortie.Taille++] = Octet;
  if (Sortie.Taille == Sortie.Octets.size()) Livraison(Sortie);
}

void AjoutFinLigne(SortieConsole& Sortie) {
  if (Sortie.Terminal) AjoutOctet(Sortie, '\r');
  AjoutOctet(Sortie, '\n');
}

void AjoutTexte(SortieConsole& Sortie, std::string_view Texte) {
  for (const char c : Texte) {
    if (c == '\n') {
      AjoutFinLigne(Sortie);
    } else {
      AjoutOctet(Sortie, c);
    }
  }
}
