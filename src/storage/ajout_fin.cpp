#include "storage/ajout_fin.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <limits>
#include <span>

#include "storage/descripteur.hpp"
#include "storage/format_citations.hpp"
#include "storage/journal.hpp"

namespace {

// Large enough that an append costs few system calls, small enough for the stack.
constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

TResultatAjout Issue(TIssueAjout Issue, TErreur Erreur = {}) noexcept {
  return {Issue, Erreur};
}

// Writes the Octets bytes the source gives at Position, through a buffer of
// its own; false, errno set, when the source fails or gives another number.
bool EcritureSuite(int Fd, const TSuiteAjout& Suite, std::uint64_t Position) noexcept {
  std::array<char, TailleTampon> tampon;
  const std::uint64_t fin = Position + Suite.Octets;
  for (;;) {
    const std::ptrdiff_t n = Suite.Source.Suite(Suite.Source.Contexte, tampon);
    if (n < 0) return false;
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > fin - Position) {
      errno = EIO;  // more than announced
      return false;
    }
    if (!EcritureFichierA(Fd, std::span<const char>(tampon.data(), static_cast<std::size_t>(n)),
                          Position))
      return false;
    Position += static_cast<std::uint64_t>(n);
  }
  if (Position == fin) return true;
  errno = EIO;  // fewer than announced
  return false;
}

// The count as the file holds it.
std::array<char, 4> EncodageCompte(std::uint32_t Compte) noexcept {
  return {static_cast<char>(Compte), static_cast<char>(Compte >> 8),
          static_cast<char>(Compte >> 16), static_cast<char>(Compte >> 24)};
}

// The list's records as a source.
std::ptrdiff_t SuiteListe(void* Contexte, std::span<char> Tampon) noexcept {
  return static_cast<std::ptrdiff_t>(SuiteEncodage(*static_cast<TEtatEncodage*>(Contexte), Tampon));
}

}  // namespace

TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, PCitation Premiere,
                                  const struct stat* Etat) {
  TSuiteAjout suite;
  for (PCitation c = Premiere; c != nullptr; c = c->PSuiv) ++suite.Nombre;
  suite.Octets = suite.Nombre == 0 ? 0 : TailleEncodage(Premiere) - 4;
  TEtatEncodage encodage = DebutEncodageSuite(Premiere);
  suite.Source = {SuiteListe, &encodage};
  return AjoutFinCollection(Chemin, Fichier, Taille, NbEnregistrements, suite, Etat);
}

TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, const TSuiteAjout& Suite,
                                  const struct stat* Etat) {
  if (Suite.Nombre == 0) return Issue(TIssueAjout::RienAAjouter);
  if (NbEnregistrements < 0 || Taille < 4 ||
      Suite.Nombre >
          static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - NbEnregistrements))
    return Issue(TIssueAjout::Impossible);
  TCible cible;
  if (!ResolutionCible(Chemin, cible)) return Issue(TIssueAjout::Impossible);
  const TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  struct stat etat {};
  std::array<char, 4> compte{};
  // Not the file loaded, or one the user may not write: the other routes
  // know what to say or do.
  if (Etat != nullptr) etat = *Etat;
  if (!dossier.Valide() || (Etat == nullptr && !EtatDescripteur(Fichier, etat)) ||
      static_cast<std::uint64_t>(etat.st_size) != Taille ||
      LectureFichierA(Fichier, compte, 0) != 4 ||
      compte != EncodageCompte(static_cast<std::uint32_t>(NbEnregistrements)))
    return Issue(TIssueAjout::Impossible);
  TSurPlace p;
  p.Journal.Compte = compte;
  p.Journal.CompteConnu = true;
  if (const TErreur erreur = DebutSurPlace(dossier.Fd, cible.Nom, etat, true, Taille, p);
      erreur.Etape != TEtape::Aucune)
    return Issue(erreur.Etape == TEtape::Journal ? TIssueAjout::Echec : TIssueAjout::Impossible,
                 erreur);  // nothing written: where no journal can be made, a new file may serve
  TErreur ecriture;
  if (!EcritureSuite(p.Fichier.Fd, Suite, Taille) ||
      !EcritureFichierA(
          p.Fichier.Fd,
          EncodageCompte(static_cast<std::uint32_t>(NbEnregistrements + Suite.Nombre)), 0))
    ecriture = ErreurSysteme(TEtape::EcritureFichier);
  const TErreur fin = FinSurPlace(p, ecriture, Taille + Suite.Octets);
  if (fin.Etape != TEtape::Aucune) return Issue(TIssueAjout::Echec, fin);
  return Issue(TIssueAjout::Ajoute);
}
