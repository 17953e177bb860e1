#include "storage/remplacement.hpp"

#include <dirent.h>
#include <fcntl.h>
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
#include <vector>

#include "storage/format_citations.hpp"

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
  timespec maintenant{};
  clock_gettime(CLOCK_REALTIME, &maintenant);
  std::uint64_t graine = static_cast<std::uint64_t>(maintenant.tv_nsec) ^
                         (static_cast<std::uint64_t>(getpid()) << 32) ^
                         (std::uint64_t{Essai} * 0x9E3779B97F4A7C15ull);
  static constexpr char Chiffres[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string nom = Prefixe;
  for (int i = 0; i < 8; ++i) {
    nom += Chiffres[graine % 36];
    graine /= 36;
  }
  return nom;
}

TDescripteur Duplication(int Fd) noexcept {
  return TDescripteur(fcntl(Fd, F_DUPFD_CLOEXEC, 0));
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
  if (!SansAnonyme && access("/proc/self/fd", X_OK) == 0) {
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
  return Remplacant.Fichier.Valide();
}

}  // namespace

const char* ValidationRemplacant(TRemplacant& Remplacant) {
  const int dossier = Remplacant.Dossier.Fd;
  // Renaming a file whose data may not be on disk could replace a whole file
  // with a hole after a power cut.
  if (!SynchronisationFichier(Remplacant.Fichier.Fd)) return "synchronisation du nouveau fichier";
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
        return "nommage du nouveau fichier";
      }
    }
    if (Remplacant.NomTemporaire.empty()) return "nommage du nouveau fichier";
  }
  // Exchanged rather than renamed over, the old file keeps a name until the
  // directory is durable, so that a failure there can still put it back.
  const char* temporaire = Remplacant.NomTemporaire.c_str();
  const char* cible = Remplacant.Cible.c_str();
  const bool echange = EchangeDans(dossier, temporaire, cible);
  if (!echange) {
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
      return "remplacement du fichier";
    if (!RenommageDans(dossier, temporaire, cible)) return "remplacement du fichier";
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
    return "synchronisation du dossier";
  }
  // The old file; if it comes back after a crash, the next save removes it.
  if (echange) (void)SuppressionDans(dossier, temporaire);
  Remplacant.NomTemporaire.clear();
  return nullptr;
}

// Starts the disk writing every few megabytes, so that it runs while the
// rest is encoded and the final fsync has little left to wait for.
bool EcritureListe(int Fd, PCitation TeteListe, PCitation QueueListe) noexcept {
  std::array<char, TailleTampon> tampon;
  TEtatEncodage encodage = DebutEncodage(TeteListe, QueueListe);
  off_t ecrit = 0;
  off_t lance = 0;
  for (;;) {
    const std::size_t n = SuiteEncodage(encodage, tampon);
    if (n == 0) return true;
    if (!EcritureFichier(Fd, std::span<const char>(tampon.data(), n))) return false;
    ecrit += static_cast<off_t>(n);
    if (ecrit - lance >= PasEcritureDisque) {
      // Only a start: a failure here shows at the fsync that follows.
      (void)sync_file_range(Fd, lance, ecrit - lance, SYNC_FILE_RANGE_WRITE);
      lance = ecrit;
    }
  }
}

namespace {

// Copies every byte of Source, from its start, to the end of Destination.
bool CopieOctets(int Source, int Destination) noexcept {
  std::array<char, TailleTampon> tampon;
  std::uint64_t position = 0;
  for (;;) {
    const std::ptrdiff_t n = LectureFichierA(Source, tampon, position);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!EcritureFichierA(Destination,
                          std::span<const char>(tampon.data(), static_cast<std::size_t>(n)),
                          position))
      return false;
    position += static_cast<std::uint64_t>(n);
  }
}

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

// --- Symbolic links --------------------------------------------------------

// The file a path names once every symbolic link in its last component is
// followed: its directory and its name there (DecoupageChemin's parts).
using TCible = TChemin;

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

// --- Whole collection check ------------------------------------------------

// Reads little-endian integers at growing positions of a file through one buffer.
struct TFenetre {
  int Fd = -1;
  std::uint64_t Debut = 0;
  std::size_t Longueur = 0;
  std::array<unsigned char, TailleTampon> Octets;
};

