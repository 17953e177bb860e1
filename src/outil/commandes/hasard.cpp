// hasard: one quotation drawn at random, every one that qualifies equally likely.

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "outil/commun/couleur.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/commun/references.hpp"
#include "outil/commun/tirage.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/texte.hpp"
#include "outil/recherche/recherche.hpp"
#include "outil/table.hpp"

namespace {

std::uint32_t DateDuJour() {
  const std::time_t maintenant = std::time(nullptr);
  std::tm local{};
  localtime_r(&maintenant, &local);
  return static_cast<std::uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 +
                                    local.tm_mday);
}

// The collection as a name that stays the same whatever directory one is in.
std::string NomStable(const std::string& chemin) {
  char* absolu = realpath(chemin.c_str(), nullptr);
  if (absolu == nullptr) return chemin;
  std::string nom(absolu);
  std::free(absolu);
  return nom;
}

// The chosen quotation, kept while the rest of the file is read.
struct TChoix {
  std::int32_t Numero = 0;
  std::string Texte, Opus, Clefs;
  std::uint16_t Page = 0;

  void Prise(const TVueCitation& c) {
    Numero = c.Numero;
    Texte.assign(c.Texte);
    Opus.assign(c.Opus);
    Clefs.assign(c.Clefs);
    Page = c.Page;
  }
  TVueCitation Vue() const { return {Numero, Texte, Opus, Clefs, Page}; }
};

// Through a fresh index: the quotation read from the stretch of at most
// PasIndex records that holds it, the whole stretch then checked (it must
// end where the index puts the next one, or be the sound end of the file).
// False when there is no index to trust or the check fails: the file is then
// read from its start.
bool TirageIndexe(TLectureRecueil& Lecture, std::int32_t Numero, TChoix& Choix) {
  TIndexCitations index;
  if (!IndexRecueil(Lecture, index) || index.NbEnregistrements != NombreAnnonce(Lecture))
    return false;
  const auto bloc = static_cast<std::size_t>((Numero - 1) / PasIndex);
  const auto premier = static_cast<std::int32_t>(bloc) * PasIndex + 1;
  const std::int32_t dernier = std::min(premier - 1 + PasIndex, index.NbEnregistrements);
  PlacementRecueil(Lecture, index.Positions[bloc], premier);
  bool lue = true;
  while (lue && Lecture.NbLus + 1 < Numero) lue = CitationPassee(Lecture);
  TVueCitation c;
  if (!lue || !CitationSuivante(Lecture, c)) return false;
  Choix.Prise(c);
  while (lue && Lecture.NbLus < dernier) lue = CitationPassee(Lecture);
  if (!lue) return false;
  if (bloc + 1 < index.Positions.size()) return Lecture.OctetsLus == index.Positions[bloc + 1];
  return !CitationPassee(Lecture) && Lecture.Issue == TLecture::Fin;
}

}  // namespace

int Hasard(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  TReferences references;
  if (arguments.Refs) {
    if (auto message = ChargementReferences(arguments.Fichier, arguments.Origine, references))
      return Contexte.Echec(*message);
  }
  // The quotation drawn, under its reference when it is asked for.
  auto montre = [&](const TVueCitation& v) {
    if (arguments.Refs) {
      AjoutOctets(Contexte.Sortie, "@" + ReferenceCourte(references, EmpreinteVue(v)) + "\n");
    }
    AjoutCitationAffichee(Contexte.Sortie, v);
  };
  TRecherche recherche;
  TLectureRecueil lecture;
  if (auto message = OuvertureRecherche(arguments, recherche, lecture))
    return Contexte.Echec(*message);
  const std::int32_t annonce = NombreAnnonce(lecture);
  TTirage tirage =
      arguments.Recherche.Jour
          ? TirageDuJour(NomStable(arguments.Fichier) + "#" + std::to_string(annonce), DateDuJour())
          : TirageFrais();
  ChoixCouleurSortie(Contexte.Sortie, arguments.Couleur);
  TChoix choix;
  TVueCitation c;
  if (recherche.Vide) {
    // Every quotation qualifies: the count says how many, and the reading
    // stops at the one drawn.
    if (annonce <= 0) {
      CitationSuivante(lecture, c);  // to the end: a sound empty file, or damage
      if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
      return Contexte.Echec("le recueil est vide ; ajoutez-y des citations avec citations");
    }
    const auto numero = static_cast<std::int32_t>(TirageEntre(tirage, annonce) + 1);
    if (TirageIndexe(lecture, numero, choix)) {
      montre(choix.Vue());
      return StatutSucces;
    }
    if (lecture.NbLus != 0) {
      // The index led astray: the reading starts again from the top.
      lecture = TLectureRecueil{};
      if (auto message = OuvertureRecueil(arguments.Fichier, arguments.Origine, lecture))
        return Contexte.Echec(*message);
    }
    // The ones before are passed without a look at their texts, by their
    // lengths alone where the file can be mapped.
    PassageRapide(lecture, numero);
    bool lue = true;
    while (lue && lecture.NbLus + 1 < numero) lue = CitationPassee(lecture);
    if (lue && CitationSuivante(lecture, c)) {
      montre(c);
      return StatutSucces;
    }
    return Contexte.Echec(DefautRecueil(lecture).value_or("le recueil est vide"));
  }
  // Reservoir of one: the k-th candidate replaces the choice with chance 1/k.
  std::uint64_t candidates = 0;
  while (CitationSuivante(lecture, c)) {
    if (!Correspond(recherche, c)) {
      if (!recherche.MotifDepasse) continue;
      return Contexte.Usage(MessageMotifDepasse(arguments.Recherche, c.Numero));
    }
    ++candidates;
    if (TirageEntre(tirage, candidates) == 0) choix.Prise(c);
  }
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  if (candidates == 0) {
    const TOptionsRecherche& options = arguments.Recherche;
    if (options.Clefs.size() == 1 && options.SansClefs.empty() && !options.AvecMotif &&
        options.Court == 0) {
      return Contexte.Echec("aucune citation n'a la clef " + Quoted(options.Clefs[0]) +
                            " ; citations-outil clefs les liste toutes");
    }
    return Contexte.Echec("aucune citation ne correspond ; essayez une recherche plus large");
  }
  montre(choix.Vue());
  return StatutSucces;
}
