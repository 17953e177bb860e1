#include "storage/remplacement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "storage/ajout_fin.hpp"
#include "storage/format_citations.hpp"
#include "storage/lecteur_citations.hpp"
#include "storage/secours.hpp"

namespace {

constexpr unsigned EssaisNom = 100;

// Large enough that a save costs few system calls, small enough for the stack.
constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

// How much is written before the disk is set to work on it.
constexpr off_t PasEcritureDisque = off_t{8} << 20;

// Symbolic links followed before giving up, as the kernel does.
constexpr int LiensMax = 40;

// A name nobody else is likely to pick; callers retry on EEXIST.
std::string NomUnique(const std::string& Prefixe, unsigned Essai) {
  const timespec maintenant = HeureReelle();
  std::uint64_t graine = static_cast<std::uint64_t>(maintenant.tv_nsec) ^
                         (static_cast<std::uint64_t>(NumeroProcessus()) << 32) ^
                         (std::uint64_t{Essai} * 0x9E3779B97F4A7C15ull);
  static constexpr char Chiffres[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string nom = Prefixe;
  for (int i = 0; i < 8; ++i) {
    nom += Chiffres[graine % 36];
    graine /= 36;
  }
  return nom;
}

// Opens a new file in Dossier that will be renamed to Nom: unnamed where the
// system allows it, else under a unique name beginning with Nom's prefix.
bool OuvertureRemplacantDans(TDescripteur Dossier, const std::string& Nom, mode_t Droits,
                             bool SansAnonyme, TRemplacant& Remplacant) {
  Remplacant.Dossier = std::move(Dossier);
  Remplacant.Cible = Nom;
  if (!Remplacant.Dossier.Valide()) return false;
  // Linking an unnamed file in goes through /proc, except for a process
  // allowed to use AT_EMPTY_PATH.
  if (!SansAnonyme && AccesDans(AT_FDCWD, "/proc/self/fd", X_OK)) {
    Remplacant.Fichier =
        OuvertureFichierDans(Remplacant.Dossier.Fd, ".", O_TMPFILE | O_WRONLY, Droits);
    Remplacant.Anonyme = Remplacant.Fichier.Valide();
  }
  const std::string prefixe = PrefixeTemporaire(Nom);
  for (unsigned essai = 0; !Remplacant.Fichier.Valide() && essai < EssaisNom; ++essai) {
    std::string nom = NomUnique(prefixe, essai);
    Remplacant.Fichier = OuvertureFichierDans(Remplacant.Dossier.Fd, nom.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL, Droits);
    if (Remplacant.Fichier.Valide()) {
      Remplacant.NomTemporaire = std::move(nom);
    } else if (errno != EEXIST) {
      return false;
    }
  }
  // Locked from the start: once renamed in, it is the collection, and a
  // writer that opens it must wait for this save to be over.
  if (Remplacant.Fichier.Valide()) (void)EssaiVerrou(Remplacant.Fichier.Fd, LOCK_EX);
  return Remplacant.Fichier.Valide();
}

}  // namespace

TEtape ValidationRemplacant(TRemplacant& Remplacant) {
  const int dossier = Remplacant.Dossier.Fd;
  // Renaming a file whose data may not be on disk could replace a whole file
  // with a hole after a power cut.
  if (!SynchronisationFichier(Remplacant.Fichier.Fd)) return TEtape::SynchronisationNouveauFichier;
  if (Remplacant.Anonyme) {
    const std::string lien = "/proc/self/fd/" + std::to_string(Remplacant.Fichier.Fd);
    const std::string prefixe = PrefixeTemporaire(Remplacant.Cible);
    for (unsigned essai = 0; Remplacant.NomTemporaire.empty() && essai < EssaisNom; ++essai) {
      std::string nom = NomUnique(prefixe, essai);
      bool lie = LienDans(Remplacant.Fichier.Fd, "", dossier, nom.c_str(), AT_EMPTY_PATH);
      if (!lie && errno != EEXIST)
        lie = LienDans(AT_FDCWD, lien.c_str(), dossier, nom.c_str(), AT_SYMLINK_FOLLOW);
      if (lie) {
        Remplacant.NomTemporaire = std::move(nom);
      } else if (errno != EEXIST) {
        return TEtape::NommageNouveauFichier;
      }
    }
    if (Remplacant.NomTemporaire.empty()) return TEtape::NommageNouveauFichier;
  }
  // Exchanged rather than renamed over, the old file keeps a name until the
  // directory is durable, so that a failure there can still put it back.
  const char* temporaire = Remplacant.NomTemporaire.c_str();
  const char* cible = Remplacant.Cible.c_str();
  const bool echange = EchangeDans(dossier, temporaire, cible);
  if (!echange) {
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return TEtape::RemplacementFichier;
    if (!RenommageDans(dossier, temporaire, cible)) return TEtape::RemplacementFichier;
    Remplacant.NomTemporaire.clear();
  }
  // The rename itself is durable only once the directory is; some file
  // systems cannot sync a directory (EINVAL) and need not.
  if (!SynchronisationFichier(dossier) && errno != EINVAL) {
    const int erreur = errno;
    if (echange) {
      if (EchangeDans(dossier, temporaire, cible)) {
        (void)SynchronisationFichier(dossier);  // the new file goes with Remplacant
      } else {
        Remplacant.NomTemporaire.clear();  // the old file: the next save removes it
      }
    }
    errno = erreur;
    return TEtape::SynchronisationDossier;
  }
  // The old file; if it comes back after a crash, the next save removes it.
  if (echange) (void)SuppressionDans(dossier, temporaire);
  Remplacant.NomTemporaire.clear();
  return TEtape::Aucune;
}

namespace {

// The bytes of a source as they go out, whichever it is.
struct TEncodageSource {
  bool Flux = false;
  TEtatEncodage Liste;
  TEtatFlux Lecture;
};

// Throws std::bad_alloc (a stream's reader).
void DebutSource(const TSourceEcriture& Source, TEncodageSource& Encodage) {
  Encodage.Flux = Source.Flux != nullptr;
  if (Encodage.Flux)
    DebutFlux(*Source.Flux, Encodage.Lecture);
  else
    Encodage.Liste = DebutEncodage(Source.TeteListe, Source.QueueListe);
}

// The next bytes; 0 at the end, or on a stream's failed reading (Echec, errno set).
std::size_t SuiteSource(TEncodageSource& Encodage, std::span<char> Tampon, bool& Echec) noexcept {
  if (!Encodage.Flux) return SuiteEncodage(Encodage.Liste, Tampon);
  const std::size_t n = SuiteFlux(Encodage.Lecture, Tampon);
  Echec = Encodage.Lecture.Echec;
  return n;
}

}  // namespace

// Starts the disk writing every few megabytes, so that it runs while the
// rest is encoded and the final fsync has little left to wait for.
bool EcritureSource(int Fd, const TSourceEcriture& Source) noexcept {
  std::array<char, TailleTampon> tampon;
  TEncodageSource encodage;
  try {
    DebutSource(Source, encodage);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  off_t ecrit = 0;
  off_t lance = 0;
  bool echec = false;
  for (;;) {
    const std::size_t n = SuiteSource(encodage, tampon, echec);
    if (echec) return false;
    if (n == 0) return true;
    if (!EcritureFichier(Fd, std::span<const char>(tampon.data(), n))) return false;
    ecrit += static_cast<off_t>(n);
    if (ecrit - lance >= PasEcritureDisque) {
      // Only a start: a failure here shows at the fsync that follows.
      LancementEcritureDisque(Fd, lance, ecrit - lance);
      lance = ecrit;
    }
  }
}

bool EcritureListe(int Fd, PCitation TeteListe, PCitation QueueListe) noexcept {
  return EcritureSource(Fd, TSourceEcriture{TeteListe, QueueListe, nullptr});
}

bool CopieOctets(int Source, int Destination, std::uint64_t Longueur) noexcept {
  std::array<char, TailleTampon> tampon;
  std::uint64_t position = 0;
  while (position < Longueur) {
    const std::ptrdiff_t n = LectureFichierA(
        Source,
        std::span<char>(tampon.data(), std::min<std::uint64_t>(tampon.size(), Longueur - position)),
        position);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!EcritureFichierA(Destination,
                          std::span<const char>(tampon.data(), static_cast<std::size_t>(n)),
                          position))
      return false;
    position += static_cast<std::uint64_t>(n);
  }
  return true;
}

namespace {

// True when the file Fd holds Octets from Position on.
bool MemesOctets(int Fd, std::span<const char> Octets, std::uint64_t Position) noexcept {
  std::array<char, TailleTampon> tampon;
  while (!Octets.empty()) {
    const std::ptrdiff_t n = LectureFichierA(
        Fd, std::span<char>(tampon.data(), std::min(tampon.size(), Octets.size())), Position);
    if (n <= 0 || std::memcmp(tampon.data(), Octets.data(), static_cast<std::size_t>(n)) != 0)
      return false;
    Octets = Octets.subspan(static_cast<std::size_t>(n));
    Position += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

// --- Symbolic links --------------------------------------------------------

// Follows links in chains, relative to the directory of the link that holds
// them; a dangling link gives the name it points to.
bool ResolutionCible(const std::string& Chemin, TCible& Cible) {
  std::string chemin = Chemin;
  for (int saut = 0;; ++saut) {
    Cible = DecoupageChemin(chemin);
    if (Cible.Nom.empty() || Cible.Nom == "." || Cible.Nom == "..") {
      errno = EISDIR;
      return false;
    }
    struct stat etat {};
    if (!EtatLienDans(AT_FDCWD, chemin.c_str(), etat)) return errno == ENOENT;
    if (!S_ISLNK(etat.st_mode)) return true;
    if (saut == LiensMax) {
      errno = ELOOP;
      return false;
    }
    std::vector<char> texte(static_cast<std::size_t>(etat.st_size > 0 ? etat.st_size : 255) + 2);
    const std::ptrdiff_t n = LectureLienDans(AT_FDCWD, chemin.c_str(), texte);
    if (n < 0) return false;
    if (n == 0 || static_cast<std::size_t>(n) >= texte.size()) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;  // changed while read
      return false;
    }
    std::string lien(texte.data(), static_cast<std::size_t>(n));
    chemin = lien.front() == '/' ? lien : Cible.Dossier + "/" + lien;
  }
}

namespace {

// --- Whole collection check ------------------------------------------------

// True when the file holds exactly the records its count announces, and
// nothing after them, as the reader finds it.
bool CollectionEntiere(int Fd) {
  auto lecteur = std::make_unique<TLecteurCitations>();
  DebutLecture(*lecteur, Duplication(Fd));
  TEnregistrementLu lu;
  TLecture issue = TLecture::Enregistrement;
  while (issue == TLecture::Enregistrement) issue = LectureSuivante(*lecteur, lu);
  return issue == TLecture::Fin;
}

// --- Leftovers and the whole copy ------------------------------------------

// Removes what killed saves left in Dossier: every name beginning with one of
// Prefixes, in one reading of the directory. The caller's lock makes each of
// them stale.
void NettoyageTemporaires(int Dossier, std::initializer_list<std::string> Prefixes) {
  std::vector<std::string> noms;
  if (!NomsDossier(Dossier, noms)) return;
  for (const std::string& nom : noms)
    for (const std::string& prefixe : Prefixes)
      if (nom.starts_with(prefixe)) {
        (void)SuppressionDans(Dossier, nom.c_str());
        break;
      }
}

struct TCopieEntiere {
  TDescripteur Dossier;
  std::string Chemin;  // of Dossier, for a message
  std::string Nom;
  bool Propre = false;  // in the collection's own directory
};

// The places where a whole copy of the file with identity Etat may lie, in
// the order a save tries them: every name of the file must reach the copy,
// so a file with other hard links (perhaps in other directories) keeps it in
// the temporary directories, which all its names look in, before its own.
std::vector<TCopieEntiere> PlacesCopie(int Dossier, const std::string& CheminDossier,
                                       const struct stat& Etat) {
  std::vector<TCopieEntiere> places;
  for (const std::string& chemin : DossiersTemporaires())
    places.push_back(
        {OuvertureFichier(chemin.c_str(), O_RDONLY | O_DIRECTORY), chemin, NomCopieEntiere(Etat)});
  TCopieEntiere propre{Duplication(Dossier), CheminDossier, NomCopieEntiere(Etat), true};
  if (Etat.st_nlink > 1)
    places.push_back(std::move(propre));
  else
    places.insert(places.begin(), std::move(propre));
  return places;
}

// A copy that a save of this program made for this user: a plain file with
// one name, the user's own, wherever it lies (another user who may write to
// a shared directory could otherwise plant one).
bool CopieDeConfiance(const struct stat& Etat) noexcept {
  return S_ISREG(Etat.st_mode) && Etat.st_uid == UtilisateurEffectif() && Etat.st_nlink == 1;
}

bool CopieRecevable(const TCopieEntiere& Copie) {
  struct stat etat {};
  return Copie.Dossier.Valide() && EtatLienDans(Copie.Dossier.Fd, Copie.Nom.c_str(), etat) &&
         CopieDeConfiance(etat);
}

// The copy opened for reading, checked again through the descriptor: the
// name may have been given another file since it was looked at.
TDescripteur OuvertureCopie(const TCopieEntiere& Copie) {
  TDescripteur copie =
      OuvertureFichierDans(Copie.Dossier.Fd, Copie.Nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat etat {};
  if (copie.Valide() && (!EtatDescripteur(copie.Fd, etat) || !CopieDeConfiance(etat))) {
    copie.Fermeture();
    errno = EPERM;
  }
  return copie;
}

void RetraitCopie(const TCopieEntiere& Copie) {
  if (SuppressionDans(Copie.Dossier.Fd, Copie.Nom.c_str()) || errno == ENOENT)
    (void)SynchronisationFichier(Copie.Dossier.Fd);
}

// --- What the copy says of the save that made it ---------------------------
//
// After the old bytes, the copy carries the size and the fingerprint of the
// contents its save was writing, then a mark. A copy found beside a whole
// file that holds those very contents is that save's, killed before it could
// remove it; beside other contents, another name of the file saved since.

constexpr std::array<char, 8> MarqueCopie = {'c', 'i', 't', 'e', 'n', 't', 'r', '1'};
constexpr std::uint64_t TailleSuffixeCopie = 16 + MarqueCopie.size();

struct TIntention {
  std::uint64_t Taille = 0;
  std::uint64_t Empreinte = 0;
};

// FNV-1a over the bytes, continued from Graine.
std::uint64_t Empreinte(std::span<const char> Octets,
                        std::uint64_t Graine = 0xcbf29ce484222325ull) noexcept {
  for (const char c : Octets) Graine = (Graine ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return Graine;
}

TIntention IntentionDe(std::span<const char> Contenu) noexcept {
  return {Contenu.size(), Empreinte(Contenu)};
}

// The intention of what a source gives, encoded and counted without being kept.
bool IntentionSource(const TSourceEcriture& Source, TIntention& Intention) {
  std::array<char, TailleTampon> tampon;
  TEncodageSource encodage;
  DebutSource(Source, encodage);
  Intention = {0, Empreinte({})};
  bool echec = false;
  for (;;) {
    const std::size_t n = SuiteSource(encodage, tampon, echec);
    if (echec) return false;
    if (n == 0) return true;
    Intention.Empreinte = Empreinte(std::span<const char>(tampon.data(), n), Intention.Empreinte);
    Intention.Taille += n;
  }
}

// The intention of a file's whole contents, read through it.
bool IntentionFichier(int Fd, TIntention& Intention) {
  std::array<char, TailleTampon> tampon;
  Intention = {0, Empreinte({})};
  for (;;) {
    const std::ptrdiff_t n = LectureFichierA(Fd, tampon, Intention.Taille);
    if (n < 0) return false;
    if (n == 0) return true;
    const auto lus = static_cast<std::size_t>(n);
    Intention.Empreinte = Empreinte(std::span<const char>(tampon.data(), lus), Intention.Empreinte);
    Intention.Taille += lus;
  }
}

void EcritureEntier64(char* Octets, std::uint64_t Valeur) noexcept {
  for (int i = 0; i < 8; ++i) Octets[i] = static_cast<char>((Valeur >> (8 * i)) & 0xff);
}

std::uint64_t LectureEntier64(const char* Octets) noexcept {
  std::uint64_t valeur = 0;
  for (int i = 7; i >= 0; --i) valeur = (valeur << 8) | static_cast<unsigned char>(Octets[i]);
  return valeur;
}

// The old contents' length in the copy Fd (its size, for a copy without the
// suffix) and the intention the suffix tells, when it has one.
bool LectureSuffixe(int Fd, std::uint64_t& Longueur, std::optional<TIntention>& Intention) {
  struct stat etat {};
  if (!EtatDescripteur(Fd, etat)) return false;
  Longueur = static_cast<std::uint64_t>(etat.st_size);
  Intention.reset();
  std::array<char, TailleSuffixeCopie> suffixe;
  if (Longueur < TailleSuffixeCopie) return true;
  const std::ptrdiff_t n = LectureFichierA(Fd, suffixe, Longueur - TailleSuffixeCopie);
  if (n < 0) return false;
  if (static_cast<std::uint64_t>(n) != TailleSuffixeCopie ||
      !std::equal(MarqueCopie.begin(), MarqueCopie.end(), suffixe.begin() + 16))
    return true;
  Intention = TIntention{LectureEntier64(suffixe.data()), LectureEntier64(suffixe.data() + 8)};
  Longueur -= TailleSuffixeCopie;
  return true;
}

// Puts the copy's old contents back into Fichier, exactly, and makes them durable.
bool RemiseEnPlace(const TCopieEntiere& Copie, int Fichier) {
  TDescripteur source = OuvertureCopie(Copie);
  std::uint64_t longueur = 0;
  std::optional<TIntention> intention;
  if (!source.Valide() || !LectureSuffixe(source.Fd, longueur, intention)) return false;
  return CopieOctets(source.Fd, Fichier, longueur) &&
         TroncatureFichier(Fichier, static_cast<off_t>(longueur)) &&
         SynchronisationFichier(Fichier);
}

// Makes a whole, durable copy of Source, followed by the intention of the
// new contents, where one can be made; false when none can.
bool CreationCopie(std::vector<TCopieEntiere>& Places, int Source, std::uint64_t TailleSource,
                   const TIntention& Intention, bool SansAnonyme, TCopieEntiere& Copie) {
  std::array<char, TailleSuffixeCopie> suffixe;
  EcritureEntier64(suffixe.data(), Intention.Taille);
  EcritureEntier64(suffixe.data() + 8, Intention.Empreinte);
  std::copy(MarqueCopie.begin(), MarqueCopie.end(), suffixe.begin() + 16);
  for (TCopieEntiere& place : Places) {
    if (!place.Dossier.Valide()) continue;
    TRemplacant copie;
    if (!OuvertureRemplacantDans(Duplication(place.Dossier.Fd), place.Nom, 0600, SansAnonyme,
                                 copie))
      continue;
    if (!CopieOctets(Source, copie.Fichier.Fd, TailleSource) ||
        !EcritureFichierA(copie.Fichier.Fd, suffixe, TailleSource))
      continue;
    if (ValidationRemplacant(copie) != TEtape::Aucune) {
      // Renamed in but perhaps not durable: not a copy to rely on.
      const int erreur = errno;
      if (copie.NomTemporaire.empty()) (void)SuppressionDans(place.Dossier.Fd, place.Nom.c_str());
      errno = erreur;
      continue;
    }
    Copie = std::move(place);
    return true;
  }
  return false;
}

// The records of a collection file, each as one string, as far as it reads.
bool Enregistrements(int Fd, std::unordered_set<std::string>& Vus, std::uint64_t Longueur,
                     const std::unordered_set<std::string>* Reference, bool& Manquant) {
  auto lecteur = std::make_unique<TLecteurCitations>();
  DebutLecture(*lecteur, Duplication(Fd));
  TEnregistrementLu lu;
  std::string clef;
  TLecture issue;
  while ((issue = LectureSuivante(*lecteur, lu)) == TLecture::Enregistrement) {
    if (lu.Position >= Longueur) break;
    clef.assign(lu.Texte);
    clef += '\0';
    clef += lu.Opus;
    clef += '\0';
    clef += std::to_string(lu.Page);
    clef += '\0';
    clef += lu.Clefs;
    if (Reference == nullptr) {
      Vus.insert(clef);
    } else if (Reference->count(clef) == 0) {
      Manquant = true;
      return true;
    }
  }
  return issue != TLecture::ErreurLecture;
}

// Whether the copy holds a quotation that the whole file Fichier lacks; true
// also when that cannot be told.
bool CopieApporte(int Copie, std::uint64_t Longueur, int Fichier) {
  std::unordered_set<std::string> fichier, aucun;
  bool manquant = false;
  if (!Enregistrements(Fichier, fichier, UINT64_MAX, nullptr, manquant)) return true;
  if (!Enregistrements(Copie, aucun, Longueur, &fichier, manquant)) return true;
  return manquant;
}

// A copy found beside a whole file: kept as a backup of the file when it
// holds what the file lacks and another save wrote the file since, removed
// otherwise.
TReprise CopiePerimee(const TCopieEntiere& Copie, int Fichier, const std::string& Chemin,
                      const struct stat& Etat) {
  TDescripteur source = OuvertureCopie(Copie);
  std::uint64_t longueur = 0;
  std::optional<TIntention> intention;
  TIntention actuelle;
  if (!source.Valide() || !LectureSuffixe(source.Fd, longueur, intention)) return TReprise::Echec;
  if (intention && (!IntentionFichier(Fichier, actuelle) || actuelle.Taille != intention->Taille ||
                    actuelle.Empreinte != intention->Empreinte)) {
    if (CopieApporte(source.Fd, longueur, Fichier)) {
      if (!CopieSecours(Chemin, source.Fd, Etat, longueur)) return TReprise::Echec;
      RetraitCopie(Copie);
      return TReprise::CopieGardee;
    }
  }
  RetraitCopie(Copie);
  return TReprise::CopieRetiree;
}

// What saves cut short left: their new files, never renamed in, go; a whole
// copy is put back when the file is not whole, and otherwise removed or,
// holding what the file lacks, kept as a backup. Cible is the file, links
// followed; Dossier its directory.
TReprise Reprise(int Dossier, const TCible& Cible) {
  const std::string& nom = Cible.Nom;
  struct stat etat {};
  const bool existe = EtatLienDans(Dossier, nom.c_str(), etat);
  if (!existe && errno != ENOENT) return TReprise::Echec;
  if (!existe || !S_ISREG(etat.st_mode)) {
    NettoyageTemporaires(Dossier, {PrefixeTemporaire(nom)});
    return TReprise::RienAReprendre;
  }
  // An append cut short is undone (or found ended) first: its note says how.
  const TRepriseAjout ajout = RepriseAjout(Dossier, nom, etat);
  if (ajout == TRepriseAjout::Echec) return TReprise::Echec;
  std::vector<TCopieEntiere> places = PlacesCopie(Dossier, Cible.Dossier, etat);
  for (const TCopieEntiere& place : places) {
    if (place.Propre)
      NettoyageTemporaires(Dossier, {PrefixeTemporaire(nom), PrefixeTemporaire(place.Nom)});
    else if (place.Dossier.Valide())
      NettoyageTemporaires(place.Dossier.Fd, {PrefixeTemporaire(place.Nom)});
  }
  TReprise resultat = TReprise::RienAReprendre;
  TDescripteur fichier;
  bool entier = false;
  const std::string chemin = Cible.Dossier + "/" + nom;
  for (const TCopieEntiere& copie : places) {
    if (!CopieRecevable(copie)) continue;
    if (!fichier.Valide()) {
      // Reading is enough to find the file whole; writing only to restore it.
      fichier = OuvertureFichierDans(Dossier, nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
      struct stat ouvert {};
      if (!fichier.Valide() || !EtatDescripteur(fichier.Fd, ouvert) || !MemeFichier(ouvert, etat)) {
        if (fichier.Valide()) errno = ESTALE;
        return TReprise::Echec;
      }
      entier = CollectionEntiere(fichier.Fd);
    }
    if (entier) {
      const TReprise perimee = CopiePerimee(copie, fichier.Fd, chemin, etat);
      if (perimee == TReprise::Echec) return perimee;
      if (resultat == TReprise::RienAReprendre || perimee == TReprise::CopieGardee)
        resultat = perimee;
      continue;
    }
    TDescripteur ecriture =
        OuvertureFichierDans(Dossier, nom.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    struct stat ouvert {};
    if (!ecriture.Valide() || !EtatDescripteur(ecriture.Fd, ouvert) || !MemeFichier(ouvert, etat)) {
      if (ecriture.Valide()) errno = ESTALE;
      return TReprise::Echec;
    }
    if (!RemiseEnPlace(copie, ecriture.Fd)) return TReprise::Echec;
    RetraitCopie(copie);
    resultat = TReprise::FichierRestaure;
    entier = true;
  }
  // Cut back, the file differs from what the caller may have read of it.
  return ajout == TRepriseAjout::Defait ? TReprise::FichierRestaure : resultat;
}

// --- Attributes ------------------------------------------------------------

// The names of the extended attributes of Fd, each ending with a NUL.
bool NomsAttributs(int Fd, std::vector<char>& Noms) {
  for (int essai = 0; essai < 8; ++essai) {
    const std::ptrdiff_t taille = ListeAttributs(Fd, {});
    if (taille < 0) {
      Noms.clear();
      return errno == ENOTSUP;  // no attributes on this file system
    }
    Noms.resize(static_cast<std::size_t>(taille));
    const std::ptrdiff_t n = ListeAttributs(Fd, Noms);
    if (n >= 0) {
      Noms.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool ValeurAttribut(int Fd, const char* Nom, std::vector<char>& Valeur) {
  for (int essai = 0; essai < 8; ++essai) {
    const std::ptrdiff_t taille = LectureAttribut(Fd, Nom, {});
    if (taille < 0) return false;
    Valeur.resize(static_cast<std::size_t>(taille));
    const std::ptrdiff_t n = LectureAttribut(Fd, Nom, Valeur);
    if (n >= 0) {
      Valeur.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

bool ContientNom(const std::vector<char>& Noms, const char* Nom) {
  for (std::size_t i = 0; i < Noms.size(); i += std::strlen(Noms.data() + i) + 1)
    if (std::strcmp(Noms.data() + i, Nom) == 0) return true;
  return false;
}

// Gives Nouveau the owner and group, the extended attributes (ACLs are some)
// and the permission bits of Source; false when any of them cannot be kept.
bool CopieAttributs(int Source, int Nouveau, const struct stat& Ancien) {
  struct stat etat {};
  if (!EtatDescripteur(Nouveau, etat)) return false;
  if ((etat.st_uid != Ancien.st_uid || etat.st_gid != Ancien.st_gid) &&
      !ChangementProprietaire(Nouveau, Ancien.st_uid, Ancien.st_gid))
    return false;

  std::vector<char> noms, nomsNouveau, valeur, valeurNouveau;
  if (Source < 0 || !NomsAttributs(Source, noms) || !NomsAttributs(Nouveau, nomsNouveau))
    return false;
  // Those the directory gave the new file (a default ACL) but the old one lacks.
  for (std::size_t i = 0; i < nomsNouveau.size(); i += std::strlen(nomsNouveau.data() + i) + 1) {
    const char* nom = nomsNouveau.data() + i;
    if (!ContientNom(noms, nom) && !SuppressionAttribut(Nouveau, nom)) return false;
  }
  for (std::size_t i = 0; i < noms.size(); i += std::strlen(noms.data() + i) + 1) {
    const char* nom = noms.data() + i;
    if (!ValeurAttribut(Source, nom, valeur)) return false;
    if (!EcritureAttribut(Nouveau, nom, valeur) &&
        (!ValeurAttribut(Nouveau, nom, valeurNouveau) || valeurNouveau != valeur))
      return false;
  }
  // Last: a new owner clears the set-id bits, and an ACL sets the group bits.
  if (!ChangementDroits(Nouveau, Ancien.st_mode & 07777) || !EtatDescripteur(Nouveau, etat))
    return false;
  return etat.st_uid == Ancien.st_uid && etat.st_gid == Ancien.st_gid &&
         (etat.st_mode & 07777) == (Ancien.st_mode & 07777);
}

}  // namespace

TRemplacant::~TRemplacant() {
  if (!NomTemporaire.empty() && Dossier.Valide())
    (void)SuppressionDans(Dossier.Fd, NomTemporaire.c_str());
}

TOuvertureRemplacant OuvertureRemplacant(const std::string& Chemin, const struct stat* Ancien,
                                         bool ExigerProprietaire, bool SansAnonyme,
                                         TRemplacant& Remplacant) {
  const TCible cible = DecoupageChemin(Chemin);
  // 0666 goes through the umask; an existing file's bits are set below.
  if (!OuvertureRemplacantDans(OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY),
                               cible.Nom, Ancien == nullptr ? 0666 : 0600, SansAnonyme, Remplacant))
    return TOuvertureRemplacant::Echec;
  if (Ancien == nullptr) return TOuvertureRemplacant::Ouvert;

  struct stat nouveau {};
  if (!EtatDescripteur(Remplacant.Fichier.Fd, nouveau)) return TOuvertureRemplacant::Echec;
  if ((nouveau.st_uid != Ancien->st_uid || nouveau.st_gid != Ancien->st_gid) &&
      !ChangementProprietaire(Remplacant.Fichier.Fd, Ancien->st_uid, Ancien->st_gid) &&
      ExigerProprietaire) {
    return TOuvertureRemplacant::ProprietaireImpossible;
  }
  // After the owner, since changing the owner clears the set-id bits.
  if (!ChangementDroits(Remplacant.Fichier.Fd, Ancien->st_mode & 07777))
    return TOuvertureRemplacant::Echec;
  return TOuvertureRemplacant::Ouvert;
}

TReprise RepriseEcritureInterrompue(const std::string& Chemin) noexcept {
  try {
    TCible cible;
    if (!ResolutionCible(Chemin, cible)) return TReprise::Echec;
    // A backup is made beside the name used, which may be a link elsewhere.
    const TChemin nom = DecoupageChemin(Chemin);
    if (nom.Dossier != cible.Dossier) {
      TDescripteur autre = OuvertureFichier(nom.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
      if (autre.Valide()) NettoyageTemporaires(autre.Fd, {PrefixeTemporaire(nom.Nom)});
    }
    TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
    if (!dossier.Valide()) return errno == ENOENT ? TReprise::RienAReprendre : TReprise::Echec;
    return Reprise(dossier.Fd, cible);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return TReprise::Echec;
  }
}

// --- The save: one route chosen, each route its own function ---------------
//
// EcritureCollection prepares (PreparationEcriture: the target and the old
// file; what killed saves left is dealt with before, under the lock), lets
// ChoixRoute pick one of the routes of TRouteEcriture, and runs it:
// EcritureRemplacement for a new file renamed over the old name,
// EcritureSurPlace for the three routes through the file. The caller's lock
// covers all of it.

namespace {

// The file the save replaces, as PreparationEcriture found it.
struct TCibleEcriture {
  TCible Cible;          // its directory and name, links followed
  TDescripteur Dossier;  // that directory
  bool Existe = false;
  struct stat Etat {};  // when it exists
  int Source = -1;      // the open old file (the caller's), -1 when none can be read
};

TResultatEcriture Echec(TRouteEcriture Route, TEtape Etape) noexcept {
  TResultatEcriture resultat;
  resultat.Route = Route;
  resultat.Erreur = ErreurSysteme(Etape);
  return resultat;
}

TResultatEcriture Reussite(TRouteEcriture Route) noexcept {
  TResultatEcriture resultat;
  resultat.Reussi = true;
  resultat.Route = Route;
  return resultat;
}

TErreur PreparationEcriture(const std::string& Chemin, const TDescripteur& Actuel,
                            TCibleEcriture& Cible);
TResultatEcriture ChoixRoute(const TCibleEcriture& Cible, bool SansAnonyme,
                             std::optional<TRemplacant>& Nouveau);

// The first step of every write: the target prepared, then its route chosen.
TResultatEcriture PreparationEtRoute(const std::string& Chemin, const TDescripteur& Actuel,
                                     bool SansAnonyme, TCibleEcriture& Cible,
                                     std::optional<TRemplacant>& Nouveau) {
  if (const TErreur erreur = PreparationEcriture(Chemin, Actuel, Cible);
      erreur.Etape != TEtape::Aucune) {
    TResultatEcriture echec;
    echec.Erreur = erreur;
    return echec;
  }
  return ChoixRoute(Cible, SansAnonyme, Nouveau);
}
TResultatEcriture EcritureRemplacement(TRemplacant& Nouveau, const TSourceEcriture& Source);
TResultatEcriture EcritureSurPlace(TRouteEcriture Route, const TCibleEcriture& Cible,
                                   bool Verrouille, PCitation TeteListe, PCitation QueueListe,
                                   bool SansAnonyme);
TResultatEcriture EcritureSurPlaceFlux(TRouteEcriture Route, const TCibleEcriture& Cible,
                                       bool Verrouille, const TFluxEdition& Flux, bool SansAnonyme);

}  // namespace

TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     PCitation TeteListe, PCitation QueueListe,
                                     bool SansFichierAnonyme) {
  return EcritureCollection(Chemin, Actuel, TSourceEcriture{TeteListe, QueueListe, nullptr},
                            SansFichierAnonyme);
}

TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     const TSourceEcriture& Source, bool SansFichierAnonyme) {
  TCibleEcriture cible;
  std::optional<TRemplacant> nouveau;
  const TResultatEcriture choix =
      PreparationEtRoute(Chemin, Actuel, SansFichierAnonyme, cible, nouveau);
  if (!choix.Reussi) return choix;
  if (choix.Route == TRouteEcriture::Remplacement) return EcritureRemplacement(*nouveau, Source);
  if (Source.Flux != nullptr)
    return EcritureSurPlaceFlux(choix.Route, cible, Actuel.Valide(), *Source.Flux,
                                SansFichierAnonyme);
  return EcritureSurPlace(choix.Route, cible, Actuel.Valide(), Source.TeteListe, Source.QueueListe,
                          SansFichierAnonyme);
}

std::optional<TResultatEcriture> EcritureCollectionFlux(const std::string& Chemin,
                                                        const TDescripteur& Actuel,
                                                        TSourceOctets Source) {
  TCibleEcriture cible;
  std::optional<TRemplacant> nouveau;
  const TResultatEcriture choix = PreparationEtRoute(Chemin, Actuel, false, cible, nouveau);
  if (!choix.Reussi) return choix;
  if (choix.Route != TRouteEcriture::Remplacement) return std::nullopt;
  // As EcritureListe: the disk writing started every few megabytes.
  std::array<char, TailleTampon> tampon;
  const int fd = nouveau->Fichier.Fd;
  off_t ecrit = 0, lance = 0;
  for (;;) {
    const std::ptrdiff_t n = Source.Suite(Source.Contexte, tampon);
    if (n == 0) break;
    if (n < 0 ||
        !EcritureFichier(fd, std::span<const char>(tampon.data(), static_cast<std::size_t>(n))))
      return Echec(choix.Route, TEtape::EcritureNouveauFichier);
    ecrit += static_cast<off_t>(n);
    if (ecrit - lance >= PasEcritureDisque) {
      (void)sync_file_range(fd, lance, ecrit - lance, SYNC_FILE_RANGE_WRITE);
      lance = ecrit;
    }
  }
  if (const TEtape etape = ValidationRemplacant(*nouveau); etape != TEtape::Aucune)
    return Echec(choix.Route, etape);
  return Reussite(choix.Route);
}

namespace {

// Resolves the target and finds the old file: a regular file the
// running user may write, the very one the caller locked through Actuel
// (invalid when the caller could not open one). TEtape::Aucune on success.
TErreur PreparationEcriture(const std::string& Chemin, const TDescripteur& Actuel,
                            TCibleEcriture& Cible) {
  if (!ResolutionCible(Chemin, Cible.Cible)) return ErreurSysteme(TEtape::ResolutionLien);
  Cible.Dossier = OuvertureFichier(Cible.Cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!Cible.Dossier.Valide()) return ErreurSysteme(TEtape::OuvertureDossier);
  const int dossier = Cible.Dossier.Fd;
  const std::string& nom = Cible.Cible.Nom;
  struct stat& etat = Cible.Etat;

  Cible.Existe = EtatLienDans(dossier, nom.c_str(), etat);
  if (!Cible.Existe && errno != ENOENT) return ErreurSysteme(TEtape::ExamenFichier);
  if (!Cible.Existe) return {};
  if (!S_ISREG(etat.st_mode)) {
    errno = S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
    return ErreurSysteme(TEtape::ExamenFichier);  // a directory, a device...
  }

  // The old file, for its attributes and its whole copy.
  if (!AccesDans(dossier, nom.c_str(), W_OK)) return ErreurSysteme(TEtape::DroitEcriture);
  if (Actuel.Valide()) {
    struct stat ouvert {};
    if (!EtatDescripteur(Actuel.Fd, ouvert)) return ErreurSysteme(TEtape::ExamenFichier);
    if (!MemeFichier(ouvert, etat)) {
      errno = ESTALE;  // replaced since the caller locked it
      return ErreurSysteme(TEtape::ExamenFichier);
    }
    Cible.Source = Actuel.Fd;
  } else {
    // The caller could not open it: only a file it may not read is expected
    // here. One that appeared since the caller looked holds what it never read.
    const TDescripteur propre =
        OuvertureFichierDans(dossier, nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (propre.Valide()) {
      errno = EEXIST;
      return ErreurSysteme(TEtape::ExamenFichier);
    }
  }
  return {};
}

// The route, chosen in this order: through the file when it has other hard
// links (a rename would split them); the replace needs a new file beside it,
// so through the file when the directory takes none, or when the new file
// cannot be given the old one's owner, group and attributes. Reussi says a
// route was chosen; on the replace route, Nouveau holds the new file, ready.
TResultatEcriture ChoixRoute(const TCibleEcriture& Cible, bool SansAnonyme,
                             std::optional<TRemplacant>& Nouveau) {
  if (Cible.Existe && Cible.Etat.st_nlink > 1) return Reussite(TRouteEcriture::SurPlaceLiens);
  Nouveau.emplace();
  if (!OuvertureRemplacantDans(Duplication(Cible.Dossier.Fd), Cible.Cible.Nom,
                               Cible.Existe ? 0600 : 0666, SansAnonyme, *Nouveau)) {
    if (!Cible.Existe || (errno != EACCES && errno != EPERM))
      return Echec(TRouteEcriture::Remplacement, TEtape::CreationNouveauFichier);
    Nouveau.reset();
    return Reussite(TRouteEcriture::SurPlaceDossier);
  }
  if (Cible.Existe && !CopieAttributs(Cible.Source, Nouveau->Fichier.Fd, Cible.Etat)) {
    Nouveau.reset();  // gone before the file is written through
    return Reussite(TRouteEcriture::SurPlaceAttributs);
  }
  return Reussite(TRouteEcriture::Remplacement);
}

// The source into the new file, renamed over the old name once durable.
TResultatEcriture EcritureRemplacement(TRemplacant& Nouveau, const TSourceEcriture& Source) {
  constexpr TRouteEcriture route = TRouteEcriture::Remplacement;
  if (!EcritureSource(Nouveau.Fichier.Fd, Source))
    return Echec(route, TEtape::EcritureNouveauFichier);
  if (const TEtape etape = ValidationRemplacant(Nouveau); etape != TEtape::Aucune)
    return Echec(route, etape);
  return Reussite(route);
}

// The routes through the file share what comes before the first byte written.
struct TSurPlace {
  TRouteEcriture Route = TRouteEcriture::SurPlaceLiens;
  TDescripteur Fichier;           // the old file, open for writing and locked
  std::uint64_t Ancienne = 0;     // its size
  std::unique_ptr<char[]> Image;  // the whole new file
  std::uint64_t Taille = 0;
  bool Protege = false;  // a durable whole copy of the old contents is in Copie
  TCopieEntiere Copie;
};

TResultatEcriture EcritureSuite(TSurPlace& SurPlace);
TResultatEcriture EcritureEntiere(TSurPlace& SurPlace);

// The old file opened for writing, checked to be the one the save prepared
// for, and locked; Reussi once so.
TResultatEcriture OuvertureSurPlace(const TCibleEcriture& Cible, bool Verrouille, TSurPlace& p) {
  const TRouteEcriture route = p.Route;
  p.Fichier = OuvertureFichierDans(Cible.Dossier.Fd, Cible.Cible.Nom.c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!p.Fichier.Valide()) return Echec(route, TEtape::OuvertureFichier);
  struct stat ouvert {};
  if (!EtatDescripteur(p.Fichier.Fd, ouvert)) return Echec(route, TEtape::ExamenFichier);
  if (!S_ISREG(ouvert.st_mode) || !MemeFichier(ouvert, Cible.Etat)) {
    errno = S_ISREG(ouvert.st_mode) ? ESTALE : EINVAL;
    return Echec(route, TEtape::ExamenFichier);
  }
  p.Ancienne = static_cast<std::uint64_t>(ouvert.st_size);
  // A file that could not be opened for the caller's lock gets its lock now.
  if (!Verrouille && VerrouExclusif(p.Fichier.Fd) == TVerrou::Refuse)
    return Echec(route, TEtape::VerrouillageFichier);
  return Reussite(route);
}

// Through the existing file: the whole image is built first, the disk space
// reserved, a whole copy of the old contents made durable, and only then is
// the file overwritten (EcritureEntiere); any failure after the first byte
// written puts the copy back. Where no copy can be made (the directory takes
// no new file, nor does any other), a collection that only grew is written
// in a way that keeps its old records readable throughout (EcritureSuite).
TResultatEcriture EcritureSurPlace(TRouteEcriture Route, const TCibleEcriture& Cible,
                                   bool Verrouille, PCitation TeteListe, PCitation QueueListe,
                                   bool SansAnonyme) {
  const int dossier = Cible.Dossier.Fd;
  const int source = Cible.Source;
  TSurPlace p;
  p.Route = Route;
  p.Taille = TailleEncodage(TeteListe);
  p.Image = std::make_unique_for_overwrite<char[]>(p.Taille);
  TEtatEncodage encodage = DebutEncodage(TeteListe, QueueListe);
  SuiteEncodage(encodage, std::span<char>(p.Image.get(), p.Taille));

  if (TResultatEcriture ouverture = OuvertureSurPlace(Cible, Verrouille, p); !ouverture.Reussi)
    return ouverture;
  // Where the directory takes no new file and no other directory takes the
  // copy either, the image complete in memory is all there is to go on.
  std::vector<TCopieEntiere> places = PlacesCopie(dossier, Cible.Cible.Dossier, Cible.Etat);
  p.Protege =
      source >= 0 && CreationCopie(places, source, p.Ancienne,
                                   IntentionDe(std::span<const char>(p.Image.get(), p.Taille)),
                                   SansAnonyme, p.Copie);
  if (!p.Protege && Route != TRouteEcriture::SurPlaceDossier)
    return Echec(Route, TEtape::CopieEntiere);
  // Running out of space halfway would leave neither collection.
  if (!ReservationFichier(p.Fichier.Fd, static_cast<off_t>(p.Taille))) {
    TResultatEcriture resultat = Echec(Route, TEtape::ReservationDisque);
    if (p.Protege) RetraitCopie(p.Copie);
    return resultat;
  }
  if (!p.Protege && source >= 0 && p.Ancienne >= 4 && p.Taille >= p.Ancienne &&
      MemesOctets(source, std::span<const char>(p.Image.get() + 4, p.Ancienne - 4), 4))
    return EcritureSuite(p);
  return EcritureEntiere(p);
}

// Without a copy, a collection that only grew: the new records go after the
// old ones and are made durable before the count that announces them.
TResultatEcriture EcritureSuite(TSurPlace& SurPlace) {
  const int fd = SurPlace.Fichier.Fd;
  const char* image = SurPlace.Image.get();
  const std::uint64_t ancienne = SurPlace.Ancienne;
  TEtape etape = TEtape::Aucune;
  if (!EcritureFichierA(fd, std::span<const char>(image + ancienne, SurPlace.Taille - ancienne),
                        ancienne) ||
      !SynchronisationFichier(fd))
    etape = TEtape::EcritureSuiteFichier;
  else if (!EcritureFichierA(fd, std::span<const char>(image, 4), 0))
    etape = TEtape::EcritureFichier;
  else if (!SynchronisationFichier(fd))
    etape = TEtape::SynchronisationFichier;
  if (etape == TEtape::Aucune) return Reussite(SurPlace.Route);
  // Back to the old end: the old count still announces the old records.
  TResultatEcriture resultat = Echec(SurPlace.Route, etape);
  if (TroncatureFichier(fd, static_cast<off_t>(ancienne))) (void)SynchronisationFichier(fd);
  return resultat;
}

// The end of every write through the file, after Etape (Aucune when all went
// well): the old bytes past the new end cut off and the whole made durable;
// then the copy goes, or, on any failure, is put back first.
TResultatEcriture FinEcritureSurPlace(TSurPlace& SurPlace, TEtape Etape) {
  const int fd = SurPlace.Fichier.Fd;
  if (Etape == TEtape::Aucune && SurPlace.Ancienne > SurPlace.Taille &&
      !TroncatureFichier(fd, static_cast<off_t>(SurPlace.Taille)))
    Etape = TEtape::TroncatureFichier;
  if (Etape == TEtape::Aucune && !SynchronisationFichier(fd))
    Etape = TEtape::SynchronisationFichier;
  if (Etape != TEtape::Aucune) {
    TResultatEcriture resultat = Echec(SurPlace.Route, Etape);
    if (SurPlace.Protege && RemiseEnPlace(SurPlace.Copie, fd)) RetraitCopie(SurPlace.Copie);
    return resultat;
  }
  if (SurPlace.Protege) RetraitCopie(SurPlace.Copie);
  return Reussite(SurPlace.Route);
}

// Written over the old one, a record can take the very place and size of
// the one it replaces, so a file cut midway could read as a whole
// collection, the next run's check as well. From before the first record is
// written until all are durable, the count announces more records than any
// file holds: a cut file reads as damaged, and its copy goes back.
constexpr std::array<char, 4> CompteImpossible = {'\xff', '\xff', '\xff', '\x7f'};

// The whole image over the old bytes, written before any truncation: without
// a copy, a cut here leaves the new bytes over the old ones rather than an
// empty file; with one, a failure puts the copy back.
TResultatEcriture EcritureEntiere(TSurPlace& SurPlace) {
  const int fd = SurPlace.Fichier.Fd;
  const std::span<const char> image(SurPlace.Image.get(), SurPlace.Taille);
  TEtape etape = TEtape::Aucune;
  if (SurPlace.Protege && image.size() >= 4) {
    // As from the copy: records that keep the old ones' sizes must not make
    // a cut file read as whole, so the count that announces them comes last.
    // Each step durable before the next, as the disk may keep writes in any
    // order; the last one's sync is the ending's.
    const struct {
      std::span<const char> Octets;
      std::uint64_t Position;
    } pas[] = {{CompteImpossible, 0}, {image.subspan(4), 4}, {image.first(4), 0}};
    for (std::size_t k = 0; k < std::size(pas) && etape == TEtape::Aucune; ++k) {
      if (!EcritureFichierA(fd, pas[k].Octets, pas[k].Position))
        etape = TEtape::EcritureFichier;
      else if (k + 1 < std::size(pas) && !SynchronisationFichier(fd))
        etape = TEtape::SynchronisationFichier;
    }
  } else if (!EcritureFichierA(fd, image, 0)) {
    etape = TEtape::EcritureFichier;
  }
  return FinEcritureSurPlace(SurPlace, etape);
}

TResultatEcriture EcritureDepuisCopie(TSurPlace& SurPlace, const TFluxEdition& Flux,
                                      const TIntention& Intention);

// A stream through the file reads the very file it overwrites, so it goes
// twice: once for the size and fingerprint of the new contents, which the
// whole copy carries, then, once that copy is durable, from the copy into
// the file (EcritureDepuisCopie). Without a copy there is no image in memory
// to go on, as the list has: nothing is written.
TResultatEcriture EcritureSurPlaceFlux(TRouteEcriture Route, const TCibleEcriture& Cible,
                                       bool Verrouille, const TFluxEdition& Flux,
                                       bool SansAnonyme) {
  TSurPlace p;
  p.Route = Route;
  TIntention intention;
  if (Cible.Source < 0 || !IntentionSource(TSourceEcriture{nullptr, nullptr, &Flux}, intention))
    return Echec(Route, TEtape::CopieEntiere);
  p.Taille = intention.Taille;
  if (TResultatEcriture ouverture = OuvertureSurPlace(Cible, Verrouille, p); !ouverture.Reussi)
    return ouverture;
  std::vector<TCopieEntiere> places =
      PlacesCopie(Cible.Dossier.Fd, Cible.Cible.Dossier, Cible.Etat);
  p.Protege = CreationCopie(places, Cible.Source, p.Ancienne, intention, SansAnonyme, p.Copie);
  if (!p.Protege) return Echec(Route, TEtape::CopieEntiere);
  if (!ReservationFichier(p.Fichier.Fd, static_cast<off_t>(p.Taille))) {
    TResultatEcriture resultat = Echec(Route, TEtape::ReservationDisque);
    RetraitCopie(p.Copie);
    return resultat;
  }
  return EcritureDepuisCopie(p, Flux, intention);
}

// The stream's bytes over the file from offset 4 on, the count they begin
// with kept in Compte; Ecrite is what they were, for the check against the
// copy's intention. TEtape::Aucune once all are written.
TEtape EcritureEnregistrements(int Fd, TEncodageSource& Encodage, std::array<char, 4>& Compte,
                               TIntention& Ecrite) {
  std::array<char, TailleTampon> tampon;
  bool echec = false;
  off_t lance = 0;
  for (;;) {
    const std::size_t n = SuiteSource(Encodage, tampon, echec);
    if (echec) return TEtape::EcritureFichier;
    if (n == 0) return TEtape::Aucune;
    std::span<const char> octets(tampon.data(), n);
    Ecrite.Empreinte = Empreinte(octets, Ecrite.Empreinte);
    // The stream's first bytes are its count (at least 4 in its first piece).
    const std::uint64_t debut = Ecrite.Taille;
    Ecrite.Taille += n;
    if (debut == 0) {
      std::copy_n(octets.begin(), Compte.size(), Compte.begin());
      octets = octets.subspan(Compte.size());
    }
    const std::uint64_t position = std::max<std::uint64_t>(debut, Compte.size());
    if (!octets.empty() && !EcritureFichierA(Fd, octets, position)) return TEtape::EcritureFichier;
    if (static_cast<off_t>(Ecrite.Taille) - lance >= PasEcritureDisque) {
      LancementEcritureDisque(Fd, lance, static_cast<off_t>(Ecrite.Taille) - lance);
      lance = static_cast<off_t>(Ecrite.Taille);
    }
  }
}

// The stream read from the durable copy and written over the old bytes; it
// must give what the copy announced. Any failure once the first byte is
// written puts the copy back.
TResultatEcriture EcritureDepuisCopie(TSurPlace& SurPlace, const TFluxEdition& Flux,
                                      const TIntention& Intention) {
  const int fd = SurPlace.Fichier.Fd;
  const TDescripteur copie = OuvertureCopie(SurPlace.Copie);
  TFluxEdition depuisCopie = Flux;
  depuisCopie.Fichier = copie.Fd;
  depuisCopie.FinVerifiee = false;  // the copy's own bytes follow the records
  TEncodageSource encodage;
  bool pret = copie.Valide();
  if (pret) {
    try {
      DebutSource(TSourceEcriture{nullptr, nullptr, &depuisCopie}, encodage);
    } catch (const std::bad_alloc&) {
      errno = ENOMEM;
      pret = false;
    }
  }
  if (!pret) {
    // Nothing written yet: the copy is only in the way.
    TResultatEcriture resultat = Echec(SurPlace.Route, TEtape::CopieEntiere);
    RetraitCopie(SurPlace.Copie);
    return resultat;
  }
  TIntention ecrite{0, Empreinte({})};
  std::array<char, 4> compte{};
  TEtape etape = TEtape::Aucune;
  if (!EcritureFichierA(fd, CompteImpossible, 0))
    etape = TEtape::EcritureFichier;
  else if (!SynchronisationFichier(fd))
    etape = TEtape::SynchronisationFichier;
  else
    etape = EcritureEnregistrements(fd, encodage, compte, ecrite);
  if (etape == TEtape::Aucune &&
      (ecrite.Taille != Intention.Taille || ecrite.Empreinte != Intention.Empreinte)) {
    errno = EIO;  // the copy does not give what the file gave
    etape = TEtape::EcritureFichier;
  }
  // The records durable before the count that makes them whole; the old
  // bytes after them, if any, still make the file damaged until cut off.
  if (etape == TEtape::Aucune && !SynchronisationFichier(fd))
    etape = TEtape::SynchronisationFichier;
  if (etape == TEtape::Aucune && !EcritureFichierA(fd, compte, 0)) etape = TEtape::EcritureFichier;
  return FinEcritureSurPlace(SurPlace, etape);
}

}  // namespace

namespace {

// The first file of ours that a killed write left for the file at Chemin,
// named by Nom after the file's identity, wherever such files lie.
std::string CheminLaisse(const std::string& Chemin, std::string (*Nom)(const struct stat&)) {
  TCible cible;
  if (!ResolutionCible(Chemin, cible)) return {};
  TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  struct stat etat {};
  if (!dossier.Valide() || !EtatLienDans(dossier.Fd, cible.Nom.c_str(), etat)) return {};
  for (TCopieEntiere& place : PlacesCopie(dossier.Fd, cible.Dossier, etat)) {
    place.Nom = Nom(etat);
    if (CopieRecevable(place))
      return place.Chemin.ends_with('/') ? place.Chemin + place.Nom
                                         : place.Chemin + "/" + place.Nom;
  }
  return {};
}

}  // namespace

std::string CheminCopieEntiere(const std::string& Chemin) {
  return CheminLaisse(Chemin, NomCopieEntiere);
}

std::string CheminNoteAjout(const std::string& Chemin) {
  return CheminLaisse(Chemin, NomNoteAjout);
}