bool LectureEntier(TFenetre& Fenetre, std::uint64_t Position, int Largeur, std::uint32_t& Valeur) {
  if (Position < Fenetre.Debut ||
      Position + static_cast<std::uint64_t>(Largeur) > Fenetre.Debut + Fenetre.Longueur) {
    const std::ptrdiff_t n = LectureFichierA(
        Fenetre.Fd, std::span<char>(reinterpret_cast<char*>(Fenetre.Octets.data()), TailleTampon),
        Position);
    if (n < Largeur) return false;
    Fenetre.Debut = Position;
    Fenetre.Longueur = static_cast<std::size_t>(n);
  }
  const unsigned char* octets = Fenetre.Octets.data() + (Position - Fenetre.Debut);
  Valeur = 0;
  for (int i = Largeur - 1; i >= 0; --i) Valeur = (Valeur << 8) | octets[i];
  return true;
}

// True when the file holds exactly the records its count announces, each
// text length between 0 and TailleTexteMax, and nothing after them.
bool CollectionEntiere(int Fd) {
  struct stat etat {};
  if (!EtatDescripteur(Fd, etat)) return false;
  const auto taille = static_cast<std::uint64_t>(etat.st_size);
  auto fenetre = std::make_unique<TFenetre>();
  fenetre->Fd = Fd;
  std::uint32_t compte = 0;
  if (!LectureEntier(*fenetre, 0, 4, compte)) return false;
  std::uint64_t position = 4;
  const auto nombre = static_cast<std::int32_t>(compte);
  for (std::int32_t k = 0; k < nombre; ++k) {
    for (int champ = 0; champ < 3; ++champ) {
      std::uint32_t longueur = 0;
      if (!LectureEntier(*fenetre, position, 4, longueur) || longueur > TailleTexteMax)
        return false;
      position += 4 + longueur;
      if (champ == 1) position += 2;  // the page
      if (position > taille) return false;
    }
  }
  return position == taille;
}

// --- Leftovers and the whole copy ------------------------------------------

// Removes what killed saves left in Dossier: every name beginning with one of
// Prefixes, in one reading of the directory. The caller's lock makes each of
// them stale.
void NettoyageTemporaires(int Dossier, std::initializer_list<std::string> Prefixes) {
  TDescripteur copie = Duplication(Dossier);
  if (!copie.Valide()) return;
  DIR* liste = fdopendir(copie.Fd);
  if (liste == nullptr) return;
  copie.Fd = -1;  // closedir closes it
  rewinddir(liste);
  std::vector<std::string> restes;
  while (const dirent* entree = readdir(liste)) {
    for (const std::string& prefixe : Prefixes) {
      if (std::strncmp(entree->d_name, prefixe.c_str(), prefixe.size()) == 0) {
        restes.emplace_back(entree->d_name);
        break;
      }
    }
  }
  closedir(liste);
  for (const std::string& nom : restes) (void)SuppressionDans(Dossier, nom.c_str());
}

// Directories for a whole copy when the file's own takes no new file.
std::vector<std::string> DossiersTemporaires() {
  std::vector<std::string> dossiers;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') dossiers.emplace_back(tmpdir);
  for (const char* autre : {"/var/tmp", "/tmp"})
    if (dossiers.empty() || dossiers.front() != autre) dossiers.emplace_back(autre);
  return dossiers;
}

// Outside the file's directory, the copy is known by the file's identity.
std::string NomCopieAilleurs(const struct stat& Etat) {
  char nom[80];
  (void)std::snprintf(nom, sizeof nom, ".citations-entiere-%llx-%llx",
                      static_cast<unsigned long long>(Etat.st_dev),
                      static_cast<unsigned long long>(Etat.st_ino));
  return nom;
}

struct TCopieEntiere {
  TDescripteur Dossier;
  std::string Nom;
};

// The places where a whole copy of the file Nom (in Dossier, identity Etat) may lie.
std::vector<TCopieEntiere> PlacesCopie(int Dossier, const std::string& Nom,
                                       const struct stat& Etat) {
  std::vector<TCopieEntiere> places;
  places.push_back({Duplication(Dossier), NomCopieEntiere(Nom)});
  for (const std::string& chemin : DossiersTemporaires())
    places.push_back(
        {OuvertureFichier(chemin.c_str(), O_RDONLY | O_DIRECTORY), NomCopieAilleurs(Etat)});
  return places;
}

