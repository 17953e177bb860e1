// Entry point of citations-outil: the arguments in, standard output through
// its buffer, the exit status out.
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/outil.hpp"

int main(int argc, char** argv) {
  // A file-size limit is a failed write, with its message.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  // A reader that goes away (| head) shows as EPIPE: the output ends quietly.
  (void)std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    TSortie sortie = OuvertureSortie(1);
    int statut = ExecutionOutil(arguments, sortie);
    FinSortie(sortie);
    if (sortie.Erreur != 0) {
      MessageErreur(std::string("l'écriture sur la sortie standard a échouée (") +
                    std::strerror(sortie.Erreur) +
                    ") ; la sortie est incomplète, libérez de la place ou choisissez "
                    "une autre destination");
      statut = StatutEchec;
    }
    return statut;
  } catch (const std::bad_alloc&) {
    MessageErreur("mémoire insuffisante");
  } catch (const std::exception& e) {
    MessageErreur(std::string("erreur fatale : ") + e.what());
  } catch (...) {
    MessageErreur("erreur fatale");
  }
  return StatutEchec;
}
