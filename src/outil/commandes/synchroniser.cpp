// synchroniser: the collection's git work tree brought level with its
// remote in one call — the set-up put in place where it is missing, the
// collection committed when it changed (the message counts the changes as
// the merge compares them), what the remote has fetched and merged through
// the driver (a merge, never a rebase), the result pushed. Offline, the
// commit is made and the push waits for the next call; a conflict leaves
// git in its conflict state, and the next call records what the user kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/git.hpp"
#include "outil/fusion/fusion.hpp"
#include "storage/lecteur_citations.hpp"
#include "storage/noms_fichiers.hpp"

namespace {

using TMots = std::vector<std::string>;

using TDepot = TDepotGit;

// Where the branch is shared: its remote and the branch there.
struct TDistant {
  std::string Nom;      // "origin"; empty: no remote at all
  std::string Branche;  // on the remote
  bool Suivie = false;  // the local branch already follows it
  std::string Suivi() const { return Nom + "/" + Branche; }
  std::string Reference() const { return "refs/remotes/" + Nom + "/" + Branche; }
};

// A line of git's output, without its end.
std::string PremiereLigne(std::string_view texte) {
  return std::string(texte.substr(0, texte.find('\n')));
}

// A file of no name, for what git writes that may be as large as the collection.
TDescripteur FichierAnonyme() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dossier = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  TDescripteur fichier(open(dossier.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fichier.Valide()) return fichier;
  std::string modele = dossier + "/.citations-git-XXXXXX";
  fichier = TDescripteur(mkostemp(modele.data(), O_CLOEXEC));
  if (fichier.Valide()) unlink(modele.c_str());
  return fichier;
}

// The imprints of the quotations a reader gives; a message when the file is not sound.
std::optional<std::string> Empreintes(TLecteurCitations& lecteur, const std::string& nom,
                                      std::vector<TEmpreinte>& empreintes) {
  TEnregistrementLu lu;
  TLecture issue;
  while ((issue = LectureSuivante(lecteur, lu)) == TLecture::Enregistrement)
    empreintes.push_back(EmpreinteCitation(lu.Texte, lu.Opus, lu.Page, lu.Clefs));
  if (issue == TLecture::Fin) return std::nullopt;
  return "le fichier " + nom + " est abîmé ; rien n'a été synchronisé (citations-outil verifier)";
}

// The collection as the last commit holds it (none when it holds none).
std::optional<std::string> EmpreintesDernierCommit(const TDepot& depot,
                                                   std::vector<TEmpreinte>& empreintes) {
  TDescripteur copie = FichierAnonyme();
  if (!copie.Valide())
    return "aucun fichier temporaire ne peut être créé (" + RaisonErreur(errno) + ")";
  const TMots mots = {"cat-file", "blob", "HEAD:" + depot.Recueil};
  const TResultatGit r = ExecutionGit(depot.Racine, mots, copie.Fd);
  if (!r.Lance) return EchecGit(mots, r);
  if (r.Statut != 0) return std::nullopt;  // no commit yet, or not in it
  struct stat etat {};
  if (fstat(copie.Fd, &etat) != 0 || lseek(copie.Fd, 0, SEEK_SET) != 0)
    return "la copie du dernier commit ne peut pas être lue (" + RaisonErreur(errno) + ")";
  if (etat.st_size == 0) return std::nullopt;
  auto lecteur = std::make_unique<TLecteurCitations>();
  DebutLecture(*lecteur, std::move(copie));
  return Empreintes(*lecteur, depot.Recueil + " du dernier commit", empreintes);
}

constexpr std::string_view AucunChangement = "aucune citation changée";

// "3 citations ajoutées, 1 modifiée, 1 supprimée": what the diff of the
// merge finds between the last commit and the collection.
std::string BilanChangements(std::span<const TEmpreinte> avant, std::span<const TEmpreinte> apres) {
  std::int64_t ajoutees = 0, modifiees = 0, supprimees = 0;
  for (const TMorceau& m : Differences(avant, apres)) {
    const std::int64_t b = m.B1 - m.B0, s = m.S1 - m.S0;
    modifiees += std::min(b, s);
    if (s > b) ajoutees += s - b;
    if (b > s) supprimees += b - s;
  }
  std::string bilan;
  for (const auto& [n, participe] : {std::pair<std::int64_t, std::string_view>{ajoutees, "ajouté"},
                                     {modifiees, "modifié"},
                                     {supprimees, "supprimé"}}) {
    if (n == 0) continue;
    if (bilan.empty()) {
      bilan = NombreCitations(n, participe);
    } else {
      bilan += ", " + std::to_string(n) + " " + std::string(participe) + "e" + (n > 1 ? "s" : "");
    }
  }
  return bilan.empty() ? std::string(AucunChangement) : bilan;
}

// What the collection became since the last commit; a message when it cannot be read.
std::optional<std::string> Changements(const TDepot& depot, const std::string& chemin,
                                       std::string& bilan) {
  std::vector<TEmpreinte> avant, apres;
  if (auto message = EmpreintesDernierCommit(depot, avant)) return message;
  auto lecteur = std::make_unique<TLecteurCitations>();
  switch (OuvertureLecteur(chemin.c_str(), *lecteur)) {
    case TOuvertureLecteur::Ouvert:
      break;
    case TOuvertureLecteur::Verrouille:
      return "le fichier " + chemin +
             " est verrouillé par un autre processus ; réessayez quand il aura fini";
    default:
      return "le fichier " + chemin + " ne peut pas être lu (" +
             RaisonErreur(lecteur->Erreur.Numero) + ")";
  }
  if (lecteur->Etat.st_size > 0) {
    if (auto message = Empreintes(*lecteur, chemin, apres)) return message;
  }
  bilan = BilanChangements(avant, apres);
  return std::nullopt;
}

class TSynchronisation {
 public:
  explicit TSynchronisation(TContexte& contexte) : c_(contexte) {}

