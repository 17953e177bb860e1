// importer: quotations read from a CSV or fortune file, added to the collection.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <variant>

#include "outil/commandes.hpp"
#include "outil/importation.hpp"
#include "outil/recueil.hpp"
#include "outil/verification.hpp"

namespace {

// A message when the loaded collection cannot serve.
std::optional<std::string> MessageChargement(const std::string& chemin,
                                             const TRapportChargement& rapport, bool absentPermis) {
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  if (rapport.Statut == TStatutChargement::Absent) {
    if (absentPermis) return std::nullopt;
    return DescriptionChargement(chemin, rapport);
  }
  const bool verrouille =
      rapport.Statut == TStatutChargement::Refuse && rapport.Erreur == EWOULDBLOCK;
  return DescriptionChargement(chemin, rapport) + " ; rien n'a \xC3\xA9t\xC3\xA9 fait" +
         (verrouille ? ", r\xC3\xA9"
                       "essayez quand il aura fini"
                     : "");
}

// The whole content of a file, or the reason it cannot be read.
std::variant<std::string, std::string> ContenuFichier(const std::string& chemin) {
  int fd;
  do {
    fd = open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return std::variant<std::string, std::string>(std::in_place_index<1>, RaisonErreur(errno));
  std::string contenu;
  char tampon[65536];
  while (true) {
    const ssize_t lu = read(fd, tampon, sizeof tampon);
    if (lu > 0) {
      contenu.append(tampon, static_cast<std::size_t>(lu));
    } else if (lu == 0) {
      break;
    } else if (errno != EINTR) {
      const int erreur = errno;
      close(fd);
      return std::variant<std::string, std::string>(std::in_place_index<1>, RaisonErreur(erreur));
    }
  }
  close(fd);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(contenu));
}

}  // namespace

int Importer(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  auto lu = ContenuFichier(arguments.FichierImport);
  if (lu.index() == 1) {
    return Contexte.Echec(arguments.FichierImport +
                          " ne peut pas \xC3\xAAtre lu : " + std::get<1>(lu));
  }
  const std::string& contenu = std::get<0>(lu);
  TLectureImport lecture =
      arguments.Format == TFormat::Csv ? LectureCsv(contenu) : LectureFortune(contenu);
  if (const auto* refus = std::get_if<TRefusImport>(&lecture)) {
    return Contexte.Echec(arguments.FichierImport + ", ligne " + std::to_string(refus->Ligne) +
                          " : " + refus->Raison + " ; rien n'a \xC3\xA9t\xC3\xA9 import\xC3\xA9");
  }
  const auto& entrees = std::get<std::vector<TEntreeImport>>(lecture);

  // The exclusive lock is held from this load to the replace, so that no
  // other writer's quotations can come in between and be lost.
  TRecueil recueil;
  TEcritureCollection ecriture;
  const TRapportChargement rapport = OuvertureEcritureCollection(
      arguments.Fichier.c_str(), ecriture, recueil.TeteListe, recueil.QueueListe);
  // What was loaded goes first: the message needs memory, which may be what ran out.
  if (rapport.Statut != TStatutChargement::Complet)
    DesallocationCitations(recueil.TeteListe, recueil.QueueListe);
  if (auto message = MessageChargement(arguments.Fichier, rapport, true)) {
    return Contexte.Echec(*message);
  }
  if (entrees.empty()) {
    AjoutOctets(Contexte.Sortie, "Aucune citation \xC3\xA0 importer.\n");
    return StatutSucces;
  }
  for (const TEntreeImport& entree : entrees) {
    AjoutElementListeChainee(CreationCitation(entree.Texte, entree.Opus, entree.Page, entree.Clefs),
                             recueil.TeteListe, recueil.QueueListe);
  }
  const TResultatSauvegarde resultat =
      ValidationEcritureCollection(ecriture, recueil.TeteListe, recueil.QueueListe);
  if (!resultat.Reussi) {
    return Contexte.Echec("le fichier " + arguments.Fichier +
                          " n'a pas pu \xC3\xAAtre enregistr\xC3\xA9 (" + resultat.Raison +
                          ") ; il est rest\xC3\xA9 tel quel, r\xC3\xA9"
                          "essayez");
  }
  AjoutOctets(Contexte.Sortie, std::to_string(entrees.size()) + " citation" +
                                   (entrees.size() > 1 ? "s" : "") +
                                   " import\xC3\xA9"
                                   "e" +
                                   (entrees.size() > 1 ? "s" : "") + " ; le recueil en compte " +
                                   std::to_string(recueil.Nombre()) + ".\n");
  return StatutSucces;
}
