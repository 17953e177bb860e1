// config-git: the set-up that lets git keep a collection — the attributes
// line that names the merge driver and the textconv, the ignore line for
// the index, and the two git config lines that define them. Printed; with
// --ecrire, also put in place beside the collection: the lines appended to
// its .gitattributes and .gitignore, the two values given to git config there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/descripteur.hpp"
#include "base/systeme.hpp"
#include "outil/commun/editeur.hpp"
#include "outil/table.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/remplacement.hpp"

namespace {

struct TReglage {
  const char* Clef;
  const char* Valeur;
};

// What git runs: the merge driver on (base, ours, theirs), ours replaced by
// the result; the textconv with the file's name as last word.
constexpr TReglage Reglages[] = {
    {"merge.citations.driver", "citations-outil fusionner %O %A %B"},
    {"diff.citations.textconv", "citations-outil exporter --format texte --sans-index --fichier"},
};

std::string LigneAttributs(const std::string& nom) {
  return nom + " merge=citations diff=citations";
}

// Runs git -C Dossier config CLEF VALEUR; its exit status, -1 when it could not run.
int ConfigurationGit(const std::string& dossier, const TReglage& reglage) {
  std::vector<std::string> mots = {"git", "-C", dossier, "config", reglage.Clef, reglage.Valeur};
  std::vector<char*> argv;
  argv.reserve(mots.size() + 1);
  for (std::string& mot : mots) argv.push_back(mot.data());
  argv.push_back(nullptr);
  pid_t enfant = 0;
  if (posix_spawnp(&enfant, "git", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int statut = 0;
  if (RepetitionEintr([&] { return waitpid(enfant, &statut, 0); }) != enfant) return -1;
  return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
}

// Appends the line to Dossier/Nom unless it holds it already; a message
// when it cannot.
std::optional<std::string> AjoutLigne(const std::string& dossier, std::string_view nom,
                                      const std::string& ligne) {
  const std::string chemin = dossier + "/" + std::string(nom);
  int erreur = 0;
  std::string contenu;
  if (auto lu = LectureFichierEntier(chemin, erreur)) {
    contenu = std::move(*lu);
  } else if (erreur != ENOENT) {
    return "le fichier " + chemin + " ne peut pas être lu (" + std::strerror(erreur) + ")";
  }
  std::size_t debut = 0;
  while (debut < contenu.size()) {
    std::size_t fin = contenu.find('\n', debut);
    if (fin == std::string::npos) fin = contenu.size();
    if (std::string_view(contenu).substr(debut, fin - debut) == ligne) return std::nullopt;
    debut = fin + 1;
  }
  const std::string ajout = (contenu.empty() || contenu.back() == '\n' ? "" : "\n") + ligne + "\n";
  TDescripteur fichier = OuvertureFichier(chemin.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  // One write: a reader never sees half the line.
  if (!fichier.Valide() || !EcritureComplete(fichier.Fd, ajout) || fsync(fichier.Fd) != 0)
    return "le fichier " + chemin + " n'a pas pu être écrit (" + std::strerror(errno) + ")";
  return std::nullopt;
}

}  // namespace

int ConfigGit(TContexte& Contexte) {
  const TChemin chemin = DecoupageChemin(Contexte.Arguments.Fichier);
  const std::string ligne = LigneAttributs(chemin.Nom);
  // The index beside the collection is a cache of this machine's own.
  const std::string ignore = NomIndex(chemin.Nom);
  std::string texte =
      "# .gitattributes\n" + ligne + "\n# .gitignore\n" + ignore + "\n# git config\n";
  for (const TReglage& reglage : Reglages)
    texte += std::string("git config ") + reglage.Clef + " '" + reglage.Valeur + "'\n";
  AjoutOctets(Contexte.Sortie, texte);
  if (!Contexte.Arguments.Ecrire) return StatutSucces;
  if (auto message = AjoutLigne(chemin.Dossier, ".gitattributes", ligne))
    return Contexte.Echec(*message);
  if (auto message = AjoutLigne(chemin.Dossier, ".gitignore", ignore))
    return Contexte.Echec(*message);
  for (const TReglage& reglage : Reglages) {
    if (ConfigurationGit(chemin.Dossier, reglage) != 0) {
      return Contexte.Echec(std::string("git config ") + reglage.Clef + " a échoué dans " +
                            chemin.Dossier + " ; est-ce un dépôt git ? (git init)");
    }
  }
  return StatutSucces;
}
