#include "storage/remplacement.hpp"
#include "storage/sauvegarde.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "storage/format_citations.hpp"
#include "storage/format_fichier.hpp"

namespace {

// Large enough that a save costs few system calls, small enough for the stack.
constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

// Symbolic links followed before giving up, as the kernel does.
constexpr int LiensMax = 40;

// Opens the new file in Dossier that will be exchanged with Nom, under its
// fixed name: one already there is a killed save's, as the caller's lock
// makes the name ours, and goes with one unlink.
bool OuvertureRemplacantDans(TDescripteur Dossier, const TCible& Cible, mode_t Droits,
                             TRemplacant& Remplacant) {
  const std::string& Nom = Cible.Nom;
  Remplacant.Dossier = std::move(Dossier);
  Remplacant.CheminDossier = Cible.Dossier;
  Remplacant.Cible = Nom;
  if (!Remplacant.Dossier.Valide()) return false;
  const std::string nom = NomTemporaire(Nom);
  for (int essai = 0; !Remplacant.Fichier.Valide(); ++essai) {
    Remplacant.Fichier = OuvertureFichierDans(Remplacant.Dossier.Fd, nom.c_str(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, Droits);
    if (!Remplacant.Fichier.Valide() &&
        (errno != EEXIST || essai > 0 || !SuppressionDans(Remplacant.Dossier.Fd, nom.c_str())))
      return false;
  }
  Remplacant.NomTemporaire = nom;
  // Locked from the start: once exchanged in, it is the collection, and a
  // writer that opens it must wait for this save to be over.
  (void)EssaiVerrou(Remplacant.Fichier.Fd, LOCK_EX);
  return true;
}

}  // namespace

std::string CheminRemplacant(const TRemplacant& Remplacant, bool Cible) {
  return CheminDans(Remplacant.CheminDossier,
                    Cible ? Remplacant.Cible : NomTemporaire(Remplacant.Cible));
}

TErreur ValidationRemplacant(TRemplacant& Remplacant) {
  const int dossier = Remplacant.Dossier.Fd;
  // Renaming a file whose data may not be on disk could replace a whole file
  // with a hole after a power cut.
  if (!SynchronisationFichier(Remplacant.Fichier.Fd))
    return ErreurSysteme(TEtape::SynchronisationNouveauFichier, CheminRemplacant(Remplacant));
  // Exchanged rather than renamed over, the old file keeps a name until the
  // directory is durable, so that a failure there can still put it back.
  const char* temporaire = Remplacant.NomTemporaire.c_str();
  const char* cible = Remplacant.Cible.c_str();
  const bool echange = EchangeDans(dossier, temporaire, cible);
  if (!echange) {
    if ((errno != ENOENT && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) ||
        !RenommageDans(dossier, temporaire, cible))
      return ErreurSysteme(TEtape::RemplacementFichier, CheminRemplacant(Remplacant, true));
    Remplacant.NomTemporaire.clear();
  }
  if (!SynchronisationDossier(dossier)) {
    TErreur erreur = ErreurSysteme(TEtape::SynchronisationDossier, Remplacant.CheminDossier);
    if (echange) {
      if (EchangeDans(dossier, temporaire, cible)) {
        (void)SynchronisationFichier(dossier);  // the new file goes with Remplacant
      } else {
        Remplacant.NomTemporaire.clear();  // the old file: the next save removes it
      }
    }
    return erreur;
  }
  // The old file; if it comes back after a crash, the next save removes it.
  if (echange) (void)SuppressionDans(dossier, temporaire);
  Remplacant.NomTemporaire.clear();
  return {};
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

// The source as a byte source: -1 on a stream's failed reading (errno set).
std::ptrdiff_t SuiteOctetsSource(void* Contexte, std::span<char> Tampon) noexcept {
  bool echec = false;
  const std::size_t n = SuiteSource(*static_cast<TEncodageSource*>(Contexte), Tampon, echec);
  return echec ? -1 : static_cast<std::ptrdiff_t>(n);
}

}  // namespace

bool EcritureSource(int Fd, const TSourceEcriture& Source) noexcept {
  TEncodageSource encodage;
  try {
    DebutSource(Source, encodage);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return false;
  }
  std::uint64_t ecrits = 0;
  return EcritureDepuisSource(Fd, {SuiteOctetsSource, &encodage}, AuCurseur, ecrits);
}

bool EcritureListe(int Fd, PCitation TeteListe, PCitation QueueListe) noexcept {
  return EcritureSource(Fd, TSourceEcriture{TeteListe, QueueListe, nullptr});
}

namespace {

// The first bytes of a file, read from its start, as a byte source.
struct TDebutFichier {
  int Fd;
  std::uint64_t Position;
  std::uint64_t Longueur;
};

std::ptrdiff_t SuiteDebutFichier(void* Contexte, std::span<char> Tampon) noexcept {
  auto& f = *static_cast<TDebutFichier*>(Contexte);
  const std::ptrdiff_t n = LectureFichierA(
      f.Fd, Tampon.first(std::min<std::uint64_t>(Tampon.size(), f.Longueur - f.Position)),
      f.Position);
  if (n > 0) f.Position += static_cast<std::uint64_t>(n);
  return n;
}

}  // namespace

bool CopieOctets(int Source, int Destination, std::uint64_t Longueur) noexcept {
  TDebutFichier debut{Source, 0, Longueur};
  std::uint64_t ecrits = 0;
  return EcritureDepuisSource(Destination, {SuiteDebutFichier, &debut}, 0, ecrits);
}

// --- Symbolic links --------------------------------------------------------

// Follows links in chains, relative to the directory of the link that holds
// them; a dangling link gives the name it points to.
bool ResolutionCible(const std::string& Chemin, TCible& Cible, struct stat* Etat) {
  std::string chemin = Chemin;
  if (Etat != nullptr) Etat->st_mode = 0;
  for (int saut = 0;; ++saut) {
    Cible = DecoupageChemin(chemin);
    if (Cible.Nom.empty() || Cible.Nom == "." || Cible.Nom == "..") {
      errno = EISDIR;
      return false;
    }
    struct stat etat {};
    if (!EtatLienDans(AT_FDCWD, chemin.c_str(), etat)) return errno == ENOENT;
    if (!S_ISLNK(etat.st_mode)) {
      if (Etat != nullptr) *Etat = etat;
      return true;
    }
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

// --- The save: one route chosen, each route its own function ---------------
//
// EcritureCollection prepares (PreparationEcriture: the target and the old
// file; what killed saves left is dealt with before, under the lock), lets
// ChoixRoute pick one of the routes of TRouteEcriture, and runs it:
// EcritureRemplacement for a new file exchanged with the old name,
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

TResultatEcriture Echec(TRouteEcriture Route, TErreur Erreur) noexcept {
  TResultatEcriture resultat;
  resultat.Route = Route;
  resultat.Erreur = std::move(Erreur);
  return resultat;
}

TResultatEcriture Echec(TRouteEcriture Route, TEtape Etape, std::string_view Chemin) noexcept {
  return Echec(Route, ErreurSysteme(Etape, Chemin));
}

// The target's path, for messages.
std::string CheminCible(const TCible& Cible) {
  return CheminDans(Cible.Dossier, Cible.Nom);
}

TResultatEcriture Reussite(TRouteEcriture Route) noexcept {
  TResultatEcriture resultat;
  resultat.Reussi = true;
  resultat.Route = Route;
  return resultat;
}

// Resolves the target and finds the old file: a regular file the
// running user may write, the very one the caller locked through Actuel
// (invalid when the caller could not open one). TEtape::Aucune on success.
TErreur PreparationEcriture(const std::string& Chemin, const TDescripteur& Actuel,
                            TCibleEcriture& Cible) {
  if (!ResolutionCible(Chemin, Cible.Cible)) return ErreurSysteme(TEtape::ResolutionLien, Chemin);
  Cible.Dossier = OuvertureFichier(Cible.Cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!Cible.Dossier.Valide()) return ErreurSysteme(TEtape::OuvertureDossier, Cible.Cible.Dossier);
  const int dossier = Cible.Dossier.Fd;
  const std::string& nom = Cible.Cible.Nom;
  const std::string chemin = CheminCible(Cible.Cible);
  struct stat& etat = Cible.Etat;

  Cible.Existe = EtatLienDans(dossier, nom.c_str(), etat);
  if (!Cible.Existe && errno != ENOENT) return ErreurSysteme(TEtape::ExamenFichier, chemin);
  if (!Cible.Existe) return {};
  if (!S_ISREG(etat.st_mode))  // a directory, a device...
    return ErreurEtape(TEtape::ExamenFichier, S_ISDIR(etat.st_mode) ? EISDIR : EINVAL, chemin);

  // The old file, for its attributes and its whole copy.
  if (!AccesDans(dossier, nom.c_str(), W_OK)) return ErreurSysteme(TEtape::DroitEcriture, chemin);
  if (Actuel.Valide()) {
    struct stat ouvert {};
    if (!EtatDescripteur(Actuel.Fd, ouvert)) return ErreurSysteme(TEtape::ExamenFichier, chemin);
    if (!MemeFichier(ouvert, etat))  // replaced since the caller locked it
      return ErreurEtape(TEtape::ExamenFichier, ESTALE, chemin);
    Cible.Source = Actuel.Fd;
  } else {
    // The caller could not open it: only a file it may not read is expected
    // here. One that appeared since the caller looked holds what it never read.
    const TDescripteur propre =
        OuvertureFichierDans(dossier, nom.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (propre.Valide()) return ErreurEtape(TEtape::ExamenFichier, EEXIST, chemin);
  }
  return {};
}

bool CopieAttributs(int Source, int Nouveau, const struct stat& Ancien);

// The route, chosen in this order: through the file when it has other hard
// links (a rename would split them); the replace needs a new file beside it,
// so through the file when the directory takes none, or when the new file
// cannot be given the old one's owner, group and attributes. Reussi says a
// route was chosen; on the replace route, Nouveau holds the new file, ready.
TResultatEcriture ChoixRoute(const TCibleEcriture& Cible, std::optional<TRemplacant>& Nouveau) {
  if (Cible.Existe && Cible.Etat.st_nlink > 1) return Reussite(TRouteEcriture::SurPlaceLiens);
  Nouveau.emplace();
  if (!OuvertureRemplacantDans(Duplication(Cible.Dossier.Fd), Cible.Cible,
                               Cible.Existe ? 0600 : 0666, *Nouveau)) {
    if (!Cible.Existe || (errno != EACCES && errno != EPERM && errno != EROFS))
      return Echec(TRouteEcriture::Remplacement, TEtape::CreationNouveauFichier,
                   CheminRemplacant(*Nouveau));
    Nouveau.reset();
    return Reussite(TRouteEcriture::SurPlaceDossier);
  }
  if (Cible.Existe && !CopieAttributs(Cible.Source, Nouveau->Fichier.Fd, Cible.Etat)) {
    Nouveau.reset();  // gone before the file is written through
    return Reussite(TRouteEcriture::SurPlaceAttributs);
  }
  return Reussite(TRouteEcriture::Remplacement);
}

// The first step of every write: the target prepared, then its route chosen.
TResultatEcriture PreparationEtRoute(const std::string& Chemin, const TDescripteur& Actuel,
                                     TCibleEcriture& Cible, std::optional<TRemplacant>& Nouveau) {
  if (TErreur erreur = PreparationEcriture(Chemin, Actuel, Cible); erreur.Echoue())
    return Echec(TRouteEcriture::Remplacement, std::move(erreur));
  return ChoixRoute(Cible, Nouveau);
}

// The source into the new file, exchanged with the old name once durable.
TResultatEcriture EcritureRemplacement(TRemplacant& Nouveau, const TSourceEcriture& Source) {
  constexpr TRouteEcriture route = TRouteEcriture::Remplacement;
  if (!EcritureSource(Nouveau.Fichier.Fd, Source))
    return Echec(route, TEtape::EcritureNouveauFichier, CheminRemplacant(Nouveau));
  if (TErreur erreur = ValidationRemplacant(Nouveau); erreur.Echoue())
    return Echec(route, std::move(erreur));
  return Reussite(route);
}

// Where the source's bytes first differ from the file Fd's, the count apart:
// the first byte a write through the file changes (the old end when the
// source only adds, the new end when it only cuts). A stream of the file's
// own records reads the file, still whole here. False, errno set, when the
// source or the file cannot be read. Throws std::bad_alloc.
bool PremiereDifference(const TSourceEcriture& Source, int Fd, std::uint64_t& Debut) {
  std::array<char, TailleTampon> nouveau;
  std::array<char, TailleTampon> ancien;
  TEncodageSource encodage;
  DebutSource(Source, encodage);
  bool echec = false;
  for (std::uint64_t position = 0;;) {
    const std::size_t n = SuiteSource(encodage, nouveau, echec);
    if (echec) return false;
    if (n == 0) {
      Debut = position;
      return true;
    }
    std::size_t lu = 0;  // the file's bytes at the same places
    while (lu < n) {
      const std::ptrdiff_t k =
          LectureFichierA(Fd, std::span<char>(ancien.data() + lu, n - lu), position + lu);
      if (k < 0) return false;
      if (k == 0) break;
      lu += static_cast<std::size_t>(k);
    }
    for (std::size_t i = position < TailleCompte ? TailleCompte - position : 0; i < n; ++i)
      if (i >= lu || nouveau[i] != ancien[i]) {
        Debut = position + i;
        return true;
      }
    position += n;
  }
}

// The source from its byte Debut on: the bytes before are pulled and
// passed over, but the count among them is kept, to be written last.
struct TSuiteDepuis {
  TSourceOctets Source;
  std::uint64_t Debut = 0;
  std::uint64_t Donnes = 0;  // all the source gave, passed over or not
  std::array<char, TailleCompte> Compte{};
};

std::ptrdiff_t SuiteDepuis(void* Contexte, std::span<char> Tampon) noexcept {
  auto& s = *static_cast<TSuiteDepuis*>(Contexte);
  for (;;) {
    const std::ptrdiff_t lu = s.Source.Suite(s.Source.Contexte, Tampon);
    if (lu <= 0) return lu;
    const auto n = static_cast<std::size_t>(lu);
    for (std::size_t i = 0; i < n && s.Donnes + i < s.Compte.size(); ++i)
      s.Compte[s.Donnes + i] = Tampon[i];
    const std::uint64_t de = s.Donnes;
    s.Donnes += n;
    if (s.Donnes <= s.Debut) continue;
    const std::size_t saut = s.Debut > de ? static_cast<std::size_t>(s.Debut - de) : 0;
    if (saut > 0) std::memmove(Tampon.data(), Tampon.data() + saut, n - saut);
    return static_cast<std::ptrdiff_t>(n - saut);
  }
}

// The source written over the file Fd from Debut on, its count last; Taille
// is the size it gave.
TErreur EcritureDepuis(int Fd, TSourceOctets Source, std::uint64_t Debut, std::uint64_t& Taille,
                       const std::string& Chemin) noexcept {
  TSuiteDepuis suite;
  suite.Source = Source;
  suite.Debut = Debut;
  std::uint64_t ecrits = 0;
  const bool ecrit = EcritureDepuisSource(Fd, {SuiteDepuis, &suite}, Debut, ecrits);
  Taille = suite.Donnes;
  if (!ecrit || !EcritureFichierA(Fd, suite.Compte, 0))
    return ErreurSysteme(TEtape::EcritureFichier, Chemin);
  return {};
}

// Through the existing file: the old bytes from Debut and the count made
// durable in the journal, then Ecriture(SurPlace, Taille) writes the file
// from there (a source that reads the old file reads what it overwrites
// from the journal), the file is cut to Taille and synced, and the journal
// removed; any failure once the journal is made rolls the file back. With
// no journal, nothing is written.
template <typename FEcriture>
TResultatEcriture SurPlaceDepuis(TRouteEcriture Route, const TCibleEcriture& Cible, bool Verrouille,
                                 std::uint64_t Debut, FEcriture&& Ecriture) {
  TSurPlace p;
  if (TErreur erreur =
          DebutSurPlace(Cible.Dossier.Fd, Cible.Cible, Cible.Etat, Verrouille, Debut, p);
      erreur.Echoue())
    return Echec(Route, std::move(erreur));
  std::uint64_t taille = 0;
  TErreur erreur;
  try {
    erreur = Ecriture(p, taille);
  } catch (const std::bad_alloc&) {
    erreur = {TEtape::MemoireEpuisee, ENOMEM, {}};
  }
  erreur = FinSurPlace(p, std::move(erreur), taille);
  return erreur.Echoue() ? Echec(Route, std::move(erreur)) : Reussite(Route);
}

// The list or the stream through the file, from the first byte that changes.
TResultatEcriture EcritureSurPlace(TRouteEcriture Route, const TCibleEcriture& Cible,
                                   bool Verrouille, const TSourceEcriture& Source) {
  std::uint64_t debut = 0;
  if (Cible.Source < 0 || !PremiereDifference(Source, Cible.Source, debut))
    return Echec(Route, TEtape::ExamenFichier, CheminCible(Cible.Cible));
  return SurPlaceDepuis(Route, Cible, Verrouille, debut, [&](TSurPlace& p, std::uint64_t& taille) {
    TSourceEcriture source = Source;
    TFluxEdition flux;
    if (Source.Flux != nullptr) {
      flux = *Source.Flux;
      flux.Relais = RelaisJournal(p.Journal);
      source.Flux = &flux;
    }
    TEncodageSource encodage;
    DebutSource(source, encodage);
    return EcritureDepuis(p.Fichier.Fd, {SuiteOctetsSource, &encodage}, p.Journal.Debut, taille,
                          p.Chemin);
  });
}

}  // namespace

TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     PCitation TeteListe, PCitation QueueListe) {
  return EcritureCollection(Chemin, Actuel, TSourceEcriture{TeteListe, QueueListe, nullptr});
}

TResultatEcriture EcritureCollection(const std::string& Chemin, const TDescripteur& Actuel,
                                     const TSourceEcriture& Source) {
  TCibleEcriture cible;
  std::optional<TRemplacant> nouveau;
  TResultatEcriture choix = PreparationEtRoute(Chemin, Actuel, cible, nouveau);
  if (!choix.Reussi) return choix;
  if (choix.Route == TRouteEcriture::Remplacement) return EcritureRemplacement(*nouveau, Source);
  return EcritureSurPlace(choix.Route, cible, Actuel.Valide(), Source);
}

std::optional<TResultatEcriture> EcritureCollectionFlux(
    const std::string& Chemin, const TDescripteur& Actuel, TSourceOctets Source,
    const std::function<bool(const TRelaisJournal&)>& Relais) {
  TCibleEcriture cible;
  std::optional<TRemplacant> nouveau;
  TResultatEcriture choix = PreparationEtRoute(Chemin, Actuel, cible, nouveau);
  if (!choix.Reussi) return choix;
  if (choix.Route != TRouteEcriture::Remplacement) {
    if (!Relais) return std::nullopt;
    // All the old contents in the journal, from which the source, told
    // where, reads the old file while it is overwritten.
    return SurPlaceDepuis(choix.Route, cible, Actuel.Valide(), TailleCompte,
                          [&](TSurPlace& p, std::uint64_t& taille) {
                            if (!Relais(RelaisJournal(p.Journal)))
                              return ErreurSysteme(TEtape::ExamenFichier, p.Chemin);
                            return EcritureDepuis(p.Fichier.Fd, Source, p.Journal.Debut, taille,
                                                  p.Chemin);
                          });
  }
  std::uint64_t ecrits = 0;
  if (!EcritureDepuisSource(nouveau->Fichier.Fd, Source, AuCurseur, ecrits))
    return Echec(choix.Route, TEtape::EcritureNouveauFichier, CheminRemplacant(*nouveau));
  if (TErreur erreur = ValidationRemplacant(*nouveau); erreur.Echoue())
    return Echec(choix.Route, std::move(erreur));
  return Reussite(choix.Route);
}

namespace {
bool JournalAuxNoms(const char* Fichier, const struct stat& Etat) noexcept;
}  // namespace

TReprise RepriseEcritureInterrompue(const std::string& Chemin, std::string* Ecarte) noexcept {
  try {
    TCible cible;
    struct stat etat {};
    if (!ResolutionCible(Chemin, cible, &etat)) return TReprise::Echec;
    return RepriseEcritureInterrompue(cible, etat, Ecarte);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return TReprise::Echec;
  }
}

TReprise RepriseEcritureInterrompue(const TCible& cible, struct stat etat,
                                    std::string* Ecarte) noexcept {
  try {
    if (!S_ISREG(etat.st_mode)) return TReprise::RienAReprendre;  // none, or not a file
    // One look at each name: the directory is opened only for a journal.
    if (!JournalAuxNoms((cible.Dossier + "/" + cible.Nom).c_str(), etat))
      return TReprise::RienAReprendre;
    TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
    if (!dossier.Valide() || !EtatLienDans(dossier.Fd, cible.Nom.c_str(), etat))
      return TReprise::Echec;
    if (!S_ISREG(etat.st_mode)) return TReprise::RienAReprendre;
    std::string ecarte;
    const TReprise reprise = RepriseJournal(dossier.Fd, cible.Dossier, cible.Nom, etat, ecarte);
    if (Ecarte != nullptr) *Ecarte = std::move(ecarte);
    return reprise;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return TReprise::Echec;
  }
}

TJournalTrouve JournalCollection(const std::string& Chemin) {
  TCible cible;
  if (!ResolutionCible(Chemin, cible)) return {};
  const TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  struct stat etat {};
  if (!dossier.Valide() || !EtatLienDans(dossier.Fd, cible.Nom.c_str(), etat) ||
      !S_ISREG(etat.st_mode))
    return {};
  return JournalTrouve(dossier.Fd, cible.Dossier, cible.Nom, etat);
}

namespace {

// Whether a journal lies at either name for the file at Fichier (links
// followed) with lstat Etat; no memory taken.
bool JournalAuxNoms(const char* Fichier, const struct stat& Etat) noexcept {
  struct stat vu {};
  std::array<char, 4096> chemin;
  const char* barre = std::strrchr(Fichier, '/');
  const int dossier = barre == nullptr ? 0 : static_cast<int>(barre - Fichier + 1);
  const char* nom = Fichier + dossier;
  // NomJournal's name, beside the file.
  int n = std::snprintf(chemin.data(), chemin.size(), "%.*s%s%s.journal", dossier, Fichier,
                        nom[0] == '.' ? "" : ".", nom);
  // A look that fails for another reason than absence may hide one.
  const auto present = [&vu, &chemin](int longueur) {
    return longueur > 0 && static_cast<std::size_t>(longueur) < chemin.size() &&
           (EtatLienDans(AT_FDCWD, chemin.data(), vu) || !Absence(errno));
  };
  if (present(n)) return true;
  // NomJournalEtat's, in the state directory (CheminDossierEtat).
  const char* etat = std::getenv("XDG_STATE_HOME");
  const char* suite = "/citations/";
  if (etat == nullptr || etat[0] != '/') {
    etat = std::getenv("HOME");
    suite = "/.local/state/citations/";
  }
  if (etat == nullptr || etat[0] != '/') return false;
  n = std::snprintf(chemin.data(), chemin.size(), "%s%s%.*s%llx-%llx", etat, suite,
                    static_cast<int>(PrefixeJournalEtat.size()), PrefixeJournalEtat.data(),
                    static_cast<unsigned long long>(Etat.st_dev),
                    static_cast<unsigned long long>(Etat.st_ino));
  return present(n);
}

}  // namespace

bool JournalEnAttente(const char* Chemin, const struct stat& Etat) noexcept {
  struct stat vu {};
  if (!EtatLienDans(AT_FDCWD, Chemin, vu)) return false;
  if (!S_ISLNK(vu.st_mode)) return JournalAuxNoms(Chemin, Etat);
  try {
    return !JournalCollection(Chemin).Chemin.empty();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

namespace {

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

bool OuvertureRemplacant(const std::string& Chemin, const struct stat* Ancien,
                         TRemplacant& Remplacant) {
  const TCible cible = DecoupageChemin(Chemin);
  // 0666 goes through the umask; an existing file's bits are set below.
  if (!OuvertureRemplacantDans(OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY),
                               cible, Ancien == nullptr ? 0666 : 0600, Remplacant))
    return false;
  if (Ancien == nullptr) return true;
  struct stat nouveau {};
  if (!EtatDescripteur(Remplacant.Fichier.Fd, nouveau)) return false;
  if (nouveau.st_uid != Ancien->st_uid || nouveau.st_gid != Ancien->st_gid)
    (void)ChangementProprietaire(Remplacant.Fichier.Fd, Ancien->st_uid, Ancien->st_gid);
  // After the owner, since changing the owner clears the set-id bits.
  return ChangementDroits(Remplacant.Fichier.Fd, Ancien->st_mode & 07777);
}

// --- A file that is not a collection -----------------------------------------

TFichierNouveau::~TFichierNouveau() {
  if (Nomme && Dossier.Valide()) (void)SuppressionDans(Dossier.Fd, Temporaire.c_str());
}

TErreur OuvertureFichierNouveau(const std::string& Chemin, const std::string& Temporaire,
                                const mode_t* Droits, bool Anonyme, TFichierNouveau& Nouveau) {
  const TChemin chemin = DecoupageChemin(Chemin);
  Nouveau.CheminDossier = chemin.Dossier;
  Nouveau.Nom = chemin.Nom;
  Nouveau.Temporaire = Temporaire;
  Nouveau.Dossier = OuvertureFichier(chemin.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  if (!Nouveau.Dossier.Valide()) return ErreurSysteme(TEtape::OuvertureDossier, chemin.Dossier);
  // Unnamed, where it can be named afterwards: a kill leaves nothing.
  if (Anonyme && AccesDans(AT_FDCWD, "/proc/self/fd", X_OK))
    Nouveau.Fichier = OuvertureFichier(chemin.Dossier.c_str(), O_TMPFILE | O_WRONLY, 0666);
  if (!Nouveau.Fichier.Valide()) {
    // No lock makes the name ours: one already there is another's.
    Nouveau.Fichier = OuvertureFichierDans(Nouveau.Dossier.Fd, Temporaire.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (!Nouveau.Fichier.Valide())
      return ErreurSysteme(TEtape::CreationNouveauFichier, CheminDans(chemin.Dossier, Temporaire));
    Nouveau.Nomme = true;
  }
  if (Droits != nullptr && !ChangementDroits(Nouveau.Fichier.Fd, *Droits & 07777))
    return ErreurSysteme(TEtape::CreationNouveauFichier, CheminDans(chemin.Dossier, Temporaire));
  return {};
}

TErreur ValidationFichierNouveau(TFichierNouveau& Nouveau, const std::function<bool()>& Inchange) {
  const std::string chemin = CheminDans(Nouveau.CheminDossier, Nouveau.Nom);
  const int dossier = Nouveau.Dossier.Fd;
  if (!SynchronisationFichier(Nouveau.Fichier.Fd))
    return ErreurSysteme(TEtape::SynchronisationNouveauFichier, chemin);
  bool enPlace = false;
  if (!Nouveau.Nomme) {
    // Straight at its name when none is there (and nothing is to be checked
    // first), else beside it, to be renamed over.
    const int fd = Nouveau.Fichier.Fd;
    if (!Inchange && NommageAnonyme(fd, dossier, Nouveau.Nom.c_str()))
      enPlace = true;
    else if (!Inchange && errno != EEXIST)
      return ErreurSysteme(TEtape::RemplacementFichier, chemin);
    else if (!NommageAnonyme(fd, dossier, Nouveau.Temporaire.c_str()))
      return ErreurSysteme(TEtape::RemplacementFichier,
                           CheminDans(Nouveau.CheminDossier, Nouveau.Temporaire));
    else
      Nouveau.Nomme = true;
  }
  if (!enPlace) {
    if (Inchange && !Inchange()) return ErreurEtape(TEtape::RemplacementFichier, ESTALE, chemin);
    if (!RenommageDans(dossier, Nouveau.Temporaire.c_str(), Nouveau.Nom.c_str()))
      return ErreurSysteme(TEtape::RemplacementFichier, chemin);
    Nouveau.Nomme = false;
  }
  // The name is durable only with its directory.
  if (!SynchronisationDossier(dossier))
    return ErreurSysteme(TEtape::SynchronisationDossier, Nouveau.CheminDossier);
  return {};
}
