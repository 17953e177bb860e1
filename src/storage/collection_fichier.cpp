#include "storage/collection_fichier.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "storage/format_fichier.hpp"
#include "storage/index_citations.hpp"
#include "storage/journal.hpp"
#include "storage/sauvegarde.hpp"
#include "storage/secours.hpp"
#include "storage/verrou.hpp"

namespace {

// The load from a reader already opened (and locked) on a file.
void ChargementLecteur(TLecteurCitations& Lecteur, PCitation& TeteListe, PCitation& QueueListe,
                       TRapportChargement& Rapport) noexcept;

// How often the name may turn out to hold another file than the one just
// locked (each time, another save renamed a new file in meanwhile).
constexpr int EssaisVerrouillage = 20;

TResultatSauvegarde Echec(TErreur Erreur) {
  TResultatSauvegarde resultat;
  resultat.Erreur = std::move(Erreur);
  return resultat;
}

TResultatSauvegarde Echec(TEtape Etape, const std::string& Chemin) {
  return Echec(ErreurSysteme(Etape, Chemin));
}

// The lock could not be had (EWOULDBLOCK), or the file not opened to take it.
TErreur Refus(int Numero, const std::string& Chemin) noexcept {
  return ErreurEtape(Numero == EWOULDBLOCK ? TEtape::Verrouillage : TEtape::OuvertureFichier,
                     Numero, Chemin);
}

TResultatSauvegarde MemoireEpuisee() {
  return Echec(TErreur{TEtape::MemoireEpuisee, ENOMEM, {}});
}

TResultatSauvegarde Reussite() {
  TResultatSauvegarde resultat;
  resultat.Reussi = true;
  return resultat;
}

// --- The lock ------------------------------------------------------------------

// The lock that serialises the making of a file that does not exist yet:
// on its directory, which every writer of that name opens the same.
TErreur VerrouillageDossier(TEcritureCollection& Ecriture) {
  if (Ecriture.Dossier.Valide()) return {};
  const std::string dossier = DecoupageChemin(Ecriture.Chemin).Dossier;
  Ecriture.Dossier = OuvertureFichier(dossier.c_str(), O_RDONLY | O_DIRECTORY);
  // A directory that cannot be opened cannot take a new file either: the
  // write that follows fails with its own reason.
  if (!Ecriture.Dossier.Valide()) return {};
  if (VerrouExclusifAvecAttente(Ecriture.Dossier.Fd) == TVerrou::Refuse)
    return Refus(EWOULDBLOCK, dossier);
  return {};
}

// Opens and locks the file at the name for writing, or says what refuses
// the save (TEtape::Verrouillage: locked elsewhere). Then, under that lock,
// what killed saves left is dealt with, once (RepriseEcritureInterrompue):
// Reprise, when given, tells what was done with a journal.
TErreur VerrouillageEcriture(TEcritureCollection& Ecriture, TReprise* Reprise = nullptr) {
  const char* chemin = Ecriture.Chemin.c_str();
  for (;;) {
    TFichierVerrouille fichier;
    const TVerrouillageNom issue =
        VerrouillageNom(chemin, LOCK_EX, true, EssaisVerrouillage, fichier);
    if (issue == TVerrouillageNom::Verrouille) return Refus(EWOULDBLOCK, Ecriture.Chemin);
    if (issue == TVerrouillageNom::Instable) return Refus(EAGAIN, Ecriture.Chemin);
    if (issue == TVerrouillageNom::Refuse) {
      const int erreur = errno;
      struct stat etat {};
      if (erreur != EACCES || !EtatChemin(chemin, etat)) return Refus(erreur, Ecriture.Chemin);
      if (!S_ISREG(etat.st_mode))
        return Refus(S_ISDIR(etat.st_mode) ? EISDIR : EINVAL, Ecriture.Chemin);
      // There but neither readable nor writable: no descriptor to lock, so
      // the directory serves.
      Ecriture.Illisible = true;
      if (TErreur refus = VerrouillageDossier(Ecriture); refus.Echoue()) return refus;
    } else if (issue == TVerrouillageNom::Absent) {
      // Still none once the directory is locked: none can come now.
      if (!Ecriture.Dossier.Valide()) {
        if (TErreur refus = VerrouillageDossier(Ecriture); refus.Echoue()) return refus;
        continue;  // created meanwhile?
      }
    } else if (fichier.EcritureSeule) {
      Ecriture.Illisible = true;
      Ecriture.EcritureSeule = std::move(fichier.Fichier);
    } else {
      Ecriture.Fichier = std::move(fichier.Fichier);
      Ecriture.Etat = fichier.Etat;
      Ecriture.NomDirect = !fichier.Lien;
    }
    const TReprise reprise =
        Ecriture.NomDirect ? RepriseEcritureInterrompue(DecoupageChemin(Ecriture.Chemin),
                                                        Ecriture.Etat, &Ecriture.JournalEcarte)
                           : RepriseEcritureInterrompue(Ecriture.Chemin, &Ecriture.JournalEcarte);
    if (reprise == TReprise::Echec)
      Ecriture.ErreurReprise = ErreurSysteme(TEtape::RepriseJournal, Ecriture.Chemin);
    if (Reprise != nullptr) *Reprise = reprise;
    return {};
  }
}

// An append needs the file's count and to know it whole: a fresh index of
// the file as it stands under the lock vouches for both, and spares the walk.
bool AjoutGaranti(const TLecteurCitations& Lecteur, TEcritureCollection& Ecriture,
                  TRapportChargement& Rapport) {
  TIndexCitations index;
  if (Lecteur.Conclusion != TLecture::Enregistrement ||
      !LectureIndex(Ecriture.Chemin, IdentiteFichier(Lecteur.Etat), Lecteur.Etat.st_uid, index,
                    &Ecriture.Cle) ||
      index.NbEnregistrements != Lecteur.NbAnnonces)
    return false;
  Rapport.Statut = TStatutChargement::Complet;
  Rapport.NbAnnonces = Rapport.NbCharges = Lecteur.NbAnnonces;
  Rapport.OctetsLus = Rapport.TailleFichier;
  Ecriture.Releve = std::move(index.Positions);
  return true;
}

// Walks the records of the locked file through its own descriptor, which
// stays Ecriture's, building nothing; the offsets an index keeps go to
// Ecriture.Releve when the walk ends whole. Without Visite, a fresh index
// may stand for the walk.
void ParcoursVerrouille(TEcritureCollection& Ecriture, TRapportChargement& Rapport,
                        const std::function<void(const TEnregistrementLu&)>& Visite) {
  auto lecteur = std::make_unique<TLecteurCitations>();
  DebutLecture(*lecteur, std::move(Ecriture.Fichier));
  Rapport.Statut = TStatutChargement::Refuse;
  Rapport.TailleFichier = static_cast<std::uint64_t>(lecteur->Etat.st_size);
  Rapport.Identite = IdentiteFichier(lecteur->Etat);
  Rapport.OctetsLus = lecteur->Position;
  Ecriture.Releve.clear();
  if (!Visite && AjoutGaranti(*lecteur, Ecriture, Rapport)) {
    Ecriture.Fichier = std::move(lecteur->Fichier);
    return;
  }
  TLecture lecture;
  if (Visite) {
    TEnregistrementLu lu;
    while ((lecture = LectureSuivante(*lecteur, lu)) == TLecture::Enregistrement) {
      if ((lu.Numero - 1) % PasIndex == 0) Ecriture.Releve.push_back(lu.Position);
      Visite(lu);
      ++Rapport.NbCharges;
    }
  } else {
    // Only the lengths matter: a lot at a time, measured once each.
    std::vector<TPlaceLue> places(PlacesLotMax);
    TLotLu lot;
    while ((lecture = LotSuivant(*lecteur, lot, places)) == TLecture::Enregistrement) {
      const std::int32_t rang = (lot.Premier - 1) % PasIndex;
      for (std::int32_t i = rang == 0 ? 0 : PasIndex - rang; i < lot.Nombre; i += PasIndex)
        Ecriture.Releve.push_back(lot.Position + places[static_cast<std::size_t>(i)].Debut);
      Rapport.NbCharges += lot.Nombre;
    }
  }
  if (lecture != TLecture::Fin) Ecriture.Releve.clear();
  Rapport.OctetsLus = lecteur->Position;
  ConclusionChargement(*lecteur, lecture, Rapport);
  Rapport.NbAnnonces = lecteur->NbAnnonces;
  Ecriture.Fichier = std::move(lecteur->Fichier);
}

// Loads the locked file through its own descriptor, which stays Ecriture's.
void ChargementVerrouille(TEcritureCollection& Ecriture, PCitation& TeteListe,
                          PCitation& QueueListe, TRapportChargement& Rapport) {
  TLecteurCitations lecteur;
  DebutLecture(lecteur, std::move(Ecriture.Fichier));
  ChargementLecteur(lecteur, TeteListe, QueueListe, Rapport);
  Ecriture.Fichier = std::move(lecteur.Fichier);
}

}  // namespace

