// exporter: the whole collection on standard output in the format asked for.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "outil/commun/recueil.hpp"
#include "outil/formats/format.hpp"
#include "outil/table.hpp"
#include "storage/descripteur.hpp"

namespace {

// Whether standard output is the collection file itself: writing there
// would destroy what is being read.
bool SortieSurLeRecueil(const std::string& chemin) {
  struct stat sortie {};
  struct stat recueil {};
  if (fstat(STDOUT_FILENO, &sortie) != 0 || stat(chemin.c_str(), &recueil) != 0) return false;
  return MemeFichier(sortie, recueil);
}

}  // namespace

int Exporter(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  if (SortieSurLeRecueil(arguments.Fichier)) {
    return Contexte.Echec("la sortie standard est le fichier du recueil " + arguments.Fichier +
                          " lui-même ; rien n'a été exporté, "
                          "redirigez vers un autre fichier (par exemple > mes-citations)");
  }
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(arguments.Fichier, arguments.Origine, lecture))
    return Contexte.Echec(*message);
  TExport exportation;
  exportation.Format = arguments.Format;
  DebutExport(exportation, Contexte.Sortie);
  std::int64_t sautees = 0;
  TVueCitation c;
  const bool json = arguments.Format == TFormat::Json || arguments.Format == TFormat::Jsonl;
  lecture.ExamenPropre = json;
  while (SortieOuverte(Contexte.Sortie) && CitationSuivante(lecture, c)) {
    exportation.Utf8Sur = json && Utf8ValideDuLot(lecture);
    exportation.SansEchappement = lecture.LotPropre;
    if (auto refus = ExportCitation(exportation, Contexte.Sortie, c)) {
      ++sautees;
      Contexte.Avertissement("la citation " + std::to_string(c.Numero) +
                             " n'est pas exportée : " + *refus + " ; les autres le sont");
    }
  }
  if (!SortieOuverte(Contexte.Sortie)) return StatutSucces;
  FinExport(exportation, Contexte.Sortie);
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  if (sautees > 0) {
    return Contexte.Echec(
        std::to_string(sautees) + " citation" + (sautees > 1 ? "s" : "") + " sur " +
        std::to_string(sautees + exportation.Ecrites) + (sautees > 1 ? " n'ont" : " n'a") +
        " pas pu s'écrire dans ce format ; exportez-les dans un autre (csv les garde "
        "toutes)");
  }
  return StatutSucces;
}
