// exporter: the whole collection in the format asked for, on standard
// output or, with --sortie, in a file of its own (with the index fortune
// reads, for the fortune format).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/export_fichier.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/formats/format.hpp"
#include "storage/descripteur.hpp"

namespace {

// Beyond these, only their number: a collection of many such quotations says so in one line.
constexpr std::int64_t RemplacementsDetailles = 20;

// Every quotation into Sortie; the status and its messages. Lu: the
// collection was read whole, whatever the format left out.
int ExportRecueil(TContexte& Contexte, TSortie& Sortie, bool& Lu) {
  const TArguments& arguments = Contexte.Arguments;
  // False until the whole collection has been read, so each earlier return leaves it so;
  // ExportFichier then abandons the new file instead of putting it in place.
  Lu = false;
  TLectureRecueil lecture;
  if (arguments.SansIndex) lecture.SuiteReleve = 0;  // no index noted, so none written
  if (auto message = OuvertureRecueil(arguments.Fichier, arguments.Origine, lecture))
    return Contexte.Echec(*message);
  TExport exportation;
  exportation.Format = arguments.Format;
  // '\0' stands for an option not given; the separator TExport starts with is then left alone.
  if (arguments.SeparateurExport != '\0') exportation.Separateur = arguments.SeparateurExport;
  exportation.Bom = arguments.Bom;
  DebutExport(exportation, Sortie);
  std::int64_t sautees = 0, remplacees = 0;
  TVueCitation c;
  const bool json = arguments.Format == TFormat::Json || arguments.Format == TFormat::Jsonl;
  lecture.ExamenPropre = json;
  // Into a file of its own only: on standard output the export is the terminal's.
  if (&Sortie != &Contexte.Sortie) {
    DebutProgression(Contexte.Sortie.Progression, "exporter",
                     static_cast<std::uint64_t>(std::max(NombreAnnonce(lecture), 0)),
                     arguments.Silencieux);
  }
  // The output is tested first, so once it is closed no further quotation is read.
  while (SortieOuverte(Sortie) && CitationSuivante(lecture, c)) {
    AvanceProgression(Contexte.Sortie.Progression, static_cast<std::uint64_t>(c.Numero));
    // Set again for each quotation, before ExportCitation uses it: the answer comes from the batch
    // the reading is in, and changes with it. Formats other than JSON never ask.
    exportation.Utf8Sur = json && Utf8ValideDuLot(lecture);
    exportation.SansEchappement = lecture.LotPropre;
    // A refusal concerns this quotation alone: it is counted and reported, and the loop goes on to
    // the next.
    if (auto refus = ExportCitation(exportation, Sortie, c)) {
      ++sautees;
      Contexte.Avertissement("la citation " + std::to_string(c.Numero) +
                             " n'est pas exportée : " + *refus + " ; les autres le sont");
    } else if (exportation.Remplacement && ++remplacees <= RemplacementsDetailles) {
      // The count goes up before it is compared, so it keeps growing past the limit while the
      // messages stop: with 25 such quotations, the first 20 are named here and the line after the
      // loop gives 25. With exactly 20, that line is not shown.
      std::string message = "la citation " + std::to_string(c.Numero) +
                            " est exportée avec U+FFFD (�) à la place des octets qui ne sont "
                            "pas de l'UTF-8 : ";
      message += *exportation.Remplacement;
      message += " ; citations-outil modifier " + std::to_string(c.Numero) + " la corrige";
      Contexte.Avertissement(message);
    }
  }
  if (remplacees > RemplacementsDetailles) {
    Contexte.Avertissement(std::to_string(remplacees) +
                           " citations en tout sont exportées avec U+FFFD, les " +
                           std::to_string(RemplacementsDetailles) + " premières nommées ci-dessus");
  }
  if (!SortieOuverte(Sortie)) return StatutSucces;
  FinExport(exportation, Sortie);
  // The loop ends in the same way at the end of the collection and on a fault in it; only this
  // test tells them apart, so it must come before Lu is set.
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  // Set before the skipped quotations are looked at: they make the command fail, yet the file
  // written is complete for the others and is kept.
  Lu = true;
  if (sautees > 0) {
    // The total is rebuilt from both counts: 2 skipped and 98 written give "2 citations sur 100".
    return Contexte.Echec(
        std::to_string(sautees) + " citation" + (sautees > 1 ? "s" : "") + " sur " +
        std::to_string(sautees + exportation.Ecrites) + (sautees > 1 ? " n'ont" : " n'a") +
        " pas pu s'écrire dans ce format ; exportez-les dans un autre (csv les garde "
        "toutes)");
  }
  return StatutSucces;
}

// --sortie CHEMIN: the file written whole under its name, then its index.
int ExportFichier(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  const std::string& chemin = arguments.SortieExport;
  const bool fortune = arguments.Format == TFormat::Fortune;
  // The refusal is worked out for every format but counts for fortune alone, the one format that
  // gets an index beside the file.
  if (auto refus = RefusCheminFortune(chemin, arguments.Fichier); refus && fortune)
    return Contexte.Echec(*refus + " ; rien n'a été exporté");
  struct stat recueil {};
  struct stat cible {};
  // The files themselves are compared, not their paths, so a link or another spelling of the same
  // path is caught. A target that does not exist yet fails its stat and passes.
  if (stat(arguments.Fichier.c_str(), &recueil) == 0 && stat(chemin.c_str(), &cible) == 0 &&
      MemeFichier(recueil, cible)) {
    return Contexte.Echec(chemin +
                          " est le fichier du recueil lui-même ; rien n'a été exporté, choisissez "
                          "un autre nom");
  }
  if (auto refus = RefusCibleExport(chemin)) return Contexte.Echec(*refus);
  TFichierSortie fichier;
  if (auto message = OuvertureFichierSortie(chemin, fichier))
    return Contexte.Echec(*message + " ; rien n'a été exporté");
  // A TSortie distinct from the context's: ExportRecueil compares their addresses to decide
  // whether to show progress.
  TSortie sortie = OuvertureSortie(fichier.Nouveau.Fichier.Fd);
  bool lu = false;
  const int statut = ExportRecueil(Contexte, sortie, lu);
  // What is still buffered must be written before Erreur is read, or a failure on the last bytes
  // would go unnoticed.
  VidageSortie(sortie);
  // A collection that could not be read whole leaves the file as it was.
  if (!lu) {
    AbandonFichierSortie(fichier);
    return statut;
  }
  if (sortie.Erreur != 0) {
    AbandonFichierSortie(fichier);
    return Contexte.Echec("impossible d'écrire " + chemin + " (" + RaisonErreur(sortie.Erreur) +
                          ") ; rien n'a été exporté");
  }
  if (fortune) {
    // The old index goes before the new text takes the name: it describes the former contents, and
    // a failure between the two steps would otherwise leave it beside a text it does not match.
    if (auto message = RetraitIndexFortune(chemin)) {
      AbandonFichierSortie(fichier);
      return Contexte.Echec(*message + " ; rien n'a été exporté");
    }
  }
  if (auto message = ValidationFichierSortie(fichier)) return Contexte.Echec(*message);
  if (fortune) {
    // Written last, from the file now under its final name. A failure here is reported, but the
    // exported text stays.
    if (auto message = EcritureIndexFortune(chemin)) return Contexte.Echec(*message);
  }
  // Still a failure when quotations were skipped, although the file is in place.
  return statut;
}

// Standard output is the collection: the shell has opened it before the
// command could look, emptying it unless it appends (>>).
int SortieRecueil(TContexte& Contexte, const struct stat& Sortie) {
  const std::string& recueil = Contexte.Arguments.Fichier;
  // Bytes are still there, so the collection was not emptied and a plain refusal is enough.
  if (Sortie.st_size > 0) {
    return Contexte.Echec("la sortie standard est le fichier du recueil " + recueil +
                          " lui-même ; rien n'a été exporté, "
                          "redirigez vers un autre fichier (par exemple > mes-citations)");
  }
  const std::string copie = DerniereCopie(recueil);
  return Contexte.Echec(
      "la sortie standard est le fichier du recueil " + recueil +
      " lui-même : le shell l'a vidé avant que la commande ne commence, le recueil est "
      "maintenant vide" +
      (copie.empty() ? " et aucune copie (" + recueil + ".bak, " + recueil +
                           ".secours-...) n'est à côté de lui"
                     : " ; sa copie la plus récente est " + copie + " (cp " + copie + " " +
                           recueil + " la remet en place)") +
      " ; exportez avec --sortie CHEMIN ou vers un autre fichier (par exemple > mes-citations)");
}

}  // namespace

