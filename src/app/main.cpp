// Entry point: the command line, the console around the run, and the
// last-resort handler.
#include <signal.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/ligne_commande.hpp"
#include "app/programme.hpp"
#include "base/systeme.hpp"
#include "console/console.hpp"
#include "console/signals.hpp"

namespace {

constexpr int StatutEchec = 217;

void RapportEchec(std::string_view quoi) noexcept {
  try {
    std::string ligne = "citations : erreur fatale : ";
    ligne += quoi;
    // The terminal may be in raw mode, where a bare LF does not return the carriage.
    ligne += isatty(STDERR_FILENO) ? "\r\n" : "\n";
    (void)EcritureComplete(STDERR_FILENO, ligne);
  } catch (...) {
    // Nothing more can be said without memory.
  }
}

// What the usage and the version ask for, answered without a session; -1 to
// open one.
int ReponseLigneCommande(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TLigneCommande ligne = AnalyseLigneCommande(arguments);
  switch (ligne.Demande) {
    case TLigneCommande::Session:
      return -1;
    case TLigneCommande::Aide:
      return EcritureComplete(STDOUT_FILENO, TexteUsage) ? 0 : 1;
    case TLigneCommande::Version:
      return EcritureComplete(STDOUT_FILENO, TexteVersion()) ? 0 : 1;
    case TLigneCommande::Erreur:
      break;
  }
  (void)EcritureComplete(STDERR_FILENO,
                         "citations : " + ligne.Message + "\n" + std::string(TexteUsage));
  return StatutUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (const int statut = ReponseLigneCommande(argc, argv); statut >= 0) return statut;
  } catch (const std::exception& e) {
    RapportEchec(e.what());
    return StatutEchec;
  }
  // A file-size limit then makes the save fail, with its message, instead of
  // killing it halfway.
  (void)signal(SIGXFSZ, SIG_IGN);
  ConsoleInit();
  try {
    const int statut = ExecutionProgramme();
    ConsoleDone();
    // Hangup, termination or a broken pipe ended the input: once saved, the
    // process ends by that signal, as its sender expects.
    DieOnEndingSignal();
    return statut;
  } catch (const std::exception& e) {
    RapportEchec(e.what());
  } catch (...) {
    RapportEchec("exception inconnue");
  }
  ConsoleDone();
  return StatutEchec;
}
