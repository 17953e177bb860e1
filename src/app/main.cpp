// Entry point: the console around the run, and the last-resort handler.
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "app/programme.hpp"
#include "collection/tas.hpp"
#include "console/console.hpp"

namespace {

constexpr int StatutEchec = 217;

void RapportEchec(std::string_view quoi) noexcept {
  try {
    std::string ligne = "citations: erreur fatale : ";
    ligne += quoi;
    // The terminal may be in raw mode, where a bare LF does not return the carriage.
    ligne += isatty(STDERR_FILENO) ? "\r\n" : "\n";
    std::string_view reste = ligne;
    while (!reste.empty()) {
      const ssize_t n = write(STDERR_FILENO, reste.data(), reste.size());
      if (n > 0) {
        reste.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno != EINTR) {
        break;
      }
    }
  } catch (...) {
    // Nothing more can be said without memory.
  }
}

}  // namespace

int main() {
  PreparationTas();
  ConsoleInit();
  try {
    const int statut = ExecutionProgramme();
    ConsoleDone();
    return statut;
  } catch (const std::exception& e) {
    RapportEchec(e.what());
  } catch (...) {
    RapportEchec("exception inconnue");
  }
  ConsoleDone();
  return StatutEchec;
}
