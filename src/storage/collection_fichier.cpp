#include "storage/collection_fichier.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "storage/descripteur.hpp"
#include "storage/format_citations.hpp"
#include "storage/remplacement.hpp"

namespace {

// Large enough that a save costs few system calls, small enough for the stack.
constexpr std::size_t TailleTampon = std::size_t{64} * 1024;

// Keeps the bytes of the open file Source as Chemin + ".bak", replaced safely.
bool CopieSecours(const std::string& Chemin, int Source, const struct stat& Etat,
                  bool SansAnonyme) {
  TRemplacant copie;
  if (OuvertureRemplacant(Chemin + ".bak", &Etat, false, SansAnonyme, copie) !=
      TOuvertureRemplacant::Ouvert)
    return false;
  std::array<char, TailleTampon> tampon;
  std::uint64_t position = 0;
  for (;;) {
    const std::ptrdiff_t n = LectureFichierA(Source, tampon, position);
    if (n < 0) return false;
    if (n == 0) break;
    if (!EcritureComplete(copie.Fichier.Fd,
                          std::span<const char>(tampon.data(), static_cast<std::size_t>(n))))
      return false;
    position += static_cast<std::uint64_t>(n);
  }
  return ValidationRemplacant(copie);
}

bool Sauvegarde(const std::string& Chemin, PCitation TeteListe, PCitation QueueListe,
                TOptionsSauvegarde Options) {
  // The lock test comes before anything is touched, and the lock is then kept
  // until the new contents are in place: a lock on a file that has been
  // renamed over no longer guards the name.
  TDescripteur ancien = OuvertureFichier(Chemin.c_str(), O_RDONLY | O_NONBLOCK);
  if (ancien.Valide() && VerrouExclusif(ancien.Fd) == TVerrou::Refuse) return false;

  struct stat lien {};
  const bool existe = EtatLien(Chemin.c_str(), lien);
  struct stat etat {};
  bool etatConnu = false;
  if (ancien.Valide()) {
    etatConnu = EtatDescripteur(ancien.Fd, etat);
  } else if (existe && !S_ISLNK(lien.st_mode)) {
    etat = lien;  // there but unreadable: its bits and owner still count
    etatConnu = true;
  }
  if (etatConnu && !S_ISREG(etat.st_mode)) return false;  // a directory, a device...

  const bool copie = Options.CopieAvantRemplacement && etatConnu;
  if (copie && !ancien.Valide()) return false;  // no backup can be read: no save
  if (copie && !CopieSecours(Chemin, ancien.Fd, etat, Options.SansFichierAnonyme)) return false;

  return EcritureCollection(Chemin, ancien, TeteListe, QueueListe, Options.SansFichierAnonyme)
      .Reussi;
}

}  // namespace

void ChargementLecteur(TLecteurCitations& Lecteur, PCitation& TeteListe, PCitation& QueueListe,
                       TRapportChargement& Rapport) noexcept {
  Rapport.Statut = TStatutChargement::Refuse;
  Rapport.TailleFichier = static_cast<std::uint64_t>(Lecteur.Etat.st_size);
  Rapport.OctetsLus = Lecteur.Position;  // 4 once the count is read
  TEnregistrementLu lu;
  TLecture issue;
  try {
    while ((issue = LectureSuivante(Lecteur, lu)) == TLecture::Enregistrement) {
      auto citation = CreationCitation();
      citation->Texte = CopieTexte(lu.Texte);
      citation->Opus = CopieTexte(lu.Opus);
      citation->Page = lu.Page;
      citation->Clefs = CopieTexte(lu.Clefs);
      AjoutElementListeChainee(std::move(citation), TeteListe, QueueListe);
      ++Rapport.NbCharges;
      Rapport.OctetsLus = lu.Position + 14 + lu.Texte.size() + lu.Opus.size() + lu.Clefs.size();
    }
    switch (issue) {
      case TLecture::Fin:
        Rapport.Statut = TStatutChargement::Complet;
        break;
      case TLecture::Defaut:
        Rapport.Statut = TStatutChargement::Endommage;
        Rapport.Defaut = Lecteur.Defaut;
        Rapport.OctetDefaut = Lecteur.OctetDefaut;
        Rapport.EnregistrementDefaut = Lecteur.EnregistrementDefaut;
        break;
      default:
        Rapport.Erreur = Lecteur.Erreur;
        break;
    }
  } catch (const std::bad_alloc&) {
    Rapport.Statut = TStatutChargement::MemoireEpuisee;
  }
  Rapport.NbAnnonces = Lecteur.NbAnnonces;
}

TRapportChargement ChargementCollection(const char* Chemin, PCitation& TeteListe,
                                        PCitation& QueueListe) noexcept {
  TRapportChargement rapport;
  TLecteurCitations lecteur;
  switch (OuvertureLecteur(Chemin, lecteur)) {
    case TOuvertureLecteur::Ouvert:
      break;
    case TOuvertureLecteur::Absent:
      rapport.Erreur = lecteur.Erreur;
      return rapport;
    case TOuvertureLecteur::Refuse:
    case TOuvertureLecteur::Verrouille:
      rapport.Statut = TStatutChargement::Refuse;
      rapport.Erreur = lecteur.Erreur;
      return rapport;
  }
  ChargementLecteur(lecteur, TeteListe, QueueListe, rapport);
  return rapport;
}

bool SauvegardeCollection(const char* Chemin, PCitation TeteListe, PCitation QueueListe,
                          TOptionsSauvegarde Options) noexcept {
  try {
    return Sauvegarde(Chemin, TeteListe, QueueListe, Options);
  } catch (const std::bad_alloc&) {
    return false;
  }
}