// A copy that a save of this program made: a plain file with one name, ours.
bool CopieRecevable(const TCopieEntiere& Copie, bool Ailleurs) {
  struct stat etat {};
  if (!Copie.Dossier.Valide() || !EtatLienDans(Copie.Dossier.Fd, Copie.Nom.c_str(), etat))
    return false;
  return S_ISREG(etat.st_mode) && (!Ailleurs || (etat.st_uid == geteuid() && etat.st_nlink == 1));
}

void RetraitCopie(const TCopieEntiere& Copie) {
  if (SuppressionDans(Copie.Dossier.Fd, Copie.Nom.c_str()) || errno == ENOENT)
    (void)SynchronisationFichier(Copie.Dossier.Fd);
}

// Puts the copy's bytes back into Fichier and makes them durable.
bool RemiseEnPlace(const TCopieEntiere& Copie, int Fichier) {
  TDescripteur source =
      OuvertureFichierDans(Copie.Dossier.Fd, Copie.Nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat etat {};
  if (!source.Valide() || !EtatDescripteur(source.Fd, etat)) return false;
  return CopieOctets(source.Fd, Fichier) && TroncatureFichier(Fichier, etat.st_size) &&
         SynchronisationFichier(Fichier);
}

// Makes a whole, durable copy of Source where one can be made; false when none can.
bool CreationCopie(std::vector<TCopieEntiere>& Places, int Source, bool SansAnonyme,
                   TCopieEntiere& Copie) {
  for (TCopieEntiere& place : Places) {
    if (!place.Dossier.Valide()) continue;
    TRemplacant copie;
    if (!OuvertureRemplacantDans(Duplication(place.Dossier.Fd), place.Nom, 0600, SansAnonyme,
                                 copie))
      continue;
    if (!CopieOctets(Source, copie.Fichier.Fd)) continue;
    if (ValidationRemplacant(copie) != nullptr) {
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

// What a save cut short left: the copy is removed when the file is whole,
// put back when it is not.
TReprise Reprise(int Dossier, const std::string& Nom) {
  struct stat etat {};
  if (!EtatLienDans(Dossier, Nom.c_str(), etat))
    return errno == ENOENT ? TReprise::RienAReprendre : TReprise::Echec;
  if (!S_ISREG(etat.st_mode)) return TReprise::RienAReprendre;
  std::vector<TCopieEntiere> places = PlacesCopie(Dossier, Nom, etat);
  TReprise resultat = TReprise::RienAReprendre;
  TDescripteur fichier;
  for (std::size_t i = 0; i < places.size(); ++i) {
    const TCopieEntiere& copie = places[i];
    if (!CopieRecevable(copie, i > 0)) continue;
    if (resultat == TReprise::RienAReprendre) {
      // Reading is enough to find the file whole; writing only to restore it.
      for (const int acces : {O_RDONLY, O_RDWR}) {
        fichier = OuvertureFichierDans(Dossier, Nom.c_str(), acces | O_NOFOLLOW | O_NONBLOCK);
        struct stat ouvert {};
        if (!fichier.Valide() || !EtatDescripteur(fichier.Fd, ouvert) ||
            !MemeFichier(ouvert, etat)) {
          if (fichier.Valide()) errno = ESTALE;
          return TReprise::Echec;
        }
        if (acces == O_RDONLY && CollectionEntiere(fichier.Fd)) {
          resultat = TReprise::CopieRetiree;
          break;
        }
        if (acces == O_RDWR) {
          if (!RemiseEnPlace(copie, fichier.Fd)) return TReprise::Echec;
          resultat = TReprise::FichierRestaure;
        }
      }
    }
    RetraitCopie(copie);
  }
  return resultat;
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

TChemin DecoupageChemin(const std::string& Chemin) {
  const auto barre = Chemin.rfind('/');
  if (barre == std::string::npos) return {".", Chemin};
  return {barre == 0 ? "/" : Chemin.substr(0, barre), Chemin.substr(barre + 1)};
}

std::string PrefixeTemporaire(const std::string& Nom) {
  return (Nom.starts_with('.') ? Nom : "." + Nom) + ".nouveau-";
}

std::string NomCopieEntiere(const std::string& Nom) {
  return (Nom.starts_with('.') ? Nom : "." + Nom) + ".entiere";
}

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

void NettoyageTemporaires(const std::string& Chemin) {
  const TCible cible = DecoupageChemin(Chemin);
  TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (dossier.Valide()) NettoyageTemporaires(dossier.Fd, {PrefixeTemporaire(cible.Nom)});
}

TReprise RepriseEcritureInterrompue(const std::string& Chemin) noexcept {
  try {
    TCible cible;
    if (!ResolutionCible(Chemin, cible)) return TReprise::Echec;
    TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
    if (!dossier.Valide()) return errno == ENOENT ? TReprise::RienAReprendre : TReprise::Echec;
    return Reprise(dossier.Fd, cible.Nom);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return TReprise::Echec;
  }
}

// --- The save: one route chosen, each route its own function ---------------
//
// EcritureCollection prepares (PreparationEcriture: the target, what killed
// saves left, the old file), lets ChoixRoute pick one of the routes of
// TRouteEcriture, and runs it: EcritureRemplacement for a new file renamed
// over the old name, EcritureSurPlace for the three routes through the file.
// The caller's lock covers all of it.

namespace {

// The file the save replaces, as PreparationEcriture found it.
struct TCibleEcriture {
  TCible Cible;          // its directory and name, links followed
  TDescripteur Dossier;  // that directory
  bool Existe = false;
  struct stat Etat {};  // when it exists
  int Source = -1;      // the open old file (the caller's), -1 when none can be read
};

TResultatEcriture Echec(TRouteEcriture Route, const char* Etape) noexcept {
  TResultatEcriture resultat;
  resultat.Route = Route;
  resultat.Erreur = errno;
  resultat.Etape = Etape;
  return resultat;
}

TResultatEcriture Reussite(TRouteEcriture Route) noexcept {
  TResultatEcriture resultat;
  resultat.Reussi = true;
  resultat.Route = Route;
  return resultat;
}

std::optional<TResultatEcriture> PreparationEcriture(const std::string& Chemin,
                                                     const TDescripteur& Actuel,
                                                     TCibleEcriture& Cible);
TResultatEcriture ChoixRoute(const TCibleEcriture& Cible, bool SansAnonyme,
                             std::optional<TRemplacant>& Nouveau);
TResultatEcriture EcritureRemplacement(TRemplacant& Nouveau, PCitation TeteListe,
                                       PCitation QueueListe);
TResultatEcriture EcritureSurPlace(TRouteEcriture Route, const TCibleEcriture& Cible,
                                   bool Verrouille, PCitation TeteListe, PCitation QueueListe,
                                   bool SansAnonyme);

}  // namespace

TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     PCitation TeteListe, PCitation QueueListe,
                                     bool SansFichierAnonyme) {
  TCibleEcriture cible;
  if (auto echec = PreparationEcriture(Chemin, Actuel, cible)) return *echec;
  std::optional<TRemplacant> nouveau;
  const TResultatEcriture choix = ChoixRoute(cible, SansFichierAnonyme, nouveau);
  if (!choix.Reussi) return choix;
  if (choix.Route == TRouteEcriture::Remplacement)
    return EcritureRemplacement(*nouveau, TeteListe, QueueListe);
  return EcritureSurPlace(choix.Route, cible, Actuel.Valide(), TeteListe, QueueListe,
                          SansFichierAnonyme);
}

std::optional<TResultatEcriture> EcritureCollectionFlux(const std::string& Chemin,
                                                        const TDescripteur& Actuel,
                                                        TSourceOctets Source) {
  TCibleEcriture cible;
  if (auto echec = PreparationEcriture(Chemin, Actuel, cible)) return *echec;
  std::optional<TRemplacant> nouveau;
  const TResultatEcriture choix = ChoixRoute(cible, false, nouveau);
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
      return Echec(choix.Route, "écriture du nouveau fichier");
    ecrit += static_cast<off_t>(n);
    if (ecrit - lance >= PasEcritureDisque) {
      (void)sync_file_range(fd, lance, ecrit - lance, SYNC_FILE_RANGE_WRITE);
      lance = ecrit;
    }
  }
  if (const char* etape = ValidationRemplacant(*nouveau)) return Echec(choix.Route, etape);
  return Reussite(choix.Route);
}

namespace {

// Resolves the target, removes what killed saves left (temporaries; a whole
// copy is put back or removed), and finds the old file: a regular file the
// running user may write, the very one the caller locked through Actuel
// (invalid when the caller could not open one). Nothing on success.
std::optional<TResultatEcriture> PreparationEcriture(const std::string& Chemin,
                                                     const TDescripteur& Actuel,
                                                     TCibleEcriture& Cible) {
  constexpr TRouteEcriture route = TRouteEcriture::Remplacement;
  if (!ResolutionCible(Chemin, Cible.Cible)) return Echec(route, "résolution du lien symbolique");
  Cible.Dossier = OuvertureFichier(Cible.Cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!Cible.Dossier.Valide()) return Echec(route, "ouverture du dossier");
  const int dossier = Cible.Dossier.Fd;
  const std::string& nom = Cible.Cible.Nom;
  struct stat& etat = Cible.Etat;

  // What killed saves left: temporaries go, a whole copy is dealt with.
  NettoyageTemporaires(dossier, {PrefixeTemporaire(nom), PrefixeTemporaire(NomCopieEntiere(nom))});
  Cible.Existe = EtatLienDans(dossier, nom.c_str(), etat);
  if (Cible.Existe && S_ISREG(etat.st_mode)) {
    for (const std::string& chemin : DossiersTemporaires()) {
      TDescripteur ailleurs = OuvertureFichier(chemin.c_str(), O_RDONLY | O_DIRECTORY);
      if (ailleurs.Valide())
        NettoyageTemporaires(ailleurs.Fd, {PrefixeTemporaire(NomCopieAilleurs(etat))});
    }
    if (Reprise(dossier, nom) == TReprise::Echec)
      return Echec(route, "reprise de la copie entière");
    Cible.Existe = EtatLienDans(dossier, nom.c_str(), etat);
  }
  if (!Cible.Existe && errno != ENOENT) return Echec(route, "examen du fichier");
  if (!Cible.Existe) return std::nullopt;
  if (!S_ISREG(etat.st_mode)) {
    errno = S_ISDIR(etat.st_mode) ? EISDIR : EINVAL;
    return Echec(route, "examen du fichier");  // a directory, a device...
  }

  // The old file, for its attributes and its whole copy.
  if (!AccesDans(dossier, nom.c_str(), W_OK))
    return Echec(route, "droit d'écriture sur le fichier");
  if (Actuel.Valide()) {
    struct stat ouvert {};
    if (!EtatDescripteur(Actuel.Fd, ouvert)) return Echec(route, "examen du fichier");
    if (!MemeFichier(ouvert, etat)) {
      errno = ESTALE;  // replaced since the caller locked it
      return Echec(route, "examen du fichier");
    }
    Cible.Source = Actuel.Fd;
  } else {
    // The caller could not open it: only a file it may not read is expected
    // here. One that appeared since the caller looked holds what it never read.
    const TDescripteur propre =
        OuvertureFichierDans(dossier, nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (propre.Valide()) {
      errno = EEXIST;
      return Echec(route, "examen du fichier");
    }
  }
  return std::nullopt;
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
      return Echec(TRouteEcriture::Remplacement, "création du nouveau fichier");
    Nouveau.reset();
    return Reussite(TRouteEcriture::SurPlaceDossier);
  }
  if (Cible.Existe && !CopieAttributs(Cible.Source, Nouveau->Fichier.Fd, Cible.Etat)) {
    Nouveau.reset();  // gone before the file is written through
    return Reussite(TRouteEcriture::SurPlaceAttributs);
  }
  return Reussite(TRouteEcriture::Remplacement);
}

// The list into the new file, renamed over the old name once durable.
TResultatEcriture EcritureRemplacement(TRemplacant& Nouveau, PCitation TeteListe,
                                       PCitation QueueListe) {
  constexpr TRouteEcriture route = TRouteEcriture::Remplacement;
  if (!EcritureListe(Nouveau.Fichier.Fd, TeteListe, QueueListe))
    return Echec(route, "écriture du nouveau fichier");
  if (const char* etape = ValidationRemplacant(Nouveau)) return Echec(route, etape);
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
  const std::string& nom = Cible.Cible.Nom;
  const int source = Cible.Source;
  TSurPlace p;
  p.Route = Route;
  p.Taille = TailleEncodage(TeteListe);
  p.Image = std::make_unique_for_overwrite<char[]>(p.Taille);
  TEtatEncodage encodage = DebutEncodage(TeteListe, QueueListe);
  SuiteEncodage(encodage, std::span<char>(p.Image.get(), p.Taille));

  p.Fichier = OuvertureFichierDans(dossier, nom.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!p.Fichier.Valide()) return Echec(Route, "ouverture du fichier");
  struct stat ouvert {};
  if (!EtatDescripteur(p.Fichier.Fd, ouvert)) return Echec(Route, "examen du fichier");
  if (!S_ISREG(ouvert.st_mode) || !MemeFichier(ouvert, Cible.Etat)) {
    errno = S_ISREG(ouvert.st_mode) ? ESTALE : EINVAL;
    return Echec(Route, "examen du fichier");
  }
  p.Ancienne = static_cast<std::uint64_t>(ouvert.st_size);
  // A file that could not be opened for the caller's lock gets its lock now.
  if (!Verrouille && VerrouExclusif(p.Fichier.Fd) == TVerrou::Refuse)
    return Echec(Route, "verrouillage du fichier");
  // Where the directory takes no new file and no other directory takes the
  // copy either, the image complete in memory is all there is to go on.
  std::vector<TCopieEntiere> places = PlacesCopie(dossier, nom, Cible.Etat);
  p.Protege = source >= 0 && CreationCopie(places, source, SansAnonyme, p.Copie);
  if (!p.Protege && Route != TRouteEcriture::SurPlaceDossier)
    return Echec(Route, "copie entière de l'ancien contenu");
  // Running out of space halfway would leave neither collection.
  if (!ReservationFichier(p.Fichier.Fd, static_cast<off_t>(p.Taille))) {
    TResultatEcriture resultat = Echec(Route, "réservation de la place sur le disque");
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
  const char* etape = nullptr;
  if (!EcritureFichierA(fd, std::span<const char>(image + ancienne, SurPlace.Taille - ancienne),
                        ancienne) ||
      !SynchronisationFichier(fd))
    etape = "écriture de la suite du fichier";
  else if (!EcritureFichierA(fd, std::span<const char>(image, 4), 0))
    etape = "écriture du fichier";
  else if (!SynchronisationFichier(fd))
    etape = "synchronisation du fichier";
  if (etape == nullptr) return Reussite(SurPlace.Route);
  // Back to the old end: the old count still announces the old records.
  TResultatEcriture resultat = Echec(SurPlace.Route, etape);
  if (TroncatureFichier(fd, static_cast<off_t>(ancienne))) (void)SynchronisationFichier(fd);
  return resultat;
}

// The whole image over the old bytes, written before any truncation: without
// a copy, a cut here leaves the new bytes over the old ones rather than an
// empty file; with one, a failure puts the copy back.
TResultatEcriture EcritureEntiere(TSurPlace& SurPlace) {
  const int fd = SurPlace.Fichier.Fd;
  const char* etape = nullptr;
  if (!EcritureFichierA(fd, std::span<const char>(SurPlace.Image.get(), SurPlace.Taille), 0))
    etape = "écriture du fichier";
  else if (SurPlace.Ancienne > SurPlace.Taille &&
           !TroncatureFichier(fd, static_cast<off_t>(SurPlace.Taille)))
    etape = "troncature du fichier";
  else if (!SynchronisationFichier(fd))
    etape = "synchronisation du fichier";
  if (etape != nullptr) {
    TResultatEcriture resultat = Echec(SurPlace.Route, etape);
    if (SurPlace.Protege && RemiseEnPlace(SurPlace.Copie, fd)) RetraitCopie(SurPlace.Copie);
    return resultat;
  }
  if (SurPlace.Protege) RetraitCopie(SurPlace.Copie);
  return Reussite(SurPlace.Route);
}

}  // namespace
