// chercher: the quotations that hold every word, as the program shows them.
#include <algorithm>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/couleur.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/commun/references.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/texte.hpp"
#include "outil/recherche/recherche.hpp"

std::optional<std::string> VerificationChercher(TArguments& Arguments) {
  TOptionsRecherche& recherche = Arguments.Recherche;
  // Without words, the filters alone choose the quotations.
  if (Arguments.Positionnels.empty() && !recherche.AvecMotif && recherche.Clefs.empty() &&
      recherche.SansClefs.empty() && recherche.Champ == TChamp::Tous) {
    return std::string(
        "chercher attend au moins un mot, ou --clef, --sans-clef, --motif ou --champ");
  }
  for (const std::string& mot : Arguments.Positionnels) {
    if (mot.empty()) return std::string("chercher n'accepte pas de mot vide");
  }
  recherche.Mots = Arguments.Positionnels;
  return std::nullopt;
}

int Chercher(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  // The references are shortened against the whole collection, read first.
  TReferences references;
  if (arguments.Refs) {
    if (auto message = ChargementReferences(arguments.Fichier, arguments.Origine, references))
      return Contexte.Echec(*message);
  }
  TRecherche recherche;
  TLectureRecueil lecture;
  if (auto message = PreparationRecherche(arguments.Recherche, recherche))
    return Contexte.Echec(*message);
  if (auto message = OuvertureRecueil(arguments.Fichier, arguments.Origine, lecture))
    return Contexte.Echec(*message);
  const std::int32_t total = NombreAnnonce(lecture);
  if (!arguments.Recherche.Compter) PaginationSortie(Contexte.Sortie);
  ChoixCouleurSortie(Contexte.Sortie, arguments.Couleur);
  const TMarquage marquage = MarquageRecherche(recherche);
  std::int64_t trouvees = 0;
  TVueCitation c;
  DebutProgression(Contexte.Sortie.Progression, "chercher",
                   static_cast<std::uint64_t>(std::max(total, 0)), arguments.Silencieux);
  while (SortieOuverte(Contexte.Sortie) && CitationSuivante(lecture, c)) {
    AvanceProgression(Contexte.Sortie.Progression, static_cast<std::uint64_t>(c.Numero));
    if (!Correspond(recherche, c)) {
      if (!recherche.MotifDepasse) continue;
      VidageSortie(Contexte.Sortie);
      return Contexte.Usage(MessageMotifDepasse(arguments.Recherche, c.Numero));
    }
    if (arguments.Recherche.Compter) {
      ++trouvees;
      continue;
    }
    if (trouvees++ > 0) AjoutOctet(Contexte.Sortie, '\n');
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(c.Numero));
    AjoutOctet(Contexte.Sortie, '/');
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(total));
    if (arguments.Refs) AjoutReference(Contexte.Sortie, references, c);
    AjoutOctet(Contexte.Sortie, '\n');
    AjoutCitationAffichee(Contexte.Sortie, c, &marquage);
    if (Contexte.Sortie.Visible) VidageSortie(Contexte.Sortie);
  }
  if (!SortieOuverte(Contexte.Sortie)) return StatutSucces;
  if (arguments.Recherche.Compter) {
    AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(trouvees));
    AjoutOctet(Contexte.Sortie, '\n');
  }
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  if (trouvees == 0) {
    const TOptionsRecherche& options = arguments.Recherche;
    if (options.Mots.empty() || options.AvecMotif || !options.Clefs.empty() ||
        !options.SansClefs.empty())
      return Contexte.Echec("aucune citation ne correspond ; essayez une recherche plus large");
    // A shorter word finds more only where a piece of a word counts.
    return Contexte.Echec(
        std::string("aucune citation ne contient tous ces mots ; essayez moins de mots, ou ") +
        (options.MotEntier ? "sans --mot pour trouver aussi des bouts de mots"
         : options.Exact   ? "sans --exact pour ne tenir compte ni de la casse ni des accents"
                           : "un mot plus court"));
  }
  return StatutSucces;
}
