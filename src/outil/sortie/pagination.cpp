#include "outil/sortie/pagination.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/systeme.hpp"
#include "console/display.hpp"
#include "console/utf8.hpp"

std::optional<std::string> CommandePager(const char* Pager) {
  if (Pager == nullptr) return std::string();
  // Blanks alone make sh run nothing, which would take the output and show
  // none of it past the first screen: no pager, as an empty PAGER.
  constexpr std::string_view Blancs = " \t\n\r\v\f";
  std::string_view pager(Pager);
  const std::size_t debut = pager.find_first_not_of(Blancs);
  if (debut == std::string_view::npos) return std::nullopt;
  pager = pager.substr(debut, pager.find_last_not_of(Blancs) + 1 - debut);
  if (pager == "cat") return std::nullopt;
  return std::string(pager);
}

TPagination DebutPagination(int Fd) noexcept {
  TPagination pagination;
  winsize taille{};
  if (ioctl(Fd, TIOCGWINSZ, &taille) == 0 && taille.ws_row > 0 && taille.ws_col > 0) {
    pagination.Lignes = taille.ws_row;
    pagination.Colonnes = taille.ws_col;
  }
  return pagination;
}

bool DepassementEcran(TPagination& Pagination, std::string_view Octets) noexcept {
  TPagination& p = Pagination;
  while (!Octets.empty()) {
    const std::size_t longueur = CharacterLength(Octets);
    const std::string_view caractere = Octets.substr(0, longueur);
    Octets.remove_prefix(longueur);
    if (p.DansSequence) {
      // A CSI sequence ends with its final byte, 0x40 to 0x7E.
      const auto octet = static_cast<unsigned char>(caractere[0]);
      p.DansSequence = !(octet >= 0x40 && octet <= 0x7E && octet != '[');
      continue;
    }
    if (caractere == "\x1b") {
      p.DansSequence = true;
      continue;
    }
    if (caractere == "\n") {
      ++p.LignesVues;
      p.Colonne = 0;
    } else {
      // The output is in visible form already: TAB is the only control left.
      const int largeur = caractere == "\t" ? 8 - p.Colonne % 8 : VisibleWidth(caractere);
      if (p.Colonne + largeur > p.Colonnes) {
        ++p.LignesVues;
        p.Colonne = 0;
      }
      p.Colonne += largeur;
    }
    if (p.LignesVues >= p.Lignes - 1) return true;
  }
  return false;
}

bool LancementPager(TPagination& Pagination, const std::string& Commande) noexcept {
  int tube[2];
  if (pipe2(tube, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributs;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, tube[0], STDIN_FILENO);
  posix_spawnattr_init(&attributs);
  // This program ignores SIGPIPE and SIGXFSZ; the pager should not.
  sigset_t defaut;
  sigemptyset(&defaut);
  sigaddset(&defaut, SIGPIPE);
  sigaddset(&defaut, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributs, &defaut);
  posix_spawnattr_setflags(&attributs, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> environnement;
  std::string less = "LESS=FRX";
  for (char** v = environ; *v != nullptr; ++v) environnement.push_back(*v);
  if (std::getenv("LESS") == nullptr) environnement.push_back(less.data());
  environnement.push_back(nullptr);

  std::string sh = "sh", option = "-c", commande = Commande, nom = "less", drapeaux = "-FRX";
  pid_t pid = -1;
  int erreur = 0;
  if (Commande.empty()) {
    char* arguments[] = {nom.data(), drapeaux.data(), nullptr};
    erreur = posix_spawnp(&pid, "less", &actions, &attributs, arguments, environnement.data());
  } else {
    char* arguments[] = {sh.data(), option.data(), commande.data(), nullptr};
    erreur = posix_spawn(&pid, "/bin/sh", &actions, &attributs, arguments, environnement.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributs);
  close(tube[0]);
  if (erreur != 0) {
    close(tube[1]);
    return false;
  }
  Pagination.Pid = pid;
  Pagination.Tube = tube[1];
  return true;
}

void FinPager(TPagination& Pagination) noexcept {
  if (Pagination.Tube >= 0) close(Pagination.Tube);
  Pagination.Tube = -1;
  if (Pagination.Pid > 0) {
    int statut = 0;
    (void)RepetitionEintr([&] { return waitpid(Pagination.Pid, &statut, 0); });
  }
  Pagination.Pid = -1;
}
