#include "console/signaux.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/terminal.hpp"

namespace {

// Recorded, then acted upon once the save is done.
constexpr int SignauxDemandes[] = {SIGHUP, SIGTERM, SIGPIPE};

// Their default ends the process at once; the terminal is put back first. The
// processor faults and abort are among them, so that a crash does not leave
// the terminal raw either.
constexpr int SignauxFinImmediate[] = {
    SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGIO,  SIGXCPU,
    SIGSYS, SIGTRAP, SIGPWR,  SIGSTKFLT, SIGABRT, SIGSEGV,   SIGBUS,  SIGILL, SIGFPE,
};

volatile sig_atomic_t signal_demande = 0;

sigset_t EnsembleDemandes() {
  sigset_t ensemble;
  sigemptyset(&ensemble);
  for (const int s : SignauxDemandes) sigaddset(&ensemble, s);
  return ensemble;
}

extern "C" void DemandeFin(int Signal) {
  if (signal_demande == 0) signal_demande = Signal;
}

// Only async-signal-safe calls: tcsetattr, sigaction, raise.
extern "C" void FinImmediate(int Signal) {
  const int erreur = errno;
  ReglagesSauvesSurSignal();
  struct sigaction defaut {};
  defaut.sa_handler = SIG_DFL;
  sigemptyset(&defaut.sa_mask);
  sigaction(Signal, &defaut, nullptr);
  // Still blocked in here: delivered, with its default action, on return (a
  // fault is raised again by the instruction that caused it).
  (void)raise(Signal);
  errno = erreur;
}

extern "C" void Suspension(int) {
  const int erreur = errno;
  ReglagesSauvesSurSignal();
  struct sigaction defaut {};
  defaut.sa_handler = SIG_DFL;
  sigemptyset(&defaut.sa_mask);
  struct sigaction notre {};
  sigaction(SIGTSTP, &defaut, &notre);
  sigset_t arret;
  sigemptyset(&arret);
  sigaddset(&arret, SIGTSTP);
  (void)raise(SIGTSTP);
  // The stop happens here, until SIGCONT (not at all in an orphaned process group).
  sigprocmask(SIG_UNBLOCK, &arret, nullptr);
  sigprocmask(SIG_BLOCK, &arret, nullptr);
  sigaction(SIGTSTP, &notre, nullptr);
  ModeBrutSurSignal();
  errno = erreur;
}

// Also after a stop we did not see (SIGSTOP), the terminal may have been reset.
extern "C" void Reprise(int) {
  ModeBrutSurSignal();
}

// Only over the default action: a signal the parent ignores stays ignored and
// a handler already there (a sanitizer's) stays in place.
void Installation(int Signal, void (*Traitant)(int), const sigset_t& Masque) {
  struct sigaction ancienne {};
  if (sigaction(Signal, nullptr, &ancienne) != 0 || ancienne.sa_handler != SIG_DFL ||
      (ancienne.sa_flags & SA_SIGINFO) != 0)
    return;
  struct sigaction action {};
  action.sa_handler = Traitant;
  action.sa_mask = Masque;
  action.sa_flags = 0;  // no SA_RESTART: a waiting read must see the signal
  sigaction(Signal, &action, nullptr);
}

}  // namespace

void InstallationSignaux() {
  // While one handler runs, none of the others does.
  sigset_t masque = EnsembleDemandes();
  for (const int s : SignauxFinImmediate) sigaddset(&masque, s);
  sigaddset(&masque, SIGTSTP);
  sigaddset(&masque, SIGCONT);
  for (const int s : SignauxDemandes) Installation(s, DemandeFin, masque);
  for (const int s : SignauxFinImmediate) Installation(s, FinImmediate, masque);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) Installation(s, FinImmediate, masque);
  Installation(SIGTSTP, Suspension, masque);
  // Held back meanwhile, resume still continues a stopped process at once.
  Installation(SIGCONT, Reprise, masque);
}

int SignalFinDemande() noexcept {
  return signal_demande;
}

int AttenteInterruptible(pollfd& Attente, int DelaiMs) {
  // Held back from the test to the wait, which lets them in: none is missed.
  const sigset_t demandes = EnsembleDemandes();
  sigset_t avant;
  sigprocmask(SIG_BLOCK, &demandes, &avant);
  int pret = -1;
  if (signal_demande != 0) {
    errno = EINTR;
  } else {
    timespec delai{DelaiMs / 1000, static_cast<long>(DelaiMs % 1000) * 1000000L};
    pret = ppoll(&Attente, 1, DelaiMs < 0 ? nullptr : &delai, &avant);
  }
  const int erreur = errno;
  sigprocmask(SIG_SETMASK, &avant, nullptr);
  errno = erreur;
  return pret;
}

TSignauxDifferes::TSignauxDifferes() {
  const sigset_t demandes = EnsembleDemandes();
  sigprocmask(SIG_BLOCK, &demandes, &Avant);
}

TSignauxDifferes::~TSignauxDifferes() {
  sigprocmask(SIG_SETMASK, &Avant, nullptr);
}

void FinSurSignalDemande() {
  struct sigaction defaut {};
  defaut.sa_handler = SIG_DFL;
  sigemptyset(&defaut.sa_mask);
  // Default actions first: a signal coming after the test still ends the process.
  for (const int s : SignauxDemandes) {
    struct sigaction ancienne {};
    if (sigaction(s, nullptr, &ancienne) == 0 && ancienne.sa_handler == DemandeFin)
      sigaction(s, &defaut, nullptr);
  }
  const int signal = signal_demande;
  if (signal == 0) return;
  sigset_t seul;
  sigemptyset(&seul);
  sigaddset(&seul, signal);
  (void)raise(signal);
  sigprocmask(SIG_UNBLOCK, &seul, nullptr);
}
