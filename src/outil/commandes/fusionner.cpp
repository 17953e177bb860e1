// fusionner BASE NOTRE LEUR: the three-way merge of three collections, as
// git calls a merge driver (%O %A %B, and --nom %P: the collection's name,
// for the messages, in place of git's temporary files). The result replaces NOTRE under the
// lock and through the crash-safe replace of every save. Only an imprint
// per quotation is held: NOTRE and LEUR are read a second time, in order,
// for the quotations of the result, which go straight to the new file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/references.hpp"
#include "outil/fusion/fusion.hpp"
#include "storage/erreur.hpp"
#include "storage/format_fichier.hpp"
#include "storage/lecteur_citations.hpp"
#include "storage/sauvegarde.hpp"

namespace {

constexpr std::string_view RienFait = " ; rien n'a été fusionné";

std::string_view JusquAuZero(std::string_view texte) noexcept {
  return texte.substr(0, texte.find('\0'));
}

// What stopped the reading of the file at Chemin, as a message.
std::string DefautLecture(const std::string& Chemin, const TLecteurCitations& Lecteur,
                          TLecture Issue) {
  TRapportChargement rapport;
  rapport.NbAnnonces = Lecteur.NbAnnonces;
  rapport.NbCharges = Lecteur.NbLus;
  rapport.TailleFichier = static_cast<std::uint64_t>(Lecteur.Etat.st_size);
  ConclusionChargement(Lecteur, Issue, rapport);
  if (rapport.Statut == TStatutChargement::Refuse && rapport.Erreur.Numero == 0)
    rapport.Erreur.Numero = EIO;
  return DescriptionChargement(Chemin, rapport);
}

std::string Refus(const std::string& Chemin, TErreur Erreur) {
  TRapportChargement rapport;
  rapport.Statut = Erreur.Numero == ENOENT ? TStatutChargement::Absent : TStatutChargement::Refuse;
  rapport.Erreur = std::move(Erreur);
  return DescriptionChargement(Chemin, rapport);
}

std::string Refus(const std::string& Chemin, int Numero) {
  return Refus(Chemin,
               ErreurEtape(Numero == EWOULDBLOCK ? TEtape::Verrouillage : TEtape::OuvertureFichier,
                           Numero, Chemin));
}

// The imprints of a file's quotations.
struct TLu {
  std::vector<TEmpreinte> Empreintes;
  bool AvecZero = false;  // a text holds a zero byte: it is written cut there
};

// Reads the imprint of each quotation of an opened file.
std::optional<std::string> Empreintes(const std::string& Chemin, TLecteurCitations& Lecteur,
                                      TLu& Lu, TProgression& Progression) {
  // The count is the file's word only: no more records than its size holds.
  const auto tiennent = static_cast<std::uint64_t>(std::max<off_t>(Lecteur.Etat.st_size - 4, 0)) /
                        SurcoutEnregistrement;
  if (Lecteur.NbAnnonces > 0)
    Lu.Empreintes.reserve(std::min(static_cast<std::size_t>(Lecteur.NbAnnonces), tiennent));
  // The reader takes a negative count for no record at all: a merge would
  // then take a damaged file for an empty one, and drop or bring back all.
  if (Lecteur.NbAnnonces < 0) {
    return "le fichier " + Chemin + " est abîmé à l'octet 0, dans le nombre de citations (" +
           std::to_string(Lecteur.NbAnnonces) + ", négatif)";
  }
  TEnregistrementLu lu;
  TLecture issue;
  bool zero = false;
  while ((issue = LectureSuivante(Lecteur, lu)) == TLecture::Enregistrement) {
    Lu.Empreintes.push_back(EmpreinteCitation(lu.Texte, lu.Opus, lu.Page, lu.Clefs, zero));
    Lu.AvecZero |= zero;
    AvanceProgression(Progression, lu.Position);
  }
  Progression.Avant += static_cast<std::uint64_t>(std::max<off_t>(Lecteur.Etat.st_size, 0));
  if (issue == TLecture::Fin) return std::nullopt;
  return DefautLecture(Chemin, Lecteur, issue);
}

// Opens Chemin for reading and reads its imprints. An absent or empty file
// is an empty collection when VidePermis (git's base when there is none).
// Nom: the file as the messages name it.
std::optional<std::string> LectureEmpreintes(const std::string& Chemin, const std::string& Nom,
                                             bool VidePermis, TLecteurCitations& Lecteur, TLu& Lu,
                                             TProgression& Progression) {
  switch (OuvertureLecteur(Chemin.c_str(), Lecteur)) {
    case TOuvertureLecteur::Ouvert:
      break;
    case TOuvertureLecteur::Absent:
      if (VidePermis) return std::nullopt;
      return Refus(Nom, ENOENT);
    case TOuvertureLecteur::Verrouille:
      return Refus(Nom, EWOULDBLOCK);
    case TOuvertureLecteur::Refuse:
      return Refus(Nom, Lecteur.Erreur.Numero);
  }
  if (VidePermis && Lecteur.Etat.st_size == 0) return std::nullopt;
  return Empreintes(Nom, Lecteur, Lu, Progression);
}

// The first words of a quotation, to name it in a message.
std::string Extrait(std::string_view texte) {
  constexpr std::size_t Longueur = 60;
  if (texte.size() <= Longueur) return Quoted(texte);
  std::size_t fin = Longueur;
  while (fin > 0 && (static_cast<unsigned char>(texte[fin]) & 0xC0) == 0x80) --fin;
  return Quoted(std::string(texte.substr(0, fin)) + "…");
}

// One side read again for the result.
struct TCoteLu {
  const std::string& Chemin;
  TLecteurCitations& Lecteur;
  TEnregistrementLu Lu;
};

// The result, quotation after quotation, as the merge names them.
struct TFlux {
  const TFusion& Fusion;
  TCoteLu Notre, Leur;
  std::size_t Suivante = 0;  // in Fusion.Prises
  bool CompteDonne = false;
  const TEnregistrementLu* EnAttente = nullptr;  // read, not yet written
  bool AvecZero = false;                         // texts are to be cut at their first zero
  std::optional<std::string> Defaut{};           // why the reading stopped
  bool MemoireEpuisee = false;                   // or that: no message can be made then
  std::vector<std::string> Conflits{};           // one line per quotation kept from a conflict
  TProgression* Progression = nullptr;           // the reading's bytes done, then the writing's
  std::uint64_t Lus = 0;                         // the bytes of the three files
  std::size_t ConflitCourant = 0;                // in Fusion.DetailConflits
  // When there are conflicts: each side's imprints, and the result's, for
  // the references that name the quotations kept.
  std::span<const TEmpreinte> EmpreintesNotre{}, EmpreintesLeur{};
  TReferences References{};
};

// A quotation kept from a conflict, as its line names it: its number in the
// result, its first words, its side, and whether the other side has it at all.
std::string LigneConflit(TFlux& f, std::size_t prise, std::string_view texte) {
  const std::vector<TConflit>& conflits = f.Fusion.DetailConflits;
  while (f.ConflitCourant + 1 < conflits.size() && conflits[f.ConflitCourant + 1].Premiere <= prise)
    ++f.ConflitCourant;
  const TPrise& p = f.Fusion.Prises[prise];
  const bool notre = p.Cote == TCote::Notre;
  const TEmpreinte& empreinte = (notre ? f.EmpreintesNotre : f.EmpreintesLeur)[p.Numero];
  std::string ligne = "conflit : citation " + std::to_string(prise + 1) + " (@" +
                      ReferenceCourte(f.References, empreinte) + "), " + Extrait(texte) +
                      (notre ? ", notre version" : ", leur version");
  if (f.ConflitCourant < conflits.size()) {
    const TConflit& c = conflits[f.ConflitCourant];
    if ((notre ? c.NbLeur : c.NbNotre) == 0)
      ligne += notre ? " (absente de la leur)" : " (absente de la nôtre)";
  }
  return ligne;
}

// Back to the side's first record, on the same descriptor and under the
// same lock, which no writer of the collection gets past; a file changed
// all the same (by a program that takes no lock) stops the merge.
std::optional<std::string> Rembobinage(TCoteLu& Cote) {
  const TIdentiteFichier lu = IdentiteFichier(Cote.Lecteur.Etat);
  if (lseek(Cote.Lecteur.Fichier.Fd, 0, SEEK_SET) != 0)
    return DefautLecture(Cote.Chemin, Cote.Lecteur, TLecture::ErreurLecture);
  DebutLecture(Cote.Lecteur, std::move(Cote.Lecteur.Fichier));
  if (!MemeEtat(lu, IdentiteFichier(Cote.Lecteur.Etat)))
    return "le fichier " + Cote.Chemin + " a changé pendant la fusion";
  return std::nullopt;
}

// The next quotation of the result; null at the end, or when its side cannot
// give it (Defaut says why). Throws std::bad_alloc.
const TEnregistrementLu* CitationSuivante(TFlux& f) {
  if (f.Suivante == f.Fusion.Prises.size()) return nullptr;
  const TPrise& prise = f.Fusion.Prises[f.Suivante];
  TCoteLu& c = prise.Cote == TCote::Notre ? f.Notre : f.Leur;
  const auto numero = static_cast<std::int32_t>(prise.Numero);
  TLecture issue = TLecture::Enregistrement;
  while (c.Lecteur.NbLus <= numero &&
         (issue = LectureSuivante(c.Lecteur, c.Lu)) == TLecture::Enregistrement) {
  }
  if (issue != TLecture::Enregistrement) {
    f.Defaut = DefautLecture(c.Chemin, c.Lecteur, issue);
    return nullptr;
  }
  if (c.Lu.Numero != numero + 1) {
    f.Defaut = "le fichier " + c.Chemin + " a changé pendant la fusion";
    return nullptr;
  }
  if (prise.Conflit) f.Conflits.push_back(LigneConflit(f, f.Suivante, JusquAuZero(c.Lu.Texte)));
  ++f.Suivante;
  if (f.Progression != nullptr) {
    AvanceProgression(*f.Progression,
                      f.Lus * f.Suivante / std::max<std::size_t>(f.Fusion.Prises.size(), 1));
  }
  return &c.Lu;
}

// The new file's bytes: the count, then each quotation in the file format,
// each text up to its first zero byte as every save writes it.
std::ptrdiff_t SuiteFlux(void* Contexte, std::span<char> Tampon) noexcept {
  TFlux& f = *static_cast<TFlux*>(Contexte);
  char* p = Tampon.data();
  char* const fin = p + Tampon.size();
  if (!f.CompteDonne) {
    EncodageCompte(p, static_cast<std::int32_t>(f.Fusion.Prises.size()));
    p += TailleCompte;
    f.CompteDonne = true;
  }
  try {
    for (;;) {
      if (f.EnAttente == nullptr) f.EnAttente = CitationSuivante(f);
      if (f.EnAttente == nullptr) break;
      const TEnregistrementLu& lu = *f.EnAttente;
      std::string_view t = lu.Texte, o = lu.Opus, c = lu.Clefs;
      if (f.AvecZero) {
        t = JusquAuZero(t);
        o = JusquAuZero(o);
        c = JusquAuZero(c);
      }
      if (static_cast<std::size_t>(fin - p) < TailleEnregistrement(t.size(), o.size(), c.size()))
        break;
      p = EncodageEnregistrement(p, t, o, lu.Page, c);
      f.EnAttente = nullptr;
    }
  } catch (const std::bad_alloc&) {
    f.MemoireEpuisee = true;
  }
  if (f.Defaut || f.MemoireEpuisee) {
    errno = f.MemoireEpuisee ? ENOMEM : EIO;
    return -1;
  }
  return p - Tampon.data();
}

bool MemeChemin(const std::string& a, const std::string& b) {
  struct stat ea {};
  struct stat eb {};
  return stat(a.c_str(), &ea) == 0 && stat(b.c_str(), &eb) == 0 && MemeFichier(ea, eb);
}

struct TEntrees {
  std::unique_ptr<TLecteurCitations> Notre = std::make_unique<TLecteurCitations>();
  std::unique_ptr<TLecteurCitations> Leur = std::make_unique<TLecteurCitations>();
  TLu Base, EmpreintesNotre, EmpreintesLeur;
  TEcritureCollection Ecriture;  // NOTRE's lock, held to its replace
};

// The three files as the messages name them: their paths, or, for git, the
// collection's name and each one's part.
struct TNoms {
  std::string Base, Notre, Leur, Recueil;
};

TNoms NomsFichiers(const TArguments& a) {
  const std::string& nom = a.NomFusion;
  if (nom.empty())
    return {a.Positionnels[0], a.Positionnels[1], a.Positionnels[2], a.Positionnels[1]};
  return {nom + " (la version commune)", nom + " (notre version)", nom + " (leur version)", nom};
}

// BASE and LEUR read, NOTRE locked and read: a message when one cannot serve.
std::optional<std::string> LectureEntrees(const TArguments& a, const TNoms& noms, TEntrees& e,
                                          TProgression& Progression) {
  const std::string &base = a.Positionnels[0], &notre = a.Positionnels[1],
                    &leur = a.Positionnels[2];
  if (MemeChemin(notre, base) || MemeChemin(notre, leur))
    return "NOTRE (" + notre + ") est aussi BASE ou LEUR";
  {
    auto lecteurBase = std::make_unique<TLecteurCitations>();
    if (auto message = LectureEmpreintes(base, noms.Base, true, *lecteurBase, e.Base, Progression))
      return message;
  }
  if (auto message =
          LectureEmpreintes(leur, noms.Leur, false, *e.Leur, e.EmpreintesLeur, Progression))
    return message;
  TErreur refus = VerrouillageEcritureCollection(notre.c_str(), e.Ecriture);
  MessageJournalEcarte(notre, e.Ecriture.JournalEcarte);
  if (refus.Echoue()) return Refus(noms.Notre, std::move(refus));
  DebutLecture(*e.Notre, std::move(e.Ecriture.Fichier));
  return Empreintes(noms.Notre, *e.Notre, e.EmpreintesNotre, Progression);
}

}  // namespace

