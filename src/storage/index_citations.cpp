#include "storage/index_citations.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/systeme.hpp"
#include "storage/dossier_etat.hpp"
#include "storage/format_fichier.hpp"
#include "storage/noms_fichiers.hpp"

namespace {

constexpr char Signature[8] = {'C', 'I', 'T', 'I', 'N', 'D', 'E', 'X'};
// 2: the change time in the identity, and a signature for the checksum.
constexpr std::uint32_t Version = 2;
// Signature, version, step, count, a spare word, the seven words of the
// identity, the number of offsets; the offsets follow, then the signature.
constexpr std::size_t TailleEntete = 8 + 4 + 4 + 4 + 4 + 7 * 8 + 8;
constexpr std::size_t PlaceNombrePositions = TailleEntete - 8;

std::uint64_t Rotation(std::uint64_t Mot, int Bits) noexcept {
  return Mot << Bits | Mot >> (64 - Bits);
}

struct TEtatSip {
  std::uint64_t V0, V1, V2, V3;
};

void TourSip(TEtatSip& S) noexcept {
  S.V0 += S.V1;
  S.V1 = Rotation(S.V1, 13) ^ S.V0;
  S.V0 = Rotation(S.V0, 32);
  S.V2 += S.V3;
  S.V3 = Rotation(S.V3, 16) ^ S.V2;
  S.V0 += S.V3;
  S.V3 = Rotation(S.V3, 21) ^ S.V0;
  S.V2 += S.V1;
  S.V1 = Rotation(S.V1, 17) ^ S.V2;
  S.V2 = Rotation(S.V2, 32);
}

void AjoutEntier(std::string& Octets, std::uint64_t Valeur, std::size_t Largeur) {
  char mot[8];
  EcriturePetitBoutiste(mot, Valeur, Largeur);
  Octets.append(mot, Largeur);
}

std::uint64_t LectureEntier(std::string_view Octets, std::size_t Position,
                            std::size_t Largeur) noexcept {
  return LecturePetitBoutiste(Octets.data() + Position, Largeur);
}

// The offsets of the written list, as the file holds them; its size too.
std::uint64_t PositionsListe(PCitation TeteListe, std::vector<std::uint64_t>& Positions) {
  std::uint64_t position = TailleCompte;
  std::int32_t numero = 0;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv, ++numero) {
    if (numero % PasIndex == 0) Positions.push_back(position);
    position += TailleEnregistrement(VueTexte(c->Texte).size(), VueTexte(c->Opus).size(),
                                     VueTexte(c->Clefs).size());
  }
  return position;
}

// The whole of a small file, through a descriptor already open.
bool LectureEntiere(int Fd, std::size_t Taille, std::string& Octets) {
  Octets.resize(Taille);
  std::size_t lu = 0;
  while (lu < Taille) {
    const ssize_t n = RepetitionEintr([&] { return read(Fd, Octets.data() + lu, Taille - lu); });
    if (n <= 0) return false;
    lu += static_cast<std::size_t>(n);
  }
  char encore = 0;
  return RepetitionEintr([&] { return read(Fd, &encore, 1); }) == 0;
}

// errno as the caller had it, whatever the index's own calls leave there.
struct TErrnoGarde {
  int Valeur = errno;
  TErrnoGarde() = default;
  TErrnoGarde(const TErrnoGarde&) = delete;
  TErrnoGarde& operator=(const TErrnoGarde&) = delete;
  ~TErrnoGarde() { errno = Valeur; }
};

