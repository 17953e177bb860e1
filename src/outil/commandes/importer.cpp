// importer: quotations read from a CSV, fortune or JSON file (or standard
// input), checked whole, then the sound and new ones added to the collection
// in one save.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "outil/commun/chargement.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/table.hpp"
#include "storage/descripteur.hpp"

namespace {

constexpr std::string_view RienImporte = " ; rien n'a été importé";
// Beyond this many, the faults are only counted: the first ones show what to fix.
constexpr std::size_t DefautsMontres = 20;

// "1 doublon écarté", "3 doublons écartés": the words in the singular.
std::string Nombre(std::size_t n, std::string_view nom, std::string_view participe) {
  std::string texte = std::to_string(n);
  for (const std::string_view mot : {nom, participe}) {
    if (mot.empty()) continue;
    texte += ' ';
    texte += mot;
    if (n > 1) texte += 's';
  }
  return texte;
}

// The whole content of the source, or the reason it cannot be read.
std::optional<std::string> LectureSource(const std::string& source, std::string& contenu) {
  TDescripteur fichier;  // closed on every way out; none for standard input
  if (source != "-") {
    fichier = OuvertureFichier(source.c_str(), O_RDONLY);
    if (!fichier.Valide()) return RaisonErreur(errno);
  }
  const int fd = fichier.Valide() ? fichier.Fd : STDIN_FILENO;
  std::array<char, 65536> tampon;
  for (;;) {
    const std::ptrdiff_t lu = LectureFichier(fd, tampon);
    if (lu == 0) return std::nullopt;
    if (lu < 0) return RaisonErreur(errno);
    contenu.append(tampon.data(), static_cast<std::size_t>(lu));
  }
}

}  // namespace

std::optional<std::string> VerificationImporter(TArguments& Arguments) {
  if (Arguments.Positionnels.size() != 1) return std::string("importer attend un seul FICHIER");
  Arguments.Import.Source = Arguments.Positionnels[0];
  return std::nullopt;
}

namespace {

// Where a fault is: "f.csv, ligne 3, champ page : ...".
std::string Endroit(std::string_view nom, const TDefautImport& defaut) {
  std::string texte = std::string(nom) + ", ligne " + std::to_string(defaut.Ligne);
  if (!defaut.Champ.empty()) texte += ", champ " + defaut.Champ;
  return texte + " : " + defaut.Raison;
}

// Names the faults found; a message when they stop the import.
std::optional<std::string> BilanDefauts(const TContexte& contexte, std::string_view nom,
                                        const TLectureImport& lecture) {
  if (lecture.Refus) return Endroit(nom, *lecture.Refus) + std::string(RienImporte);
  for (std::size_t k = 0; k < lecture.Defauts.size() && k < DefautsMontres; ++k) {
    contexte.Avertissement(Endroit(nom, lecture.Defauts[k]));
  }
  if (lecture.Defauts.size() > DefautsMontres) {
    contexte.Avertissement("... et " +
                           Nombre(lecture.Defauts.size() - DefautsMontres, "autre", "défaut"));
  }
  if (lecture.Invalides == 0 || contexte.Arguments.Import.IgnorerInvalides) return std::nullopt;
  std::string conseil = lecture.Invalides > 1 ? " (corrigez-les" : " (corrigez-la";
  if (lecture.Entrees.size() == 1) {
    conseil += ", ou --ignorer-invalides importe la seule citation saine";
  } else if (lecture.Entrees.size() > 1) {
    conseil += ", ou --ignorer-invalides importe les " + std::to_string(lecture.Entrees.size()) +
               " citations saines";
  }
  return Nombre(lecture.Invalides, "citation", "invalide") + std::string(RienImporte) + conseil +
         ")";
}

// Locks and loads the collection the quotations go into; a message when it cannot serve.
std::optional<std::string> OuvertureDestination(const std::string& chemin,
                                                TEcritureCollection& ecriture, TRecueil& recueil) {
  // The exclusive lock is held from this load to the replace, so that no
  // other writer's quotations can come in between and be lost.
  const TRapportChargement rapport =
      OuvertureEcritureCollection(chemin.c_str(), ecriture, recueil.TeteListe, recueil.QueueListe);
  // What was loaded goes first: the message needs memory, which may be what ran out.
  if (rapport.Statut != TStatutChargement::Complet)
    DesallocationCitations(recueil.TeteListe, recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Complet || rapport.Statut == TStatutChargement::Absent) {
    return std::nullopt;
  }
  const bool verrouille =
      rapport.Statut == TStatutChargement::Refuse && rapport.Erreur == EWOULDBLOCK;
  return DescriptionChargement(chemin, rapport) + " ; rien n'a été fait" +
         (verrouille ? ", réessayez quand il aura fini" : "");
}

// " (2 doublons écartés, 1 citation coupée à 999 octets)", or nothing.
std::string Precisions(const TLectureImport& lecture, const std::vector<TDoublonImport>& doublons) {
  std::vector<std::string> details;
  if (!doublons.empty()) details.push_back(Nombre(doublons.size(), "doublon", "écarté"));
  if (lecture.Invalides > 0) {
    details.push_back(Nombre(lecture.Invalides, "citation", "invalide") + " écartée" +
                      (lecture.Invalides > 1 ? "s" : ""));
  }
  if (lecture.Coupees > 0) {
    details.push_back(Nombre(lecture.Coupees, "citation", "coupée") + " à 999 octets");
  }
  std::string precisions;
  for (const std::string& detail : details) {
    precisions += precisions.empty() ? " (" : ", ";
    precisions += detail;
  }
  if (!precisions.empty()) precisions += ')';
  return precisions;
}

// --essai: what would be added, and nothing written.
void BilanEssai(TSortie& sortie, const std::vector<TDoublonImport>& doublons, std::size_t ajouts,
                const std::string& precisions, std::size_t total) {
  for (const TDoublonImport& doublon : doublons) {
    AjoutOctets(sortie,
                "ligne " + std::to_string(doublon.Ligne) + " : doublon de " +
                    (doublon.Citation != 0 ? "la citation " + std::to_string(doublon.Citation)
                                           : "la ligne " + std::to_string(doublon.LigneOriginale)) +
                    "\n");
  }
  AjoutOctets(sortie, "Essai : " + Nombre(ajouts, "citation", "") +
                          (ajouts > 1 ? " seraient" : " serait") + " importée" +
                          (ajouts > 1 ? "s" : "") + precisions + " ; le recueil en compterait " +
                          std::to_string(total) + ". Rien n'a été écrit.\n");
}

}  // namespace

