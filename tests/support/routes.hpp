// The one table of the ways a save reaches the collection file: each row a
// layout of the file on disk and a source of what is written, with the route
// the save must take. The drills (kill, full disk), the power-loss replay,
// the call order, the failing calls and the recovery of a killed write
// iterate it, so that a route or a layout is one row here.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "storage/ajout_fin.hpp"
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
  bool droits_refuses = false;           // a new file cannot be given the old one's mode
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
inline const Disposition kAttributs{"KeptAttributes", FichierSimple, "citations.dat", false, true};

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
      // Through the file, its journal beside it.
      {"KeptAttributes", kAttributs, S::Liste, R::SurPlaceAttributs},
      {"KeptAttributesStreamed", kAttributs, S::Flux, R::SurPlaceAttributs},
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

inline void PrintTo(const RouteDeTest& r, std::ostream* os) {
  *os << r.nom;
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

// A file system that keeps no mode a process sets: a new file could not
// carry the old one's.
inline int DroitsRefuses(int, mode_t) {
  errno = EPERM;
  return -1;
}

// The row's constraints while a scope lasts: root closed to new files, or
// modes refused. A test that puts its own openat in checks g_dossier_ferme.
class Contraintes {
 public:
  Contraintes(const Disposition& d, const std::filesystem::path& root) {
    if (d.droits_refuses) AppelsSysteme.Droits = DroitsRefuses;
    if (!d.dossier_ferme) return;
    struct stat st {};
    if (stat(root.c_str(), &st) == 0) g_dossier_ferme = st.st_ino;
    AppelsSysteme.OuvertureDans = OuvertureDossierFerme;
  }
  ~Contraintes() {
    g_dossier_ferme = 0;
    AppelsSysteme.OuvertureDans = AppelsSystemeReels.OuvertureDans;
    AppelsSysteme.Droits = AppelsSystemeReels.Droits;
  }
  Contraintes(const Contraintes&) = delete;
  Contraintes& operator=(const Contraintes&) = delete;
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
// With panne, the source of bytes (a merge's, an import's) fails whenever it says so.
inline TResultatEcriture SauvegardeDeTest(FormeSource s, const std::filesystem::path& path,
                                          const std::vector<Quotation>& de,
                                          const std::vector<Quotation>& vers,
                                          const std::function<bool()>& panne = {}) {
  const Liste liste(vers);
  switch (s) {
    case FormeSource::Liste:
      return EcritureVerrouillee(path, liste);
    case FormeSource::Flux:
      return EcritureFluxVerrouillee(path, EditionsVers(de, vers));
    case FormeSource::Octets:
      return EcritureOctetsVerrouillee(path, FileOf(vers), panne).value_or(TResultatEcriture{});
    case FormeSource::Ajout:
      return CommeEcriture(AjoutVerrouille(path, liste, de.size()));
    case FormeSource::AjoutOctets:
      return CommeEcriture(AjoutVerrouilleSource(path, liste, de.size(), 0, false, panne));
  }
  return {};
}
