#include "console/signals.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "console/terminal.hpp"

namespace {

// Recorded, then acted upon once the save is done.
constexpr int EndingSignals[] = {SIGHUP, SIGTERM, SIGPIPE};

// Their default ends the process at once; the terminal is put back first. The
// processor faults and abort are among them, so that a crash does not leave
// the terminal raw either.
constexpr int ImmediateEndSignals[] = {
    SIGINT, SIGQUIT, SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGIO,  SIGXCPU,
    SIGSYS, SIGTRAP, SIGPWR,  SIGSTKFLT, SIGABRT, SIGSEGV,   SIGBUS,  SIGILL, SIGFPE,
};

volatile sig_atomic_t requested_signal = 0;

sigset_t EndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : EndingSignals) sigaddset(&set, s);
  return set;
}

extern "C" void RequestEnd(int Signal) {
  if (requested_signal == 0) requested_signal = Signal;
}

// Only async-signal-safe calls: tcsetattr, sigaction, raise.
extern "C" void EndNow(int Signal) {
  const int saved_errno = errno;
  SavedSettingsOnSignal();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(Signal, &default_action, nullptr);
  // Still blocked in here: delivered, with its default action, on return (a
  // fault is raised again by the instruction that caused it).
  (void)raise(Signal);
  errno = saved_errno;
}

extern "C" void Suspend(int) {
  const int saved_errno = errno;
  SavedSettingsOnSignal();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &default_action, &ours);
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGTSTP);
  (void)raise(SIGTSTP);
  // The stop happens here, until SIGCONT (not at all in an orphaned process group).
  sigprocmask(SIG_UNBLOCK, &stop_set, nullptr);
  sigprocmask(SIG_BLOCK, &stop_set, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  RawModeOnSignal();
  errno = saved_errno;
}

// Also after a stop we did not see (SIGSTOP), the terminal may have been reset.
extern "C" void Resume(int) {
  RawModeOnSignal();
}

// Only over the default action: a signal the parent ignores stays ignored and
// a handler already there (a sanitizer's) stays in place.
void Install(int Signal, void (*Handler)(int), const sigset_t& Mask) {
  struct sigaction previous {};
  if (sigaction(Signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL ||
      (previous.sa_flags & SA_SIGINFO) != 0)
    return;
  struct sigaction action {};
  action.sa_handler = Handler;
  action.sa_mask = Mask;
  action.sa_flags = 0;  // no SA_RESTART: a waiting read must see the signal
  sigaction(Signal, &action, nullptr);
}

}  // namespace

void InstallSignals() {
  // While one handler runs, none of the others does.
  sigset_t mask = EndingSignalSet();
  for (const int s : ImmediateEndSignals) sigaddset(&mask, s);
  sigaddset(&mask, SIGTSTP);
  sigaddset(&mask, SIGCONT);
  for (const int s : EndingSignals) Install(s, RequestEnd, mask);
  for (const int s : ImmediateEndSignals) Install(s, EndNow, mask);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) Install(s, EndNow, mask);
  Install(SIGTSTP, Suspend, mask);
  // Held back meanwhile, resume still continues a stopped process at once.
  Install(SIGCONT, Resume, mask);
}

int EndingSignal() noexcept {
  return requested_signal;
}

int InterruptibleWait(pollfd& Waiting, int DelayMs) {
  // Held back from the test to the wait, which lets them in: none is missed.
  const sigset_t ending = EndingSignalSet();
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  int ready = -1;
  if (requested_signal != 0) {
    errno = EINTR;
  } else {
    timespec delay{DelayMs / 1000, static_cast<long>(DelayMs % 1000) * 1000000L};
    ready = ppoll(&Waiting, 1, DelayMs < 0 ? nullptr : &delay, &before);
  }
  const int saved_errno = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = saved_errno;
  return ready;
}

DeferredSignals::DeferredSignals() {
  const sigset_t ending = EndingSignalSet();
  sigprocmask(SIG_BLOCK, &ending, &Before);
}

DeferredSignals::~DeferredSignals() {
  sigprocmask(SIG_SETMASK, &Before, nullptr);
}

void DieOnEndingSignal() {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  // Default actions first: a signal coming after the test still ends the process.
  for (const int s : EndingSignals) {
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == RequestEnd)
      sigaction(s, &default_action, nullptr);
  }
  const int signal = requested_signal;
  if (signal == 0) return;
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  (void)raise(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}
