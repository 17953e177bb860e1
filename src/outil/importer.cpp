// importer: quotations read from a CSV, fortune or JSON file (or standard
// input), checked whole, then the sound and new ones added to the collection
// in one save.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>

#include "outil/commandes.hpp"
#include "outil/importation.hpp"
#include "outil/recueil.hpp"
#include "outil/verification.hpp"
#include "storage/descripteur.hpp"

namespace {

constexpr std::string_view RienImporte = " ; rien n'a été importé";
// Beyond this many, the faults are only counted: the first ones show what to fix.
constexpr std::size_t DefautsMontres = 20;

// "1 doublon écarté", "3 doublons écartés": the words in the singular.
std::string Nombre(std::size_t n, std::string_view nom, std::string_view participe) {
  // Zero and one take the singular, as in French: 0 gives "0 doublon", while 2 with "autre" and
  // "défaut" gives "2 autres défauts". The s is added blindly, so only words with a regular plural
  // may be passed.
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
  // A failed opening has already returned, so an invalid descriptor here can only mean that "-"
  // was given.
  const int fd = fichier.Valide() ? fichier.Fd : STDIN_FILENO;
  std::array<char, 65536> tampon;
  for (;;) {
    const std::ptrdiff_t lu = LectureFichier(fd, tampon);
    // Zero bytes read is the end of the input. The nullopt returned means success; a string is the
    // reason for a failure, and contenu may then hold a partial read, which the caller drops.
    if (lu == 0) return std::nullopt;
    if (lu < 0) return RaisonErreur(errno);
    contenu.append(tampon.data(), static_cast<std::size_t>(lu));
  }
}

}  // namespace

int Importer(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  const std::string nom =
      arguments.FichierImport == "-" ? "entrée standard" : arguments.FichierImport;
  std::string contenu;
  // The source is read and parsed before the collection is opened, so that a slow pipe on standard
  // input does not hold the exclusive lock.
  if (auto raison = LectureSource(arguments.FichierImport, contenu)) {
    return Contexte.Echec(nom + " ne peut pas être lu : " + *raison);
  }
  TLectureImport lecture = LectureImport(contenu, arguments.Import);
  // The entries own their strings, so the raw text can be released before the whole collection is
  // loaded beside them.
  contenu = std::string();
  auto endroit = [&](const TDefautImport& defaut) {
    std::string texte = nom + ", ligne " + std::to_string(defaut.Ligne);
    if (!defaut.Champ.empty()) texte += ", champ " + defaut.Champ;
    return texte + " : " + defaut.Raison;
  };
  // A Refus stops the import at once. The Defauts are only shown as warnings, and it is the count
  // in Invalides that decides below whether to go on.
  if (lecture.Refus) return Contexte.Echec(endroit(*lecture.Refus) + std::string(RienImporte));

  for (std::size_t k = 0; k < lecture.Defauts.size() && k < DefautsMontres; ++k) {
    Contexte.Avertissement(endroit(lecture.Defauts[k]));
  }
  // With 25 faults, 20 are shown and this line reads "... et 5 autres défauts".
  if (lecture.Defauts.size() > DefautsMontres) {
    Contexte.Avertissement("... et " +
                           Nombre(lecture.Defauts.size() - DefautsMontres, "autre", "défaut"));
  }
  // One invalid quotation is enough to refuse the lot unless --ignorer-invalides was given. The
  // option is suggested only when at least one sound entry would be left to import.
  if (lecture.Invalides > 0 && !arguments.IgnorerInvalides) {
    std::string conseil = lecture.Invalides > 1 ? " (corrigez-les" : " (corrigez-la";
    if (lecture.Entrees.size() == 1) {
      conseil += ", ou --ignorer-invalides importe la seule citation saine";
    } else if (lecture.Entrees.size() > 1) {
      conseil += ", ou --ignorer-invalides importe les " + std::to_string(lecture.Entrees.size()) +
                 " citations saines";
    }
    return Contexte.Echec(Nombre(lecture.Invalides, "citation", "invalide") +
                          std::string(RienImporte) + conseil + ")");
  }

  // The exclusive lock is held from this load to the replace, so that no
  // other writer's quotations can come in between and be lost.
  TRecueil recueil;
  TEcritureCollection ecriture;
  const TRapportChargement rapport = OuvertureEcritureCollection(
      arguments.Fichier.c_str(), ecriture, recueil.TeteListe, recueil.QueueListe);
  // What was loaded goes first: the message needs memory, which may be what ran out.
  if (rapport.Statut != TStatutChargement::Complet)
    DesallocationCitations(recueil.TeteListe, recueil.QueueListe);
  // Absent is not a failure: the import goes on from an empty list. EWOULDBLOCK on a refused file
  // means that another holder has the lock, the only case where the message advises a retry.
  if (rapport.Statut != TStatutChargement::Complet && rapport.Statut != TStatutChargement::Absent) {
    const bool verrouille =
        rapport.Statut == TStatutChargement::Refuse && rapport.Erreur == EWOULDBLOCK;
    return Contexte.Echec(DescriptionChargement(arguments.Fichier, rapport) +
                          " ; rien n'a été fait" +
                          (verrouille ? ", réessayez quand il aura fini" : ""));
  }
  std::vector<TDoublonImport> doublons;
  // This must come before ajouts is counted and before the append loop, which would put the
  // entries themselves in the list they are compared with.
  if (!arguments.GarderDoublons) doublons = RetraitDoublons(lecture.Entrees, recueil.TeteListe);

  std::vector<std::string> details;
  if (!doublons.empty()) details.push_back(Nombre(doublons.size(), "doublon", "écarté"));
  if (lecture.Invalides > 0) {
    // Reached only with --ignorer-invalides. Nombre makes one participle agree, so the second is
    // done by hand: "2 citations invalides écartées".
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

  const std::size_t ajouts = lecture.Entrees.size();
  // Counted before the append, which a dry run never reaches: 10 quotations held and 3 to add
  // announce 13.
  const std::size_t total = static_cast<std::size_t>(recueil.Nombre()) + ajouts;
  // The dry run leaves after the load, so that duplicates are judged against the real collection,
  // but before the list is changed or saved.
  if (arguments.Essai) {
    for (const TDoublonImport& doublon : doublons) {
      AjoutOctets(
          Contexte.Sortie,
          "ligne " + std::to_string(doublon.Ligne) + " : doublon de " +
              (doublon.Citation != 0 ? "la citation " + std::to_string(doublon.Citation)
                                     : "la ligne " + std::to_string(doublon.LigneOriginale)) +
              "\n");
    }
    AjoutOctets(Contexte.Sortie, "Essai : " + Nombre(ajouts, "citation", "") +
                                     (ajouts > 1 ? " seraient" : " serait") + " importée" +
                                     (ajouts > 1 ? "s" : "") + precisions +
                                     " ; le recueil en compterait " + std::to_string(total) +
                                     ". Rien n'a été écrit.\n");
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
  // The save goes through the same ecriture as the load, which is what keeps the two under one
  // lock.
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