int Importer(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  const std::string nom =
      arguments.Import.Source == "-" ? "entrée standard" : arguments.Import.Source;
  std::string contenu;
  if (auto raison = LectureSource(arguments.Import.Source, contenu)) {
    return Contexte.Echec(nom + " ne peut pas être lu : " + *raison);
  }
  TLectureImport lecture = LectureImport(contenu, arguments.Import.Lecture);
  contenu = std::string();
  if (auto message = BilanDefauts(Contexte, nom, lecture)) return Contexte.Echec(*message);

  TRecueil recueil;
  TEcritureCollection ecriture;
  if (auto message = OuvertureDestination(arguments.Fichier, ecriture, recueil)) {
    return Contexte.Echec(*message);
  }
  std::vector<TDoublonImport> doublons;
  if (!arguments.Import.GarderDoublons)
    doublons = RetraitDoublons(lecture.Entrees, recueil.TeteListe);
  const std::string precisions = Precisions(lecture, doublons);
  const std::size_t ajouts = lecture.Entrees.size();
  if (arguments.Import.Essai) {
    BilanEssai(Contexte.Sortie, doublons, ajouts, precisions,
               static_cast<std::size_t>(recueil.Nombre()) + ajouts);
    return StatutSucces;
  }
  if (ajouts == 0) {
    AjoutOctets(Contexte.Sortie, "Aucune citation à importer" + precisions + ".\n");
    return StatutSucces;
  }
  for (const TEntreeImport& entree : lecture.Entrees) {
    AjoutElementListeChainee(CreationCitation(entree.Texte, entree.Opus, entree.Page, entree.Clefs),
                             recueil.TeteListe, recueil.QueueListe);
  }
  const TResultatSauvegarde resultat =
      ValidationEcritureCollection(ecriture, recueil.TeteListe, recueil.QueueListe);
  if (!resultat.Reussi) {
    return Contexte.Echec("le fichier " + arguments.Fichier + " n'a pas pu être enregistré (" +
                          RaisonEchec(resultat.Erreur) + ") ; il est resté tel quel, réessayez");
  }
  AjoutOctets(Contexte.Sortie, Nombre(ajouts, "citation", "importée") + precisions +
                                   " ; le recueil en compte " + std::to_string(recueil.Nombre()) +
                                   ".\n");
  return StatutSucces;
}
