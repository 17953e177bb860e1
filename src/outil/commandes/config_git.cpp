// config-git: the set-up that lets git keep a collection — the attributes
// line that names the merge driver and the textconv, the ignore line for
// the index, and the two git config lines that define them. Printed; with
// --ecrire, also put in place beside the collection: the lines appended to
// its .gitattributes and .gitignore, the two values given to git config there.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/descripteur.hpp"
#include "base/systeme.hpp"
#include "console/quotes.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/table.hpp"
#include "storage/descripteur.hpp"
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
    {"merge.citations.driver", "citations-outil fusionner --nom %P %O %A %B"},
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

// The lines of .gitattributes and .gitignore are patterns: a name holding
// one of these bytes would stand there for other files, or for more lines.
bool NomPatronSur(std::string_view nom) {
  if (nom.starts_with('#') || nom.starts_with('!')) return false;
  for (const char c : nom) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet <= ' ' || octet == 0x7F ||
        std::string_view("\"*?[\\").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

std::string Raison(int erreur) {
  return erreur == ELOOP ? "c'est un lien symbolique" : RaisonErreur(erreur);
}

// The file at Chemin opened with Options, only as a regular file of that very name
// other than the collection: a checked-out .gitattributes may be a symbolic
// link to anywhere, a FIFO would block. 0, or the errno that refuses it.
int OuvertureFichierGit(const std::string& chemin, int options, const std::string& recueil,
                        TDescripteur& fichier) {
  fichier = OuvertureFichier(chemin.c_str(), options | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat etat {};
  if (!fichier.Valide() || !EtatDescripteur(fichier.Fd, etat)) return errno;
  if (!S_ISREG(etat.st_mode)) return S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
  struct stat collection {};
  if (stat(recueil.c_str(), &collection) == 0 && MemeFichier(etat, collection)) return EINVAL;
  return 0;
}

// The whole of an open file; errno set when it cannot be read.
bool LectureEntiere(int fd, std::string& contenu) {
  char tampon[65536];
  for (std::ptrdiff_t lu; (lu = LectureFichier(fd, tampon)) != 0;) {
    if (lu < 0) return false;
    contenu.append(tampon, static_cast<std::size_t>(lu));
  }
  return true;
}

// Appends the line to Dossier/Nom unless it holds it already; a message
// when it cannot.
std::optional<std::string> AjoutLigne(const std::string& dossier, std::string_view nom,
                                      const std::string& ligne, const std::string& recueil) {
  const std::string chemin = dossier + "/" + std::string(nom);
  std::string contenu;
  {
    TDescripteur lu;
    const int erreur = OuvertureFichierGit(chemin, O_RDONLY, recueil, lu);
    if (erreur != 0 && erreur != ENOENT)
      return "le fichier " + chemin + " ne peut pas être lu (" + Raison(erreur) + ")";
    if (erreur == 0 && !LectureEntiere(lu.Fd, contenu))
      return "le fichier " + chemin + " ne peut pas être lu (" + Raison(errno) + ")";
  }
  std::size_t debut = 0;
  while (debut < contenu.size()) {
    std::size_t fin = contenu.find('\n', debut);
    if (fin == std::string::npos) fin = contenu.size();
    if (std::string_view(contenu).substr(debut, fin - debut) == ligne) return std::nullopt;
    debut = fin + 1;
  }
  const std::string ajout = (contenu.empty() || contenu.back() == '\n' ? "" : "\n") + ligne + "\n";
  TDescripteur fichier;
  const int erreur = OuvertureFichierGit(chemin, O_WRONLY | O_APPEND | O_CREAT, recueil, fichier);
  // One write: a reader never sees half the line.
  if (erreur != 0 || !EcritureComplete(fichier.Fd, ajout) || fsync(fichier.Fd) != 0)
    return "le fichier " + chemin + " n'a pas pu être écrit (" +
           Raison(erreur != 0 ? erreur : errno) + ")";
  return std::nullopt;
}

}  // namespace

int ConfigGit(TContexte& Contexte) {
  const TChemin chemin = DecoupageChemin(Contexte.Arguments.Fichier);
  if (!NomPatronSur(chemin.Nom)) {
    return Contexte.Echec("le nom du recueil " + Quoted(chemin.Nom) +
                          " contient un caractère que .gitattributes et .gitignore liraient "
                          "autrement (espace, caractère de contrôle, \\, \", *, ?, [, ou # et ! "
                          "en tête) ; donnez au recueil un nom sans eux");
  }
  const std::string ligne = LigneAttributs(chemin.Nom);
  // The index beside the collection is a cache of this machine's own.
  const std::string ignore = NomIndex(chemin.Nom);
  std::string texte =
      "# .gitattributes\n" + ligne + "\n# .gitignore\n" + ignore + "\n# git config\n";
  for (const TReglage& reglage : Reglages)
    texte += std::string("git config ") + reglage.Clef + " '" + reglage.Valeur + "'\n";
  AjoutOctets(Contexte.Sortie, texte);
  if (!Contexte.Arguments.Ecrire) return StatutSucces;
  if (auto message =
          AjoutLigne(chemin.Dossier, ".gitattributes", ligne, Contexte.Arguments.Fichier))
    return Contexte.Echec(*message);
  if (auto message = AjoutLigne(chemin.Dossier, ".gitignore", ignore, Contexte.Arguments.Fichier))
    return Contexte.Echec(*message);
  for (const TReglage& reglage : Reglages) {
    if (ConfigurationGit(chemin.Dossier, reglage) != 0) {
      return Contexte.Echec(std::string("git config ") + reglage.Clef + " a échoué dans " +
                            chemin.Dossier + " ; est-ce un dépôt git ? (git init)");
    }
  }
  return StatutSucces;
}