TIdentiteFichier IdentiteFichier(const struct stat& Etat) noexcept {
  TIdentiteFichier identite;
  identite.Peripherique = Etat.st_dev;
  identite.Inode = Etat.st_ino;
  identite.Taille = Etat.st_size;
  identite.Modification = Etat.st_mtim;
  identite.Changement = Etat.st_ctim;
  return identite;
}

bool MemeEtat(const TIdentiteFichier& A, const TIdentiteFichier& B) noexcept {
  return A.Peripherique == B.Peripherique && A.Inode == B.Inode && A.Taille == B.Taille &&
         A.Modification.tv_sec == B.Modification.tv_sec &&
         A.Modification.tv_nsec == B.Modification.tv_nsec;
}

bool MemeEtatChange(const TIdentiteFichier& A, const TIdentiteFichier& B) noexcept {
  return MemeEtat(A, B) && A.Changement.tv_sec == B.Changement.tv_sec &&
         A.Changement.tv_nsec == B.Changement.tv_nsec;
}

void ConclusionChargement(const TLecteurCitations& Lecteur, TLecture Issue,
                          TRapportChargement& Rapport) noexcept {
  switch (Issue) {
    case TLecture::Fin:
      Rapport.Statut = TStatutChargement::Complet;
      break;
    case TLecture::Defaut:
      Rapport.Statut = TStatutChargement::Endommage;
      Rapport.Defaut = Lecteur.Defaut;
      Rapport.OctetDefaut = Lecteur.OctetDefaut;
      Rapport.EnregistrementDefaut = Lecteur.EnregistrementDefaut;
      break;
    case TLecture::ErreurLecture:
    case TLecture::Enregistrement:
      Rapport.Statut = TStatutChargement::Refuse;
      Rapport.Erreur = Lecteur.Erreur;
      break;
  }
}

