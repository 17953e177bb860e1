// The replace of the collection file as its callers make it: the current file
// opened and locked, what killed saves left dealt with, then EcritureCollection; and the
// system-call table swapped for a test's own while a scope lasts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/ajout_fin.hpp"
#include "storage/descripteur.hpp"
#include "storage/format_citations.hpp"
#include "storage/journal.hpp"
#include "storage/sauvegarde.hpp"
#include "support/donnees_fichier.hpp"

inline TResultatEcriture EcritureVerrouillee(const std::filesystem::path& path,
                                             const Liste& liste) {
  TDescripteur actuel = OuvertureFichier(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (actuel.Valide() && VerrouExclusif(actuel.Fd) == TVerrou::Refuse) {
    TResultatEcriture refus;
    refus.Erreur = ErreurEtape(TEtape::Verrouillage, EWOULDBLOCK);
    return refus;
  }
  // What killed saves left is dealt with under the lock, before the write.
  if (RepriseEcritureInterrompue(path.string()) == TReprise::Echec) {
    TResultatEcriture refus;
    refus.Erreur = ErreurSysteme(TEtape::RepriseJournal);
    return refus;
  }
  return EcritureCollection(path.string(), actuel, liste.tete, liste.queue);
}

// The file at path opened and locked exclusively, with its fstat, as a
// writer holds it before an append; false when that cannot be had.
inline bool OuvertureVerrouillee(const std::filesystem::path& path, TDescripteur& actuel,
                                 struct stat& etat) {
  actuel = OuvertureFichier(path.c_str(), O_RDONLY | O_NONBLOCK);
  return actuel.Valide() && VerrouExclusif(actuel.Fd) != TVerrou::Refuse &&
         fstat(actuel.Fd, &etat) == 0;
}

// The list's first quotation after its first `anciens`, null when none.
inline PCitation Apres(const Liste& liste, std::size_t anciens) {
  PCitation premiere = liste.tete;
  for (std::size_t i = 0; i < anciens && premiere != nullptr; ++i) premiere = premiere->PSuiv;
  return premiere;
}

// The append as the program's save makes it: the file opened and locked, its
// size and count as a whole load of its first `anciens` quotations found
// them, and the list's quotations after those appended.
inline TResultatAjout AjoutVerrouille(const std::filesystem::path& path, const Liste& liste,
                                      std::size_t anciens) {
  TDescripteur actuel;
  struct stat etat {};
  if (!OuvertureVerrouillee(path, actuel, etat)) return {TIssueAjout::Echec, {}};
  const PCitation premiere = Apres(liste, anciens);
  return AjoutFinCollection(path.string(), actuel.Fd, static_cast<std::uint64_t>(etat.st_size),
                            static_cast<std::int32_t>(anciens), premiere);
}

// The list's records as a source of bytes, as a caller with no list gives
// them: Ecart more bytes announced than given (fewer when negative), and
// with Echec the source failing once it has given its first buffer; with
// Panne, whenever that says so (errno as it left it).
struct SourceDeTest {
  TEtatEncodage encodage;
  bool echec = false;
  int appels = 0;
  std::function<bool()> panne = {};
};

inline std::ptrdiff_t SuiteDeTest(void* contexte, std::span<char> tampon) noexcept {
  auto& source = *static_cast<SourceDeTest*>(contexte);
  if (source.echec && source.appels++ > 0) {
    errno = EIO;
    return -1;
  }
  if (source.panne && source.panne()) return -1;
  return static_cast<std::ptrdiff_t>(SuiteEncodage(source.encodage, tampon));
}

// AjoutVerrouille with the records pulled from a source.
inline TResultatAjout AjoutVerrouilleSource(const std::filesystem::path& path, const Liste& liste,
                                            std::size_t anciens, std::int64_t ecart = 0,
                                            bool echec = false, std::function<bool()> panne = {}) {
  TDescripteur actuel;
  struct stat etat {};
  if (!OuvertureVerrouillee(path, actuel, etat)) return {TIssueAjout::Echec, {}};
  const PCitation premiere = Apres(liste, anciens);
  SourceDeTest source{DebutEncodageSuite(premiere), echec, 0, std::move(panne)};
  TSuiteAjout suite;
  for (PCitation c = premiere; c != nullptr; c = c->PSuiv) ++suite.Nombre;
  suite.Octets = static_cast<std::uint64_t>(
      static_cast<std::int64_t>(premiere == nullptr ? 0 : TailleEncodage(premiere) - 4) + ecart);
  suite.Source = {SuiteDeTest, &source};
  return AjoutFinCollection(path.string(), actuel.Fd, static_cast<std::uint64_t>(etat.st_size),
                            static_cast<std::int32_t>(anciens), suite);
}

// The append's outcome in the replace's terms, for the tables both fill.
inline TResultatEcriture CommeEcriture(const TResultatAjout& ajout) {
  TResultatEcriture r;
  r.Reussi = ajout.Issue == TIssueAjout::Ajoute || ajout.Issue == TIssueAjout::RienAAjouter;
  r.Route = TRouteEcriture::AjoutFin;
  r.Erreur = ajout.Erreur;
  return r;
}

// The edits that make `to` of the file holding `from` (to no longer than
// from): its first records given to's fields, the others dropped.
inline TEditionsFlux EditionsVers(const std::vector<Quotation>& from,
                                  const std::vector<Quotation>& to) {
  TEditionsFlux editions;
  for (std::size_t i = 0; i < from.size(); ++i) {
    const auto numero = static_cast<std::int32_t>(i + 1);
    if (i < to.size())
      editions.Changements.push_back({numero, to[i].texte, to[i].opus, to[i].page, to[i].clefs});
    else
      editions.Retraits.push_back(numero);
  }
  return editions;
}

// The same replace from the locked file's own records, streamed with the
// edits, as the commands that change a few quotations make it.
inline TResultatEcriture EcritureFluxVerrouillee(const std::filesystem::path& path,
                                                 const TEditionsFlux& editions) {
  TDescripteur actuel = OuvertureFichier(path.c_str(), O_RDONLY | O_NONBLOCK);
  TResultatEcriture refus;
  if (!actuel.Valide() || VerrouExclusif(actuel.Fd) == TVerrou::Refuse) {
    refus.Erreur = ErreurEtape(TEtape::Verrouillage, EWOULDBLOCK);
    return refus;
  }
  if (RepriseEcritureInterrompue(path.string()) == TReprise::Echec) {
    refus.Erreur = ErreurSysteme(TEtape::RepriseJournal);
    return refus;
  }
  unsigned char compte[4] = {};
  if (pread(actuel.Fd, compte, 4, 0) != 4) {
    refus.Erreur = ErreurSysteme(TEtape::ExamenFichier);
    return refus;
  }
  const TFluxEdition flux{actuel.Fd,
                          static_cast<std::int32_t>(compte[0] | compte[1] << 8 | compte[2] << 16 |
                                                    static_cast<std::uint32_t>(compte[3]) << 24),
                          &editions};
  return EcritureCollection(path.string(), actuel, TSourceEcriture{nullptr, nullptr, &flux});
}

// The bytes of a whole new file handed over a piece at a time, as a merge
// hands them; a piece fails (errno as Echec left it) when Echec says so.
struct OctetsEnMorceaux {
  std::string octets;
  std::function<bool()> echec;
  std::size_t pris = 0;

  static std::ptrdiff_t Suite(void* contexte, std::span<char> tampon) noexcept {
    auto& source = *static_cast<OctetsEnMorceaux*>(contexte);
    if (source.echec && source.echec()) return -1;
    const std::size_t n =
        std::min({tampon.size(), source.octets.size() - source.pris, std::size_t{4096}});
    std::copy_n(source.octets.data() + source.pris, n, tampon.data());
    source.pris += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

// The write of such bytes, as fusionner makes it, by whichever route the
// file takes.
inline std::optional<TResultatEcriture> EcritureOctetsVerrouillee(
    const std::filesystem::path& path, const std::string& octets,
    std::function<bool()> echec = {}) {
  TDescripteur actuel = OuvertureFichier(path.c_str(), O_RDONLY | O_NONBLOCK);
  TResultatEcriture refus;
  if (actuel.Valide() && VerrouExclusif(actuel.Fd) == TVerrou::Refuse) {
    refus.Erreur = ErreurEtape(TEtape::Verrouillage, EWOULDBLOCK);
    return refus;
  }
  if (RepriseEcritureInterrompue(path.string()) == TReprise::Echec) {
    refus.Erreur = ErreurSysteme(TEtape::RepriseJournal);
    return refus;
  }
  OctetsEnMorceaux source{octets, std::move(echec)};
  // The bytes are the test's own: none read from the file being overwritten.
  return EcritureCollectionFlux(path.string(), actuel, {OctetsEnMorceaux::Suite, &source},
                                [](const TRelaisJournal&) { return true; });
}

// What a write through the file killed after its journal leaves: the
// journal (of the bytes from the fifth on), and the file with `bytes` of the
// write at `at`; as the process that made them is gone, nothing else.
inline void KilledAfterJournal(const std::filesystem::path& path,
                               std::string_view bytes = std::string_view("\x09\0\0\0coupe", 9),
                               off_t at = 0) {
  TDescripteur fichier = OuvertureFichier(path.c_str(), O_RDONLY);
  struct stat st {};
  ASSERT_TRUE(fichier.Valide() && fstat(fichier.Fd, &st) == 0);
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  const TDescripteur dossier = OuvertureFichier(dir.c_str(), O_RDONLY | O_DIRECTORY);
  TSurPlace p;
  ASSERT_EQ(
      DebutSurPlace(dossier.Fd, {dir.string(), path.filename().string()}, st, false, 4, p).Etape,
      TEtape::Aucune);
  ASSERT_EQ(pwrite(p.Fichier.Fd, bytes.data(), bytes.size(), at),
            static_cast<ssize_t>(bytes.size()));
}

// Puts the real calls back at the end of the scope.
class AppelsDeTest {
 public:
  AppelsDeTest() = default;
  ~AppelsDeTest() { AppelsSysteme = AppelsSystemeReels; }
  AppelsDeTest(const AppelsDeTest&) = delete;
  AppelsDeTest& operator=(const AppelsDeTest&) = delete;
};

// Sets an environment variable for a scope.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The state directory (XDG_STATE_HOME) under p for a scope; its
// "citations" directory, mode 0700, made when `make` says so.
class StateDir {
 public:
  explicit StateDir(const std::filesystem::path& p, bool make = false) : env_("XDG_STATE_HOME", p) {
    if (!make) return;
    std::filesystem::create_directories(p / "citations");
    std::filesystem::permissions(p / "citations", std::filesystem::perms::owner_all);
  }

 private:
  EnvVar env_;
};

// The journal's name in the state directory for the file at path (which exists).
inline std::string StateJournalName(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return {};
  return NomJournalEtat(st);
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

// Lock waits that take no time: the monotonic clock they read is the test's
// own, and each pause moves it on by the pause's length, then runs the
// test's OnPause with the number of pauses so far. Children forked meanwhile
// wait the same way.
inline std::int64_t g_instant_ns = 0;
inline int g_instant_pauses = 0;
inline std::function<void(int)> g_instant_on_pause;

inline int InstantClock(clockid_t id, timespec* t) {
  if (id != CLOCK_MONOTONIC) return clock_gettime(id, t);
  t->tv_sec = static_cast<time_t>(g_instant_ns / 1000000000);
  t->tv_nsec = static_cast<long>(g_instant_ns % 1000000000);
  return 0;
}

inline int InstantPause(const timespec* d, timespec*) {
  g_instant_ns += std::int64_t{d->tv_sec} * 1000000000 + d->tv_nsec;
  ++g_instant_pauses;
  if (g_instant_on_pause) g_instant_on_pause(g_instant_pauses);
  return 0;
}

class InstantWaits {
 public:
  explicit InstantWaits(std::function<void(int)> on_pause = {}) {
    g_instant_ns = 0;
    g_instant_pauses = 0;
    g_instant_on_pause = std::move(on_pause);
    AppelsSysteme.Horloge = InstantClock;
    AppelsSysteme.Pause = InstantPause;
  }
  ~InstantWaits() {
    AppelsSysteme.Horloge = AppelsSystemeReels.Horloge;
    AppelsSysteme.Pause = AppelsSystemeReels.Pause;
    g_instant_on_pause = {};
  }
  InstantWaits(const InstantWaits&) = delete;
  InstantWaits& operator=(const InstantWaits&) = delete;

  int Pauses() const { return g_instant_pauses; }
};
