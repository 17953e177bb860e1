// fusionner BASE NOTRE LEUR: the three-way merge of three collections, as
// git calls a merge driver (%O %A %B). The result replaces NOTRE through the
// writing session every save takes (lock, load, crash-safe replace). Only
// imprints of BASE and LEUR are held; LEUR is read a second time for the
// quotations the result takes from it.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outil/commandes.hpp"
#include "outil/ecriture.hpp"
#include "outil/fusion.hpp"
#include "outil/verification.hpp"
#include "storage/lecteur_citations.hpp"

namespace {

constexpr std::string_view RienFait = " ; rien n'a été fusionné";

// What stopped the reading of the file at Chemin, as a message.
std::string DefautLecture(const std::string& Chemin, const TLecteurCitations& Lecteur,
                          TLecture Issue) {
  TRapportChargement rapport;
  rapport.NbAnnonces = Lecteur.NbAnnonces;
  rapport.NbCharges = Lecteur.NbLus;
  rapport.TailleFichier = static_cast<std::uint64_t>(Lecteur.Etat.st_size);
  ConclusionChargement(Lecteur, Issue, rapport);
  if (rapport.Statut == TStatutChargement::Refuse && rapport.Erreur == 0) rapport.Erreur = EIO;
  return DescriptionChargement(Chemin, rapport);
}

// Opens Chemin and reads the imprint of each quotation. An absent or empty
// file is an empty collection when VidePermis (git's base when there is none).
std::optional<std::string> LectureEmpreintes(const std::string& Chemin, bool VidePermis,
                                             TLecteurCitations& Lecteur,
                                             std::vector<TEmpreinte>& Empreintes) {
  TRapportChargement rapport;
  switch (OuvertureLecteur(Chemin.c_str(), Lecteur)) {
    case TOuvertureLecteur::Ouvert:
      break;
    case TOuvertureLecteur::Absent:
      if (VidePermis) return std::nullopt;
      return DescriptionChargement(Chemin, rapport);
    case TOuvertureLecteur::Verrouille:
      rapport.Statut = TStatutChargement::Refuse;
      rapport.Erreur = EWOULDBLOCK;
      return DescriptionChargement(Chemin, rapport);
    case TOuvertureLecteur::Refuse:
      rapport.Statut = TStatutChargement::Refuse;
      rapport.Erreur = Lecteur.Erreur;
      return DescriptionChargement(Chemin, rapport);
  }
  if (VidePermis && Lecteur.Etat.st_size == 0) return std::nullopt;
  if (Lecteur.NbAnnonces > 0) Empreintes.reserve(static_cast<std::size_t>(Lecteur.NbAnnonces));
  TEnregistrementLu lu;
  TLecture issue;
  while ((issue = LectureSuivante(Lecteur, lu)) == TLecture::Enregistrement)
    Empreintes.push_back(EmpreinteCitation(lu.Texte, lu.Opus, lu.Page, lu.Clefs));
  if (issue == TLecture::Fin) return std::nullopt;
  return DefautLecture(Chemin, Lecteur, issue);
}

// The first words of a quotation, to name it in a message.
std::string Extrait(std::string_view texte) {
  constexpr std::size_t Longueur = 60;
  if (texte.size() <= Longueur) return Guillemets(texte);
  std::size_t fin = Longueur;
  while (fin > 0 && (static_cast<unsigned char>(texte[fin]) & 0xC0) == 0x80) --fin;
  return Guillemets(std::string(texte.substr(0, fin)) + "…");
}

// Takes the head of the list off it, for another list.
std::unique_ptr<TCitation> RetraitTete(TRecueil& Recueil) noexcept {
  PCitation tete = Recueil.TeteListe;
  Recueil.TeteListe = tete->PSuiv;
  if (Recueil.TeteListe != nullptr) {
    Recueil.TeteListe->PPrec = nullptr;
  } else {
    Recueil.QueueListe = nullptr;
  }
  tete->PSuiv = nullptr;
  tete->Index = 1;
  return std::unique_ptr<TCitation>(tete);
}

struct TAssemblage {
  TRecueil& Notre;
  std::uint32_t NumeroTete = 0;  // in NOTRE: the number of what is now the list's head
  TLecteurCitations& Leur;
  const std::vector<TEmpreinte>& EmpreintesLeur;
};

// The quotations the merge names, NOTRE's moved from its list, LEUR's read
// again (each checked against its imprint: the file must not have changed).
std::optional<std::string> Assemblage(TAssemblage& a, const TFusion& fusion,
                                      const std::string& leur, TRecueil& Resultat) {
  if (lseek(a.Leur.Fichier.Fd, 0, SEEK_SET) != 0)
    return DefautLecture(leur, a.Leur, TLecture::ErreurLecture);
  DebutLecture(a.Leur, std::move(a.Leur.Fichier));
  TEnregistrementLu lu;
  for (const TPrise& prise : fusion.Prises) {
    if (prise.Cote == TCote::Notre) {
      while (a.NumeroTete < prise.Numero && a.Notre.TeteListe != nullptr) {
        std::unique_ptr<TCitation> passee = RetraitTete(a.Notre);
        ++a.NumeroTete;
      }
      if (a.NumeroTete != prise.Numero || a.Notre.TeteListe == nullptr)
        return std::string("la fusion s'est égarée dans les citations de NOTRE");
      AjoutElementListeChainee(RetraitTete(a.Notre), Resultat.TeteListe, Resultat.QueueListe);
      ++a.NumeroTete;
      continue;
    }
    TLecture issue = TLecture::Enregistrement;
    while (a.Leur.NbLus <= static_cast<std::int32_t>(prise.Numero) &&
           (issue = LectureSuivante(a.Leur, lu)) == TLecture::Enregistrement) {
    }
    if (issue != TLecture::Enregistrement) return DefautLecture(leur, a.Leur, issue);
    if (lu.Numero != static_cast<std::int32_t>(prise.Numero) + 1 ||
        EmpreinteCitation(lu.Texte, lu.Opus, lu.Page, lu.Clefs) != a.EmpreintesLeur[prise.Numero])
      return "le fichier " + leur + " a changé pendant la fusion";
    AjoutElementListeChainee(CreationCitation(lu.Texte, lu.Opus, lu.Page, lu.Clefs),
                             Resultat.TeteListe, Resultat.QueueListe);
  }
  return std::nullopt;
}

// One line per quotation kept from a conflict, then what to do.
void RapportConflits(const TContexte& Contexte, const TFusion& Fusion, const TRecueil& Resultat,
                     const std::string& Notre, const std::string& Leur) {
  PCitation c = Resultat.TeteListe;
  for (const TPrise& prise : Fusion.Prises) {
    if (prise.Conflit) {
      Contexte.Avertissement("conflit : citation " + std::to_string(c->Index) + ", " +
                             Extrait(VueTexte(c->Texte)) + ", version de " +
                             (prise.Cote == TCote::Notre ? Notre : Leur));
    }
    c = c->PSuiv;
  }
  Contexte.Avertissement(
      std::to_string(Fusion.Conflits) + (Fusion.Conflits > 1 ? " conflits" : " conflit") +
      " : les deux côtés ont changé les mêmes citations ; chaque version est gardée dans " + Notre +
      ", la nôtre d'abord, supprimez celle qui est de trop");
}

bool MemeChemin(const std::string& a, const std::string& b) {
  struct stat ea {};
  struct stat eb {};
  return stat(a.c_str(), &ea) == 0 && stat(b.c_str(), &eb) == 0 && MemeFichier(ea, eb);
}

}  // namespace

