#include "console/terminal.hpp"

#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Read by signal handlers: both settings are written before brut is set, and
// brut is cleared with suspend and resume held back (SuspensionDifferee).
struct EtatTerminal {
  termios Sauves{};
  termios BrutReglages{};
  volatile sig_atomic_t Brut = 0;
};
EtatTerminal terminal;

// Holds back a stop and a resume while the state above changes, so that the
// suspend handler never puts raw mode back after the end of raw mode.
struct SuspensionDifferee {
  sigset_t Avant{};
  SuspensionDifferee() {
    sigset_t suspension;
    sigemptyset(&suspension);
    sigaddset(&suspension, SIGTSTP);
    sigaddset(&suspension, SIGCONT);
    sigprocmask(SIG_BLOCK, &suspension, &Avant);
  }
  ~SuspensionDifferee() { sigprocmask(SIG_SETMASK, &Avant, nullptr); }
  SuspensionDifferee(const SuspensionDifferee&) = delete;
  SuspensionDifferee& operator=(const SuspensionDifferee&) = delete;
};

}  // namespace

bool MemeTerminalEntreeSortie() {
  char entree[PATH_MAX];
  char sortie[PATH_MAX];
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
         ttyname_r(STDIN_FILENO, entree, sizeof entree) == 0 &&
         ttyname_r(STDOUT_FILENO, sortie, sizeof sortie) == 0 && std::strcmp(entree, sortie) == 0;
}

void PassageModeBrut() {
  const SuspensionDifferee differee;
  if (terminal.Brut != 0 || tcgetattr(STDOUT_FILENO, &terminal.Sauves) != 0) return;
  // The same flags as cfmakeraw, one by one.
  termios brut = terminal.Sauves;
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
  terminal.BrutReglages = brut;
  // Set first: a signal in the middle finds the saved settings to put back.
  terminal.Brut = 1;
  if (tcsetattr(STDOUT_FILENO, TCSANOW, &brut) != 0) terminal.Brut = 0;
}

void RestaurationTerminal() {
  const SuspensionDifferee differee;
  if (terminal.Brut == 0) return;
  // Settings first: a signal arriving in between puts them back once more.
  tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.Sauves);
  terminal.Brut = 0;
}

void ReglagesSauvesSurSignal() noexcept {
  const int erreur = errno;
  if (terminal.Brut != 0) (void)tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.Sauves);
  errno = erreur;
}

void ModeBrutSurSignal() noexcept {
  const int erreur = errno;
  if (terminal.Brut != 0) (void)tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.BrutReglages);
  errno = erreur;
}