// A lot at a time (see LotSuivant): the records' lengths are measured once.
void ParcoursLecteur(TLecteurCitations& Lecteur, const TParcoursVoulu& Voulu,
                     TRapportChargement& Rapport) {
  Rapport.Statut = TStatutChargement::Refuse;
  Rapport.TailleFichier = static_cast<std::uint64_t>(Lecteur.Etat.st_size);
  Rapport.Identite = IdentiteFichier(Lecteur.Etat);
  Rapport.OctetsLus = Lecteur.Position;
  const std::vector<std::int32_t> voulus = Voulu.Numeros(Lecteur.NbAnnonces);
  std::size_t prochain = 0;
  const auto places = std::make_unique<TPlaceLue[]>(PlacesLotMax);
  TLotLu lot;
  TEnregistrementLu lu;
  TLecture lecture;
  while ((lecture = LotSuivant(Lecteur, lot, std::span<TPlaceLue>(places.get(), PlacesLotMax))) ==
         TLecture::Enregistrement) {
    const TPlaceLue& derniere = places[static_cast<std::size_t>(lot.Nombre - 1)];
    Rapport.NbCharges += lot.Nombre;
    Rapport.OctetsLus =
        lot.Position + derniere.Debut + TailleEnregistrement(derniere.T, derniere.O, derniere.C);
    for (; prochain < voulus.size() && voulus[prochain] < lot.Premier + lot.Nombre; ++prochain) {
      if (voulus[prochain] < lot.Premier) continue;
      const TPlaceLue& place = places[static_cast<std::size_t>(voulus[prochain] - lot.Premier)];
      const char* r = lot.Octets.data() + place.Debut;
      lu.Numero = voulus[prochain];
      lu.Position = lot.Position + place.Debut;
      lu.Texte = TexteEnregistrement(r, place.T);
      lu.Opus = OpusEnregistrement(r, place.T, place.O);
      lu.Page = place.Page;
      lu.Clefs = ClefsEnregistrement(r, place.T, place.O, place.C);
      Voulu.Vu(lu);
    }
  }
  ConclusionChargement(Lecteur, lecture, Rapport);
  Rapport.NbAnnonces = Lecteur.NbAnnonces;
}