  int Execution();

 private:
  TContexte& c_;
  TDepot depot_;
  TDistant distant_;
  std::vector<std::string> reglagesEcrits_;  // the set-up files written now, to commit

  void Ligne(const std::string& ligne) {
    AjoutOctets(c_.Sortie, ligne + "\n");
    VidageSortie(c_.Sortie);
  }
  // Runs git in the work tree; on a failure, Echec says which command and why.
  TResultatGit Git(const TMots& mots) { return ExecutionGit(depot_.Racine, mots); }
  bool GitOk(const TMots& mots, std::string& echec) {
    const TResultatGit r = Git(mots);
    if (!r.Reussi()) echec = EchecGit(mots, r);
    return r.Reussi();
  }

  std::optional<std::string> Depot();
  std::optional<std::string> Reglages();
  std::optional<std::string> Distant();
  std::optional<std::string> Enregistrement(bool fusionEnCours);
  int Fusion();
  int Envoi();
};

// The work tree that holds the collection, or how to start one.
std::optional<std::string> TSynchronisation::Depot() {
  return DepotRecueil(c_.Arguments.Fichier, depot_);
}

// The set-up config-git --ecrire makes, where a piece of it is missing.
std::optional<std::string> TSynchronisation::Reglages() {
  const TChemin chemin = DecoupageChemin(c_.Arguments.Fichier);
  if (!NomPatronSur(chemin.Nom)) {
    return "le nom du recueil " + Quoted(chemin.Nom) +
           " ne peut pas servir de motif à .gitattributes (voir config-git) ; rien n'a été "
           "synchronisé";
  }
  std::vector<TPieceReglage> pieces;
  if (auto message = MiseEnPlaceReglages(c_.Arguments.Fichier, false, pieces)) return message;
  std::string ecrites;
  for (const TPieceReglage& piece : pieces) {
    if (!piece.Ecrite) continue;
    ecrites += (ecrites.empty() ? "" : ", ") + piece.Nom;
    if (piece.Lien != TLienRemplace::Aucun) ecrites += " (un nouveau fichier à la place d'un lien)";
    if (piece.Nom.starts_with('.')) reglagesEcrits_.push_back(depot_.Prefixe + piece.Nom);
  }
  if (!ecrites.empty())
    Ligne("réglages de git mis en place (comme config-git --ecrire) : " + ecrites);
  return std::nullopt;
}

// The remote the branch follows, else origin, else the only one there is.
std::optional<std::string> TSynchronisation::Distant() {
  const TResultatGit branche = Git({"symbolic-ref", "--short", "-q", "HEAD"});
  if (!branche.Reussi()) {
    return std::string(
        "le dépôt n'est sur aucune branche (HEAD détachée) ; git switch BRANCHE, puis "
        "citations-outil synchroniser");
  }
  const std::string nom = PremiereLigne(branche.Sortie);
  const TResultatGit suivi = Git({"config", "--get", "branch." + nom + ".remote"});
  const TResultatGit fusion = Git({"config", "--get", "branch." + nom + ".merge"});
  std::string reference = PremiereLigne(fusion.Sortie);
  if (suivi.Reussi() && fusion.Reussi() && reference.starts_with("refs/heads/")) {
    distant_ = {PremiereLigne(suivi.Sortie), reference.substr(11), true};
    return std::nullopt;
  }
  std::string echec;
  const TMots remote = {"remote"};
  const TResultatGit distants = Git(remote);
  if (!distants.Reussi()) return EchecGit(remote, distants);
  std::string premier;
  for (std::string_view reste = distants.Sortie; !reste.empty();) {
    const std::string ligne = PremiereLigne(reste);
    reste.remove_prefix(std::min(reste.size(), ligne.size() + 1));
    if (premier.empty()) premier = ligne;
    if (ligne == "origin") premier = ligne;
  }
  distant_ = {premier, nom, false};
  return std::nullopt;
}

// The collection (and the set-up files written now, or never committed)
// committed when they changed, with what changed as the message; in the
// middle of a merge, the merge's commit, with what the user kept.
std::optional<std::string> TSynchronisation::Enregistrement(bool fusionEnCours) {
  const std::string& recueil = depot_.Recueil;
  const TMots etat = {"status",
                      "--porcelain=v1",
                      "-z",
                      "--untracked-files=all",
                      "--",
                      recueil,
                      depot_.Prefixe + ".gitattributes",
                      depot_.Prefixe + ".gitignore"};
  const TResultatGit r = Git(etat);
  if (!r.Reussi()) return EchecGit(etat, r);
  bool change = false;
  TMots chemins;
  for (std::size_t debut = 0; debut + 3 < r.Sortie.size();) {
    const std::size_t fin = r.Sortie.find('\0', debut);
    const std::string entree = r.Sortie.substr(debut, fin - debut);
    debut = fin == std::string::npos ? r.Sortie.size() : fin + 1;
    const std::string chemin = entree.substr(3);
    if (chemin == recueil) {
      // A collection gone from the work tree is not a change to send to every clone.
      if (access(c_.Arguments.Fichier.c_str(), F_OK) != 0) {
        return "le recueil " + c_.Arguments.Fichier +
               " n'est plus là, mais git l'a : git restore " + recueil +
               " le rend ; rien n'a été synchronisé";
      }
      change = true;
      chemins.push_back(chemin);
    } else if (entree.starts_with("??") || entree.starts_with("A") ||
               std::find(reglagesEcrits_.begin(), reglagesEcrits_.end(), chemin) !=
                   reglagesEcrits_.end()) {
      chemins.push_back(chemin);
    }
  }
  if (!fusionEnCours && chemins.empty()) return std::nullopt;
  std::string bilan = "réglages de git";
  if (change) {
    if (auto message = Changements(depot_, c_.Arguments.Fichier, bilan)) return message;
  }
  std::string echec;
  if (!chemins.empty()) {
    TMots ajout = {"add", "--"};
    ajout.insert(ajout.end(), chemins.begin(), chemins.end());
    if (!GitOk(ajout, echec)) return echec;
  }
  if (fusionEnCours) {
    // Measured against our last commit: nothing changed is our version kept whole.
    if (bilan == AucunChangement) bilan = "notre version gardée";
    const std::string message = "Fusion avec " + distant_.Suivi() + ", conflit résolu : " + bilan;
    if (!GitOk({"commit", "-q", "-m", message}, echec)) return echec;
    Ligne("conflit résolu, enregistré : " + bilan);
    return std::nullopt;
  }
  TMots commit = {"commit", "-q", "-m", bilan, "--"};
  commit.insert(commit.end(), chemins.begin(), chemins.end());
  if (!GitOk(commit, echec)) return echec;
  Ligne("enregistré : " + bilan);
  return std::nullopt;
}

// What the remote has, merged; 0, or the status to end with.
int TSynchronisation::Fusion() {
  const TMots recherche = {"rev-parse", "-q", "--verify", distant_.Reference() + "^{commit}"};
  if (!Git(recherche).Reussi()) return StatutSucces;  // the remote has no such branch yet
  const TResultatGit avant = Git({"rev-parse", "HEAD"});
  const TMots fusion = {"merge",
                        "--no-edit",
                        "--allow-unrelated-histories",
                        "-m",
                        "Fusion avec " + distant_.Suivi(),
                        distant_.Reference()};
  const TResultatGit r = Git(fusion);
  if (r.Reussi()) {
    if (PremiereLigne(Git({"rev-parse", "HEAD"}).Sortie) != PremiereLigne(avant.Sortie))
      Ligne("reçu de " + distant_.Suivi());
    return StatutSucces;
  }
  const TResultatGit enConflit = Git({"ls-files", "-u", "--", depot_.Recueil});
  if (!enConflit.Reussi() || enConflit.Sortie.empty()) return c_.Echec(EchecGit(fusion, r));
  // The driver named the quotations in conflict: its lines, without git's around them.
  for (std::string_view reste = r.Erreur; !reste.empty();) {
    const std::string ligne = PremiereLigne(reste);
    reste.remove_prefix(std::min(reste.size(), ligne.size() + 1));
    if (ligne.starts_with(PrefixeMessage)) c_.Avertissement(ligne.substr(PrefixeMessage.size()));
  }
  return c_.Echec("conflit avec " + distant_.Suivi() +
                  " : git attend ; une fois la bonne version gardée (ou les deux), relancez "
                  "citations-outil synchroniser (git merge --abort revient à l'état d'avant)");
}

// The result sent, when the remote lacks it.
int TSynchronisation::Envoi() {
  const TResultatGit ici = Git({"rev-parse", "-q", "--verify", "HEAD"});
  if (!ici.Reussi()) return StatutSucces;  // nothing committed yet: nothing to send
  const TResultatGit la = Git({"rev-parse", "-q", "--verify", distant_.Reference()});
  if (la.Reussi() && la.Sortie == ici.Sortie) {
    Ligne("à jour avec " + distant_.Suivi());
    return StatutSucces;
  }
  TMots envoi = {"push", "-q"};
  if (!distant_.Suivie) envoi.emplace_back("--set-upstream");
  envoi.push_back(distant_.Nom);
  envoi.push_back("HEAD:refs/heads/" + distant_.Branche);
  const TResultatGit r = Git(envoi);
  if (!r.Reussi()) {
    return c_.Echec(EchecGit(envoi, r) +
                    " ; les changements restent enregistrés ici, relancez citations-outil "
                    "synchroniser");
  }
  Ligne("envoyé à " + distant_.Suivi());
  return StatutSucces;
}

int TSynchronisation::Execution() {
  if (auto message = Depot()) return c_.Echec(*message);
  if (auto message = Reglages()) return c_.Echec(*message);
  if (auto message = Distant()) return c_.Echec(*message);
  const bool fusionEnCours = Git({"rev-parse", "-q", "--verify", "MERGE_HEAD"}).Reussi();
  if (auto message = Enregistrement(fusionEnCours)) return c_.Echec(*message);
  if (distant_.Nom.empty()) {
    c_.Avertissement(
        "aucun dépôt distant : les changements sont enregistrés ici, l'envoi attendra le "
        "prochain synchroniser (git remote add origin ADRESSE)");
    return StatutSucces;
  }
  const TMots recuperation = {"fetch", "-q", distant_.Nom};
  const TResultatGit r = Git(recuperation);
  if (!r.Reussi()) {
    c_.Avertissement(distant_.Nom + " est injoignable (" + EchecGit(recuperation, r) +
                     ") : les changements sont enregistrés ici, l'envoi attendra le prochain "
                     "synchroniser");
    return StatutSucces;
  }
  if (const int statut = Fusion(); statut != StatutSucces) return statut;
  return Envoi();
}

}  // namespace

int Synchroniser(TContexte& Contexte) {
  return TSynchronisation(Contexte).Execution();
}
