#include "console/terminal.hpp"

#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int SignauxFin[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int NbSignaux = sizeof SignauxFin / sizeof SignauxFin[0];

// Part of the console state; the handler reads it, so it is written only
// while no handler of ours is installed.
struct EtatTerminal {
  termios sauves{};
  bool brut = false;
  struct sigaction anciennes[NbSignaux] {};
  bool installe[NbSignaux]{};
};
EtatTerminal terminal;

// Only async-signal-safe calls: tcsetattr, sigaction, raise.
extern "C" void FinSurSignal(int Signal) {
  const int erreur = errno;
  (void)tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.sauves);  // nothing to do if it fails
  struct sigaction defaut {};
  defaut.sa_handler = SIG_DFL;
  sigemptyset(&defaut.sa_mask);
  sigaction(Signal, &defaut, nullptr);
  // Still blocked in here: delivered, with its default action, on return.
  (void)raise(Signal);
  errno = erreur;
}

void InstallationSignaux() {
  struct sigaction action {};
  action.sa_handler = FinSurSignal;
  sigemptyset(&action.sa_mask);
  for (int s : SignauxFin) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < NbSignaux; ++i) {
    struct sigaction ancienne {};
    // A signal the parent chose to ignore (nohup, background job) stays ignored.
    if (sigaction(SignauxFin[i], nullptr, &ancienne) != 0 || ancienne.sa_handler == SIG_IGN)
      continue;
    terminal.installe[i] = sigaction(SignauxFin[i], &action, &terminal.anciennes[i]) == 0;
  }
}

void RetraitSignaux() {
  for (int i = 0; i < NbSignaux; ++i) {
    if (terminal.installe[i]) sigaction(SignauxFin[i], &terminal.anciennes[i], nullptr);
    terminal.installe[i] = false;
  }
}

}  // namespace

bool MemeTerminalEntreeSortie() {
  char entree[PATH_MAX];
  char sortie[PATH_MAX];
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
         ttyname_r(STDIN_FILENO, entree, sizeof entree) == 0 &&
         ttyname_r(STDOUT_FILENO, sortie, sizeof sortie) == 0 && std::strcmp(entree, sortie) == 0;
}

void PassageModeBrut() {
  if (terminal.brut || tcgetattr(STDOUT_FILENO, &terminal.sauves) != 0) return;
  // The same flags as cfmakeraw, one by one.
  termios brut = terminal.sauves;
  brut.c_iflag &= ~(IGNBRK      // a break is not dropped...
                    | BRKINT    // ...nor turned into SIGINT: it reads as a NUL byte
                    | PARMRK    // no 0xFF 0x00 marks before bytes with parity errors
                    | ISTRIP    // all eight bits kept: UTF-8 comes through
                    | INLCR     // LF is not turned into CR
                    | IGNCR     // CR is not dropped
                    | ICRNL     // CR is not turned into LF: Enter reads as CR
                    | IXON);    // Ctrl-S and Ctrl-Q are keys, not flow control
  brut.c_oflag &= ~OPOST;       // bytes go out as written; line ends are sent as CR LF
  brut.c_lflag &= ~(ECHO        // nothing typed is echoed by the terminal...
                    | ECHONL    // ...not even LF
                    | ICANON    // bytes are delivered as typed, not per line
                    | ISIG      // Ctrl-C, Ctrl-\ and Ctrl-Z are keys, not signals
                    | IEXTEN);  // Ctrl-V and the like are keys too
  brut.c_cflag &= ~(CSIZE       // eight-bit characters...
                    | PARENB);  // ...without parity
  brut.c_cflag |= CS8;
  brut.c_cc[VMIN] = 1;   // a read returns as soon as one byte is there...
  brut.c_cc[VTIME] = 0;  // ...and waits for it without limit
  InstallationSignaux();
  if (tcsetattr(STDOUT_FILENO, TCSANOW, &brut) == 0) {
    terminal.brut = true;
  } else {
    RetraitSignaux();
  }
}

void RestaurationTerminal() {
  if (!terminal.brut) return;
  // Settings first: a signal arriving in between finds its handler still there.
  tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.sauves);
  RetraitSignaux();
  terminal.brut = false;
}
