/*
 * Builds and splits the names under which a file's companions lie, by string work alone: nothing
 * here opens, creates or checks a file. One group derives names from the file's own name, another
 * from its device and inode, and the backup names add a rank or a date to a base. Only the list of
 * temporary directories and the timestamp depend on the process's surroundings, the environment
 * and the clock.
 */
#include "storage/noms_fichiers.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "storage/descripteur.hpp"

TChemin DecoupageChemin(const std::string& Chemin) {
  // "f" gives "." and "f", "/f" gives "/" and "f", "a/b/f" gives "a/b" and "f"; a path ending in a
  // slash gives an empty name.
  const auto barre = Chemin.rfind('/');
  if (barre == std::string::npos) return {".", Chemin};
  return {barre == 0 ? "/" : Chemin.substr(0, barre), Chemin.substr(barre + 1)};
}

std::string CheminDans(const std::string& Dossier, const std::string& Nom) {
  // Undoes the "." that DecoupageChemin supplies, so a bare name comes back bare.
  if (Dossier == ".") return Nom;
  std::string chemin = Dossier;
  if (!chemin.ends_with('/')) chemin += '/';
  chemin += Nom;
  return chemin;
}

namespace {

std::string Cache(const std::string& Nom) {
  return Nom.starts_with('.') ? Nom : "." + Nom;
}

}  // namespace

std::string NomTemporaire(const std::string& Nom) {
  return Cache(Nom) + ".nouveau";
}

std::string PrefixeTemporaire(const std::string& Nom) {
  return NomTemporaire(Nom) + "-";
}

std::string NomJournal(const std::string& Nom) {
  return Cache(Nom) + ".journal";
}

std::string NomIndex(const std::string& Nom) {
  return Cache(Nom) + ".index";
}

namespace {

// Prefixe followed by the file's device and inode: the same from every name.
std::string NomParIdentite(std::string_view Prefixe, const struct stat& Etat) {
  // Two 64-bit numbers in hexadecimal, the dash and the final zero take at most 34 bytes, leaving
  // 46 for the prefix; snprintf would cut a longer one.
  char nom[80];
  (void)std::snprintf(nom, sizeof nom, "%.*s%llx-%llx", static_cast<int>(Prefixe.size()),
                      Prefixe.data(), static_cast<unsigned long long>(Etat.st_dev),
                      static_cast<unsigned long long>(Etat.st_ino));
  return nom;
}

}  // namespace

std::string NomJournalEtat(const struct stat& Etat) {
  return NomParIdentite(PrefixeJournalEtat, Etat);
}

std::string NomCopieEntiere(const struct stat& Etat) {
  return NomParIdentite(PrefixeCopieEntiere, Etat);
}

std::string NomNoteAjout(const struct stat& Etat) {
  return NomParIdentite(PrefixeNoteAjout, Etat);
}

std::vector<std::string> DossiersTemporaires() {
  std::vector<std::string> dossiers;
  const char* tmpdir = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored, since it would depend on the current directory.
  if (tmpdir != nullptr && tmpdir[0] == '/') dossiers.emplace_back(tmpdir);
  for (const char* autre : {"/var/tmp", "/tmp"})
    if (dossiers.empty() || dossiers.front() != autre) dossiers.emplace_back(autre);
  return dossiers;
}

std::string NomCopieSecours(const std::string& Base, unsigned Rang, const std::string& Date) {
  std::string nom = Base + ".bak";
  // Chosen before Rang is reduced below: rank 1 gives ".bak.1", NbCopiesSecoursMax gives ".bak-"
  // and the date, and the next rank adds "-1" to that.
  const char separateur = Rang < NbCopiesSecoursMax ? '.' : '-';
  if (Rang >= NbCopiesSecoursMax) {
    nom += '-';
    nom += Date;
    Rang -= NbCopiesSecoursMax;
  }
  if (Rang > 0) {
    nom += separateur;
    nom += std::to_string(Rang);
  }
  return nom;
}

std::string NomFichierSecours(const std::string& Base, const std::string& Date, unsigned Rang) {
  std::string nom = Base + ".secours-" + Date;
  if (Rang > 0) {
    nom += '-';
    nom += std::to_string(Rang);
  }
  return nom;
}

std::string NomFichierSecoursAlea(const std::string& Base, const std::string& Date,
                                  std::string_view Suffixe) {
  std::string nom = Base + ".secours-" + Date + "-";
  nom += Suffixe;
  return nom;
}

std::string Horodatage() {
  const time_t maintenant = HeureReelle().tv_sec;
  struct tm t {};
  localtime_r(&maintenant, &t);
  char texte[32];
  // On a return of 0 strftime leaves the buffer's contents unspecified, hence the empty string.
  if (strftime(texte, sizeof texte, "%Y%m%d-%H%M%S", &t) == 0) texte[0] = '\0';
  return texte;
}
