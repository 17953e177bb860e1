#include "outil/commun/export_fichier.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "outil/commun/chargement.hpp"
#include "outil/commun/messages.hpp"
#include "outil/formats/index_fortune.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/lecteur_citations.hpp"

namespace {

std::string NomDe(const std::string& chemin) {
  const std::size_t barre = chemin.rfind('/');
  return barre == std::string::npos ? chemin : chemin.substr(barre + 1);
}

std::string DossierDe(const std::string& chemin) {
  const std::size_t barre = chemin.rfind('/');
  if (barre == std::string::npos) return ".";
  return barre == 0 ? "/" : chemin.substr(0, barre);
}

bool MemeQue(const std::string& a, const struct stat& b) {
  struct stat etat {};
  return stat(a.c_str(), &etat) == 0 && MemeFichier(etat, b);
}

bool CopieDe(std::string_view nom, std::string_view recueil) {
  if (!nom.starts_with(recueil)) return false;
  const std::string_view reste = nom.substr(recueil.size());
  // The names storage/noms_fichiers.hpp gives them.
  if (reste == ".bak" || reste.starts_with(".bak-") || reste.starts_with(".secours-")) return true;
  return reste.starts_with(".bak.") && reste.size() > 5 &&
         reste.find_first_not_of("0123456789", 5) == std::string_view::npos;
}

// Whether the file at Chemin may be replaced by a fortune index: none is
// there, or a symbolic link (the rename replaces the link, never its target),
// or an index already, by its header and its size. Anything else at that
// name, another collection most of all, is not the export's to destroy.
bool IndexRemplacable(const std::string& chemin) {
  TDescripteur fichier =
      OuvertureFichier(chemin.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!fichier.Valide()) return errno == ENOENT || errno == ELOOP;
  struct stat etat {};
  unsigned char entete[8];
  if (!EtatDescripteur(fichier.Fd, etat) || !S_ISREG(etat.st_mode) ||
      LectureFichierA(fichier.Fd, std::span<char>(reinterpret_cast<char*>(entete), 8), 0) != 8)
    return false;
  const auto mot = [&](int k) {
    return std::uint64_t{entete[k]} << 24 | std::uint64_t{entete[k + 1]} << 16 |
           std::uint64_t{entete[k + 2]} << 8 | entete[k + 3];
  };
  return (mot(0) == 1 || mot(0) == 2) &&
         static_cast<std::uint64_t>(etat.st_size) == 24 + 4 * (mot(4) + 1);
}

// What a file that is not a regular one is, for a message.
std::string_view NatureFichier(mode_t mode) {
  if (S_ISFIFO(mode)) return "un tube nommé";
  if (S_ISSOCK(mode)) return "une socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "un périphérique";
  return "un fichier spécial";
}

// The first name on the way from Chemin to its file (Chemin itself, then
// the targets of its links) that lies in /proc: a descriptor of the
// process, not a file; empty when there is none.
std::string NomDansProc(const std::string& chemin) {
  constexpr int LiensMax = 40;  // as the kernel follows them
  std::string nom = chemin;
  for (int i = 0; i < LiensMax; ++i) {
    struct statfs systeme {};
    if (statfs(DossierDe(nom).c_str(), &systeme) == 0 && systeme.f_type == PROC_SUPER_MAGIC)
      return nom;
    struct stat etat {};
    if (lstat(nom.c_str(), &etat) != 0 || !S_ISLNK(etat.st_mode)) return {};
    char cible[PATH_MAX];
    const ssize_t n = readlink(nom.c_str(), cible, sizeof cible);
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof cible) return {};
    const std::string_view lien(cible, static_cast<std::size_t>(n));
    if (lien.front() == '/') {
      nom = lien;
    } else {
      std::string dossier = DossierDe(nom);
      nom = dossier.append("/").append(lien);
    }
  }
  return {};
}

