#include "outil/commun/entree.hpp"

#include <unistd.h>

#include <cerrno>

#include "outil/commun/messages.hpp"
#include "storage/descripteur.hpp"

bool DialogueTerminal() noexcept {
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

std::optional<std::string> LigneEntree() {
  std::string ligne;
  char octet;
  while (true) {
    const std::ptrdiff_t n = LectureFichier(STDIN_FILENO, std::span<char>(&octet, 1));
    if (n <= 0) {
      if (ligne.empty()) return std::nullopt;
      return ligne;
    }
    if (octet == '\n') return ligne;
    ligne += octet;
  }
}

std::optional<std::string> ContenuEntree(int& Erreur) {
  std::string contenu;
  char tampon[65536];
  while (true) {
    const std::ptrdiff_t n = LectureFichier(STDIN_FILENO, tampon);
    if (n < 0) {
      Erreur = errno;
      return std::nullopt;
    }
    if (n == 0) return contenu;
    contenu.append(tampon, static_cast<std::size_t>(n));
  }
}

void AnnonceLectureTerminal(std::string_view Commande, std::string_view Lu) {
  if (isatty(STDIN_FILENO) != 1) return;
  MessageErreur(std::string(Commande) + " lit " + std::string(Lu) +
                " sur le terminal ; Ctrl-D en début de ligne en marque la fin");
}