namespace {

// Records in a lot of the load, at most: their places stay on the stack, so
// that the blocks are the load's only allocations.
constexpr std::size_t PlacesChargement = 1024;

// The lot's quotations appended, each counted in Rapport once it is in the list.
void AjoutLot(TFabriqueCitations& Fabrique, const TLotLu& Lot, const TPlaceLue* Places,
              PCitation& TeteListe, PCitation& QueueListe, TRapportChargement& Rapport) {
  // One look over the lot's bytes, whose binary fields are spaces now: most
  // lots hold no NUL, and their texts are then taken whole without a search.
  const bool nul = std::memchr(Lot.Octets.data(), '\0', Lot.Octets.size()) != nullptr;
  for (std::int32_t i = 0; i < Lot.Nombre; ++i) {
    const TPlaceLue& place = Places[i];
    const char* r = Lot.Octets.data() + place.Debut;
    const std::string_view texte = TexteEnregistrement(r, place.T);
    const std::string_view opus = OpusEnregistrement(r, place.T, place.O);
    const std::string_view clefs = ClefsEnregistrement(r, place.T, place.O, place.C);
    AjoutElementListeChainee(
        nul ? CreationCitation(Fabrique, texte, opus, place.Page, clefs)
            : CreationCitationSansNul(Fabrique, texte, opus, place.Page, clefs),
        TeteListe, QueueListe);
    ++Rapport.NbCharges;
    Rapport.OctetsLus =
        Lot.Position + place.Debut + TailleEnregistrement(place.T, place.O, place.C);
  }
}

void ChargementLecteur(TLecteurCitations& Lecteur, PCitation& TeteListe, PCitation& QueueListe,
                       TRapportChargement& Rapport) noexcept {
  Rapport.Statut = TStatutChargement::Refuse;
  Rapport.TailleFichier = static_cast<std::uint64_t>(Lecteur.Etat.st_size);
  Rapport.Identite = IdentiteFichier(Lecteur.Etat);
  Rapport.OctetsLus = Lecteur.Position;  // 4 once the count is read
  // The quotations in a few large blocks sized from the file, not four heap
  // blocks each: far fewer allocations, fresh pages and releases.
  TFabriqueCitations fabrique;
  PrevisionFabrique(fabrique, Rapport.TailleFichier, Lecteur.NbAnnonces);
  std::array<TPlaceLue, PlacesChargement> places;
  TLotLu lot;
  TLecture lecture;
  try {
    while ((lecture = LotSuivant(Lecteur, lot, places)) == TLecture::Enregistrement)
      AjoutLot(fabrique, lot, places.data(), TeteListe, QueueListe, Rapport);
    ConclusionChargement(Lecteur, lecture, Rapport);
  } catch (const std::bad_alloc&) {
    Rapport.Statut = TStatutChargement::MemoireEpuisee;
  }
  Rapport.NbAnnonces = Lecteur.NbAnnonces;
}

// The file at Chemin opened under its shared lock and read by Lecture;
// then, still under that lock, whether a journal lies beside it: a write
// cut short, whose half may read as a whole collection.
template <typename FLecture>
TRapportChargement LectureSousVerrou(const char* Chemin, TLecteurCitations& Lecteur,
                                     FLecture&& Lecture) {
  TRapportChargement rapport;
  switch (OuvertureLecteur(Chemin, Lecteur)) {
    case TOuvertureLecteur::Ouvert:
      break;
    case TOuvertureLecteur::Refuse:
    case TOuvertureLecteur::Verrouille:
      rapport.Statut = TStatutChargement::Refuse;
      [[fallthrough]];
    case TOuvertureLecteur::Absent:
      rapport.Erreur = ErreurEtape(Lecteur.Erreur.Etape, Lecteur.Erreur.Numero, Chemin);
      return rapport;
  }
  Lecture(rapport);
  if (rapport.Erreur.Echoue())
    rapport.Erreur = ErreurEtape(rapport.Erreur.Etape, rapport.Erreur.Numero, Chemin);
  rapport.JournalEnAttente = JournalEnAttente(Chemin, Lecteur.Etat);
  Lecteur.Fichier.Fermeture();  // the shared lock, which a rollback must not wait for
  return rapport;
}

// Lecture() once, and again once a journal it found has rolled the file
// back under the exclusive lock (Oubli() first forgets what it read).
template <typename FLecture, typename FOubli>
TRapportChargement LectureApresReprise(const char* Chemin, FLecture&& Lecture, FOubli&& Oubli) {
  TRapportChargement rapport = Lecture();
  if (!rapport.JournalEnAttente) return rapport;
  TReprise reprise = TReprise::RienAReprendre;
  try {
    TEcritureCollection session;
    session.Chemin = Chemin;
    if (VerrouillageEcriture(session, &reprise).Echoue()) return rapport;
    rapport.JournalEcarte = session.JournalEcarte;
  } catch (const std::bad_alloc&) {
    return rapport;
  }
  if (reprise != TReprise::FichierRestaure) return rapport;
  Oubli();
  return Lecture();
}

// Releases the nodes after Avant (all of them when it is null).
void RetraitApres(PCitation Avant, PCitation& TeteListe, PCitation& QueueListe) noexcept {
  PCitation tete = Avant == nullptr ? TeteListe : Avant->PSuiv;
  if (tete == nullptr) return;
  PCitation queue = QueueListe;
  tete->PPrec = nullptr;
  DesallocationCitations(tete, queue);
  if (Avant == nullptr) {
    TeteListe = QueueListe = nullptr;
  } else {
    Avant->PSuiv = nullptr;
    QueueListe = Avant;
  }
}

}  // namespace

TRapportChargement ChargementCollection(const char* Chemin, PCitation& TeteListe,
                                        PCitation& QueueListe) noexcept {
  const PCitation avant = QueueListe;
  TLecteurCitations lecteur;
  return LectureApresReprise(
      Chemin,
      [&] {
        return LectureSousVerrou(Chemin, lecteur, [&](TRapportChargement& rapport) {
          ChargementLecteur(lecteur, TeteListe, QueueListe, rapport);
        });
      },
      [&] { RetraitApres(avant, TeteListe, QueueListe); });
}

TRapportChargement ParcoursCollection(const char* Chemin, const TParcoursVoulu& Voulu) {
  auto lecteur = std::make_unique<TLecteurCitations>();
  return LectureApresReprise(
      Chemin,
      [&] {
        return LectureSousVerrou(Chemin, *lecteur, [&](TRapportChargement& rapport) {
          ParcoursLecteur(*lecteur, Voulu, rapport);
        });
      },
      [] {});
}

TEtatChargement EtatChargement(const TRapportChargement& Rapport) noexcept {
  TEtatChargement etat;
  etat.Entier = Rapport.Statut == TStatutChargement::Complet;
  etat.MemoireCourte = Rapport.Statut == TStatutChargement::MemoireEpuisee;
  etat.Identite = Rapport.Identite;
  etat.NbDuFichier = Rapport.NbCharges;
  return etat;
}

