#include "storage/ajout_fin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "storage/descripteur.hpp"
#include "storage/format_citations.hpp"
#include "storage/noms_fichiers.hpp"
#include "storage/remplacement.hpp"

namespace {

// --- The note ----------------------------------------------------------------

// What an append in progress leaves beside the file, 48 bytes little-endian:
// a tag, the old and new sizes, the old and new counts, the checksum of the
// bytes just before the old end, and the checksum of the 40 bytes before.
// The file's identity is in the note's name.
struct TNote {
  std::uint64_t Ancienne = 0;  // size before the append
  std::uint64_t Nouvelle = 0;  // size after it
  std::uint32_t NbAnciens = 0;
  std::uint32_t NbNouveaux = 0;
  std::uint64_t EmpreinteFin = 0;  // of the old records' last bytes (EmpreinteAvant)
};

constexpr std::size_t TailleNote = 48;
constexpr char Marque[8] = {'C', 'I', 'T', 'A', 'J', 'O', 'U', 'T'};

// The old records' bytes the note vouches for: enough to tell the file it was
// written for from another that took its inode since.
constexpr std::uint64_t OctetsVerifies = 4096;

// Large enough that an append costs few system calls, small enough for the stack.
constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

// How much is written before the disk is set to work on it.
constexpr std::uint64_t PasEcritureDisque = std::uint64_t{8} << 20;

constexpr std::uint64_t GraineEmpreinte = 0xcbf29ce484222325ull;

// FNV-1a: a few kilobytes at most go through it.
std::uint64_t Empreinte(std::span<const char> Octets,
                        std::uint64_t Graine = GraineEmpreinte) noexcept {
  std::uint64_t h = Graine;
  for (const char c : Octets) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

void Ecriture64(char* Octets, std::uint64_t Valeur) noexcept {
  for (int i = 0; i < 8; ++i) Octets[i] = static_cast<char>(Valeur >> (8 * i));
}

std::uint64_t Lecture64(const char* Octets, int Largeur = 8) noexcept {
  std::uint64_t valeur = 0;
  for (int i = Largeur - 1; i >= 0; --i)
    valeur = (valeur << 8) | static_cast<unsigned char>(Octets[i]);
  return valeur;
}

std::array<char, TailleNote> EncodageNote(const TNote& Note) noexcept {
  std::array<char, TailleNote> octets{};
  std::memcpy(octets.data(), Marque, sizeof Marque);
  Ecriture64(octets.data() + 8, Note.Ancienne);
  Ecriture64(octets.data() + 16, Note.Nouvelle);
  Ecriture64(octets.data() + 24,
             Note.NbAnciens | (static_cast<std::uint64_t>(Note.NbNouveaux) << 32));
  Ecriture64(octets.data() + 32, Note.EmpreinteFin);
  Ecriture64(octets.data() + 40, Empreinte(std::span<const char>(octets.data(), 40)));
  return octets;
}

// False for anything but a whole note: a cut one never announced an append.
bool DecodageNote(std::span<const char> Octets, TNote& Note) noexcept {
  if (Octets.size() != TailleNote || std::memcmp(Octets.data(), Marque, sizeof Marque) != 0 ||
      Lecture64(Octets.data() + 40) != Empreinte(Octets.first(40)))
    return false;
  Note.Ancienne = Lecture64(Octets.data() + 8);
  Note.Nouvelle = Lecture64(Octets.data() + 16);
  Note.NbAnciens = static_cast<std::uint32_t>(Lecture64(Octets.data() + 24, 4));
  Note.NbNouveaux = static_cast<std::uint32_t>(Lecture64(Octets.data() + 28, 4));
  Note.EmpreinteFin = Lecture64(Octets.data() + 32);
  return Note.Ancienne >= 4 && Note.Nouvelle > Note.Ancienne;
}

// The checksum of the bytes of Fd before Fin, from the first record on (the
// count changes with the append), at most OctetsVerifies of them.
bool EmpreinteAvant(int Fd, std::uint64_t Fin, std::uint64_t& Resultat) noexcept {
  std::array<char, OctetsVerifies> octets;
  const std::uint64_t debut = Fin > 4 + OctetsVerifies ? Fin - OctetsVerifies : 4;
  const auto taille = static_cast<std::size_t>(Fin > debut ? Fin - debut : 0);
  std::size_t lu = 0;
  while (lu < taille) {
    const std::ptrdiff_t n =
        LectureFichierA(Fd, std::span<char>(octets.data() + lu, taille - lu), debut + lu);
    if (n <= 0) {
      if (n == 0) errno = EIO;  // shorter than its size said
      return false;
    }
    lu += static_cast<std::size_t>(n);
  }
  Resultat = Empreinte(std::span<const char>(octets.data(), taille));
  return true;
}

bool LectureCompte(int Fd, std::uint32_t& Compte) noexcept {
  char octets[4];
  if (LectureFichierA(Fd, octets, 0) != 4) return false;
  Compte = static_cast<std::uint32_t>(Lecture64(octets, 4));
  return true;
}

bool EcritureCompte(int Fd, std::uint32_t Compte) noexcept {
  char octets[8];
  Ecriture64(octets, Compte);
  return EcritureFichierA(Fd, std::span<const char>(octets, 4), 0);
}

// Where notes lie: the file's own directory (when the file has one name,
// that name's directory is the one every way to it goes through) and the
// temporary directories, which every name of a file with several reaches.
std::vector<TDescripteur> PlacesNote(int Dossier, bool AvecPropreDossier) {
  std::vector<TDescripteur> places;
  if (AvecPropreDossier) places.push_back(Duplication(Dossier));
  for (const std::string& chemin : DossiersTemporaires())
    places.push_back(OuvertureFichier(chemin.c_str(), O_RDONLY | O_DIRECTORY));
  return places;
}

// A note this program's user made: trusted to decide.
bool NoteRecevable(int Place, const std::string& Nom) noexcept {
  struct stat etat {};
  return EtatLienDans(Place, Nom.c_str(), etat) && S_ISREG(etat.st_mode) &&
         etat.st_uid == UtilisateurEffectif() && etat.st_nlink == 1;
}

// --- The append --------------------------------------------------------------

struct TAjout {
  TDescripteur Fichier;  // the collection, open for writing
  TDescripteur Place;    // the note's directory, once the note is made
  std::string NomNote;
  TNote Note;
};

TResultatAjout Issue(TIssueAjout Issue, TEtape Etape = TEtape::Aucune) noexcept {
  TResultatAjout resultat;
  resultat.Issue = Issue;
  if (Issue == TIssueAjout::Echec) resultat.Erreur = ErreurSysteme(Etape);
  return resultat;
}

// Writes the Octets bytes the source gives at Position, through a buffer of
// its own; false, errno set, when the source fails or gives another number.
bool EcritureSuite(int Fd, const TSuiteAjout& Suite, std::uint64_t Position) noexcept {
  std::array<char, TailleTampon> tampon;
  std::uint64_t lance = Position;
  const std::uint64_t fin = Position + Suite.Octets;
  for (;;) {
    const std::ptrdiff_t n = Suite.Source.Suite(Suite.Source.Contexte, tampon);
    if (n < 0) return false;
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > fin - Position) {
      errno = EIO;  // more than the note announces
      return false;
    }
    if (!EcritureFichierA(Fd, std::span<const char>(tampon.data(), static_cast<std::size_t>(n)),
                          Position))
      return false;
    Position += static_cast<std::uint64_t>(n);
    if (Position - lance >= PasEcritureDisque) {
      // Only a start: a failure here shows at the fsync that follows.
      LancementEcritureDisque(Fd, static_cast<off_t>(lance), static_cast<off_t>(Position - lance));
      lance = Position;
    }
  }
  if (Position == fin) return true;
  errno = EIO;  // fewer than the note announces
  return false;
}

// The list's records as a source.
std::ptrdiff_t SuiteListe(void* Contexte, std::span<char> Tampon) noexcept {
  return static_cast<std::ptrdiff_t>(SuiteEncodage(*static_cast<TEtatEncodage*>(Contexte), Tampon));
}

// Makes the note durable in the first place that takes it. Impossible when
// none does (no new file there, or a name already taken), Echec on an error
// of the disk, Ajoute once made.
TIssueAjout CreationNote(std::vector<TDescripteur>& Places, TAjout& Ajout) {
  const std::array<char, TailleNote> octets = EncodageNote(Ajout.Note);
  int erreur = EACCES;
  for (TDescripteur& place : Places) {
    if (!place.Valide()) continue;
    TDescripteur note = OuvertureFichierDans(place.Fd, Ajout.NomNote.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!note.Valide()) {
      erreur = errno;
      continue;
    }
    // The directory too: a note whose name a power cut takes away is no note.
    if (!EcritureFichierA(note.Fd, octets, 0) || !SynchronisationFichier(note.Fd) ||
        (!SynchronisationFichier(place.Fd) && errno != EINVAL)) {
      const int echec = errno;
      (void)SuppressionDans(place.Fd, Ajout.NomNote.c_str());
      errno = echec;
      return TIssueAjout::Echec;
    }
    Ajout.Place = std::move(place);
    return TIssueAjout::Ajoute;
  }
  errno = erreur;
  return TIssueAjout::Impossible;
}

// Puts the old count back and cuts the file to its old size, in that order
// and each durable, so that no cut leaves the new count over a short file;
// the note goes once the file is back. False when the file could not be put
// back: the note stays for the next run.
bool Retour(TAjout& Ajout) noexcept {
  const int erreur = errno;
  const int fd = Ajout.Fichier.Fd;
  const bool remis = EcritureCompte(fd, Ajout.Note.NbAnciens) && SynchronisationFichier(fd) &&
                     TroncatureFichier(fd, static_cast<off_t>(Ajout.Note.Ancienne)) &&
                     SynchronisationFichier(fd);
  if (remis) (void)SuppressionDans(Ajout.Place.Fd, Ajout.NomNote.c_str());
  errno = erreur;
  return remis;
}

TResultatAjout EcritureAjout(TAjout& Ajout, const TSuiteAjout& Suite) {
  const int fd = Ajout.Fichier.Fd;
  TEtape etape = TEtape::Aucune;
  if (!EcritureSuite(fd, Suite, Ajout.Note.Ancienne))
    etape = TEtape::EcritureSuiteFichier;
  else if (!SynchronisationFichier(fd))  // the records before the count that announces them
    etape = TEtape::SynchronisationSuiteFichier;
  else if (!EcritureCompte(fd, Ajout.Note.NbNouveaux))
    etape = TEtape::EcritureFichier;
  else if (!SynchronisationFichier(fd))
    etape = TEtape::SynchronisationFichier;
  if (etape != TEtape::Aucune) {
    const TResultatAjout echec = Issue(TIssueAjout::Echec, etape);
    (void)Retour(Ajout);
    return echec;
  }
  // Should this fail, or a power cut bring the note back, the next run finds
  // the append ended and only removes it.
  (void)SuppressionDans(Ajout.Place.Fd, Ajout.NomNote.c_str());
  return Issue(TIssueAjout::Ajoute);
}

// Opens the file for writing and checks that it is the locked one, with the
// size and count of the load; false when it is not (nothing to do here).
bool OuvertureAjout(const TCible& Cible, int Dossier, int Verrouille, std::uint64_t Taille,
                    std::int32_t NbEnregistrements, TAjout& Ajout, struct stat& Etat) {
  Ajout.Fichier =
      OuvertureFichierDans(Dossier, Cible.Nom.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat verrouille {};
  std::uint32_t compte = 0;
  return Ajout.Fichier.Valide() && EtatDescripteur(Ajout.Fichier.Fd, Etat) &&
         EtatDescripteur(Verrouille, verrouille) && S_ISREG(Etat.st_mode) &&
         MemeFichier(Etat, verrouille) && static_cast<std::uint64_t>(Etat.st_size) == Taille &&
         Taille >= 4 && LectureCompte(Verrouille, compte) &&
         compte == static_cast<std::uint32_t>(NbEnregistrements) && NbEnregistrements >= 0;
}

}  // namespace

TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, PCitation Premiere) {
  TSuiteAjout suite;
  for (PCitation c = Premiere; c != nullptr; c = c->PSuiv) ++suite.Nombre;
  suite.Octets = suite.Nombre == 0 ? 0 : TailleEncodage(Premiere) - 4;
  TEtatEncodage encodage = DebutEncodageSuite(Premiere);
  suite.Source = {SuiteListe, &encodage};
  return AjoutFinCollection(Chemin, Fichier, Taille, NbEnregistrements, suite);
}

TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, const TSuiteAjout& Suite) {
  if (Suite.Nombre == 0) return Issue(TIssueAjout::RienAAjouter);
  TCible cible;
  if (!ResolutionCible(Chemin, cible)) return Issue(TIssueAjout::Impossible);
  const TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!dossier.Valide()) return Issue(TIssueAjout::Impossible);
  TAjout ajout;
  struct stat etat {};
  // A file the user may not write, or not the one loaded: the other routes
  // know what to say or do.
  if (!OuvertureAjout(cible, dossier.Fd, Fichier, Taille, NbEnregistrements, ajout, etat))
    return Issue(TIssueAjout::Impossible);

  if (Suite.Nombre >
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - NbEnregistrements))
    return Issue(TIssueAjout::Impossible);
  ajout.Note.Ancienne = Taille;
  ajout.Note.Nouvelle = Taille + Suite.Octets;
  ajout.Note.NbAnciens = static_cast<std::uint32_t>(NbEnregistrements);
  ajout.Note.NbNouveaux = static_cast<std::uint32_t>(NbEnregistrements + Suite.Nombre);
  if (!EmpreinteAvant(Fichier, Taille, ajout.Note.EmpreinteFin))
    return Issue(TIssueAjout::Echec, TEtape::ExamenFichier);
  // Running out of space halfway would only cost the append, but costs
  // nothing to learn first.
  if (!ReservationFichier(ajout.Fichier.Fd, static_cast<off_t>(ajout.Note.Nouvelle)))
    return Issue(TIssueAjout::Echec, TEtape::ReservationDisque);

  ajout.NomNote = NomNoteAjout(etat);
  std::vector<TDescripteur> places = PlacesNote(dossier.Fd, etat.st_nlink == 1);
  switch (CreationNote(places, ajout)) {
    case TIssueAjout::Ajoute:
      break;
    case TIssueAjout::Echec:
      return Issue(TIssueAjout::Echec, TEtape::NoteAjout);
    default:
      return Issue(TIssueAjout::Impossible);
  }
  return EcritureAjout(ajout, Suite);
}