std::optional<std::string> VerificationExporter(TArguments& Arguments) {
  if (Arguments.Format == TFormat::Csv) return std::nullopt;
  if (Arguments.SeparateurExport != '\0')
    return std::string("l'option --separateur ne sert qu'au format csv");
  if (Arguments.Bom) return std::string("l'option --bom ne sert qu'au format csv");
  return std::nullopt;
}

int Exporter(TContexte& Contexte) {
  if (!Contexte.Arguments.SortieExport.empty()) return ExportFichier(Contexte);
  const std::string& recueil = Contexte.Arguments.Fichier;
  struct stat sortie {};
  struct stat etat {};
  // Standard output has no path to compare, only a descriptor; if fstat fails, both checks are
  // skipped and the export goes on.
  if (fstat(STDOUT_FILENO, &sortie) == 0) {
    if (stat(recueil.c_str(), &etat) == 0 && MemeFichier(sortie, etat))
      return SortieRecueil(Contexte, sortie);
    if (SortiePiegeStrfile(sortie, recueil)) {
      // Drops the last four characters, as from "citations.dat" to "citations": strfile given that
      // name writes its index to the same name with ".dat" added. This only warns; the export
      // follows.
      const std::string nom = recueil.substr(0, recueil.size() - 4);
      Contexte.Avertissement("attention : la sortie standard est " + nom + ", à côté du recueil " +
                             recueil + " ; strfile " + nom + " écrirait son index dans " + recueil +
                             " et détruirait le recueil ; exporter --format fortune "
                             "--sortie CHEMIN écrit le fichier et son index sans strfile");
    }
  }
  PaginationSortie(Contexte.Sortie);
  bool lu = false;
  // Lu is of no use here: what has gone to standard output cannot be taken back.
  return ExportRecueil(Contexte, Contexte.Sortie, lu);
}
