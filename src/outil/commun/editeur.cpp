#include "outil/commun/editeur.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/systeme.hpp"
#include "outil/commun/chargement.hpp"
#include "storage/descripteur.hpp"
#include "storage/noms_fichiers.hpp"

namespace {

const char* Variable(const char* nom) {
  const char* valeur = getenv(nom);
  return valeur != nullptr && *valeur != '\0' ? valeur : nullptr;
}

}  // namespace

std::string CommandeEditeur() {
  if (const char* visuel = Variable("VISUAL")) return visuel;
  if (const char* editeur = Variable("EDITOR")) return editeur;
  return "vi";
}

int LancementEditeur(std::string_view Commande, const std::string& Chemin) {
  const std::string script = std::string(Commande) + " \"$1\"";
  // As system() does: the terminal's Ctrl-C and Ctrl-\ are for the editor.
  struct sigaction ignorer {
  }, ancienInt{}, ancienQuit{};
  ignorer.sa_handler = SIG_IGN;
  sigemptyset(&ignorer.sa_mask);
  sigaction(SIGINT, &ignorer, &ancienInt);
  sigaction(SIGQUIT, &ignorer, &ancienQuit);
  const pid_t enfant = fork();
  if (enfant == 0) {
    sigaction(SIGINT, &ancienInt, nullptr);
    sigaction(SIGQUIT, &ancienQuit, nullptr);
    execl("/bin/sh", "sh", "-c", script.c_str(), "sh", Chemin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int statut = 0;
  pid_t fini = -1;
  if (enfant > 0) {
    fini = RepetitionEintr([&] { return waitpid(enfant, &statut, 0); });
  }
  sigaction(SIGINT, &ancienInt, nullptr);
  sigaction(SIGQUIT, &ancienQuit, nullptr);
  if (fini != enfant || !WIFEXITED(statut)) return -1;
  return WEXITSTATUS(statut);
}

std::optional<std::string> CreationFichierTemporaire(std::string_view Contenu,
                                                     std::string& Raison) {
  // The storage's own places: a TMPDIR that is no absolute path ("-dash",
  // "tmp") is not taken, so that the editor never reads the path as an
  // option or from another directory.
  std::string modele;
  int fd = -1, erreur = 0;
  for (const std::string& dossier : DossiersTemporaires()) {
    modele = dossier + "/citation-XXXXXX.txt";
    fd = mkstemps(modele.data(), 4);
    if (fd >= 0) break;
    if (erreur == 0) erreur = errno;
  }
  if (fd < 0) {
    Raison = RaisonErreur(erreur);
    return std::nullopt;
  }
  TDescripteur fichier(fd);
  if (!EcritureFichier(fichier.Fd, std::span<const char>(Contenu.data(), Contenu.size()))) {
    Raison = RaisonErreur(errno);
    unlink(modele.c_str());
    return std::nullopt;
  }
  return modele;
}

std::optional<std::string> LectureFichierEntier(const std::string& Chemin, int& Erreur) {
  TDescripteur fichier = OuvertureFichier(Chemin.c_str(), O_RDONLY);
  if (!fichier.Valide()) {
    Erreur = errno;
    return std::nullopt;
  }
  std::string contenu;
  char tampon[65536];
  while (true) {
    const std::ptrdiff_t lu = LectureFichier(fichier.Fd, tampon);
    if (lu < 0) {
      Erreur = errno;
      return std::nullopt;
    }
    if (lu == 0) return contenu;
    contenu.append(tampon, static_cast<std::size_t>(lu));
  }
}