int Fusionner(TContexte& Contexte) {
  const std::string& notre = Contexte.Arguments.Positionnels[1];
  const TNoms noms = NomsFichiers(Contexte.Arguments);
  TEntrees e;
  // The three files read, then as much again for the result written.
  std::uint64_t lus = 0;
  for (const std::string& chemin : Contexte.Arguments.Positionnels) {
    struct stat etat {};
    if (stat(chemin.c_str(), &etat) == 0)
      lus += static_cast<std::uint64_t>(std::max<off_t>(etat.st_size, 0));
  }
  TProgression& progression = Contexte.Sortie.Progression;
  DebutProgression(progression, "fusionner", 2 * lus, Contexte.Arguments.Silencieux);
  if (auto message = LectureEntrees(Contexte.Arguments, noms, e, progression))
    return Contexte.Echec(*message + std::string(RienFait));

  const TFusion fusion =
      Fusion(e.Base.Empreintes, e.EmpreintesNotre.Empreintes, e.EmpreintesLeur.Empreintes);
  if (fusion.Prises.size() > static_cast<std::size_t>(INT32_MAX))
    return Contexte.Echec("le résultat compterait trop de citations" + std::string(RienFait));
  TFlux flux{
      .Fusion = fusion, .Notre = {noms.Notre, *e.Notre, {}}, .Leur = {noms.Leur, *e.Leur, {}}};
  flux.AvecZero = e.EmpreintesNotre.AvecZero || e.EmpreintesLeur.AvecZero;
  flux.Progression = &progression;
  flux.Lus = lus;
  progression.Avant = lus;
  if (fusion.Conflits > 0) {
    flux.EmpreintesNotre = e.EmpreintesNotre.Empreintes;
    flux.EmpreintesLeur = e.EmpreintesLeur.Empreintes;
    flux.References.Triees.reserve(fusion.Prises.size());
    for (const TPrise& prise : fusion.Prises) {
      flux.References.Triees.push_back(
          (prise.Cote == TCote::Notre ? flux.EmpreintesNotre : flux.EmpreintesLeur)[prise.Numero]);
    }
    PreparationReferences(flux.References);
  }
  if (auto message = Rembobinage(flux.Notre))
    return Contexte.Echec(*message + std::string(RienFait));
  if (auto message = Rembobinage(flux.Leur))
    return Contexte.Echec(*message + std::string(RienFait));

  // Written through NOTRE (other hard links, a directory closed to new
  // files), its old records are read again from the journal that keeps them.
  const auto relais = [&](const TRelaisJournal& r) {
    e.Notre->Relais = r.Journal;
    e.Notre->RelaisDebut = r.Debut;
    e.Notre->RelaisFin = r.Fin;
    e.Notre->RelaisPlace = r.Place;
    return !Rembobinage(flux.Notre);
  };
  const std::optional<TResultatEcriture> ecriture =
      EcritureCollectionFlux(notre, e.Notre->Fichier, {SuiteFlux, &flux}, relais);
  if (flux.Defaut) return Contexte.Echec(*flux.Defaut + " ; " + noms.Notre + " est resté tel quel");
  if (!ecriture->Reussi) {
    return Contexte.Echec("le fichier " + noms.Notre + " n'a pas pu être enregistré (" +
                          RaisonEchec(ecriture->Erreur, notre) + ") ; il est resté tel quel");
  }
  if (fusion.Conflits == 0) return StatutSucces;
  for (const std::string& ligne : flux.Conflits) Contexte.Avertissement(ligne);
  // The count is of the lines above: the quotations kept from the conflicts.
  const auto enConflit = static_cast<std::int64_t>(flux.Conflits.size());
  Contexte.Avertissement(
      NombreCitations(enConflit, {}) +
      " en conflit : les deux côtés ont changé différemment les mêmes citations ; notre version "
      "et leur version sont gardées dans " +
      noms.Recueil + ", la nôtre d'abord : supprimez celle qui est de trop, ou gardez les deux");
  return StatutEchec;
}

std::optional<std::string> VerificationFusionner(TArguments& Arguments) {
  if (Arguments.Positionnels.size() != 3)
    return std::string("fusionner attend trois fichiers : BASE NOTRE LEUR");
  return std::nullopt;
}
