// Entry point of citations-outil: the arguments in, the two output streams
// and the exit status out.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "console/display.hpp"
#include "outil/outil.hpp"

namespace {

// False when the descriptor refuses the bytes (a closed pipe, a full disk).
bool EcritureComplete(int fd, std::string_view octets) {
  while (!octets.empty()) {
    const ssize_t n = write(fd, octets.data(), octets.size());
    if (n > 0) {
      octets.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  (void)signal(SIGXFSZ, SIG_IGN);  // a file-size limit is a failed write, with its message
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string sortie, erreurs;
    int statut = ExecutionOutil(arguments, sortie, erreurs);
    // Stored bytes must not drive the user's terminal; a pipe or a file gets them unchanged.
    if (isatty(STDOUT_FILENO) == 1) sortie = TexteVisible(sortie);
    if (!EcritureComplete(STDOUT_FILENO, sortie) && statut == StatutSucces) statut = StatutEchec;
    EcritureComplete(STDERR_FILENO, erreurs);
    return statut;
  } catch (const std::bad_alloc&) {
    EcritureComplete(STDERR_FILENO, "citations-outil: m\xC3\xA9moire insuffisante\n");
  } catch (const std::exception& e) {
    EcritureComplete(STDERR_FILENO,
                     std::string("citations-outil: erreur fatale : ") + e.what() + "\n");
  } catch (...) {
    EcritureComplete(STDERR_FILENO, "citations-outil: erreur fatale\n");
  }
  return StatutEchec;
}
