// chercher: the quotations that hold every word, as the program shows them.
#include "outil/commandes.hpp"
#include "outil/couleur.hpp"
#include "outil/exportation.hpp"
#include "outil/recherche.hpp"
#include "outil/recueil.hpp"

// Reads the collection once and writes each match as it is found, so memory does not grow with the
// number of matches. Finding nothing ends through Echec, with --compter too, after the 0 is
// written.
int Chercher(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  TRecherche recherche;
  if (auto message = PreparationRecherche(arguments, recherche)) return Contexte.Echec(*message);
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(arguments.Fichier, lecture)) return Contexte.Echec(*message);
  const std::int32_t total = NombreAnnonce(lecture);
  if (!arguments.Compter) PaginationSortie(Contexte.Sortie);
  ChoixCouleurSortie(Contexte.Sortie, arguments.Couleur);
  TMarquage marquage;
  marquage.Mots = recherche.Mots;
  marquage.Exact = recherche.Exact;
  marquage.MotEntier = recherche.MotEntier;
  // Only the fields searched are marked: with --champ opus, Texte and Clefs are false, so the same
  // word in the text stays plain.
  marquage.Texte = recherche.Champ == TChamp::Tous || recherche.Champ == TChamp::Texte;
  marquage.Opus = recherche.Champ == TChamp::Tous || recherche.Champ == TChamp::Opus;
  marquage.Clefs = recherche.Champ == TChamp::Tous || recherche.Champ == TChamp::Clefs;
  std::int64_t trouvees = 0;
  TVueCitation c;
  while (SortieOuverte(Contexte.Sortie) && CitationSuivante(lecture, c)) {
    if (!Correspond(recherche, c)) continue;
    if (arguments.Compter) {
      ++trouvees;
      continue;
    }
    // The counter also places the blank lines: it is 0 at the first match, which gets none, and at
    // least 1 afterwards.
    if (trouvees++ > 0) AjoutOctet(Contexte.Sortie, '\n');
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(c.Numero));
    AjoutOctet(Contexte.Sortie, '/');
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(total));
    AjoutOctet(Contexte.Sortie, '\n');
    AjoutCitationAffichee(Contexte.Sortie, c, &marquage);
    // Shows a match at once instead of holding it back while the rest of the file is read.
    if (Contexte.Sortie.Visible) VidageSortie(Contexte.Sortie);
  }
  // A reader who closed the output has seen enough: this is a success, and the unread part of the
  // file is not judged.
  if (!SortieOuverte(Contexte.Sortie)) return StatutSucces;
  if (arguments.Compter) {
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(trouvees));
    AjoutOctet(Contexte.Sortie, '\n');
  }
  // Comes before the test for no match, since a file that could not be read to its end does not
  // prove that nothing matches.
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  if (trouvees == 0) {
    return Contexte.Echec(arguments.AvecMotif || !arguments.Clef.empty()
                              ? "aucune citation ne correspond ; essayez une recherche plus large"
                              : "aucune citation ne contient tous ces mots ; essayez moins de "
                                "mots, ou un mot plus court");
  }
  return StatutSucces;
}
