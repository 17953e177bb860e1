#include "outil/commun/git.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/descripteur.hpp"
#include "base/systeme.hpp"
#include "outil/commun/chargement.hpp"
#include "storage/descripteur.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/sauvegarde.hpp"

namespace {

// The merge driver and the textconv as git runs them: the driver on (base,
// ours, theirs), ours replaced by the result, the collection's name for the
// messages; the textconv with the file's name as last word.
constexpr std::string_view CleDriver = "merge.citations.driver";
constexpr std::string_view ValeurDriver = "citations-outil fusionner --nom %P %O %A %B";
constexpr std::string_view CleTextconv = "diff.citations.textconv";
constexpr std::string_view ValeurTextconv =
    "citations-outil exporter --format texte --sans-index --fichier";
// The driver line written before the merge messages named the collection:
// the set-up brings it up to date as if it were missing.
constexpr std::string_view AncienDriver = "citations-outil fusionner %O %A %B";

// Reads what the descriptor gives to its end into Texte; false on a read error.
bool LectureJusquAuBout(int fd, std::string& texte) {
  char tampon[65536];
  for (std::ptrdiff_t lu; (lu = LectureFichier(fd, tampon)) != 0;) {
    if (lu < 0) return false;
    texte.append(tampon, static_cast<std::size_t>(lu));
  }
  return true;
}

// Both pipes read as they fill, so that neither stream blocks git on the other.
void LectureDeuxFlux(int sortie, int erreur, TResultatGit& r) {
  pollfd fds[2] = {{sortie, POLLIN, 0}, {erreur, POLLIN, 0}};
  std::string* cibles[2] = {&r.Sortie, &r.Erreur};
  int ouverts = (sortie >= 0 ? 1 : 0) + (erreur >= 0 ? 1 : 0);
  char tampon[65536];
  while (ouverts > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const std::ptrdiff_t lu = LectureFichier(fds[i].fd, tampon);
      if (lu > 0) {
        cibles[i]->append(tampon, static_cast<std::size_t>(lu));
        continue;
      }
      fds[i].fd = -1;
      --ouverts;
    }
  }
}

// The last line git wrote, which says what went wrong; its first when the last is a hint.
std::string MessageGit(const std::string& erreur) {
  std::vector<std::string_view> lignes;
  std::string_view reste = erreur;
  while (!reste.empty()) {
    const std::size_t fin = reste.find('\n');
    std::string_view ligne = reste.substr(0, fin);
    reste = fin == std::string_view::npos ? std::string_view() : reste.substr(fin + 1);
    while (!ligne.empty() && (ligne.back() == '\r' || ligne.back() == ' ')) ligne.remove_suffix(1);
    if (!ligne.empty() && !ligne.starts_with("hint:")) lignes.push_back(ligne);
  }
  if (lignes.empty()) return {};
  // "fatal: ..." or "error: ..." say it; else the last line does.
  for (std::string_view ligne : lignes) {
    if (ligne.starts_with("fatal:") || ligne.starts_with("error:")) return std::string(ligne);
  }
  return std::string(lignes.back());
}

std::string Raison(int erreur) {
  return erreur == ELOOP ? "c'est un lien symbolique" : RaisonErreur(erreur);
}

bool ContientLigne(std::string_view contenu, std::string_view ligne) {
  std::size_t debut = 0;
  while (debut < contenu.size()) {
    std::size_t fin = contenu.find('\n', debut);
    if (fin == std::string::npos) fin = contenu.size();
    if (contenu.substr(debut, fin - debut) == ligne) return true;
    debut = fin + 1;
  }
  return false;
}

// .gitattributes or .gitignore as the check found it, and what it is to become.
struct TFichierReglage {
  std::string Dossier;
  std::string Nom;
  bool Absent = false;
  bool Present = false;  // a regular file
  struct stat Etat {};   // its lstat, to see that nothing changed it meanwhile
  TLienRemplace Lien = TLienRemplace::Aucun;
  std::string Nouveau;  // the whole new contents; empty when the line is there already
};

