#include "console/terminal.hpp"

#include <limits.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Read by signal handlers: both settings are written before Raw is set, and
// Raw is cleared with suspend and resume held back (DeferredSuspend).
struct TerminalState {
  termios Saved{};
  termios RawSettings{};
  volatile sig_atomic_t Raw = 0;
};
TerminalState terminal;

// Holds back a stop and a resume while the state above changes, so that the
// suspend handler never puts raw mode back after the end of raw mode.
struct DeferredSuspend {
  sigset_t Before{};
  DeferredSuspend() {
    sigset_t suspend_set;
    sigemptyset(&suspend_set);
    sigaddset(&suspend_set, SIGTSTP);
    sigaddset(&suspend_set, SIGCONT);
    sigprocmask(SIG_BLOCK, &suspend_set, &Before);
  }
  ~DeferredSuspend() { sigprocmask(SIG_SETMASK, &Before, nullptr); }
  DeferredSuspend(const DeferredSuspend&) = delete;
  DeferredSuspend& operator=(const DeferredSuspend&) = delete;
};

}  // namespace

bool SameTerminalInAndOut() {
  char input_name[PATH_MAX];
  char output_name[PATH_MAX];
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1 &&
         ttyname_r(STDIN_FILENO, input_name, sizeof input_name) == 0 &&
         ttyname_r(STDOUT_FILENO, output_name, sizeof output_name) == 0 &&
         std::strcmp(input_name, output_name) == 0;
}

void EnterRawMode() {
  const DeferredSuspend deferred;
  if (terminal.Raw != 0 || tcgetattr(STDOUT_FILENO, &terminal.Saved) != 0) return;
  // The same flags as cfmakeraw, one by one.
  termios raw = terminal.Saved;
  raw.c_iflag &= ~(IGNBRK      // a break is not dropped...
                   | BRKINT    // ...nor turned into SIGINT: it reads as a NUL byte
                   | PARMRK    // no 0xFF 0x00 marks before bytes with parity errors
                   | ISTRIP    // all eight bits kept: UTF-8 comes through
                   | INLCR     // LF is not turned into CR
                   | IGNCR     // CR is not dropped
                   | ICRNL     // CR is not turned into LF: Enter reads as CR
                   | IXON);    // Ctrl-S and Ctrl-Q are keys, not flow control
  raw.c_oflag &= ~OPOST;       // bytes go out as written; line ends are sent as CR LF
  raw.c_lflag &= ~(ECHO        // nothing typed is echoed by the terminal...
                   | ECHONL    // ...not even LF
                   | ICANON    // bytes are delivered as typed, not per line
                   | ISIG      // Ctrl-C, Ctrl-\ and Ctrl-Z are keys, not signals
                   | IEXTEN);  // Ctrl-V and the like are keys too
  raw.c_cflag &= ~(CSIZE       // eight-bit characters...
                   | PARENB);  // ...without parity
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;   // a read returns as soon as one byte is there...
  raw.c_cc[VTIME] = 0;  // ...and waits for it without limit
  terminal.RawSettings = raw;
  // Set first: a signal in the middle finds the saved settings to put back.
  terminal.Raw = 1;
  if (tcsetattr(STDOUT_FILENO, TCSANOW, &raw) != 0) terminal.Raw = 0;
}

void RestoreTerminal() {
  const DeferredSuspend deferred;
  if (terminal.Raw == 0) return;
  // Settings first: a signal arriving in between puts them back once more.
  tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.Saved);
  terminal.Raw = 0;
}

void SavedSettingsOnSignal() noexcept {
  const int saved_errno = errno;
  if (terminal.Raw != 0) (void)tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.Saved);
  errno = saved_errno;
}

void RawModeOnSignal() noexcept {
  const int saved_errno = errno;
  if (terminal.Raw != 0) (void)tcsetattr(STDOUT_FILENO, TCSANOW, &terminal.RawSettings);
  errno = saved_errno;
}
