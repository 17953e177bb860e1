#include "storage/dossier_etat.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "storage/descripteur.hpp"
#include "storage/noms_fichiers.hpp"

namespace {

bool Absolu(const char* Chemin) noexcept {
  return Chemin != nullptr && Chemin[0] == '/';
}

std::string DossierPersonnel() {
  const char* home = std::getenv("HOME");
  if (Absolu(home)) return home;
  std::vector<char> tampon(16384);
  struct passwd entree {};
  struct passwd* trouve = nullptr;
  if (getpwuid_r(UtilisateurEffectif(), &entree, tampon.data(), tampon.size(), &trouve) != 0 ||
      trouve == nullptr || !Absolu(trouve->pw_dir))
    return {};
  return trouve->pw_dir;
}

}  // namespace

std::string CheminDossierEtat() {
  const char* etat = std::getenv("XDG_STATE_HOME");
  if (Absolu(etat)) return std::string(etat) + "/" + std::string(NomDossierEtat);
  const std::string personnel = DossierPersonnel();
  if (personnel.empty()) return {};
  return personnel + "/.local/state/" + std::string(NomDossierEtat);
}

TDescripteur OuvertureDossierEtat() {
  const std::string chemin = CheminDossierEtat();
  if (chemin.empty()) {
    errno = ENOENT;
    return TDescripteur();
  }
  // Most runs find it made: one open. Else each missing component made in
  // turn, walking down from the root by descriptor, so that the path is
  // looked at once.
  TDescripteur dossier = OuvertureFichier(chemin.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  std::size_t debut = chemin.size();
  if (!dossier.Valide() && errno == ENOENT) {
    dossier = OuvertureFichier("/", O_RDONLY | O_DIRECTORY);
    debut = 1;
  }
  while (dossier.Valide() && debut < chemin.size()) {
    std::size_t fin = chemin.find('/', debut);
    if (fin == std::string::npos) fin = chemin.size();
    const std::string composant = chemin.substr(debut, fin - debut);
    debut = fin + 1;
    if (composant.empty()) continue;
    const bool dernier = fin >= chemin.size();
    if (!CreationDossierDans(dossier.Fd, composant.c_str(), 0700)) return TDescripteur();
    dossier = OuvertureFichierDans(dossier.Fd, composant.c_str(),
                                   O_RDONLY | O_DIRECTORY | (dernier ? O_NOFOLLOW : 0));
  }
  if (!dossier.Valide()) return dossier;
  struct stat etat {};
  if (!EtatDescripteur(dossier.Fd, etat)) return TDescripteur();
  if (etat.st_uid != UtilisateurEffectif()) {
    errno = EPERM;
    return TDescripteur();
  }
  if ((etat.st_mode & 077) != 0 && !ChangementDroits(dossier.Fd, 0700)) return TDescripteur();
  return dossier;
}