// Why the regular file at Chemin is a collection not to replace: it reads
// as a sound one, under a shared lock as any reading of one, or a writer
// holds it longer than a reader waits, as only the programs do with a
// collection. Nothing when it is not, or cannot be read.
std::optional<std::string> RefusRecueil(const std::string& chemin) {
  const std::string conseil = " ; rien n'a été exporté, choisissez un autre nom";
  try {
    auto lecteur = std::make_unique<TLecteurCitations>();
    switch (OuvertureLecteur(chemin.c_str(), *lecteur)) {
      case TOuvertureLecteur::Ouvert:
        break;
      case TOuvertureLecteur::Verrouille:
        return chemin + " est verrouillé, comme un recueil qu'un programme écrit" + conseil;
      case TOuvertureLecteur::Absent:
      case TOuvertureLecteur::Refuse:
        return std::nullopt;
    }
    // Walked through as a load would, nothing kept.
    TRapportChargement rapport;
    ParcoursLecteur(
        *lecteur,
        {[](std::int32_t) { return std::vector<std::int32_t>(); }, [](const TEnregistrementLu&) {}},
        rapport);
    if (rapport.Statut != TStatutChargement::Complet) return std::nullopt;
    return chemin + " est un recueil de citations (" + NombreCitations(rapport.NbCharges, "") +
           "), que l'export remplacerait" + conseil;
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // left to the writing, as a file that cannot be read
  }
}

// fsync of the directory that holds Chemin: 0, or the errno.
int SynchronisationDossierDe(const std::string& Chemin) {
  const TDescripteur dossier =
      OuvertureFichier(DossierDe(Chemin).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!dossier.Valide() || !SynchronisationFichier(dossier.Fd)) return errno;
  return 0;
}

}  // namespace

std::optional<std::string> RetraitIndexFortune(const std::string& Chemin) {
  const std::string nom = Chemin + ".dat";
  int erreur = unlink(nom.c_str()) == 0 || errno == ENOENT ? 0 : errno;
  if (erreur == 0) erreur = SynchronisationDossierDe(nom);
  if (erreur == 0) return std::nullopt;
  return "impossible de retirer l'ancien index " + nom + " (" + RaisonErreur(erreur) + ")";
}

std::optional<std::string> RefusCheminFortune(const std::string& Chemin,
                                              const std::string& Recueil) {
  const std::string index = Chemin + ".dat";
  struct stat recueil {};
  const bool present = stat(Recueil.c_str(), &recueil) == 0;
  if (present && MemeQue(Chemin, recueil)) {
    return Chemin + " est le fichier du recueil lui-même ; choisissez un autre nom";
  }
  if (NomDe(index) == "citations.dat" || NomDe(index) == NomDe(Recueil) ||
      (present && MemeQue(index, recueil))) {
    return "l'index de " + Chemin + " s'écrirait dans " + index +
           ", le nom d'un recueil ; choisissez un autre nom (par exemple " + Chemin + "-fortune)";
  }
  if (!IndexRemplacable(index)) {
    return "l'index de " + Chemin + " s'écrirait dans " + index +
           ", qui n'est pas un index de fortune ; choisissez un autre nom (par exemple " + Chemin +
           "-fortune)";
  }
  return std::nullopt;
}

std::optional<std::string> RefusCibleExport(const std::string& Chemin) {
  const std::string rien = " ; rien n'a été exporté";
  // The way to a descriptor, a device or a pipe: the standard output.
  const auto ailleurs = [&](const std::string& exemple) {
    return rien + ", exportez sans --sortie, sur la sortie standard" +
           (exemple.empty() ? std::string() : " (" + exemple + ")");
  };
  if (const std::string proc = NomDansProc(Chemin); !proc.empty()) {
    return Chemin + (proc == Chemin ? std::string() : " mène à " + proc + ", qui") +
           " est un descripteur du processus, pas un fichier" + ailleurs({});
  }
  struct stat etat {};
  if (stat(Chemin.c_str(), &etat) != 0)
    return std::nullopt;  // nothing there, or left to the writing
  if (S_ISDIR(etat.st_mode)) {
    return Chemin + " est un dossier" + rien + ", donnez le nom d'un fichier (par exemple " +
           Chemin + "/mes-citations)";
  }
  if (!S_ISREG(etat.st_mode)) {
    return Chemin + " est " + std::string(NatureFichier(etat.st_mode)) + ", pas un fichier" +
           ailleurs(S_ISSOCK(etat.st_mode) ? "| commande" : "> " + Chemin + " ou | commande");
  }
  return RefusRecueil(Chemin);
}

