#include "storage/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "storage/dossier_etat.hpp"
#include "storage/format_citations.hpp"
#include "storage/format_fichier.hpp"
#include "storage/noms_fichiers.hpp"

namespace {

// The layout, little-endian:
//   0  "CITJRNL1"
//   8  device, 16 inode, 24 birth time (ns), 32 old size   (8 bytes each)
//   40 number of segments (4)
//   44 each segment: offset (8), length (8), the bytes
//   then the FNV-1a checksum of all that comes before (8)
constexpr std::array<char, 8> Marque = {'C', 'I', 'T', 'J', 'R', 'N', 'L', '1'};
constexpr std::size_t TailleEnTete = 44;
constexpr std::size_t TailleSegment = 16;
constexpr std::size_t TailleSomme = 8;
// The count is the first segment; the saved contents, when any, the second.
constexpr std::uint64_t PlaceContenu = TailleEnTete + 2 * TailleSegment + TailleCompte;

constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

void Ecriture64(char* Octets, std::uint64_t Valeur) noexcept {
  EcriturePetitBoutiste(Octets, Valeur, 8);
}

std::uint64_t Lecture64(const char* Octets, std::size_t Largeur = 8) noexcept {
  return LecturePetitBoutiste(Octets, Largeur);
}

// The journal's bytes as they go out, the checksum kept as they pass.
struct TSortie {
  int Fd;
  std::array<char, TailleTampon> Tampon;
  std::size_t Rempli = 0;
  std::uint64_t Somme = GraineFnv;
};

bool Vidage(TSortie& S) noexcept {
  const bool ecrit = EcritureFichier(S.Fd, std::span<const char>(S.Tampon.data(), S.Rempli));
  S.Rempli = 0;
  return ecrit;
}

bool Ajout(TSortie& S, std::span<const char> Octets) noexcept {
  S.Somme = EmpreinteOctets(Octets, S.Somme);
  while (!Octets.empty()) {
    if (S.Rempli == S.Tampon.size() && !Vidage(S)) return false;
    const std::size_t n = std::min(Octets.size(), S.Tampon.size() - S.Rempli);
    std::memcpy(S.Tampon.data() + S.Rempli, Octets.data(), n);
    S.Rempli += n;
    Octets = Octets.subspan(n);
  }
  return true;
}

bool Ajout64(TSortie& S, std::uint64_t Valeur) noexcept {
  char octets[8];
  Ecriture64(octets, Valeur);
  return Ajout(S, octets);
}

// A segment of the file Fichier: Longueur bytes from Position, read as they go.
bool AjoutSegment(TSortie& S, int Fichier, std::uint64_t Position,
                  std::uint64_t Longueur) noexcept {
  if (!Ajout64(S, Position) || !Ajout64(S, Longueur)) return false;
  std::array<char, TailleTampon> tampon;
  while (Longueur > 0) {
    const std::ptrdiff_t n = LectureFichierA(
        Fichier, std::span<char>(tampon.data(), std::min<std::uint64_t>(tampon.size(), Longueur)),
        Position);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than its size said
      return false;
    }
    if (!Ajout(S, std::span<const char>(tampon.data(), static_cast<std::size_t>(n)))) return false;
    Position += static_cast<std::uint64_t>(n);
    Longueur -= static_cast<std::uint64_t>(n);
  }
  return true;
}

bool EcritureJournal(int Fd, const TIdentiteJournal& Identite, int Fichier,
                     const TJournal& Journal) noexcept {
  const std::uint64_t Ancienne = Journal.Ancienne, Debut = Journal.Debut;
  auto s = std::make_unique_for_overwrite<TSortie>();
  s->Fd = Fd;
  s->Rempli = 0;
  s->Somme = GraineFnv;
  const bool contenu = Debut < Ancienne;
  char nombre[4];
  EcriturePetitBoutiste(nombre, contenu ? 2 : 1, sizeof nombre);
  if (!Ajout(*s, Marque) || !Ajout64(*s, Identite.Peripherique) || !Ajout64(*s, Identite.Inode) ||
      !Ajout64(*s, Identite.Naissance) || !Ajout64(*s, Ancienne) || !Ajout(*s, nombre) ||
      !(Journal.CompteConnu && Ancienne >= TailleCompte
            ? Ajout64(*s, 0) && Ajout64(*s, TailleCompte) && Ajout(*s, Journal.Compte)
            : AjoutSegment(*s, Fichier, 0, std::min<std::uint64_t>(TailleCompte, Ancienne))) ||
      (contenu && !AjoutSegment(*s, Fichier, Debut, Ancienne - Debut)))
    return false;
  char somme[8];
  Ecriture64(somme, s->Somme);
  s->Somme = 0;
  return Ajout(*s, somme) && Vidage(*s);
}