namespace {

// The lock of a writing session, and its report: Lecture reads the locked
// file when there is one. With Reprise, what a killed save left that could
// not be dealt with refuses the session at once.
template <typename FLecture>
TRapportChargement OuvertureSession(const char* Chemin, TEcritureCollection& Ecriture, bool Reprise,
                                    FLecture&& Lecture) {
  Ecriture.Chemin = Chemin;
  TRapportChargement& rapport = Ecriture.Rapport;
  rapport = {};
  if (TErreur refus = VerrouillageEcriture(Ecriture); refus.Echoue()) {
    rapport.Statut = refus.Numero == ENOENT ? TStatutChargement::Absent : TStatutChargement::Refuse;
    rapport.Erreur = std::move(refus);
  } else if (Reprise && Ecriture.ErreurReprise.Echoue()) {
    rapport.Statut = TStatutChargement::Refuse;
    rapport.Erreur = Ecriture.ErreurReprise;
  } else if (Ecriture.Fichier.Valide()) {
    Lecture(rapport);
    if (rapport.Erreur.Echoue()) rapport.Erreur.Chemin = Ecriture.Chemin;
  } else if (Ecriture.Illisible) {
    rapport.Statut = TStatutChargement::Refuse;
    rapport.Erreur = Refus(EACCES, Ecriture.Chemin);
  } else {
    rapport.Statut = TStatutChargement::Absent;
    rapport.Erreur = Refus(ENOENT, Ecriture.Chemin);
  }
  return rapport;
}

}  // namespace

TRapportChargement OuvertureEcritureCollection(const char* Chemin, TEcritureCollection& Ecriture,
                                               PCitation& TeteListe, PCitation& QueueListe) {
  return OuvertureSession(Chemin, Ecriture, false, [&](TRapportChargement& rapport) {
    ChargementVerrouille(Ecriture, TeteListe, QueueListe, rapport);
  });
}

TErreur VerrouillageEcritureCollection(const char* Chemin, TEcritureCollection& Ecriture) {
  Ecriture.Chemin = Chemin;
  if (TErreur refus = VerrouillageEcriture(Ecriture); refus.Echoue()) return refus;
  // What a killed save left could not be dealt with: the file is not to be read.
  if (Ecriture.ErreurReprise.Echoue()) return Ecriture.ErreurReprise;
  if (!Ecriture.Fichier.Valide()) return Refus(Ecriture.Illisible ? EACCES : ENOENT, Chemin);
  return {};
}

TRapportChargement OuvertureAjoutCollection(
    const char* Chemin, TEcritureCollection& Ecriture,
    const std::function<void(const TEnregistrementLu&)>& Visite) {
  // What a killed save left could not be dealt with: nothing is added.
  return OuvertureSession(Chemin, Ecriture, true, [&](TRapportChargement& rapport) {
    ParcoursVerrouille(Ecriture, rapport, Visite);
  });
}

// --- The save ----------------------------------------------------------------
//
// SousVerrou holds the lock for all that follows; SauvegardeAjouts decides
// whether the file must be read again (EcritureAjouts) and keeps the list in
// a rescue file should the save fail; EcritureSession hands the source to
// EcritureCollection (remplacement.cpp), which chooses the route and takes it.