namespace {

TRepriseAjout RetraitNote(int Place, const std::string& Nom, TRepriseAjout Resultat) noexcept {
  (void)SuppressionDans(Place, Nom.c_str());
  return Resultat;
}

// One note of ours, for the file Nom in Dossier: the append it describes is
// ended, undone, or (the file being in neither state) the note set aside.
TRepriseAjout RepriseNote(int Place, const std::string& NomNote, int Dossier,
                          const std::string& Nom, const struct stat& Etat) {
  std::array<char, TailleNote + 1> octets;
  std::ptrdiff_t lu = -1;
  {
    const TDescripteur note =
        OuvertureFichierDans(Place, NomNote.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!note.Valide()) return TRepriseAjout::Echec;
    lu = LectureFichierA(note.Fd, octets, 0);
  }
  if (lu < 0) return TRepriseAjout::Echec;
  TNote n;
  if (!DecodageNote(std::span<const char>(octets.data(), static_cast<std::size_t>(lu)), n))
    return RetraitNote(Place, NomNote, TRepriseAjout::Ecarte);  // made, never acted on

  TDescripteur fichier =
      OuvertureFichierDans(Dossier, Nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat ouvert {};
  if (!fichier.Valide() || !EtatDescripteur(fichier.Fd, ouvert)) return TRepriseAjout::Echec;
  if (!MemeFichier(ouvert, Etat)) {
    errno = ESTALE;
    return TRepriseAjout::Echec;
  }
  const auto taille = static_cast<std::uint64_t>(ouvert.st_size);
  std::uint32_t compte = 0;
  std::uint64_t empreinte = 0;
  const bool avant = taille >= n.Ancienne && LectureCompte(fichier.Fd, compte) &&
                     EmpreinteAvant(fichier.Fd, n.Ancienne, empreinte) &&
                     empreinte == n.EmpreinteFin;
  if (avant && compte == n.NbNouveaux && taille == n.Nouvelle) {
    // Ended, perhaps not yet durable when it was cut.
    if (!SynchronisationFichier(fichier.Fd)) return TRepriseAjout::Echec;
    return RetraitNote(Place, NomNote, TRepriseAjout::Acheve);
  }
  if (avant && compte == n.NbAnciens && taille <= n.Nouvelle) {
    // The old count still stands: what follows the old records goes.
    fichier = OuvertureFichierDans(Dossier, Nom.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK);
    if (!fichier.Valide() || !EtatDescripteur(fichier.Fd, ouvert)) return TRepriseAjout::Echec;
    if (!MemeFichier(ouvert, Etat)) {
      errno = ESTALE;
      return TRepriseAjout::Echec;
    }
    if (!TroncatureFichier(fichier.Fd, static_cast<off_t>(n.Ancienne)) ||
        !SynchronisationFichier(fichier.Fd))
      return TRepriseAjout::Echec;
    return RetraitNote(Place, NomNote, TRepriseAjout::Defait);
  }
  // Changed since by other means, or another file on the same inode: not
  // ours to cut.
  return RetraitNote(Place, NomNote, TRepriseAjout::Ecarte);
}

}  // namespace

TRepriseAjout RepriseAjout(int Dossier, const std::string& Nom, const struct stat& Etat) noexcept {
  try {
    if (!S_ISREG(Etat.st_mode)) return TRepriseAjout::RienAReprendre;
    const std::string nom = NomNoteAjout(Etat);
    TRepriseAjout resultat = TRepriseAjout::RienAReprendre;
    for (const TDescripteur& place : PlacesNote(Dossier, true)) {
      if (!place.Valide() || !NoteRecevable(place.Fd, nom)) continue;
      const TRepriseAjout reprise = RepriseNote(place.Fd, nom, Dossier, Nom, Etat);
      if (reprise == TRepriseAjout::Echec) return reprise;
      if (resultat == TRepriseAjout::RienAReprendre || reprise == TRepriseAjout::Defait)
        resultat = reprise;
    }
    return resultat;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return TRepriseAjout::Echec;
  }
}
