// importer: quotations read from CSV, fortune, JSON or texte files (or
// standard input), or from an e-reader's highlights, each checked whole,
// then the sound and new ones of them all added to the collection in one
// save. The inputs are read a window at a time and their sound entries set
// aside in a temporary file, a hash and a rank of each alone held in memory;
// the save then streams them from there.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "console/quotes.hpp"
#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/doublons_import.hpp"
#include "outil/commun/entree.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/commun/reserve.hpp"
#include "outil/formats/index_fortune.hpp"
#include "outil/formats/kobo.hpp"
#include "outil/formats/lecture.hpp"
#include "storage/descripteur.hpp"
#include "storage/format_fichier.hpp"
#include "storage/sauvegarde.hpp"

namespace {

constexpr std::string_view RienImporte = " ; rien n'a été importé";
// Beyond this many, the faults are only counted: the first ones show what to fix.
constexpr std::size_t DefautsMontres = 20;

// "1 doublon écarté", "3 doublons écartés": the words in the singular.
std::string Nombre(std::size_t n, std::string_view nom, std::string_view participe) {
  std::string texte = std::to_string(n);
  for (const std::string_view mot : {nom, participe}) {
    if (mot.empty()) continue;
    texte += ' ';
    texte += mot;
    if (n > 1) texte += 's';
  }
  return texte;
}

// What the reading of an input takes at a time.
constexpr std::size_t FenetreLecture = std::size_t{1} << 20;

// The strfile indexes left out that a warning names; the others are counted.
constexpr std::size_t IndexNommes = 5;

// The source opened for reading (none for standard input), or the reason it
// cannot be: only a file, a pipe (or a socket a launcher gave as standard
// input) or a terminal gives an end to read up to; a device such as /dev/zero
// would be read for ever.
std::optional<std::string> OuvertureSource(const std::string& source, TDescripteur& fichier) {
  if (source != "-") {
    fichier = OuvertureFichier(source.c_str(), O_RDONLY);
    if (!fichier.Valide()) return RaisonErreur(errno);
  }
  const int fd = fichier.Valide() ? fichier.Fd : STDIN_FILENO;
  struct stat etat {};
  if (!EtatDescripteur(fd, etat)) return RaisonErreur(errno);
  if (S_ISDIR(etat.st_mode)) return RaisonErreur(EISDIR);
  if (!S_ISREG(etat.st_mode) && !S_ISFIFO(etat.st_mode) && !S_ISSOCK(etat.st_mode) &&
      isatty(fd) == 0)
    return RaisonErreur(EINVAL);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> VerificationImporter(TArguments& Arguments) {
  const std::vector<std::string>& fichiers = Arguments.Positionnels;
  if (fichiers.empty()) return std::string("importer attend au moins un FICHIER");
  if (fichiers.size() > 1 && std::find(fichiers.begin(), fichiers.end(), "-") != fichiers.end())
    return std::string("importer lit l'entrée standard (-) seule, sans autre FICHIER");
  if (!Arguments.Import.Lecture.Colonnes.empty() &&
      Arguments.Import.Lecture.Format != TFormatImport::Csv)
    return std::string("l'option --colonnes ne sert qu'au format csv");
  if (Arguments.Import.Lecture.Separateur != '\0' &&
      Arguments.Import.Lecture.Format != TFormatImport::Csv)
    return std::string("l'option --separateur ne sert qu'au format csv");
  const TOptionsImport& lecture = Arguments.Import.Lecture;
  if (lecture.Clefs && lecture.Format != TFormatImport::Liseuse &&
      lecture.Format != TFormatImport::Kobo)
    return std::string("l'option --clefs ne sert qu'aux formats liseuse et kobo");
  if (lecture.Clefs && lecture.Clefs->size() > TailleTexteMax)
    return "les clefs de --clefs dépassent 999 octets (" + std::to_string(lecture.Clefs->size()) +
           ")";
  if (lecture.Format == TFormatImport::Kobo && fichiers[0] == "-")
    return std::string("le format kobo lit une base dans son fichier, pas l'entrée standard");
  Arguments.Import.Sources = fichiers;
  return std::nullopt;
}

namespace {

// One file read and checked: its name as messages give it, its counts and
// the first of its faults; its sound entries are ranks Debut to Debut +
// Saines of the whole import.
struct TSourceImport {
  std::string Nom;
  TLectureImport Lecture;  // its counts; the entries and faults gone as they came
  std::vector<TDefautImport> Montres;
  std::size_t Defauts = 0;
  std::size_t Debut = 0;
  std::size_t Saines = 0;
  std::size_t NbDoublons = 0;
  std::vector<TDoublonImport> Doublons;  // for --essai
};

// Whether threads may be started: not under a limit on address space, where
// each thread's reservations (its stack, its allocator's arena, tens of
// megabytes) would take the room the import needs.
bool FilsPermis() {
  rlimit limite{};
  return getrlimit(RLIMIT_AS, &limite) == 0 && limite.rlim_cur == RLIM_INFINITY &&
         std::thread::hardware_concurrency() > 1;
}

// The threads an import takes besides its own where it may (FilsPermis):
// half of the other cores fold the keys, and as many read the parts of a
// CSV window; one more sets the entries aside. Past six folding, the reading
// is what the import waits for, and past seven reading, the writing.
std::size_t FilsPliage() {
  return std::min<std::size_t>(6, (std::thread::hardware_concurrency() - 2) / 2);
}
std::size_t FilsLectureCsv() {
  return std::min<std::size_t>(7, (std::thread::hardware_concurrency() - 1) / 2);
}

// One window's sound entries, handed over to be hashed and set aside while
// the next is read.
struct TLotPliage {
  std::vector<TEntreeImport> Entrees;
  std::vector<TEmpreinteDoublon> Empreintes;  // each entry's, with its rank and its record's size
  std::size_t Debut = 0;                      // the rank of its first entry in the whole import
  enum { Attente, EnCours, Fait } Etat = Attente;
  bool Ecrit = false;  // set aside
};

// The hashes of the windows' entries, folded by a few threads while the
// reader goes on, and the entries set aside by one more in their order: the
// folding of every text and opus is most of an import's work, and each
// entry's hash depends on that entry alone, so that the hashes, taken back
// in the windows' order, are the same whatever the threads. Without threads
// to be had, each window is hashed and set aside in turn.
class TPliageParallele {
 public:
  TPliageParallele() = default;
  TPliageParallele(const TPliageParallele&) = delete;
  TPliageParallele& operator=(const TPliageParallele&) = delete;
  ~TPliageParallele() { Arret(); }

  // How each lot is set aside, in order, by one thread at a time; Hacher:
  // whether its hashes are wanted. Given before the first lot.
  std::function<void(const TLotPliage&)> Ecriture;
  bool Hacher = true;
  // The lots handed over and not yet taken back, at most: four windows of a
  // megabyte, or as many parts of them.
  std::size_t LotsMax = 4;

  // Takes the entries (their ranks from Debut on) to be hashed, then gives
  // Prise every lot done, in order; waits when too many are still to do.
  template <typename FPrise>
  void Remise(std::vector<TEntreeImport>& entrees, std::size_t debut, FPrise&& prise) {
    if (entrees.empty()) return;
    if (!essaye_ && entrees.size() >= EntreesParallele) Debut();
    // A lot taken back before, so that its vectors serve again: memory
    // given back and taken again costs every thread a flush of its mappings.
    std::unique_ptr<TLotPliage> lot;
    if (libres_.empty()) {
      lot = std::make_unique<TLotPliage>();
    } else {
      lot = std::move(libres_.back());
      libres_.pop_back();
    }
    lot->Entrees.swap(entrees);
    lot->Debut = debut;
    lot->Etat = TLotPliage::Attente;
    lot->Ecrit = false;
    if (!ecrivain_.joinable()) {
      if (Hacher) Calcul(*lot, tampon_);
      Ecriture(*lot);
      prise(*lot);
      entrees.swap(lot->Entrees);
      entrees.clear();
      return;
    }
    {
      const std::lock_guard<std::mutex> verrou(mutex_);
      lots_.push_back(std::move(lot));
    }
    // One thread to fold it, and the writer.
    travail_.notify_one();
    ecriture_.notify_one();
    Recolte(false, prise);
  }

  // Every lot given, hashed and given to Prise.
  template <typename FPrise>
  void Fin(FPrise&& prise) {
    Recolte(true, prise);
  }

 private:
  // Below this many entries in a window, threads cost more than they spare.
  static constexpr std::size_t EntreesParallele = 512;

  static void Calcul(TLotPliage& lot, TTamponCle& cle) {
    lot.Empreintes.resize(lot.Entrees.size());
    for (std::size_t k = 0; k < lot.Entrees.size(); ++k) {
      const TEntreeImport& entree = lot.Entrees[k];
      lot.Empreintes[k] = {EmpreinteDoublon(entree.Texte, entree.Opus, cle),
                           static_cast<std::int32_t>(lot.Debut + k),
                           static_cast<std::uint32_t>(TailleEnregistrement(
                               entree.Texte.size(), entree.Opus.size(), entree.Clefs.size()))};
    }
  }

  // The lots done at the head, to Prise; all of them with Tous, or while too
  // many wait. Throws what a thread threw.
  template <typename FPrise>
  void Recolte(bool tous, FPrise&& prise) {
    for (;;) {
      std::unique_ptr<TLotPliage> lot;
      {
        std::unique_lock<std::mutex> verrou(mutex_);
        if (lots_.empty()) return;
        const auto pret = [&] {
          return lots_.front()->Etat == TLotPliage::Fait && lots_.front()->Ecrit;
        };
        if (!pret()) {
          if (!tous && lots_.size() < LotsMax) return;
          fini_.wait(verrou, pret);
        }
        if (erreur_) std::rethrow_exception(std::exchange(erreur_, nullptr));
        lot = std::move(lots_.front());
        lots_.pop_front();
      }
      prise(*lot);
      lot->Entrees.clear();
      libres_.push_back(std::move(lot));
    }
  }

  void Debut() {
    essaye_ = true;
    // Under a limit on address space, all is done in turn (FilsPermis).
    if (!FilsPermis()) return;
    const std::size_t voulus = Hacher ? FilsPliage() : 0;
    try {
      ecrivain_ = std::thread([this] { BoucleEcriture(); });
      for (std::size_t k = 0; k < voulus; ++k) fils_.emplace_back([this] { Boucle(); });
    } catch (const std::system_error&) {
      // As many as could be had; none at all, and every lot is done in turn.
    }
    if (!ecrivain_.joinable()) {
      Arret();
      fils_.clear();
    }
    // The writer alone: the hashes are made on its way.
    hachageEcrivain_ = Hacher && ecrivain_.joinable() && fils_.empty();
  }

  // The lots set aside in their order, each as soon as it is handed over.
  void BoucleEcriture() noexcept {
    TTamponCle cle;
    for (;;) {
      TLotPliage* lot = nullptr;
      {
        std::unique_lock<std::mutex> verrou(mutex_);
        const auto attente = [&]() -> TLotPliage* {
          for (const auto& l : lots_) {
            if (!l->Ecrit) return l.get();
          }
          return nullptr;
        };
        ecriture_.wait(verrou, [&] { return arret_ || (lot = attente()) != nullptr; });
        if (lot == nullptr) return;
        if (hachageEcrivain_) lot->Etat = TLotPliage::EnCours;
      }
      std::exception_ptr erreur;
      try {
        if (hachageEcrivain_) Calcul(*lot, cle);
        Ecriture(*lot);
      } catch (...) {
        erreur = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> verrou(mutex_);
        if (erreur && !erreur_) erreur_ = erreur;
        lot->Ecrit = true;
        if (hachageEcrivain_ || !Hacher) lot->Etat = TLotPliage::Fait;
      }
      fini_.notify_one();
    }
  }

  void Boucle() noexcept {
    TTamponCle cle;
    for (;;) {
      TLotPliage* lot = nullptr;
      {
        std::unique_lock<std::mutex> verrou(mutex_);
        const auto attente = [&] {
          for (const auto& l : lots_) {
            if (l->Etat == TLotPliage::Attente) return l.get();
          }
          return static_cast<TLotPliage*>(nullptr);
        };
        travail_.wait(verrou, [&] { return arret_ || (lot = attente()) != nullptr; });
        if (lot == nullptr) return;
        lot->Etat = TLotPliage::EnCours;
      }
      std::exception_ptr erreur;
      try {
        Calcul(*lot, cle);
      } catch (...) {
        erreur = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> verrou(mutex_);
        if (erreur && !erreur_) erreur_ = erreur;
        lot->Etat = TLotPliage::Fait;
      }
      fini_.notify_one();
    }
  }

  void Arret() noexcept {
    {
      const std::lock_guard<std::mutex> verrou(mutex_);
      arret_ = true;
    }
    travail_.notify_all();
    ecriture_.notify_all();
    for (std::thread& fil : fils_) fil.join();
    if (ecrivain_.joinable()) ecrivain_.join();
  }

  std::mutex mutex_;
  std::condition_variable travail_, ecriture_, fini_;
  std::vector<std::thread> fils_;
  std::thread ecrivain_;
  bool hachageEcrivain_ = false;
  std::deque<std::unique_ptr<TLotPliage>> lots_;
  std::vector<std::unique_ptr<TLotPliage>> libres_;  // taken back, the caller's alone
  TTamponCle tampon_;                                // for the lots hashed in turn
  bool arret_ = false, essaye_ = false;
  std::exception_ptr erreur_;
};

// What the reading of every input keeps for the save: a hash per sound
// entry (unless the repeats are kept), its line for --essai, its record in
// the set-aside file otherwise.
struct TImport {
  bool Garder = false;
  bool Essai = false;
  bool Recyclage = false;                  // the entries given back to the reader
  std::vector<TEmpreinteDoublon> Entrees;  // Numero: the entry's rank
  std::vector<std::size_t> Lignes;         // --essai
  TReserve Reserve;
  std::size_t Nombre = 0;
  int ErreurReserve = 0;
  TPliageParallele Pliage;
};

// Where a fault is: "f.csv, ligne 3, champ page : ...".
std::string Endroit(std::string_view nom, const TDefautImport& defaut) {
  std::string texte = std::string(nom) + ", ligne " + std::to_string(defaut.Ligne);
  if (!defaut.Champ.empty()) texte += ", champ " + defaut.Champ;
  return texte + " : " + defaut.Raison;
}

// The columns a CSV had that no field takes, in one warning.
// The field a column left aside was likely meant for, among those no column
// gives: the one its name hints at, else the first; none when all are given.
std::optional<TColonne> ChampPropose(std::string_view colonne, std::span<const TColonne> libres) {
  if (libres.empty()) return std::nullopt;
  std::string nom(colonne);
  for (char& c : nom) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  const struct {
    std::string_view Indice;
    TColonne Champ;
  } indices[] = {{"cl", TColonne::Clefs},   {"mot", TColonne::Clefs},   {"tag", TColonne::Clefs},
                 {"key", TColonne::Clefs},  {"page", TColonne::Page},   {"opus", TColonne::Opus},
                 {"aut", TColonne::Opus},   {"source", TColonne::Opus}, {"livre", TColonne::Opus},
                 {"titre", TColonne::Opus}, {"uvre", TColonne::Opus}};
  for (const auto& [indice, champ] : indices) {
    if (nom.find(indice) != std::string::npos &&
        std::find(libres.begin(), libres.end(), champ) != libres.end())
      return champ;
  }
  return libres.front();
}

void AvertissementColonnes(const TContexte& contexte, const TSourceImport& source) {
  const std::vector<std::string>& ignorees = source.Lecture.ColonnesIgnorees;
  if (ignorees.empty()) return;
  std::string noms;
  for (const std::string& nom : ignorees) noms += (noms.empty() ? "" : ", ") + Quoted(nom);
  std::string message =
      source.Nom + " : " +
      (ignorees.size() > 1 ? "colonnes laissées de côté : " : "colonne laissée de côté : ") + noms;
  if (const auto champ = ChampPropose(ignorees[0], source.Lecture.ChampsSansColonne)) {
    message += *champ == TColonne::Opus ? " ; --colonnes opus=" + ignorees[0] + " en lirait l'opus"
               : *champ == TColonne::Page
                   ? " ; --colonnes page=" + ignorees[0] + " en lirait la page"
                   : " ; --colonnes clefs=" + ignorees[0] + " en lirait les clefs";
  }
  contexte.Avertissement(message);
}

// A lot of entries set aside and hashed: their hashes into the import (unless
// the repeats are kept), their buffers back to the reader (Libres) when it
// takes them.
void PriseLot(TImport& import, TLotPliage& lot, std::vector<std::vector<TEntreeImport>>* libres) {
  if (!import.Garder)
    import.Entrees.insert(import.Entrees.end(), lot.Empreintes.begin(), lot.Empreintes.end());
  if (libres == nullptr || lot.Entrees.empty()) return;
  // A batch the reader did not take to its end would keep its room for
  // ever: past as many as can be in flight, the oldest is let go.
  if (libres->size() >= import.Pliage.LotsMax) libres->erase(libres->begin());
  libres->push_back(std::move(lot.Entrees));
}

// A lot's entries into the set-aside file, in order (on the writer's thread
// when there is one); the first failure kept.
void EcritureLot(TImport& import, const TLotPliage& lot) {
  if (import.Essai) return;
  for (const TEntreeImport& entree : lot.Entrees) {
    if (import.ErreurReserve == 0 &&
        !AjoutReserve(import.Reserve, entree.Texte, entree.Opus, entree.Page, entree.Clefs))
      import.ErreurReserve = errno;
  }
}

// What one window of an input found, taken into the import: the faults
// kept, the entries counted, then handed over to be set aside and hashed.
void PriseFenetre(TImport& import, TSourceImport& source, TLectureImport& lecture) {
  for (TDefautImport& defaut : lecture.Defauts) {
    if (source.Montres.size() < DefautsMontres) source.Montres.push_back(std::move(defaut));
    ++source.Defauts;
  }
  lecture.Defauts.clear();
  const std::size_t debut = import.Nombre;
  for (const TEntreeImport& entree : lecture.Entrees) {
    if (!import.Garder && import.Essai) import.Lignes.push_back(entree.Ligne);
  }
  import.Nombre += lecture.Entrees.size();
  source.Saines += lecture.Entrees.size();
  // Given back, so that later windows' entries fill the same buffers (the
  // CSV reader takes them; the others would only pile them up).
  std::vector<std::vector<TEntreeImport>>* libres = import.Recyclage ? &lecture.Libres : nullptr;
  import.Pliage.Remise(lecture.Entrees, debut,
                       [&](TLotPliage& lot) { PriseLot(import, lot, libres);
});
}  // namespace

// Reads one file and names the faults of its entries; why nothing of it can
// be imported, when so.
std::optional<std::string> LectureFichierImport(const TContexte& contexte,
                                                const std::string& chemin, TSourceImport& source,
                                                TImport& import) {
  source.Nom = chemin == "-" ? "entrée standard" : chemin;
  source.Debut = import.Nombre;
  TDescripteur fichier;  // closed on every way out; none for standard input
  if (auto raison = OuvertureSource(chemin, fichier))
    return source.Nom + " ne peut pas être lu : " + *raison;
  if (!fichier.Valide()) AnnonceLectureTerminal("importer", "les entrées à importer");
  const int fd = fichier.Valide() ? fichier.Fd : STDIN_FILENO;
  TOptionsImport options = contexte.Arguments.Import.Lecture;
  if (options.Format == TFormatImport::Csv && FilsPermis()) {
    options.FilsLecture = FilsLectureCsv();
    // Each part a lot: as many in flight as windows were.
    import.Pliage.LotsMax = 8 * (options.FilsLecture + 1);
  }
  const auto prise = [&](TLectureImport& lecture) { PriseFenetre(import, source, lecture); };
  if (options.Format == TFormatImport::Kobo) {
    // SQLite opens the file by its name, once it is known to be a file.
    struct stat etat {};
    if (!EtatDescripteur(fd, etat) || !S_ISREG(etat.st_mode))
      return source.Nom + " ne peut pas être lu : " + RaisonErreur(EINVAL);
    LectureKobo(chemin, options, source.Lecture, prise);
  } else {
    TProgression& progression = contexte.Sortie.Progression;
    const auto lecture = [fd, &progression](std::span<char> tampon) {
      const auto lus = LectureFichier(fd, tampon);
      if (lus > 0) {
        progression.Avant += static_cast<std::uint64_t>(lus);
        ActualisationProgression(progression, 0);
      }
      return lus;
    };
    const int erreur = LectureImportFlux(lecture, options, FenetreLecture, source.Lecture, prise);
    if (erreur != 0) return source.Nom + " ne peut pas être lu : " + RaisonErreur(erreur);
  }
  // The hashes still being folded, taken before the next input (or the save) looks at them.
  import.Pliage.Fin([&](TLotPliage& lot) { PriseLot(import, lot, nullptr);
});
source.Lecture.Libres = {};
const TLectureImport& lecture = source.Lecture;
if (lecture.Refus) return Endroit(source.Nom, *lecture.Refus) + std::string(RienImporte);
AvertissementColonnes(contexte, source);
for (const TDefautImport& defaut : source.Montres)
  contexte.Avertissement(Endroit(source.Nom, defaut));
if (source.Defauts > DefautsMontres) {
  contexte.Avertissement("... et " + Nombre(source.Defauts - DefautsMontres, "autre", "défaut"));
}
source.Montres = {};
return std::nullopt;
}

// Why nothing is imported when some entries are faulty and not to be left
// out, with what --couper would mend.
std::string RefusInvalides(const std::vector<TSourceImport>& sources) {
  std::size_t invalides = 0, longues = 0, saines = 0;
  for (const TSourceImport& source : sources) {
    invalides += source.Lecture.Invalides;
    longues += source.Lecture.Longues;
    saines += source.Saines;
  }
  std::string conseil = invalides > 1 ? " (corrigez-les" : " (corrigez-la";
  if (longues > 0) {
    conseil += ", --couper répare " + std::to_string(longues) + " d'entre elles en coupant " +
               (longues > 1 ? "leurs" : "ses") + " champs trop longs à 999 octets";
  }
  if (saines == 1) {
    conseil += ", ou --ignorer-invalides importe la seule citation saine";
  } else if (saines > 1) {
    conseil +=
        ", ou --ignorer-invalides importe les " + std::to_string(saines) + " citations saines";
  }
  return Nombre(invalides, "citation", "invalide") + std::string(RienImporte) + conseil + ")";
}

// Every file read; why none is imported, when so.
std::optional<std::string> LectureSources(const TContexte& contexte,
                                          std::vector<TSourceImport>& sources, TImport& import) {
  // fortune's own folders hold each file's strfile index beside it, NOM.dat
  // beside NOM, which a glob gives too: the index is left out when its file
  // is read.
  const std::vector<std::string>& donnes = contexte.Arguments.Import.Sources;
  std::vector<std::string> chemins, index;
  for (const std::string& chemin : donnes) {
    const bool sonFichier =
        chemin.ends_with(".dat") && std::find(donnes.begin(), donnes.end(),
                                              chemin.substr(0, chemin.size() - 4)) != donnes.end();
    (sonFichier && FichierIndexFortune(chemin) ? index : chemins).push_back(chemin);
  }
  if (!index.empty()) {
    std::string noms;
    for (std::size_t k = 0; k < index.size() && k < IndexNommes; ++k)
      noms += (k > 0 ? ", " : "") + index[k];
    if (index.size() > IndexNommes)
      noms += " et " + std::to_string(index.size() - IndexNommes) + " autres";
    const bool un = index.size() == 1;
    contexte.Avertissement(std::to_string(index.size()) + " index de strfile laissé" +
                           (un ? "" : "s") + " de côté, " + (un ? "son" : "leurs") + " fichier" +
                           (un ? "" : "s") + " fortune lu" + (un ? "" : "s") + " : " + noms);
  }
  sources.resize(chemins.size());
  std::size_t refuses = 0;
  // The bytes of the files read, standard input apart: its size is not known.
  std::uint64_t total = 0;
  for (const std::string& chemin : chemins) {
    struct stat etat {};
    if (chemin != "-" && stat(chemin.c_str(), &etat) == 0 && S_ISREG(etat.st_mode))
      total += static_cast<std::uint64_t>(etat.st_size);
  }
  DebutProgression(contexte.Sortie.Progression, "importer", total, contexte.Arguments.Silencieux);
  for (std::size_t k = 0; k < chemins.size(); ++k) {
    auto refus = LectureFichierImport(contexte, chemins[k], sources[k], import);
    if (!refus) continue;
    if (chemins.size() == 1) return refus;
    contexte.Avertissement(*refus);
    ++refuses;
  }
  if (refuses > 0) {
    return std::to_string(refuses) + " fichier" + (refuses > 1 ? "s" : "") + " sur " +
           std::to_string(chemins.size()) + (refuses > 1 ? " ne peuvent" : " ne peut") +
           " pas être lu" + (refuses > 1 ? "s" : "") + std::string(RienImporte);
  }
  FinProgression(contexte.Sortie.Progression);
  const bool invalides = std::any_of(sources.begin(), sources.end(),
                                     [](const auto& s) { return s.Lecture.Invalides > 0; });
  if (invalides && !contexte.Arguments.Import.IgnorerInvalides) return RefusInvalides(sources);
  if (import.ErreurReserve == 0 && !VidageReserve(import.Reserve)) import.ErreurReserve = errno;
  if (import.ErreurReserve != 0) {
    return "les citations lues n'ont pas pu être mises de côté dans un fichier temporaire (" +
           RaisonErreur(import.ErreurReserve) + ")" + std::string(RienImporte);
  }
  return std::nullopt;
}

// Locks the collection the quotations go into and walks it, one hash per
// quotation into connues unless the repeats are kept; a message when it
// cannot serve.
std::optional<std::string> OuvertureDestination(const std::string& chemin, bool garder,
                                                TEcritureCollection& ecriture,
                                                std::vector<TEmpreinteDoublon>& connues) {
  // The exclusive lock is held from this walk to the append, so that no
  // other writer's quotations can come in between and be lost.
  TTamponCle cle;
  std::function<void(const TEnregistrementLu&)> visite;
  // Where threads may be had, the texts and opus are copied a window at a
  // time and folded by them while the walk goes on: the folding is most of
  // its work. Their order is left to the sort that follows.
  TPliageParallele pliage;
  pliage.Ecriture = [](const TLotPliage&) {};
  pliage.LotsMax = 8;
  std::vector<TEntreeImport> lot;
  std::vector<std::vector<TEntreeImport>> libres;
  std::size_t octets = 0, premier = 0;
  const auto prise = [&](TLotPliage& fait) {
    connues.insert(connues.end(), fait.Empreintes.begin(), fait.Empreintes.end());
    if (fait.Entrees.empty()) return;
    if (libres.size() >= pliage.LotsMax) libres.erase(libres.begin());
    libres.push_back(std::move(fait.Entrees));
  };
  if (!garder && FilsPermis()) {
    visite = [&](const TEnregistrementLu& lu) {
      while (!libres.empty() && libres.back().empty()) libres.pop_back();
      if (lot.empty()) premier = static_cast<std::size_t>(lu.Numero);
      if (libres.empty()) {
        lot.emplace_back();
      } else {
        lot.push_back(std::move(libres.back().back()));
        libres.back().pop_back();
      }
      lot.back().Texte.assign(lu.Texte);
      lot.back().Opus.assign(lu.Opus);
      octets += lu.Texte.size() + lu.Opus.size();
      if (octets < FenetreLecture) return;
      pliage.Remise(lot, premier, prise);
      octets = 0;
    };
  } else if (!garder) {
    visite = [&](const TEnregistrementLu& lu) {
      connues.push_back({EmpreinteDoublon(lu.Texte, lu.Opus, cle), lu.Numero});
    };
  }
  const TRapportChargement rapport = OuvertureAjoutCollection(chemin.c_str(), ecriture, visite);
  MessageJournalEcarte(chemin, ecriture.JournalEcarte);
  if (rapport.Statut == TStatutChargement::Complet || rapport.Statut == TStatutChargement::Absent) {
    pliage.Remise(lot, premier, prise);
    pliage.Fin(prise);
    return std::nullopt;
  }
  connues = {};  // the message needs memory, which may be what ran out
  if (rapport.Statut == TStatutChargement::Endommage && FichierIndexFortune(chemin)) {
    return chemin +
           " n'est pas un recueil : c'est l'index qu'écrit strfile ; rien n'a été fait, "
           "mettez-le de côté (mv " +
           chemin + " " + chemin + ".strfile) et recommencez";
  }
  const bool verrouille =
      rapport.Statut == TStatutChargement::Refuse && rapport.Erreur.Numero == EWOULDBLOCK;
  return DescriptionChargement(chemin, rapport) + " ; rien n'a été fait" +
         (verrouille ? ", réessayez quand il aura fini" : "");
}

// " (2 doublons écartés, 1 citation coupée à 999 octets)", or nothing.
std::string Precisions(const TLectureImport& lecture, std::size_t doublons) {
  std::vector<std::string> details;
  if (doublons > 0) details.push_back(Nombre(doublons, "doublon", "écarté"));
  if (lecture.Invalides > 0) {
    details.push_back(Nombre(lecture.Invalides, "citation", "invalide") + " écartée" +
                      (lecture.Invalides > 1 ? "s" : ""));
  }
  if (lecture.Coupees > 0) {
    details.push_back(Nombre(lecture.Coupees, "citation", "coupée") + " à 999 octets");
  }
  // What an e-reader keeps beside its highlights.
  if (lecture.Reprises > 0) {
    details.push_back(Nombre(lecture.Reprises, "surlignement", "remplacé") +
                      (lecture.Reprises > 1 ? " par leur reprise" : " par sa reprise"));
  }
  if (lecture.NotesSeules > 0) {
    details.push_back(Nombre(lecture.NotesSeules, "note", "") + " sans surlignement" +
                      (lecture.NotesSeules > 1 ? " écartées" : " écartée"));
  }
  if (lecture.Signets > 0) details.push_back(Nombre(lecture.Signets, "signet", "écarté"));
  if (lecture.Limites > 0) {
    details.push_back(Nombre(lecture.Limites, "surlignement", "") +
                      " sans texte, passé la limite de l'éditeur");
  }
  std::string precisions;
  for (const std::string& detail : details) {
    precisions += precisions.empty() ? " (" : ", ";
    precisions += detail;
  }
  if (!precisions.empty()) precisions += ')';
  return precisions;
}

// "3 citations importées (1 doublon écarté)", or what would be for --essai.
std::string Bilan(std::size_t ajouts, const std::string& precisions, bool essai) {
  if (!essai) return Nombre(ajouts, "citation", "importée") + precisions;
  return Nombre(ajouts, "citation", "") + (ajouts > 1 ? " seraient" : " serait") + " importée" +
         (ajouts > 1 ? "s" : "") + precisions;
}

void ListeDoublons(TSortie& sortie, const TSourceImport& source, bool plusieurs) {
  for (const TDoublonImport& doublon : source.Doublons) {
    AjoutOctets(sortie,
                (plusieurs ? source.Nom + ", ligne " : "ligne ") + std::to_string(doublon.Ligne) +
                    " : doublon de " +
                    (doublon.Citation != 0 ? "la citation " + std::to_string(doublon.Citation)
                                           : "la ligne " + std::to_string(doublon.LigneOriginale)) +
                    "\n");
  }
}

// The source that holds the entry of that rank.
std::size_t SourceDe(const std::vector<TSourceImport>& sources, std::size_t rang) {
  std::size_t k = sources.size() - 1;
  while (k > 0 && sources[k].Debut > rang) --k;
  return k;
}

// One entry left out, as --essai names it: the entry of rank Rang repeats
// the quotation Citation of the collection, or (Citation 0) the entry of rank Premiere.
struct TRepetition {
  std::size_t Rang;
  std::int32_t Citation;
  std::size_t Premiere;
};

// The hashes sorted, in four parts by as many threads, then merged: the
// order is the same (a hash and a rank tell every entry apart).
void TriEmpreintes(std::vector<TEmpreinteDoublon>& empreintes) {
  constexpr std::size_t Parts = 4;
  if (empreintes.size() < (std::size_t{1} << 16) || !FilsPermis()) {
    std::sort(empreintes.begin(), empreintes.end());
    return;
  }
  std::array<std::vector<TEmpreinteDoublon>::iterator, Parts + 1> bornes;
  for (std::size_t k = 0; k <= Parts; ++k)
    bornes[k] = empreintes.begin() + static_cast<std::ptrdiff_t>(empreintes.size() * k / Parts);
  std::vector<std::thread> fils;
  std::size_t part = 1;
  for (; part < Parts; ++part) {
    try {
      fils.emplace_back([&bornes, part] { std::sort(bornes[part], bornes[part + 1]); });
    } catch (const std::system_error&) {
      break;  // the rest sorted here
    }
  }
  std::sort(bornes[0], bornes[1]);
  for (std::size_t k = part; k < Parts; ++k) std::sort(bornes[k], bornes[k + 1]);
  for (std::thread& f : fils) f.join();
  std::inplace_merge(bornes[0], bornes[1], bornes[2]);
  std::inplace_merge(bornes[2], bornes[3], bornes[4]);
  std::inplace_merge(bornes[0], bornes[2], bornes[4]);
}

// The repeats of every input found at once, all hashes sorted: in a run of
// equal hashes, every entry repeats the collection's first holder, or else
// the run's first entry, which is kept. Ecartes marks those left out; each
// source counts its own; with --essai, each names them.
std::vector<bool> RetraitRepetitions(TImport& import, std::vector<TEmpreinteDoublon>& connues,
                                     std::vector<TSourceImport>& sources, std::size_t avant,
                                     std::uint64_t& octetsEcartes) {
  std::vector<bool> ecartes(import.Nombre, false);
  TriEmpreintes(connues);
  std::vector<TEmpreinteDoublon>& entrees = import.Entrees;
  TriEmpreintes(entrees);
  std::vector<TRepetition> repetitions;
  for (std::size_t i = 0, j = 0; i < entrees.size(); i = j) {
    for (j = i + 1; j < entrees.size() && entrees[j].Empreinte == entrees[i].Empreinte;) ++j;
    const auto connue = std::lower_bound(connues.begin(), connues.end(),
                                         TEmpreinteDoublon{entrees[i].Empreinte, 0});
    const bool dansRecueil = connue != connues.end() && connue->Empreinte == entrees[i].Empreinte;
    const auto premiere = static_cast<std::size_t>(entrees[i].Numero);
    for (std::size_t k = dansRecueil ? i : i + 1; k < j; ++k) {
      const auto rang = static_cast<std::size_t>(entrees[k].Numero);
      ecartes[rang] = true;
      octetsEcartes += entrees[k].Taille;
      ++sources[SourceDe(sources, rang)].NbDoublons;
      if (import.Essai) repetitions.push_back({rang, dansRecueil ? connue->Numero : 0, premiere});
    }
  }
  connues = {};
  entrees = {};
  if (!import.Essai) return ecartes;
  // The number an entry kept takes at the end of the collection.
  std::vector<std::uint32_t> numeros(import.Nombre);
  std::uint32_t gardees = 0;
  for (std::size_t k = 0; k < ecartes.size(); ++k) {
    if (!ecartes[k]) ++gardees;
    numeros[k] = static_cast<std::uint32_t>(avant) + gardees;
  }
  std::sort(repetitions.begin(), repetitions.end(),
            [](const TRepetition& a, const TRepetition& b) { return a.Rang < b.Rang; });
  for (const TRepetition& r : repetitions) {
    TSourceImport& source = sources[SourceDe(sources, r.Rang)];
    TDoublonImport doublon{import.Lignes[r.Rang], r.Citation, 0};
    if (r.Citation == 0 && SourceDe(sources, r.Premiere) == SourceDe(sources, r.Rang)) {
      doublon.LigneOriginale = import.Lignes[r.Premiere];
    } else if (r.Citation == 0) {
      doublon.Citation = static_cast<std::int32_t>(numeros[r.Premiere]);
    }
    source.Doublons.push_back(doublon);
  }
  return ecartes;
}

// The kept entries written from the set-aside file.
TResultatSauvegarde EcritureImport(TEcritureCollection& ecriture, const TImport& import,
                                   const std::vector<bool>& ecartes, std::size_t ajouts,
                                   std::uint64_t octets, std::size_t avant) {
  // Where the records the index keeps go, noted as they are given (by
  // whichever of the two is pulled).
  std::vector<std::uint64_t> places;
  TRelectureReserve suite{import.Reserve, ecartes};
  suite.Places = &places;
  suite.Avant = static_cast<std::int32_t>(avant);
  TRelectureReserve entiere{import.Reserve, ecartes, true, static_cast<std::uint32_t>(ajouts)};
  entiere.Places = &places;
  TAjoutsFlux flux;
  flux.Suite = {ajouts, octets, {SuiteRelecture, &suite}, &places};
  flux.Entiere = {SuiteRelecture, &entiere};
  flux.Liste = [&](PCitation& tete, PCitation& queue) {
    // The file written a moment ago that does not read back (an I/O error)
    // stops the import as memory running out would, nothing written.
    if (!ListeReserve(import.Reserve, ecartes, tete, queue)) throw std::bad_alloc();
  };
  return ValidationAjoutCollectionFlux(ecriture, flux);
}

}  // namespace

int Importer(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  TImport import;
  import.Garder = arguments.Import.GarderDoublons;
  import.Essai = arguments.Import.Essai;
  import.Recyclage = arguments.Import.Lecture.Format == TFormatImport::Csv;
  import.Pliage.Hacher = !import.Garder;
  import.Pliage.Ecriture = [&import](const TLotPliage& lot) { EcritureLot(import, lot);
};
if (!import.Essai) import.ErreurReserve = OuvertureReserve(import.Reserve);
std::vector<TSourceImport> sources;
if (auto message = LectureSources(Contexte, sources, import)) return Contexte.Echec(*message);
// A hash per quotation of the collection and of the inputs is all that is
// held; the new quotations go at the end of the file from where they were set aside.
std::vector<TEmpreinteDoublon> connues;
TEcritureCollection ecriture;
if (auto message = OuvertureDestination(arguments.Fichier, import.Garder, ecriture, connues))
  return Contexte.Echec(*message);
const auto avant = static_cast<std::size_t>(
    ecriture.Rapport.Statut == TStatutChargement::Complet ? ecriture.Rapport.NbCharges : 0);
std::uint64_t octetsEcartes = 0;
const std::vector<bool> ecartes =
    import.Garder ? std::vector<bool>()
                  : RetraitRepetitions(import, connues, sources, avant, octetsEcartes);
std::size_t ajouts = 0;
for (const TSourceImport& source : sources) ajouts += source.Saines - source.NbDoublons;
const std::string total = std::to_string(avant + ajouts);
// With several files, a line for each, then the whole.
const bool plusieurs = sources.size() > 1;
const bool essai = import.Essai;
std::string lignes;
for (const TSourceImport& source : sources) {
  if (essai) ListeDoublons(Contexte.Sortie, source, plusieurs);
  if (plusieurs) {
    lignes += source.Nom + " : " +
              Bilan(source.Saines - source.NbDoublons,
                    Precisions(source.Lecture, source.NbDoublons), essai) +
              ".\n";
  }
}
const std::string precisions =
    plusieurs ? "" : Precisions(sources[0].Lecture, sources[0].NbDoublons);
const std::string bilan = (plusieurs ? "En tout : " : "") + Bilan(ajouts, precisions, essai);
if (essai) {
  AjoutOctets(Contexte.Sortie, lignes + "Essai : " + bilan + " ; le recueil en compterait " +
                                   total + ". Rien n'a été écrit.\n");
  return StatutSucces;
}
if (ajouts == 0) {
  AjoutOctets(Contexte.Sortie, lignes + "Aucune citation à importer" + precisions + ".\n");
  return StatutSucces;
}
const TResultatSauvegarde resultat =
    EcritureImport(ecriture, import, ecartes, ajouts, import.Reserve.Taille - octetsEcartes, avant);
if (!resultat.Reussi) {
  return Contexte.Echec("le fichier " + arguments.Fichier + " n'a pas pu être enregistré (" +
                        RaisonEchec(resultat.Erreur, arguments.Fichier) +
                        ") ; il est resté tel quel, réessayez");
}
AjoutOctets(Contexte.Sortie, lignes + bilan + " ; le recueil en compte " + total + ".\n");
return StatutSucces;
}
