/*
 * Appends records to a collection file in place, behind a journal that holds the old count. One
 * overload measures a linked list and wraps its encoder as a byte source, then hands it to the
 * other, which does the writing. That one first checks that the open file still has the expected
 * size and count, then starts the journal, writes the records past the old end, and rewrites the
 * count last. A refusal before the journal step leaves the file as it was, so the caller can try
 * another route.
 */
#include "storage/ajout_fin.hpp"

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <limits>
#include <span>

#include "storage/descripteur.hpp"
#include "storage/format_citations.hpp"
#include "storage/format_fichier.hpp"
#include "storage/index_citations.hpp"
#include "storage/journal.hpp"

namespace {

TResultatAjout Issue(TIssueAjout Issue, TErreur Erreur = {}) noexcept {
  return {Issue, std::move(Erreur)};
}

}  // namespace

// Places is appended to without being cleared, so it must come in empty; the result keeps its
// address.
TSuiteAjout SuiteDeListe(PCitation Premiere, std::int32_t NbAvant, TEtatEncodage& Encodage,
                         std::vector<std::uint64_t>& Places) {
  TSuiteAjout suite;
  for (PCitation c = Premiere; c != nullptr; c = c->PSuiv, ++suite.Nombre) {
    // Tested before the record's size is added, so the offset kept is where that record starts.
    // With NbAvant one short of a multiple of PasIndex, the second new record (Nombre 1) is kept.
    if ((static_cast<std::uint64_t>(NbAvant) + suite.Nombre) % PasIndex == 0)
      Places.push_back(suite.Octets);
    suite.Octets += TailleEnregistrement(VueTexte(c->Texte).size(), VueTexte(c->Opus).size(),
                                         VueTexte(c->Clefs).size());
  }
  Encodage = DebutEncodageSuite(Premiere);
  suite.Source = SourceEncodage(Encodage);
  suite.Places = &Places;
  return suite;
}

TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, PCitation Premiere,
                                  const struct stat* Etat) {
  TEtatEncodage encodage;
  std::vector<std::uint64_t> places;
  return AjoutFinCollection(Chemin, Fichier, Taille, NbEnregistrements,
                            SuiteDeListe(Premiere, NbEnregistrements, encodage, places), Etat);
}

TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, const TSuiteAjout& Suite,
                                  const struct stat* Etat, const TCible* Cible) {
  if (Suite.Nombre == 0) return Issue(TIssueAjout::RienAAjouter);
  // The new total must fit the signed 32-bit count: with 2147483640 records in the file, 7 more
  // pass and 8 are refused.
  if (NbEnregistrements < 0 || Taille < TailleCompte ||
      Suite.Nombre >
          static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max() - NbEnregistrements))
    return Issue(TIssueAjout::Impossible);
  TCible cible;
  if (Cible != nullptr)
    cible = *Cible;
  else if (!ResolutionCible(Chemin, cible))
    return Issue(TIssueAjout::Impossible);
  const TDescripteur dossier = OuvertureFichier(cible.Dossier.c_str(), O_RDONLY | O_DIRECTORY);
  struct stat etat {};
  std::array<char, TailleCompte> compte{}, attendu{};
  EncodageCompte(attendu.data(), NbEnregistrements);
  // Not the file loaded, or one the user may not write: the other routes
  // know what to say or do.
  if (Etat != nullptr) etat = *Etat;
  if (!dossier.Valide() || (Etat == nullptr && !EtatDescripteur(Fichier, etat)) ||
      static_cast<std::uint64_t>(etat.st_size) != Taille ||
      LectureFichierA(Fichier, compte, 0) != TailleCompte || compte != attendu)
    return Issue(TIssueAjout::Impossible);
  TSurPlace p;
  p.Journal.Compte = compte;
  p.Journal.CompteConnu = true;
  if (TErreur erreur = DebutSurPlace(dossier.Fd, cible, etat, true, Taille, p); erreur.Echoue())
    return Issue(
        erreur.Etape == TEtape::Journal ? TIssueAjout::Echec : TIssueAjout::Impossible,
        std::move(erreur));  // nothing written: where no journal can be made, a new file may serve
  TErreur ecriture;
  std::uint64_t ecrits = 0;
  const bool suite = EcritureDepuisSource(p.Fichier.Fd, Suite.Source, Taille, ecrits, Suite.Octets);
  if (suite && ecrits != Suite.Octets) errno = EIO;  // fewer than announced
  EncodageCompte(compte.data(), NbEnregistrements + static_cast<std::int32_t>(Suite.Nombre));
  // The count is written only once every announced byte is in; until then the file still announces
  // its old records.
  if (!suite || ecrits != Suite.Octets || !EcritureFichierA(p.Fichier.Fd, compte, 0))
    ecriture = ErreurSysteme(TEtape::EcritureFichier, p.Chemin);
  // Reached after a failed write too: the error is handed over, and what comes back decides the
  // outcome.
  TErreur fin = FinSurPlace(p, std::move(ecriture), Taille + Suite.Octets);
  if (fin.Echoue()) return Issue(TIssueAjout::Echec, std::move(fin));
  return Issue(TIssueAjout::Ajoute);
}