// What a journal holds, once checked whole.
struct TContenuJournal {
  TIdentiteJournal Identite;
  std::uint64_t Ancienne = 0;
  std::uint32_t NbSegments = 0;
};

// True for a whole journal: its mark, its segments exactly filling it, its
// checksum. False also on a failed read (errno set) or a torn journal.
bool LectureJournal(int Fd, TContenuJournal& Contenu) noexcept {
  struct stat etat {};
  if (!EtatDescripteur(Fd, etat)) return false;
  const auto taille = static_cast<std::uint64_t>(etat.st_size);
  errno = 0;
  if (taille < TailleEnTete + TailleSomme) return false;
  std::array<char, TailleTampon> tampon;
  std::uint64_t somme = GraineFnv;
  for (std::uint64_t lu = 0; lu < taille - TailleSomme;) {
    const std::ptrdiff_t n = LectureFichierA(
        Fd,
        std::span<char>(tampon.data(),
                        std::min<std::uint64_t>(tampon.size(), taille - TailleSomme - lu)),
        lu);
    if (n <= 0) return false;
    somme =
        EmpreinteOctets(std::span<const char>(tampon.data(), static_cast<std::size_t>(n)), somme);
    lu += static_cast<std::uint64_t>(n);
  }
  char fin[TailleSomme];
  if (LectureFichierA(Fd, fin, taille - TailleSomme) != TailleSomme || Lecture64(fin) != somme)
    return false;
  char tete[TailleEnTete];
  if (LectureFichierA(Fd, tete, 0) != static_cast<std::ptrdiff_t>(TailleEnTete) ||
      !std::equal(Marque.begin(), Marque.end(), tete))
    return false;
  Contenu.Identite = {Lecture64(tete + 8), Lecture64(tete + 16), Lecture64(tete + 24)};
  Contenu.Ancienne = Lecture64(tete + 32);
  Contenu.NbSegments = static_cast<std::uint32_t>(Lecture64(tete + 40, 4));
  // The segments must end exactly where the checksum begins.
  std::uint64_t place = TailleEnTete;
  for (std::uint32_t k = 0; k < Contenu.NbSegments; ++k) {
    char segment[TailleSegment];
    if (place + TailleSegment > taille - TailleSomme ||
        LectureFichierA(Fd, segment, place) != static_cast<std::ptrdiff_t>(TailleSegment))
      return false;
    const std::uint64_t longueur = Lecture64(segment + 8);
    if (longueur > taille - TailleSomme - place - TailleSegment) return false;
    place += TailleSegment + longueur;
  }
  return place == taille - TailleSomme;
}

// The saved segments written back into Fichier, the file cut to its old size
// and synced.
bool RemiseSegments(int Journal, const TContenuJournal& Contenu, int Fichier) noexcept {
  std::array<char, TailleTampon> tampon;
  std::uint64_t place = TailleEnTete;
  for (std::uint32_t k = 0; k < Contenu.NbSegments; ++k) {
    char segment[TailleSegment];
    if (LectureFichierA(Journal, segment, place) != static_cast<std::ptrdiff_t>(TailleSegment))
      return false;
    std::uint64_t position = Lecture64(segment);
    std::uint64_t reste = Lecture64(segment + 8);
    place += TailleSegment;
    while (reste > 0) {
      const std::ptrdiff_t n = LectureFichierA(
          Journal, std::span<char>(tampon.data(), std::min<std::uint64_t>(tampon.size(), reste)),
          place);
      if (n <= 0) {
        if (n == 0) errno = EIO;
        return false;
      }
      const auto lus = static_cast<std::size_t>(n);
      if (!EcritureFichierA(Fichier, std::span<const char>(tampon.data(), lus), position))
        return false;
      position += lus;
      place += lus;
      reste -= lus;
    }
  }
  return TroncatureFichier(Fichier, static_cast<off_t>(Contenu.Ancienne)) &&
         SynchronisationFichier(Fichier);
}

bool Retrait(int Dossier, const std::string& Nom) noexcept {
  return (SuppressionDans(Dossier, Nom.c_str()) || errno == ENOENT) &&
         SynchronisationDossier(Dossier);
}

// A journal this program made for this user: anything else at the name is
// never trusted to decide what the file holds.
bool JournalDeConfiance(const struct stat& Etat) noexcept {
  return S_ISREG(Etat.st_mode) && Etat.st_uid == UtilisateurEffectif() && Etat.st_nlink == 1;
}