// The fixed name the new file is written under: O_EXCL on it tells a second
// run, or a name planted there, and the run then stops rather than rename
// in a file another process is still writing.
std::string NomNouveau(const std::string& nom) {
  return nom + ".citations-nouveau";
}

std::string NouveauDejaLa(const std::string& chemin) {
  return "le fichier " + chemin +
         " est déjà là (une mise en place interrompue, ou une autre en cours) ; retirez-le s'il "
         "ne sert plus";
}

bool MemeEtat(const struct stat& a, const struct stat& b) {
  return MemeFichier(a, b) && a.st_mode == b.st_mode && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Looks at Fichier.Nom in its directory and says what writing Ligne there
// takes, writing nothing: a message when it cannot be done. A regular file
// is read, unless it is the collection itself; a symbolic link is not
// followed, git reads neither file through one in a work tree, so it is
// replaced by a file of the line alone; anything else is refused.
std::optional<std::string> VerificationFichier(TFichierReglage& fichier, const std::string& ligne,
                                               const std::string& recueil) {
  const std::string chemin = fichier.Dossier + "/" + fichier.Nom;
  std::string contenu;
  if (!EtatLien(chemin.c_str(), fichier.Etat)) {
    if (errno != ENOENT)
      return "le fichier " + chemin + " ne peut pas être lu (" + Raison(errno) + ")";
    fichier.Absent = true;
  } else if (S_ISLNK(fichier.Etat.st_mode)) {
    fichier.Lien = TLienRemplace::Symbolique;
  } else if (!S_ISREG(fichier.Etat.st_mode)) {
    return "le fichier " + chemin + " n'est pas un fichier ordinaire ; rien n'a été écrit";
  } else {
    TDescripteur lu =
        OuvertureFichier(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat etat {};
    if (!lu.Valide() || !EtatDescripteur(lu.Fd, etat) || !LectureJusquAuBout(lu.Fd, contenu))
      return "le fichier " + chemin + " ne peut pas être lu (" + Raison(errno) + ")";
    if (!MemeFichier(etat, fichier.Etat))
      return "le fichier " + chemin + " a changé pendant sa lecture ; rien n'a été écrit";
    struct stat collection {};
    if (EtatChemin(recueil.c_str(), collection) && MemeFichier(etat, collection))
      return "le fichier " + chemin +
             " est le recueil lui-même (un lien physique) ; rien n'a été écrit";
    fichier.Present = true;
    if (etat.st_nlink > 1) fichier.Lien = TLienRemplace::Physique;
  }
  if (fichier.Present && ContientLigne(contenu, ligne)) {
    fichier.Lien = TLienRemplace::Aucun;
    return std::nullopt;
  }
  fichier.Nouveau =
      contenu + (contenu.empty() || contenu.back() == '\n' ? "" : "\n") + ligne + "\n";
  if (access(fichier.Dossier.c_str(), W_OK) != 0)
    return "le dossier " + fichier.Dossier + " n'est pas accessible en écriture (" + Raison(errno) +
           ")";
  struct stat reste {};
  const std::string nouveau = fichier.Dossier + "/" + NomNouveau(fichier.Nom);
  if (EtatLien(nouveau.c_str(), reste) || errno != ENOENT) return NouveauDejaLa(nouveau);
  return std::nullopt;
}

// Writes Fichier.Nouveau as a new file beside the old one (its mode kept),
// durably, then renamed over it, and the directory synced (storage's
// replace of a file that is not a collection): a kill or a cut leaves the
// old file or the new one, whole, and another name of the old file (a hard
// link) or a link's target keeps what it held.
std::optional<std::string> RemplacementFichier(const TFichierReglage& fichier) {
  const std::string chemin = fichier.Dossier + "/" + fichier.Nom;
  const std::string nom = NomNouveau(fichier.Nom);
  const auto echec = [&](int erreur) {
    return "le fichier " + chemin + " n'a pas pu être écrit (" + Raison(erreur) + ")";
  };
  const mode_t droits = fichier.Etat.st_mode & 07777;
  TFichierNouveau nouveau;
  if (const TErreur erreur =
          OuvertureFichierNouveau(chemin, nom, fichier.Present ? &droits : nullptr, false, nouveau);
      erreur.Echoue())
    return erreur.Numero == EEXIST ? NouveauDejaLa(fichier.Dossier + "/" + nom)
                                   : echec(erreur.Numero);
  // The old file must still be the one read: else the new contents would lose what came meanwhile.
  bool change = false;
  const auto inchange = [&] {
    struct stat etat {};
    const bool meme = EtatLien(chemin.c_str(), etat)
                          ? !fichier.Absent && MemeEtat(etat, fichier.Etat)
                          : fichier.Absent && errno == ENOENT;
    change = !meme;
    return meme;
  };
  if (!EcritureComplete(nouveau.Fichier.Fd, fichier.Nouveau)) return echec(errno);
  if (const TErreur erreur = ValidationFichierNouveau(nouveau, inchange); erreur.Echoue()) {
    if (change)
      return "le fichier " + chemin + " a changé pendant la mise en place ; il est laissé tel quel";
    return echec(erreur.Numero);
  }
  return std::nullopt;
}

// Whether an attributes file gives some path the merge driver.
bool NommeDriver(std::string_view contenu) {
  constexpr std::string_view attribut = "merge=citations";
  for (std::size_t i = contenu.find(attribut); i != std::string_view::npos;
       i = contenu.find(attribut, i + 1)) {
    const std::size_t fin = i + attribut.size();
    const bool avant = i > 0 && (contenu[i - 1] == ' ' || contenu[i - 1] == '\t');
    const bool apres = fin == contenu.size() ||
                       std::string_view(" \t\r\n").find(contenu[fin]) != std::string_view::npos;
    if (avant && apres) return true;
  }
  return false;
}

}  // namespace

TResultatGit ExecutionGit(const std::string& Dossier, std::span<const std::string> Arguments,
                          int SortieFd) {
  TResultatGit r;
  std::vector<std::string> mots = {"git", "-C", Dossier};
  mots.insert(mots.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  argv.reserve(mots.size() + 1);
  for (std::string& mot : mots) argv.push_back(mot.data());
  argv.push_back(nullptr);

  int sortie[2] = {-1, -1}, erreur[2] = {-1, -1};
  if ((SortieFd < 0 && pipe2(sortie, O_CLOEXEC) != 0) || pipe2(erreur, O_CLOEXEC) != 0) {
    for (int fd : {sortie[0], sortie[1]})
      if (fd >= 0) close(fd);
    return r;
  }
  TDescripteur sortieLue(sortie[0]), sortieEcrite(sortie[1]);
  TDescripteur erreurLue(erreur[0]), erreurEcrite(erreur[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, SortieFd >= 0 ? SortieFd : sortieEcrite.Fd, 1);
  posix_spawn_file_actions_adddup2(&actions, erreurEcrite.Fd, 2);
  pid_t enfant = 0;
  const int lancement = posix_spawnp(&enfant, "git", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  sortieEcrite = TDescripteur();
  erreurEcrite = TDescripteur();
  if (lancement != 0) return r;
  r.Lance = true;
  LectureDeuxFlux(sortieLue.Fd, erreurLue.Fd, r);
  int statut = 0;
  if (RepetitionEintr([&] { return waitpid(enfant, &statut, 0); }) != enfant) return r;
  r.Statut = WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
  return r;
}

std::string EchecGit(std::span<const std::string> Arguments, const TResultatGit& Resultat) {
  std::string commande = "git";
  // As a shell would take it back: a word with a space in quotes.
  for (const std::string& mot : Arguments)
    commande += mot.find(' ') == std::string::npos ? " " + mot : " '" + mot + "'";
  if (!Resultat.Lance)
    return "git ne peut pas être lancé (" + commande + ") ; est-il installé, et dans le PATH ?";
  const std::string message = MessageGit(Resultat.Erreur);
  return commande + " a échoué" + (message.empty() ? "" : " : " + message);
}

std::optional<std::string> DepotRecueil(const std::string& Chemin, TDepotGit& Depot) {
  const TChemin chemin = DecoupageChemin(Chemin);
  const std::string mots[] = {"rev-parse", "--show-toplevel", "--show-prefix"};
  const TResultatGit r = ExecutionGit(chemin.Dossier, mots);
  if (!r.Lance) return EchecGit(mots, r);
  if (r.Statut != 0) {
    return "le recueil " + Chemin +
           " n'est dans aucun dépôt git ; pour en commencer un : git init" +
           (chemin.Dossier == "." ? "" : " " + chemin.Dossier) +
           ", puis citations-outil synchroniser";
  }
  const std::size_t fin = r.Sortie.find('\n');
  Depot.Racine = r.Sortie.substr(0, fin);
  Depot.Prefixe.clear();
  if (fin != std::string::npos) {
    const std::string reste = r.Sortie.substr(fin + 1);
    Depot.Prefixe = reste.substr(0, reste.find('\n'));
  }
  Depot.Recueil = Depot.Prefixe + chemin.Nom;
  return std::nullopt;
}

bool NomPatronSur(std::string_view Nom) {
  if (Nom.starts_with('#') || Nom.starts_with('!')) return false;
  for (const char c : Nom) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet <= ' ' || octet == 0x7F ||
        std::string_view("\"*?[\\").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

std::vector<TPieceReglage> ReglagesAttendus(const std::string& Chemin) {
  const TChemin chemin = DecoupageChemin(Chemin);
  return {
      {".gitattributes", chemin.Nom + " merge=citations diff=citations"},
      // The index beside the collection is a cache of this machine's own.
      {".gitignore", NomIndex(chemin.Nom)},
      {"git config " + std::string(CleDriver), std::string(ValeurDriver)},
      {"git config " + std::string(CleTextconv), std::string(ValeurTextconv)},
  };
}

std::optional<std::string> MiseEnPlaceReglages(const std::string& Chemin, bool Toujours,
                                               std::vector<TPieceReglage>& Pieces) {
  const TChemin chemin = DecoupageChemin(Chemin);
  Pieces = ReglagesAttendus(Chemin);
  // Everything is looked at first, then git config written, then the files:
  // a refusal or a failure of git leaves nothing done.
  const std::string arbre[] = {"rev-parse", "--is-inside-work-tree", "--git-path", "config"};
  const TResultatGit depot = ExecutionGit(chemin.Dossier, arbre);
  if (!depot.Lance) return EchecGit(arbre, depot);
  if (depot.Statut != 0 || !depot.Sortie.starts_with("true\n")) {
    return "le dossier " + chemin.Dossier +
           " n'est dans l'arbre de travail d'aucun dépôt git ; rien n'a été écrit ; pour en "
           "commencer un : git init" +
           (chemin.Dossier == "." ? "" : " " + chemin.Dossier);
  }
  std::string configuration = depot.Sortie.substr(5);
  if (configuration.ends_with('\n')) configuration.pop_back();
  if (!configuration.starts_with('/')) configuration = chemin.Dossier + "/" + configuration;

  TFichierReglage fichiers[2];
  for (int i = 0; i < 2; ++i) {
    fichiers[i].Dossier = chemin.Dossier;
    fichiers[i].Nom = Pieces[i].Nom;
    if (auto message = VerificationFichier(fichiers[i], Pieces[i].Valeur, Chemin)) return message;
  }

  const std::string_view cles[] = {CleDriver, CleTextconv};
  bool aEcrire[2] = {false, false};
  bool presents[2] = {false, false};
  for (int i = 0; i < 2; ++i) {
    TPieceReglage& piece = Pieces[2 + i];
    const std::string lecture[] = {"config", "--get", std::string(cles[i])};
    const TResultatGit actuel = ExecutionGit(chemin.Dossier, lecture);
    if (!actuel.Lance) return EchecGit(lecture, actuel);
    std::string_view valeur = actuel.Sortie;
    if (valeur.ends_with('\n')) valeur.remove_suffix(1);
    presents[i] = actuel.Statut == 0;
    if (presents[i] && valeur == piece.Valeur) continue;
    // A value of the user's own is kept, unless asked: it may run the tool by another path.
    if (presents[i] && !Toujours && !(i == 0 && valeur == AncienDriver)) {
      piece.Valeur = valeur;
      continue;
    }
    aEcrire[i] = true;
  }
  // git writes its configuration as a new file beside it, renamed in.
  const std::string dossierConfiguration = DecoupageChemin(configuration).Dossier;
  if ((aEcrire[0] || aEcrire[1]) && access(dossierConfiguration.c_str(), W_OK) != 0) {
    return "la configuration de git " + configuration + " ne peut pas être écrite (" +
           Raison(errno) + ") ; rien n'a été écrit";
  }

  for (int i = 0; i < 2; ++i) {
    if (!aEcrire[i]) continue;
    TPieceReglage& piece = Pieces[2 + i];
    const std::string ecriture[] = {"config", std::string(cles[i]), piece.Valeur};
    const TResultatGit ecrit = ExecutionGit(chemin.Dossier, ecriture);
    if (!ecrit.Reussi()) return EchecGit(ecriture, ecrit) + " dans " + chemin.Dossier;
    piece.Ecrite = true;
    piece.Changee = presents[i];
  }
  for (int i = 0; i < 2; ++i) {
    if (fichiers[i].Nouveau.empty()) continue;
    if (auto message = RemplacementFichier(fichiers[i])) return message;
    Pieces[i].Ecrite = true;
    Pieces[i].Lien = fichiers[i].Lien;
  }
  return std::nullopt;
}

std::optional<std::string> AvertissementReglagesGit(const std::string& Chemin) {
  const TChemin chemin = DecoupageChemin(Chemin);
  char* absolu = realpath(chemin.Dossier.c_str(), nullptr);
  if (absolu == nullptr) return std::nullopt;
  std::string dossier(absolu);
  std::free(absolu);
  // Up the tree to the top of the work tree (where .git is), or to the root.
  bool nomme = false;
  for (;;) {
    TDescripteur attributs(open((dossier + "/.gitattributes").c_str(),
                                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    struct stat etat {};
    if (attributs.Valide() && fstat(attributs.Fd, &etat) == 0 && S_ISREG(etat.st_mode) &&
        etat.st_size < (1 << 20)) {
      std::string contenu;
      if (LectureJusquAuBout(attributs.Fd, contenu) && NommeDriver(contenu)) nomme = true;
    }
    if (access((dossier + "/.git").c_str(), F_OK) == 0) break;
    if (dossier == "/") return std::nullopt;
    const std::size_t barre = dossier.find_last_of('/');
    dossier = barre == 0 ? "/" : dossier.substr(0, barre);
  }
  if (!nomme) return std::nullopt;
  const std::string lecture[] = {"config", "--get", std::string(CleDriver)};
  const TResultatGit r = ExecutionGit(chemin.Dossier, lecture);
  if (!r.Lance || r.Statut != 1) return std::nullopt;
  return "ce dépôt git confie " + chemin.Nom +
         " au pilote de fusion de citations, mais sa configuration ne le définit pas : git pull "
         "n'en garderait qu'un côté ; lancez citations-outil synchroniser (ou config-git --ecrire)";
}