namespace {

// The lock's whole scope: taken on the file at Chemin (or on its directory
// while there is none), held while Ecriture runs, dropped with the session.
template <typename FEcriture>
TResultatSauvegarde SousVerrou(const char* Chemin, FEcriture&& Ecriture) {
  TEcritureCollection session;
  session.Chemin = Chemin;
  if (TErreur refus = VerrouillageEcriture(session); refus.Echoue()) return Echec(std::move(refus));
  TResultatSauvegarde resultat = Ecriture(session);
  resultat.JournalEcarte = session.JournalEcarte;
  return resultat;
}

// Copies of the quotations from Premiere on, after those of the list. Throws
// std::bad_alloc.
void AjoutCopies(PCitation Premiere, PCitation& TeteListe, PCitation& QueueListe) {
  for (PCitation c = Premiere; c != nullptr; c = c->PSuiv)
    AjoutElementListeChainee(
        CreationCitation(VueTexte(c->Texte), VueTexte(c->Opus), c->Page, VueTexte(c->Clefs)),
        TeteListe, QueueListe);
}

// The first of the list's quotations after its first Nombre, null when there
// are none: found from the tail, so that a run that typed a few quotations
// after loading many does not walk them all.
PCitation PremiereApres(PCitation QueueListe, std::int32_t Nombre) noexcept {
  PCitation premiere = nullptr;
  for (PCitation c = QueueListe; c != nullptr && c->Index > Nombre; c = c->PPrec) premiere = c;
  return premiere;
}

// The offsets of the file before an append, when the session's walk (or the
// index that spared it) found them all; else the index beside the file serves.
const std::vector<std::uint64_t>* ReleveSession(const TEcritureCollection& Session,
                                                std::int32_t NbAvant) {
  return Session.Releve.size() == NombrePositions(NbAvant) ? &Session.Releve : nullptr;
}

// Source written over whatever the locked session holds (Entier: loaded
// whole, no backup needed), then the index beside the file. Empty when
// nothing could be written: an append with no journal possible and no whole
// form.
std::optional<TResultatSauvegarde> EcritureSession(TEcritureCollection& Session, bool Entier,
                                                   const TSourceEcriture& Source) {
  // A journal still aside may be all that is left of the old collection.
  if (Session.ErreurReprise.Echoue()) return Echec(Session.ErreurReprise);
  const TResultatEcriture ecriture = EcritureCollection(
      Session.Chemin,
      {Session.Fichier, &Session.Etat, Session.NomDirect, Session.Illisible, Entier}, Source);
  if (ecriture.AutreRoute) return std::nullopt;
  TResultatSauvegarde resultat = ecriture.Reussi ? Reussite() : Echec(ecriture.Erreur);
  resultat.Route = ecriture.Route;
  if (!ecriture.Reussi) return resultat;
  if (ecriture.Route == TRouteEcriture::AjoutFin && Source.Ajout != nullptr) {
    const TSuiteAjout& suite = *Source.Ajout;
    const bool etendu =
        suite.Places != nullptr && suite.Nombre > 0 &&
        IndexApresAjout(Session.Chemin, Session.Fichier, IdentiteFichier(Session.Etat),
                        Source.NbAvant, static_cast<std::int32_t>(suite.Nombre), *suite.Places,
                        suite.Octets, ReleveSession(Session, Source.NbAvant), &Session.Cle);
    // No index to extend, but the whole list at hand (a run that loaded the
    // file whole): the index made from it, so that the next append needs no
    // walk. It is written only if the file is as long as the list says.
    if (!etendu && suite.Nombre > 0 && Source.TeteListe != nullptr)
      IndexApresSauvegarde(Session.Chemin, Session.Fichier, Source.TeteListe, Source.QueueListe);
  } else if (Source.Flux != nullptr) {
    if (const TPlacesFlux* places = Source.Flux->Places; places != nullptr)
      IndexApresSauvegarde(Session.Chemin, Session.Fichier, NombreFlux(*Source.Flux),
                           places->Positions, places->Taille);
  } else if (Source.Octets.Suite == nullptr) {
    IndexApresSauvegarde(Session.Chemin, Session.Fichier, Source.TeteListe, Source.QueueListe);
  }
  return resultat;
}

// A write of the whole list, which always has a route.
TResultatSauvegarde EcritureListe(TEcritureCollection& Session, bool Entier, PCitation TeteListe,
                                  PCitation QueueListe) {
  return EcritureSession(Session, Entier, {.TeteListe = TeteListe, .QueueListe = QueueListe})
      .value_or(Echec(TEtape::CreationNouveauFichier, Session.Chemin));
}

// The quotations from Premiere on as records to append after NbAvant others:
// their encoder as the source (Encodage must outlive the result), with the
// places the index keeps, in Places.
TSuiteAjout SuiteDeListe(PCitation Premiere, std::int32_t NbAvant, TEtatEncodage& Encodage,
                         std::vector<std::uint64_t>& Places) {
  TSuiteAjout suite;
  for (PCitation c = Premiere; c != nullptr; c = c->PSuiv, ++suite.Nombre) {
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

// Suite appended to the file as the session found it whole (Etat); where no
// journal can be made, the whole list, when given, by another route. Empty
// when nothing could be written.
std::optional<TResultatSauvegarde> EcritureFin(TEcritureCollection& Session,
                                               const TSuiteAjout& Suite,
                                               const TEtatChargement& Etat,
                                               PCitation TeteListe = nullptr,
                                               PCitation QueueListe = nullptr) {
  return EcritureSession(Session, true,
                         {.TeteListe = TeteListe,
                          .QueueListe = QueueListe,
                          .Ajout = &Suite,
                          .TailleAvant = static_cast<std::uint64_t>(Etat.Identite.Taille),
                          .NbAvant = Etat.NbDuFichier});
}

std::optional<TResultatSauvegarde> EcritureFin(TEcritureCollection& Session, PCitation Premiere,
                                               const TEtatChargement& Etat,
                                               PCitation TeteListe = nullptr,
                                               PCitation QueueListe = nullptr) {
  TEtatEncodage encodage;
  std::vector<std::uint64_t> places;
  return EcritureFin(Session, SuiteDeListe(Premiere, Etat.NbDuFichier, encodage, places), Etat,
                     TeteListe, QueueListe);
}

// What a run that only added quotations writes: the new ones at the end of
// the file when it is still the one loaded whole (else its list), its list
// when there is none; otherwise the file's records as they are now, followed
// by the list's quotations after the first Etat.NbDuFichier (its list alone
// when the file cannot be loaded whole).
TResultatSauvegarde EcritureAjouts(TEcritureCollection& Session, PCitation TeteListe,
                                   PCitation QueueListe, const TEtatChargement& Etat);
TResultatSauvegarde AjoutSeul(TEcritureCollection& Session, PCitation Premiere);

}  // namespace

TResultatSauvegarde SauvegardeAjouts(const char* Chemin, PCitation TeteListe, PCitation QueueListe,
                                     const TEtatChargement& Etat) noexcept {
  TResultatSauvegarde resultat;
  try {
    resultat = SousVerrou(Chemin, [&](TEcritureCollection& session) {
      return EcritureAjouts(session, TeteListe, QueueListe, Etat);
    });
  } catch (const std::bad_alloc&) {
    resultat = MemoireEpuisee();
  }
  if (resultat.Reussi) return resultat;
  // Whatever stopped the save, this run's list is not lost with it; after a
  // short load, the file holds the rest, and the new quotations are the list.
  try {
    if (Etat.MemoireCourte) {
      TRecueil nouvelles;
      AjoutCopies(PremiereApres(QueueListe, Etat.NbDuFichier), nouvelles.TeteListe,
                  nouvelles.QueueListe);
      resultat.Secours = EcritureSecours(Chemin, nouvelles.TeteListe, nouvelles.QueueListe);
    } else {
      resultat.Secours = EcritureSecours(Chemin, TeteListe, QueueListe);
    }
    if (resultat.Secours.empty())
      resultat.ErreurSecours = ErreurSysteme(TEtape::EcritureSecours, Chemin);
  } catch (const std::bad_alloc&) {
    resultat.ErreurSecours = {TEtape::EcritureSecours, ENOMEM, {}};
  }
  return resultat;
}

// The lock OuvertureEcritureCollection took ends here, with the write.
TResultatSauvegarde ValidationEcritureCollection(TEcritureCollection& Ecriture, PCitation TeteListe,
                                                 PCitation QueueListe) {
  TResultatSauvegarde resultat =
      Ecriture.Rapport.Statut == TStatutChargement::Refuse && !Ecriture.Illisible &&
              !Ecriture.Fichier.Valide()
          ? Echec(Ecriture.Rapport.Erreur)
          : EcritureListe(Ecriture, Ecriture.Rapport.Statut == TStatutChargement::Complet,
                          TeteListe, QueueListe);
  Ecriture.Fichier.Fermeture();
  Ecriture.EcritureSeule.Fermeture();
  Ecriture.Dossier.Fermeture();
  return resultat;
}

TResultatSauvegarde ValidationAjoutCollection(TEcritureCollection& Ecriture, PCitation TeteListe,
                                              PCitation QueueListe) {
  TEtatEncodage suite, entiere = DebutEncodage(TeteListe, QueueListe);
  std::vector<std::uint64_t> places;
  const std::int32_t avant =
      Ecriture.Rapport.Statut == TStatutChargement::Complet ? Ecriture.Rapport.NbCharges : 0;
  TAjoutsFlux ajouts;
  ajouts.Suite = SuiteDeListe(TeteListe, avant, suite, places);
  ajouts.Entiere = SourceEncodage(entiere);
  ajouts.Liste = [&](PCitation& Tete, PCitation& Queue) { AjoutCopies(TeteListe, Tete, Queue); };
  return ValidationAjoutCollectionFlux(Ecriture, ajouts);
}

TResultatSauvegarde ValidationAjoutCollectionFlux(TEcritureCollection& Ecriture,
                                                  const TAjoutsFlux& Ajouts) {
  const TRapportChargement& rapport = Ecriture.Rapport;
  const bool entier = rapport.Statut == TStatutChargement::Complet && Ecriture.Fichier.Valide();
  std::optional<TResultatSauvegarde> resultat;
  if (entier) {
    resultat = EcritureFin(Ecriture, Ajouts.Suite, EtatChargement(rapport));
  } else if (rapport.Statut == TStatutChargement::Absent && !Ecriture.Fichier.Valide() &&
             !Ecriture.Illisible && !Ecriture.ErreurReprise.Echoue()) {
    resultat = EcritureSession(Ecriture, true, {.Octets = Ajouts.Entiere});
    if (resultat && resultat->Reussi && Ajouts.Suite.Places != nullptr) {
      // The new file's records are the new ones: their places follow its count.
      std::vector<std::uint64_t> positions;
      for (const std::uint64_t place : *Ajouts.Suite.Places)
        positions.push_back(TailleCompte + place);
      IndexApresSauvegarde(Ecriture.Chemin, Ecriture.Fichier,
                           static_cast<std::int32_t>(Ajouts.Suite.Nombre), std::move(positions),
                           TailleCompte + Ajouts.Suite.Octets);
    }
  }
  if (!resultat) {
    // Nothing written yet: the routes that need a list. After a whole walk
    // (no journal possible), the whole collection, then the new quotations.
    TRecueil liste;
    TRapportChargement relu;
    if (entier) ChargementVerrouille(Ecriture, liste.TeteListe, liste.QueueListe, relu);
    if (entier && relu.Statut != TStatutChargement::Complet) {
      resultat =
          Echec(relu.Statut == TStatutChargement::MemoireEpuisee
                    ? TErreur{TEtape::MemoireEpuisee, ENOMEM, {}}
                    : ErreurEtape(TEtape::ExamenFichier, relu.Erreur.Numero, Ecriture.Chemin));
    } else {
      Ajouts.Liste(liste.TeteListe, liste.QueueListe);
      resultat = entier ? EcritureListe(Ecriture, true, liste.TeteListe, liste.QueueListe)
                        : ValidationEcritureCollection(Ecriture, liste.TeteListe, liste.QueueListe);
    }
  }
  Ecriture.Fichier.Fermeture();
  Ecriture.EcritureSeule.Fermeture();
  Ecriture.Dossier.Fermeture();
  return *resultat;
}

TRapportChargement OuvertureFluxCollection(const char* Chemin, TEcritureCollection& Ecriture,
                                           const TParcoursVoulu& Voulu) {
  return OuvertureSession(Chemin, Ecriture, false, [&](TRapportChargement& rapport) {
    // From the start, whatever an index says: what is written depends on
    // which records these are, and only the walk knows.
    auto lecteur = std::make_unique<TLecteurCitations>();
    DebutLecture(*lecteur, std::move(Ecriture.Fichier));
    ParcoursLecteur(*lecteur, Voulu, rapport);
    Ecriture.Fichier = std::move(lecteur->Fichier);
  });
}

TResultatSauvegarde ValidationFluxCollection(TEcritureCollection& Ecriture,
                                             const TEditionsFlux& Editions) {
  TResultatSauvegarde resultat;
  if (Ecriture.Rapport.Statut != TStatutChargement::Complet || !Ecriture.Fichier.Valide()) {
    // Nothing read whole to stream.
    resultat = Echec(ErreurEtape(TEtape::OuvertureFichier, EINVAL, Ecriture.Chemin));
  } else {
    TPlacesFlux places;
    places.Pas = PasIndex;
    const TFluxEdition flux{Ecriture.Fichier.Fd, Ecriture.Rapport.NbAnnonces, &Editions, &places,
                            true};
    resultat = EcritureSession(Ecriture, true, {.Flux = &flux})
                   .value_or(Echec(TEtape::CreationNouveauFichier, Ecriture.Chemin));
  }
  Ecriture.Fichier.Fermeture();
  Ecriture.Dossier.Fermeture();
  return resultat;
}

namespace {

TResultatSauvegarde EcritureAjouts(TEcritureCollection& Session, PCitation TeteListe,
                                   PCitation QueueListe, const TEtatChargement& Etat) {
  if (!Session.Fichier.Valide())  // none there, or one that cannot be read
    return EcritureListe(Session, true, TeteListe, QueueListe);

  if (Etat.MemoireCourte) return AjoutSeul(Session, PremiereApres(QueueListe, Etat.NbDuFichier));

  if (Etat.Entier && MemeEtatChange(IdentiteFichier(Session.Etat), Etat.Identite)) {
    // Still the file loaded whole: this run's quotations go at its end, or
    // the whole list where no journal can be made.
    return EcritureFin(Session, PremiereApres(QueueListe, Etat.NbDuFichier), Etat, TeteListe,
                       QueueListe)
        .value_or(Echec(TEtape::CreationNouveauFichier, Session.Chemin));
  }

  // Changed, replaced or created since the load, or not loaded whole then:
  // what it holds now comes first.
  TRecueil actuel;
  TRapportChargement relu;
  ChargementVerrouille(Session, actuel.TeteListe, actuel.QueueListe, relu);
  if (relu.Statut != TStatutChargement::Complet) {
    DesallocationCitations(actuel.TeteListe, actuel.QueueListe);
    return EcritureListe(Session, false, TeteListe, QueueListe);
  }
  PCitation nouvelle = PremiereApres(QueueListe, Etat.NbDuFichier);
  if (nouvelle == nullptr) return Reussite();  // the file already holds all there is to keep
  AjoutCopies(nouvelle, actuel.TeteListe, actuel.QueueListe);
  return EcritureListe(Session, true, actuel.TeteListe, actuel.QueueListe);
}

// After a load that ran out of memory: the quotations from Premiere on
// appended to the file as it stands under the lock, once a walk of its
// lengths (which builds nothing), or a fresh index that spares it, found it
// a sound collection. No other route serves, since each would need the
// whole collection in memory.
TResultatSauvegarde AjoutSeul(TEcritureCollection& Session, PCitation Premiere) {
  if (Premiere == nullptr) return Reussite();  // nothing typed: nothing to write
  TRapportChargement parcours;
  ParcoursVerrouille(Session, parcours, {});
  TResultatSauvegarde resultat;
  if (parcours.Statut != TStatutChargement::Complet) {
    resultat = Echec(ErreurEtape(TEtape::ExamenFichier, parcours.Erreur.Numero, Session.Chemin));
  } else if (auto ajout = EcritureFin(Session, Premiere, EtatChargement(parcours))) {
    return *ajout;
  } else {
    resultat = Echec(ErreurSysteme(TEtape::CreationJournal, Session.Chemin));
  }
  resultat.Route = TRouteEcriture::AjoutFin;
  return resultat;
}

}  // namespace