// The key in the state directory Dossier, when it is there whole and ours.
bool LectureCle(int Dossier, TCleIndex& Cle) {
  const std::string nom(NomCleIndex);
  TDescripteur fichier(RepetitionEintr([&] {
    return openat(Dossier, nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }));
  struct stat etat {};
  std::string octets;
  if (!fichier.Valide() || fstat(fichier.Fd, &etat) != 0 || !S_ISREG(etat.st_mode) ||
      etat.st_uid != geteuid() || etat.st_size != static_cast<off_t>(Cle.size()) ||
      !LectureEntiere(fichier.Fd, Cle.size(), octets))
    return false;
  std::memcpy(Cle.data(), octets.data(), Cle.size());
  return true;
}

// A new key, synced under a name of this process's, then linked in: a run
// never reads a key that is not whole. Two runs making one at once agree on
// the one linked first.
bool CreationCle(int Dossier, TCleIndex& Cle) {
  TCleIndex nouvelle;
  if (getrandom(nouvelle.data(), nouvelle.size(), 0) != static_cast<ssize_t>(nouvelle.size()))
    return false;
  const std::string nom(NomCleIndex);
  const std::string temporaire = nom + "." + std::to_string(getpid());
  (void)unlinkat(Dossier, temporaire.c_str(), 0);  // a killed run's of the same number
  TDescripteur fichier(RepetitionEintr([&] {
    return openat(Dossier, temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  }));
  if (!fichier.Valide()) return false;
  const std::string_view octets(reinterpret_cast<const char*>(nouvelle.data()), nouvelle.size());
  bool pris =
      EcritureComplete(
          octets,
          [&](const char* o, std::size_t n, std::uint64_t) { return write(fichier.Fd, o, n); },
          SansAttente) &&
      RepetitionEintr([&] { return fsync(fichier.Fd); }) == 0;
  fichier.Fermeture();
  if (pris && linkat(Dossier, temporaire.c_str(), Dossier, nom.c_str(), 0) == 0) {
    Cle = nouvelle;
  } else if (pris && errno == EEXIST && LectureCle(Dossier, Cle)) {
    // Another run's, made meanwhile.
  } else {
    // One that is not whole (cut by a crash as it was made) gives way.
    pris = pris && renameat(Dossier, temporaire.c_str(), Dossier, nom.c_str()) == 0;
    if (pris) Cle = nouvelle;
  }
  (void)unlinkat(Dossier, temporaire.c_str(), 0);
  return pris;
}

}  // namespace

std::uint64_t SignatureIndex(std::string_view Octets, const TCleIndex& Cle) noexcept {
  const std::string_view cle(reinterpret_cast<const char*>(Cle.data()), Cle.size());
  const std::uint64_t k0 = LectureEntier(cle, 0, 8);
  const std::uint64_t k1 = LectureEntier(cle, 8, 8);
  TEtatSip s{k0 ^ 0x736F6D6570736575ull, k1 ^ 0x646F72616E646F6Dull, k0 ^ 0x6C7967656E657261ull,
             k1 ^ 0x7465646279746573ull};
  const auto bloc = [&s](std::uint64_t m) {
    s.V3 ^= m;
    TourSip(s);
    TourSip(s);
    s.V0 ^= m;
  };
  const std::size_t entiers = Octets.size() - Octets.size() % 8;
  for (std::size_t i = 0; i < entiers; i += 8) bloc(LectureEntier(Octets, i, 8));
  bloc(LectureEntier(Octets, entiers, Octets.size() % 8) | static_cast<std::uint64_t>(Octets.size())
                                                               << 56);
  s.V2 ^= 0xFF;
  for (int i = 0; i < 4; ++i) TourSip(s);
  return s.V0 ^ s.V1 ^ s.V2 ^ s.V3;
}

bool CleIndex(TCleIndex& Cle) noexcept {
  const TErrnoGarde garde;
  try {
    const TDescripteur dossier = OuvertureDossierEtat();
    if (!dossier.Valide()) return false;
    return LectureCle(dossier.Fd, Cle) || CreationCle(dossier.Fd, Cle);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

const TCleIndex* CleDe(TCleLue& Lue) noexcept {
  if (Lue.Lue == 0) Lue.Lue = CleIndex(Lue.Cle) ? 1 : -1;
  return Lue.Lue > 0 ? &Lue.Cle : nullptr;
}

bool LectureIndexCle(const std::string& Chemin, const TIdentiteFichier& Actuel, uid_t Proprietaire,
                     TCleLue& Lue, TIndexCitations& Index) noexcept;
bool EcritureIndexCle(const std::string& Chemin, const TIndexCitations& Index, mode_t Droits,
                      bool Exclusif, TCleLue& Lue) noexcept;

}  // namespace

bool IndexApresAjout(const std::string& Chemin, const TDescripteur& Verrouille,
                     const TIdentiteFichier& Avant, std::int32_t NbAvant, std::int32_t Nombre,
                     const std::vector<std::uint64_t>& Places, std::uint64_t Octets,
                     const std::vector<std::uint64_t>* Base, TCleLue* Cle) noexcept {
  const TErrnoGarde garde;
  try {
    struct stat etat {};
    TIndexCitations index;
    TCleLue propre;
    TCleLue& cle = Cle != nullptr ? *Cle : propre;
    if (!Verrouille.Valide() || fstat(Verrouille.Fd, &etat) != 0) return false;
    if (Base != nullptr) {
      index.NbEnregistrements = NbAvant;
      index.Positions = *Base;
      if (index.Positions.size() != NombrePositions(NbAvant)) return false;
    } else if (!LectureIndexCle(Chemin, Avant, etat.st_uid, cle, index) ||
               index.NbEnregistrements != NbAvant) {
      return false;
    }
    const auto avant = static_cast<std::uint64_t>(Avant.Taille);
    for (const std::uint64_t place : Places) index.Positions.push_back(avant + place);
    const std::int32_t numero = NbAvant + Nombre;
    char compte[TailleCompte];
    if (static_cast<std::uint64_t>(etat.st_size) != avant + Octets ||
        index.Positions.size() != NombrePositions(numero) ||
        RepetitionEintr([&] { return pread(Verrouille.Fd, compte, TailleCompte, 0); }) !=
            static_cast<ssize_t>(TailleCompte) ||
        DecodageCompte(compte) != numero)
      return false;
    index.NbEnregistrements = numero;
    index.Identite = IdentiteFichier(etat);
    return EcritureIndexCle(Chemin, index, etat.st_mode, true, cle);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string EncodageIndex(const TIndexCitations& Index, const TCleIndex& Cle) {
  std::string octets(Signature, sizeof Signature);
  AjoutEntier(octets, Version, 4);
  AjoutEntier(octets, PasIndex, 4);
  AjoutEntier(octets, static_cast<std::uint32_t>(Index.NbEnregistrements), 4);
  AjoutEntier(octets, 0, 4);
  const TIdentiteFichier& i = Index.Identite;
  AjoutEntier(octets, static_cast<std::uint64_t>(i.Peripherique), 8);
  AjoutEntier(octets, static_cast<std::uint64_t>(i.Inode), 8);
  AjoutEntier(octets, static_cast<std::uint64_t>(i.Taille), 8);
  AjoutEntier(octets, static_cast<std::uint64_t>(i.Modification.tv_sec), 8);
  AjoutEntier(octets, static_cast<std::uint64_t>(i.Modification.tv_nsec), 8);
  AjoutEntier(octets, static_cast<std::uint64_t>(i.Changement.tv_sec), 8);
  AjoutEntier(octets, static_cast<std::uint64_t>(i.Changement.tv_nsec), 8);
  AjoutEntier(octets, Index.Positions.size(), 8);
  for (std::uint64_t p : Index.Positions) AjoutEntier(octets, p, 8);
  AjoutEntier(octets, SignatureIndex(octets, Cle), 8);
  return octets;
}

bool DecodageIndex(std::string_view Octets, const TCleIndex& Cle, TIndexCitations& Index) {
  if (Octets.size() < TailleEntete + 8 || std::memcmp(Octets.data(), Signature, 8) != 0)
    return false;
  const std::size_t corps = Octets.size() - 8;
  if (SignatureIndex(Octets.substr(0, corps), Cle) != LectureEntier(Octets, corps, 8)) return false;
  if (LectureEntier(Octets, 8, 4) != Version || LectureEntier(Octets, 12, 4) != PasIndex)
    return false;
  const auto nombre = static_cast<std::int32_t>(LectureEntier(Octets, 16, 4));
  const std::uint64_t positions = LectureEntier(Octets, PlaceNombrePositions, 8);
  if (nombre < 0 || positions != NombrePositions(nombre) || corps != TailleEntete + 8 * positions)
    return false;
  TIndexCitations index;
  index.NbEnregistrements = nombre;
  index.Identite.Peripherique = static_cast<dev_t>(LectureEntier(Octets, 24, 8));
  index.Identite.Inode = static_cast<ino_t>(LectureEntier(Octets, 32, 8));
  index.Identite.Taille = static_cast<off_t>(LectureEntier(Octets, 40, 8));
  index.Identite.Modification.tv_sec = static_cast<time_t>(LectureEntier(Octets, 48, 8));
  index.Identite.Modification.tv_nsec = static_cast<long>(LectureEntier(Octets, 56, 8));
  index.Identite.Changement.tv_sec = static_cast<time_t>(LectureEntier(Octets, 64, 8));
  index.Identite.Changement.tv_nsec = static_cast<long>(LectureEntier(Octets, 72, 8));
  index.Positions.reserve(positions);
  // Offsets in order, the first right after the count, all inside the file.
  std::uint64_t avant = 0;
  for (std::size_t k = 0; k < positions; ++k) {
    const std::uint64_t p = LectureEntier(Octets, TailleEntete + 8 * k, 8);
    if ((k == 0 ? p != TailleCompte : p <= avant) ||
        p >= static_cast<std::uint64_t>(index.Identite.Taille))
      return false;
    index.Positions.push_back(avant = p);
  }
  Index = std::move(index);
  return true;
}

bool LectureIndex(const std::string& Chemin, const TIdentiteFichier& Actuel, uid_t Proprietaire,
                  TIndexCitations& Index, TCleLue* Cle) noexcept {
  TCleLue propre;
  return LectureIndexCle(Chemin, Actuel, Proprietaire, Cle != nullptr ? *Cle : propre, Index);
}

bool EcritureIndex(const std::string& Chemin, const TIndexCitations& Index, mode_t Droits,
                   bool Exclusif) noexcept {
  TCleLue cle;
  return EcritureIndexCle(Chemin, Index, Droits, Exclusif, cle);
}

namespace {

bool LectureIndexCle(const std::string& Chemin, const TIdentiteFichier& Actuel, uid_t Proprietaire,
                     TCleLue& Lue, TIndexCitations& Index) noexcept {
  const TErrnoGarde garde;
  try {
    const TChemin chemin = DecoupageChemin(Chemin);
    const std::string nom = chemin.Dossier + "/" + NomIndex(chemin.Nom);
    TDescripteur fichier(RepetitionEintr(
        [&] { return open(nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    struct stat etat {};
    if (!fichier.Valide() || fstat(fichier.Fd, &etat) != 0 || !S_ISREG(etat.st_mode)) return false;
    // One planted by another user is not ours to believe.
    if (etat.st_uid != geteuid() && etat.st_uid != Proprietaire) return false;
    constexpr auto plus = static_cast<off_t>(TailleEntete + 8 + 8 * NombrePositions(INT32_MAX));
    if (etat.st_size > plus) return false;
    std::string octets;
    TIndexCitations lu;
    const TCleIndex* cle = nullptr;
    if (!LectureEntiere(fichier.Fd, static_cast<std::size_t>(etat.st_size), octets) ||
        (cle = CleDe(Lue)) == nullptr || !DecodageIndex(octets, *cle, lu) ||
        !MemeEtatChange(lu.Identite, Actuel))
      return false;
    Index = std::move(lu);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool EcritureIndexCle(const std::string& Chemin, const TIndexCitations& Index, mode_t Droits,
                      bool Exclusif, TCleLue& Lue) noexcept {
  const TErrnoGarde garde;
  bool ecrit = false;
  try {
    const TCleIndex* cle = CleDe(Lue);
    if (cle == nullptr) return false;
    const TChemin chemin = DecoupageChemin(Chemin);
    const std::string octets = EncodageIndex(Index, *cle);
    const std::string temporaire = chemin.Dossier + "/" + NomTemporaire(NomIndex(chemin.Nom));
    const auto ouverture = [&] {
      return TDescripteur(RepetitionEintr([&] {
        return open(temporaire.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    Droits & 0666);
      }));
    };
    TDescripteur fichier = ouverture();
    // One a killed writer left goes with one unlink, for a writer whose lock
    // makes the name its own; under a shared lock it may be another reader's.
    if (!fichier.Valide() && errno == EEXIST && Exclusif && unlink(temporaire.c_str()) == 0)
      fichier = ouverture();
    if (fichier.Valide()) {
      ecrit = EcritureComplete(
          octets,
          [&](const char* o, std::size_t n, std::uint64_t) { return write(fichier.Fd, o, n); },
          SansAttente);
      fichier.Fermeture();
      const std::string cible = chemin.Dossier + "/" + NomIndex(chemin.Nom);
      ecrit = ecrit && rename(temporaire.c_str(), cible.c_str()) == 0;
      if (!ecrit) (void)unlink(temporaire.c_str());
    }
  } catch (const std::bad_alloc&) {
    ecrit = false;
  }
  return ecrit;
}

}  // namespace

void IndexApresSauvegarde(const std::string& Chemin, const TDescripteur& Verrouille,
                          PCitation TeteListe, PCitation QueueListe) noexcept {
  try {
    std::vector<std::uint64_t> positions;
    const std::uint64_t taille = PositionsListe(TeteListe, positions);
    IndexApresSauvegarde(Chemin, Verrouille, QueueListe != nullptr ? QueueListe->Index : 0,
                         std::move(positions), taille);
  } catch (const std::bad_alloc&) {
  }
}

void IndexApresSauvegarde(const std::string& Chemin, const TDescripteur& Verrouille,
                          std::int32_t Nombre, std::vector<std::uint64_t> Positions,
                          std::uint64_t Taille) noexcept {
  const TErrnoGarde garde;
  try {
    TIndexCitations index;
    index.NbEnregistrements = Nombre;
    index.Positions = std::move(Positions);
    const std::uint64_t taille = Taille;
    TDescripteur fichier(
        RepetitionEintr([&] { return open(Chemin.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    struct stat etat {};
    if (!fichier.Valide() || fstat(fichier.Fd, &etat) != 0 || !S_ISREG(etat.st_mode) ||
        static_cast<std::uint64_t>(etat.st_size) != taille)
      return;
    // A file renamed in is not under the save's lock: a writer that took it
    // since may be changing it, so its lock is taken, exclusive as the fixed
    // name of the new index needs. Through the file, the save's lock covers it.
    struct stat tenu {};
    const bool couvert =
        Verrouille.Valide() && fstat(Verrouille.Fd, &tenu) == 0 && MemeFichier(tenu, etat);
    if (!couvert && RepetitionEintr([&] { return flock(fichier.Fd, LOCK_EX | LOCK_NB); }) != 0)
      return;
    char compte[TailleCompte];
    if (RepetitionEintr([&] { return pread(fichier.Fd, compte, TailleCompte, 0); }) !=
            static_cast<ssize_t>(TailleCompte) ||
        DecodageCompte(compte) != index.NbEnregistrements || fstat(fichier.Fd, &etat) != 0)
      return;
    index.Identite = IdentiteFichier(etat);
    (void)EcritureIndex(Chemin, index, etat.st_mode, true);
  } catch (const std::bad_alloc&) {
  }
}
