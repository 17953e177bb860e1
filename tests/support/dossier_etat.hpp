// The user's state directory (XDG_STATE_HOME) of a test, fresh and removed
// at its end, so that what a run leaves there for the next (rescue files)
// lands where the test looks and nowhere else.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/donnees_fichier.hpp"
#include "support/process.hpp"

class DossierEtatDeTest {
 public:
  DossierEtatDeTest() {
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    setenv("XDG_STATE_HOME", racine_.path().c_str(), 1);
  }
  ~DossierEtatDeTest() {
    if (old_)
      setenv("XDG_STATE_HOME", old_->c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
  }
  DossierEtatDeTest(const DossierEtatDeTest&) = delete;
  DossierEtatDeTest& operator=(const DossierEtatDeTest&) = delete;

  const std::filesystem::path& Racine() const { return racine_.path(); }
  // The program's own directory in it, once a run has made it.
  std::filesystem::path Chemin() const { return racine_ / "citations"; }
  // The rescue files of citations.dat there, by their full paths, sorted.
  std::vector<std::string> Secours() const {
    std::vector<std::string> found;
    if (!std::filesystem::is_directory(Chemin())) return found;
    for (const std::string& name : Entries(Chemin()))
      if (name.starts_with("citations.dat.secours-")) found.push_back((Chemin() / name).string());
    return found;
  }

 private:
  TempDir racine_;
  std::optional<std::string> old_;
};
