// The replace of the collection file as its callers make it: the current file
// opened and locked, what killed saves left dealt with, then EcritureCollection; and the
// system-call table swapped for a test's own while a scope lasts.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "storage/descripteur.hpp"
#include "storage/remplacement.hpp"
#include "support/donnees_fichier.hpp"

inline TResultatEcriture EcritureVerrouillee(const std::filesystem::path& path, const Liste& liste,
                                             bool sans_anonyme = false) {
  TDescripteur actuel = OuvertureFichier(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (actuel.Valide() && VerrouExclusif(actuel.Fd) == TVerrou::Refuse) {
    TResultatEcriture refus;
    refus.Erreur = EWOULDBLOCK;
    refus.Etape = "verrou";
    return refus;
  }
  // What killed saves left is dealt with under the lock, before the write.
  if (RepriseEcritureInterrompue(path.string()) == TReprise::Echec) {
    TResultatEcriture refus;
    refus.Erreur = errno;
    refus.Etape = "reprise";
    return refus;
  }
  return EcritureCollection(path.string(), actuel, liste.tete, liste.queue, sans_anonyme);
}

// Puts the real calls back at the end of the scope.
class AppelsDeTest {
 public:
  AppelsDeTest() = default;
  ~AppelsDeTest() { AppelsSysteme = AppelsSystemeReels; }
  AppelsDeTest(const AppelsDeTest&) = delete;
  AppelsDeTest& operator=(const AppelsDeTest&) = delete;
};

// The name a save gives the whole copy of the file at path (which exists).
inline std::string CopyName(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return NomCopieEntiere(st);
}

// Sets TMPDIR for a scope.
class TmpDir {
 public:
  explicit TmpDir(const std::filesystem::path& p) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", p.c_str(), 1);
  }
  ~TmpDir() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  TmpDir(const TmpDir&) = delete;
  TmpDir& operator=(const TmpDir&) = delete;

 private:
  std::optional<std::string> old_;
};