std::string DerniereCopie(const std::string& Recueil) {
  const std::string dossier = DossierDe(Recueil);
  const std::string nom = NomDe(Recueil);
  std::unique_ptr<DIR, int (*)(DIR*)> flux(opendir(dossier.c_str()), closedir);
  if (!flux) return {};
  std::string derniere;
  timespec quand{};
  while (const dirent* entree = readdir(flux.get())) {
    if (!CopieDe(entree->d_name, nom)) continue;
    const std::string chemin =
        dossier == "." ? std::string(entree->d_name) : dossier + "/" + entree->d_name;
    struct stat etat {};
    if (stat(chemin.c_str(), &etat) != 0 || !S_ISREG(etat.st_mode) || etat.st_size == 0) continue;
    const timespec t = etat.st_mtim;
    if (derniere.empty() || t.tv_sec > quand.tv_sec ||
        (t.tv_sec == quand.tv_sec && t.tv_nsec > quand.tv_nsec)) {
      derniere = chemin;
      quand = t;
    }
  }
  return derniere;
}

bool SortiePiegeStrfile(const struct stat& Sortie, const std::string& Recueil) {
  if (!S_ISREG(Sortie.st_mode) || !Recueil.ends_with(".dat")) return false;
  return MemeQue(Recueil.substr(0, Recueil.size() - 4), Sortie);
}

namespace {

// The new file's fixed name taken: by another export under way, or one a
// kill left, which nothing else will remove.
std::string RaisonSortie(const TErreur& Erreur) {
  if (Erreur.Numero == EEXIST && !Erreur.Chemin.empty())
    return Erreur.Chemin +
           " est déjà là : une autre exportation en cours, ou une interrompue ; "
           "retirez-le s'il ne sert plus";
  return RaisonErreur(Erreur.Numero);
}

}  // namespace

std::optional<std::string> OuvertureFichierSortie(const std::string& Chemin,
                                                  TFichierSortie& Sortie) {
  Sortie.Chemin = Chemin;
  // An exported file is as any other, and one that replaces an earlier
  // export keeps its permissions (a private export stays private).
  struct stat ancien {};
  const bool remplace = lstat(Chemin.c_str(), &ancien) == 0 && S_ISREG(ancien.st_mode);
  const mode_t droits = ancien.st_mode & 0777;
  if (const TErreur erreur = OuvertureFichierNouveau(
          Chemin, NomTemporaire(NomDe(Chemin)), remplace ? &droits : nullptr, true, Sortie.Nouveau);
      erreur.Echoue())
    return "impossible d'écrire à côté de " + Chemin + " (" + RaisonSortie(erreur) + ")";
  return std::nullopt;
}

std::optional<std::string> ValidationFichierSortie(TFichierSortie& Sortie) {
  const TErreur erreur = ValidationFichierNouveau(Sortie.Nouveau);
  Sortie.Nouveau.Fichier.Fermeture();
  if (erreur.Echoue()) {
    AbandonFichierSortie(Sortie);
    return "impossible d'écrire " + Sortie.Chemin + " (" + RaisonSortie(erreur) + ")";
  }
  return std::nullopt;
}

void AbandonFichierSortie(TFichierSortie& Sortie) noexcept {
  Sortie.Nouveau.Fichier.Fermeture();
  if (Sortie.Nouveau.Nomme && Sortie.Nouveau.Dossier.Valide())
    (void)SuppressionDans(Sortie.Nouveau.Dossier.Fd, Sortie.Nouveau.Temporaire.c_str());
  Sortie.Nouveau.Nomme = false;
}

std::optional<std::string> EcritureIndexFortune(const std::string& Chemin) {
  const std::string nom = Chemin + ".dat";
  const auto echec = [&](int erreur) {
    return "impossible d'écrire l'index " + nom + " (" + RaisonErreur(erreur) + ")";
  };
  TDescripteur source = OuvertureFichier(Chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (!source.Valide()) return echec(errno);
  TIndexFortune index;
  char tampon[1 << 16];
  for (std::ptrdiff_t lu; (lu = LectureFichier(source.Fd, tampon)) != 0;) {
    if (lu < 0) return echec(errno);
    LectureIndexFortune(index, std::string_view(tampon, static_cast<std::size_t>(lu)));
  }
  const std::optional<std::string> octets = OctetsIndexFortune(index);
  if (!octets) return "l'index " + nom + " ne peut pas décrire un fichier de plus de 4 Gio";
  TFichierSortie sortie;
  if (auto message = OuvertureFichierSortie(nom, sortie)) return message;
  if (!EcritureFichier(sortie.Nouveau.Fichier.Fd,
                       std::span<const char>(octets->data(), octets->size()))) {
    const int erreur = errno;
    AbandonFichierSortie(sortie);
    return echec(erreur);
  }
  return ValidationFichierSortie(sortie);
}
