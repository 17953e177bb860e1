// The one table of the ways a save reaches the collection file: each row a
// layout of the file on disk and a source of what is written, with the route
// the save must take. The drills (kill, full disk) and the power-loss replay
// iterate it, so that a route or a layout is one row here.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"
#include "support/ecriture.hpp"

// What is written: the list, the file's own records streamed with edits, a
// whole new file's bytes (as a merge hands them), or new records at the end
// (from the list, or from a source of bytes as importer hands them).
enum class FormeSource { Liste, Flux, Octets, Ajout, AjoutOctets };

inline bool EstAjout(FormeSource s) {
  return s == FormeSource::Ajout || s == FormeSource::AjoutOctets;
}

struct Disposition {
  const char* nom;
  // Makes citations.dat under root holding bytes; the file that is written.
  std::filesystem::path (*faire)(const std::filesystem::path& root, const std::string& bytes);
  const char* lu_par = "citations.dat";  // the name, under root, the loads go through
  bool dossier_ferme = false;            // root takes no new file
};

struct RouteDeTest {
  const char* nom;
  Disposition disposition;
  FormeSource source;
  TRouteEcriture attendue;
};

inline std::filesystem::path FichierSimple(const std::filesystem::path& root,
                                           const std::string& bytes) {
  WriteFileBytes(root / "citations.dat", bytes);
  return root / "citations.dat";
}

inline std::filesystem::path LienSymbolique(const std::filesystem::path& root,
                                            const std::string& bytes) {
  std::filesystem::create_directory(root / "depot");
  WriteFileBytes(root / "depot" / "vraies.dat", bytes);
  std::filesystem::create_symlink("depot/vraies.dat", root / "citations.dat");
  return root / "depot" / "vraies.dat";
}

inline std::filesystem::path LienPhysique(const std::filesystem::path& root,
                                          const std::string& bytes) {
  WriteFileBytes(root / "citations.dat", bytes);
  std::filesystem::create_hard_link(root / "citations.dat", root / "autre-nom.dat");
  return root / "citations.dat";
}

// Two names in two directories: saved through one, loaded through the other.
inline std::filesystem::path DeuxDossiers(const std::filesystem::path& root,
                                          const std::string& bytes) {
  WriteFileBytes(root / "citations.dat", bytes);
  std::filesystem::create_directory(root / "b");
  std::filesystem::create_hard_link(root / "citations.dat", root / "b" / "citations.dat");
  return root / "citations.dat";
}

inline const Disposition kSimple{"PlainFile", FichierSimple};
inline const Disposition kLien{"SymbolicLink", LienSymbolique};
inline const Disposition kPhysique{"HardLink", LienPhysique};
inline const Disposition kDeuxDossiers{"TwoDirectories", DeuxDossiers, "b/citations.dat"};
inline const Disposition kFerme{"ClosedDirectory", FichierSimple, "citations.dat", true};

inline const std::vector<RouteDeTest>& Routes() {
  using R = TRouteEcriture;
  using S = FormeSource;
  static const std::vector<RouteDeTest> routes = {
      // A new file exchanged with the name.
      {"Replace", kSimple, S::Liste, R::Remplacement},
      {"ReplaceSymbolicLink", kLien, S::Liste, R::Remplacement},
      {"ReplaceStreamed", kSimple, S::Flux, R::Remplacement},
      {"ReplaceBytes", kSimple, S::Octets, R::Remplacement},
      {"ReplaceBytesSymbolicLink", kLien, S::Octets, R::Remplacement},
      // Through the file, its journal in the state directory.
      {"HardLink", kPhysique, S::Liste, R::SurPlaceLiens},
      {"HardLinkStreamed", kPhysique, S::Flux, R::SurPlaceLiens},
      {"HardLinkBytes", kPhysique, S::Octets, R::SurPlaceLiens},
      {"TwoDirectories", kDeuxDossiers, S::Liste, R::SurPlaceLiens},
      {"ClosedDirectory", kFerme, S::Liste, R::SurPlaceDossier},
      {"ClosedDirectoryStreamed", kFerme, S::Flux, R::SurPlaceDossier},
      {"ClosedDirectoryBytes", kFerme, S::Octets, R::SurPlaceDossier},
      // Appended, its journal beside the file or in the state directory.
      {"Append", kSimple, S::Ajout, R::AjoutFin},
      {"AppendBytes", kSimple, S::AjoutOctets, R::AjoutFin},
      {"AppendSymbolicLink", kLien, S::Ajout, R::AjoutFin},
      {"AppendHardLink", kPhysique, S::Ajout, R::AjoutFin},
      {"AppendClosedDirectory", kFerme, S::Ajout, R::AjoutFin},
  };
  return routes;
}

inline std::string NomRoute(const ::testing::TestParamInfo<RouteDeTest>& p) {
  return p.param.nom;
}

// No new file in the directory whose inode is g_dossier_ferme (0: none).
inline ino_t g_dossier_ferme = 0;
inline int OuvertureDossierFerme(int dfd, const char* name, int flags, mode_t mode) {
  struct stat st {};
  if (g_dossier_ferme != 0 && (flags & O_CREAT) != 0 && fstat(dfd, &st) == 0 &&
      st.st_ino == g_dossier_ferme) {
    errno = EACCES;
    return -1;
  }
  return openat(dfd, name, flags, mode);
}

// Closes root to new files while a scope lasts, when the row says so.
class DossierFerme {
 public:
  DossierFerme(const Disposition& d, const std::filesystem::path& root) {
    if (!d.dossier_ferme) return;
    struct stat st {};
    if (stat(root.c_str(), &st) == 0) g_dossier_ferme = st.st_ino;
    AppelsSysteme.OuvertureDans = OuvertureDossierFerme;
  }
  ~DossierFerme() {
    g_dossier_ferme = 0;
    AppelsSysteme.OuvertureDans = AppelsSystemeReels.OuvertureDans;
  }
  DossierFerme(const DossierFerme&) = delete;
  DossierFerme& operator=(const DossierFerme&) = delete;
};

// The two collections a row's saves go between: the file holds `avant`, a
// save makes it `apres`. Appended, `apres` is `avant` and more; streamed,
// as many quotations as `avant` (a stream only changes and drops).
struct Versions {
  std::vector<Quotation> avant, apres;
};

inline Versions VersionsDe(FormeSource s, int nombre) {
  if (EstAjout(s)) {
    Versions v{Large('a', nombre / 10), Large('a', nombre / 10)};
    const std::vector<Quotation> plus = Large('c', nombre);
    v.apres.insert(v.apres.end(), plus.begin(), plus.end());
    return v;
  }
  return {Large('a', nombre), Large('b', s == FormeSource::Flux ? nombre : nombre * 5 / 6)};
}

// The save of a row from `de` to `vers` on the file at path, as its callers make it.
inline TResultatEcriture SauvegardeDeTest(FormeSource s, const std::filesystem::path& path,
                                          const std::vector<Quotation>& de,
                                          const std::vector<Quotation>& vers) {
  const Liste liste(vers);
  switch (s) {
    case FormeSource::Liste:
      return EcritureVerrouillee(path, liste);
    case FormeSource::Flux:
      return EcritureFluxVerrouillee(path, EditionsVers(de, vers));
    case FormeSource::Octets:
      return EcritureOctetsVerrouillee(path, FileOf(vers)).value_or(TResultatEcriture{});
    case FormeSource::Ajout:
      return AjoutVerrouille(path, liste, de.size());
    case FormeSource::AjoutOctets:
      return AjoutVerrouilleSource(path, liste, de.size());
  }
  return {};
}