int Fusionner(TContexte& Contexte) {
  const std::string& base = Contexte.Arguments.Positionnels[0];
  const std::string& notre = Contexte.Arguments.Positionnels[1];
  const std::string& leur = Contexte.Arguments.Positionnels[2];
  if (MemeChemin(notre, base) || MemeChemin(notre, leur))
    return Contexte.Echec("NOTRE (" + notre + ") est aussi BASE ou LEUR" + std::string(RienFait));

  auto lecteurBase = std::make_unique<TLecteurCitations>();
  auto lecteurLeur = std::make_unique<TLecteurCitations>();
  std::vector<TEmpreinte> empreintesBase, empreintesNotre, empreintesLeur;
  if (auto message = LectureEmpreintes(base, true, *lecteurBase, empreintesBase))
    return Contexte.Echec(*message + std::string(RienFait));
  lecteurBase.reset();
  if (auto message = LectureEmpreintes(leur, false, *lecteurLeur, empreintesLeur))
    return Contexte.Echec(*message + std::string(RienFait));

  TSessionEcriture session;
  TRecueil recueil;
  if (auto message = OuvertureSession(notre, session, recueil, false))
    return Contexte.Echec(*message);
  for (PCitation c = recueil.TeteListe; c != nullptr; c = c->PSuiv)
    empreintesNotre.push_back(
        EmpreinteCitation(VueTexte(c->Texte), VueTexte(c->Opus), c->Page, VueTexte(c->Clefs)));

  const TFusion fusion = Fusion(empreintesBase, empreintesNotre, empreintesLeur);
  TRecueil resultat;
  TAssemblage assemblage{recueil, 0, *lecteurLeur, empreintesLeur};
  if (auto message = Assemblage(assemblage, fusion, leur, resultat))
    return Contexte.Echec(*message + std::string(RienFait));
  if (auto message = ValidationSession(session, resultat)) return Contexte.Echec(*message);
  if (fusion.Conflits == 0) return StatutSucces;
  RapportConflits(Contexte, fusion, resultat, notre, leur);
  return StatutEchec;
}