// One of the two places; Dossier invalid when it holds no journal or cannot
// be reached (Echec then, errno saying why).
struct TPlace {
  TDescripteur Dossier;
  std::string Nom;
  std::string Chemin;
  bool Echec = false;
};

// The journal at Place opened, when there is one; the place's directory
// opened only then (the state directory is not made for a look).
TDescripteur OuverturePlace(int Dossier, const std::string& CheminDossier, const std::string& Nom,
                            const struct stat& Etat, bool Propre, TPlace& Place) {
  Place = {};
  if (Propre) {
    Place.Nom = NomJournal(Nom);
    Place.Chemin = CheminDossier + "/" + Place.Nom;
    struct stat vu {};
    if (!EtatLienDans(Dossier, Place.Nom.c_str(), vu)) {
      Place.Echec = !Absence(errno);
      return {};
    }
    Place.Dossier = Duplication(Dossier);
  } else {
    const std::string etat = CheminDossierEtat();
    if (etat.empty()) return {};  // no state directory: no journal was ever made there
    Place.Nom = NomJournalEtat(Etat);
    Place.Chemin = etat + "/" + Place.Nom;
    struct stat vu {};
    if (!EtatLienDans(AT_FDCWD, Place.Chemin.c_str(), vu)) {
      Place.Echec = !Absence(errno);
      return {};
    }
    Place.Dossier = OuvertureDossierEtat();
  }
  if (!Place.Dossier.Valide()) {
    Place.Echec = true;
    return {};
  }
  return OuvertureFichierDans(Place.Dossier.Fd, Place.Nom.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
}

// The identity of the open file Fd (statx), and, when given, its device,
// inode, mode, links, owner and size in Etat; false, errno set, on a failure.
bool IdentiteJournal(int Fd, TIdentiteJournal& Identite, struct stat* Etat = nullptr) noexcept;

// The file's identity as a journal for it would tell it.
bool IdentiteLue(int Dossier, const std::string& Nom, const struct stat& Etat,
                 TIdentiteJournal& Identite) {
  const TDescripteur fichier =
      OuvertureFichierDans(Dossier, Nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat ouvert {};
  if (!fichier.Valide() || !EtatDescripteur(fichier.Fd, ouvert)) return false;
  if (!MemeFichier(ouvert, Etat)) {
    errno = ESTALE;
    return false;
  }
  return IdentiteJournal(fichier.Fd, Identite);
}

bool IdentiteJournal(int Fd, TIdentiteJournal& Identite, struct stat* Etat) noexcept {
  struct statx etat {};
  if (!EtatEtenduDescripteur(Fd, STATX_BASIC_STATS | STATX_BTIME, etat)) return false;
  Identite.Peripherique = (std::uint64_t{etat.stx_dev_major} << 32) | etat.stx_dev_minor;
  Identite.Inode = etat.stx_ino;
  Identite.Naissance = (etat.stx_mask & STATX_BTIME) == 0
                           ? 0
                           : static_cast<std::uint64_t>(etat.stx_btime.tv_sec) * 1000000000u +
                                 etat.stx_btime.tv_nsec;
  if (Etat != nullptr) {
    *Etat = {};
    Etat->st_dev = makedev(etat.stx_dev_major, etat.stx_dev_minor);
    Etat->st_ino = etat.stx_ino;
    Etat->st_mode = etat.stx_mode;
    Etat->st_nlink = etat.stx_nlink;
    Etat->st_uid = etat.stx_uid;
    Etat->st_size = static_cast<off_t>(etat.stx_size);
  }
  return true;
}

// Step 1 for the file Cible.Nom in Dossier (the directory Cible.Dossier,
// which must stay open until the journal is spent), open as Fichier (read
// with pread) with fstat Etat and identity Identite: saves its count and
// its bytes from Debut (at least 4) to its end. Beside the file when it has
// one name and the directory takes the journal, else in the state
// directory. Nothing is left on a failure. Throws std::bad_alloc.
TErreur CreationJournal(int Dossier, const TChemin& Cible, int Fichier, const struct stat& Etat,
                        const TIdentiteJournal& Identite, std::uint64_t Debut, TJournal& Journal) {
  const std::string& Nom = Cible.Nom;
  Journal.Ancienne = static_cast<std::uint64_t>(Etat.st_size);
  Journal.Debut = std::min(std::max<std::uint64_t>(Debut, TailleCompte), Journal.Ancienne);
  // Beside a file with one name, which is the one every way to it passes;
  // for other hard links, in the state directory, which every name finds by
  // the file's identity. The state directory too where the file's own takes
  // no journal (closed to new files, or the name already taken by another).
  TErreur erreur{TEtape::CreationJournal, EACCES, {}};
  for (int place = Etat.st_nlink == 1 ? 0 : 1; place < 2; ++place) {
    if (place == 1) Journal.Etat = OuvertureDossierEtat();
    Journal.Dossier = place == 0 ? Dossier : Journal.Etat.Fd;
    Journal.Nom = place == 0 ? NomJournal(Nom) : NomJournalEtat(Etat);
    const std::string& dossier = Journal.CheminDossier =
        place == 0 ? Cible.Dossier : CheminDossierEtat();
    Journal.Chemin = CheminDans(dossier, Journal.Nom);
    if (Journal.Dossier < 0) {
      erreur = ErreurSysteme(TEtape::CreationJournal, dossier);
      continue;
    }
    TDescripteur fichier = OuvertureFichierDans(Journal.Dossier, Journal.Nom.c_str(),
                                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fichier.Valide()) {
      erreur = ErreurSysteme(TEtape::CreationJournal, Journal.Chemin);
      continue;
    }
    // The directory too: a journal whose name a power cut takes away is none.
    if (!EcritureJournal(fichier.Fd, Identite, Fichier, Journal) ||
        !SynchronisationFichier(fichier.Fd) || !SynchronisationDossier(Journal.Dossier)) {
      TErreur echec = ErreurSysteme(TEtape::Journal, Journal.Chemin);
      (void)SuppressionDans(Journal.Dossier, Journal.Nom.c_str());
      Journal.Etat.Fermeture();
      return echec;
    }
    Journal.Fichier = std::move(fichier);
    return {};
  }
  Journal.Etat.Fermeture();
  return erreur;
}

bool RetourJournal(TJournal& Journal, int Fichier) noexcept;

// Step 3: the commit. Should it fail, the file (open for writing as
// Fichier) is rolled back at once: a write said failed leaves the old file.
// Journal is spent either way.
TErreur ValidationJournal(TJournal& Journal, int Fichier) noexcept {
  TErreur erreur;
  if (!SuppressionDans(Journal.Dossier, Journal.Nom.c_str()))
    erreur = ErreurSysteme(TEtape::ValidationJournal, Journal.Chemin);
  else if (!SynchronisationDossier(Journal.Dossier))
    erreur = ErreurSysteme(TEtape::SynchronisationDossier, Journal.CheminDossier);
  if (!erreur.Echoue()) {
    Journal.Fichier.Fermeture();
    Journal.Etat.Fermeture();
    return erreur;
  }
  // The journal may come back after a power cut and roll the file back: the
  // write is undone now, so that a save said failed leaves the old file.
  (void)RetourJournal(Journal, Fichier);
  return erreur;
}

// Step 4 through Fichier (the file open for writing): true once the file is
// as it was and the journal gone.
bool RetourJournal(TJournal& Journal, int Fichier) noexcept {
  const int erreur = errno;
  TContenuJournal contenu;
  const bool remis = LectureJournal(Journal.Fichier.Fd, contenu) &&
                     RemiseSegments(Journal.Fichier.Fd, contenu, Fichier) &&
                     Retrait(Journal.Dossier, Journal.Nom);
  Journal.Fichier.Fermeture();
  Journal.Etat.Fermeture();
  errno = erreur;
  return remis;
}

}  // namespace

TRelaisJournal RelaisJournal(const TJournal& Journal) noexcept {
  return {Journal.Fichier.Fd, Journal.Debut, Journal.Ancienne, PlaceContenu};
}

namespace {

enum class TExamen { Retour, Autre, Echec };

// What the journal opened at a place is for the file Nom in Dossier with
// fstat Etat: one of its own to roll back (Contenu then read), another
// (another file's, torn, a link, not this user's), or a failure to tell.
TExamen ExamenJournal(const TDescripteur& Journal, int Dossier, const std::string& Nom,
                      const struct stat& Etat, TContenuJournal& Contenu) {
  if (!Journal.Valide()) return errno == ELOOP || errno == EACCES ? TExamen::Autre : TExamen::Echec;
  struct stat etat {};
  if (!EtatDescripteur(Journal.Fd, etat)) return TExamen::Echec;
  if (!JournalDeConfiance(etat)) return TExamen::Autre;
  // A failed read is no verdict; a torn journal is another.
  if (!LectureJournal(Journal.Fd, Contenu)) return errno != 0 ? TExamen::Echec : TExamen::Autre;
  TIdentiteJournal identite;
  if (!IdentiteLue(Dossier, Nom, Etat, identite)) return TExamen::Echec;
  return Contenu.Identite == identite ? TExamen::Retour : TExamen::Autre;
}

}  // namespace

TReprise RepriseJournal(int Dossier, const std::string& CheminDossier, const std::string& Nom,
                        const struct stat& Etat, std::string& Ecarte) {
  TReprise resultat = TReprise::RienAReprendre;
  for (const bool propre : {true, false}) {
    TPlace place;
    const TDescripteur journal = OuverturePlace(Dossier, CheminDossier, Nom, Etat, propre, place);
    if (place.Echec) return TReprise::Echec;
    if (!place.Dossier.Valide()) continue;
    TContenuJournal contenu;
    const TExamen examen = ExamenJournal(journal, Dossier, Nom, Etat, contenu);
    if (examen == TExamen::Echec) return TReprise::Echec;
    if (examen == TExamen::Autre) {
      // It never decided a byte of the file. One another user left where
      // this one may not remove it stays.
      if (!Retrait(place.Dossier.Fd, place.Nom) && errno != EPERM && errno != EACCES)
        return TReprise::Echec;
      Ecarte = place.Chemin;
      if (resultat == TReprise::RienAReprendre) resultat = TReprise::JournalEcarte;
      continue;
    }
    TDescripteur fichier =
        OuvertureFichierDans(Dossier, Nom.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    struct stat ouvert {};
    if (!fichier.Valide() || !EtatDescripteur(fichier.Fd, ouvert)) return TReprise::Echec;
    if (!MemeFichier(ouvert, Etat)) {
      errno = ESTALE;
      return TReprise::Echec;
    }
    if (!RemiseSegments(journal.Fd, contenu, fichier.Fd) || !Retrait(place.Dossier.Fd, place.Nom))
      return TReprise::Echec;
    resultat = TReprise::FichierRestaure;
  }
  return resultat;
}

TJournalTrouve JournalTrouve(int Dossier, const std::string& CheminDossier, const std::string& Nom,
                             const struct stat& Etat) {
  for (const bool propre : {true, false}) {
    TPlace place;
    const TDescripteur journal = OuverturePlace(Dossier, CheminDossier, Nom, Etat, propre, place);
    if (!place.Dossier.Valide()) continue;
    TContenuJournal contenu;
    return {place.Chemin, ExamenJournal(journal, Dossier, Nom, Etat, contenu) == TExamen::Retour};
  }
  return {};
}

TErreur DebutSurPlace(int Dossier, const TChemin& Cible, const struct stat& Etat, bool Verrouille,
                      std::uint64_t Debut, TSurPlace& SurPlace) {
  const std::string& chemin = SurPlace.Chemin = CheminDans(Cible.Dossier, Cible.Nom);
  SurPlace.Fichier =
      OuvertureFichierDans(Dossier, Cible.Nom.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
  if (!SurPlace.Fichier.Valide()) return ErreurSysteme(TEtape::OuvertureFichier, chemin);
  // One statx for what the open file is and who a journal is for.
  struct stat ouvert {};
  TIdentiteJournal identite;
  if (!IdentiteJournal(SurPlace.Fichier.Fd, identite, &ouvert))
    return ErreurSysteme(TEtape::ExamenFichier, chemin);
  if (!S_ISREG(ouvert.st_mode) || !MemeFichier(ouvert, Etat))
    return ErreurEtape(TEtape::ExamenFichier, S_ISREG(ouvert.st_mode) ? ESTALE : EINVAL, chemin);
  // A file that could not be opened for the caller's lock gets its lock now.
  if (!Verrouille && VerrouExclusif(SurPlace.Fichier.Fd) == TVerrou::Refuse)
    return ErreurSysteme(TEtape::VerrouillageFichier, chemin);
  return CreationJournal(Dossier, Cible, SurPlace.Fichier.Fd, ouvert, identite, Debut,
                         SurPlace.Journal);
}

TErreur FinSurPlace(TSurPlace& SurPlace, TErreur Ecriture, std::uint64_t Taille) noexcept {
  const int fd = SurPlace.Fichier.Fd;
  if (!Ecriture.Echoue() && Taille < SurPlace.Journal.Ancienne &&
      !TroncatureFichier(fd, static_cast<off_t>(Taille)))
    Ecriture = ErreurSysteme(TEtape::TroncatureFichier, SurPlace.Chemin);
  if (!Ecriture.Echoue() && !SynchronisationFichier(fd))
    Ecriture = ErreurSysteme(TEtape::SynchronisationFichier, SurPlace.Chemin);
  if (!Ecriture.Echoue()) return ValidationJournal(SurPlace.Journal, fd);
  (void)RetourJournal(SurPlace.Journal, fd);
  return Ecriture;
}
