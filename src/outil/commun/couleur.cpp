/*
 * Decides whether output is coloured, and writes quotations with their labels and the words
 * searched for in colour. ChoixCouleurSortie settles Sortie.Couleur, which AjoutCitationAffichee
 * reads to choose between the plain and the coloured form. For the coloured form,
 * MarquageRecherche says which words to mark in which fields, PlagesMots finds them in a folded
 * copy and gives back byte ranges of the original text, and AjoutMarque writes the colour
 * sequences around those ranges.
 */
#include "outil/commun/couleur.hpp"

#include <algorithm>
#include <cstdlib>

#include "collection/libelles.hpp"
#include "console/utf8.hpp"
#include "outil/formats/texte.hpp"
#include "outil/recherche/pliage.hpp"
#include "outil/recherche/recherche.hpp"

std::optional<TChoixCouleur> LectureChoixCouleur(std::string_view Mot) {
  if (Mot == "auto") return TChoixCouleur::Auto;
  if (Mot == "toujours") return TChoixCouleur::Toujours;
  if (Mot == "jamais") return TChoixCouleur::Jamais;
  return std::nullopt;
}

// An explicit choice wins over both the terminal and NO_COLOR. Auto wants a terminal and NO_COLOR
// unset or empty.
bool CouleurActive(TChoixCouleur Choix, bool Terminal, const char* NoColor) noexcept {
  switch (Choix) {
    case TChoixCouleur::Toujours:
      return true;
    case TChoixCouleur::Jamais:
      return false;
    case TChoixCouleur::Auto:
      break;
  }
  return Terminal && (NoColor == nullptr || *NoColor == '\0');
}

// Sortie.Visible serves as the terminal test, so it must be set before this call.
void ChoixCouleurSortie(TSortie& Sortie, TChoixCouleur Choix) noexcept {
  Sortie.Couleur = CouleurActive(Choix, Sortie.Visible, std::getenv("NO_COLOR"));
}

namespace {

// The folded text with, for each of its bytes, where the character it comes
// from begins and ends in the text.
struct TTextePlie {
  // The three keep one length: Debut[k] and Fin[k] belong to the byte Plie[k], and Fin is one past
  // the character's last byte.
  std::string Plie;
  std::vector<std::size_t> Debut, Fin;
};

// Folding goes character by character so that offsets can be traced back. A two-byte character at
// offset 3 that folds to one byte gives that byte Debut 3 and Fin 5.
TTextePlie PliageSuivi(std::string_view texte, bool exact) {
  TTextePlie suivi;
  for (std::size_t i = 0; i < texte.size();) {
    const std::size_t longueur = CharacterLength(texte.substr(i));
    const std::string_view caractere = texte.substr(i, longueur);
    const std::string plie = exact ? std::string(caractere) : PliageTexte(caractere);
    // The loop goes back over all the folded bytes of the character that ends where the mark
    // begins. A letter at 0 to 1 followed by a two-byte mark then ends at 3, so the colour does
    // not stop between the two.
    if (plie.empty() && !suivi.Fin.empty()) {
      // A mark dropped by the folding belongs with the character before it.
      for (std::size_t k = suivi.Fin.size(); k-- > 0 && suivi.Fin[k] == i;)
        suivi.Fin[k] += longueur;
    }
    suivi.Plie += plie;
    suivi.Debut.insert(suivi.Debut.end(), plie.size(), i);
    suivi.Fin.insert(suivi.Fin.end(), plie.size(), i + longueur);
    i += longueur;
  }
  return suivi;
}

}  // namespace

// The ranges come back ascending and disjoint, end excluded, in bytes of Texte. Words are compared
// byte for byte with the folded text, so unless Exact is set they must be folded already.
std::vector<std::pair<std::size_t, std::size_t>> PlagesMots(std::string_view Texte,
                                                            const TMarquage& Marquage) {
  std::vector<std::pair<std::size_t, std::size_t>> plages;
  if (Marquage.Mots.empty() || Texte.empty()) return plages;
  const TTextePlie suivi = PliageSuivi(Texte, Marquage.Exact);
  const std::string_view plie = suivi.Plie;
  for (const std::string& mot : Marquage.Mots) {
    // An empty word would match everywhere and make the index of its last byte wrap around.
    if (mot.empty()) continue;
    // Restarting at p + 1 finds overlapping matches: "ana" in "banana" gives 1 to 4 and 3 to 6,
    // joined below into 1 to 6.
    for (std::size_t p = plie.find(mot); p != std::string_view::npos; p = plie.find(mot, p + 1)) {
      if (Marquage.MotEntier && (LettreAvant(plie, p) || LettreApres(plie, p + mot.size())))
        continue;
      plages.emplace_back(suivi.Debut[p], suivi.Fin[p + mot.size() - 1]);
    }
  }
  // Words are searched one after another, so their ranges come out of order, while the joining
  // looks back at the last range alone. Ranges that touch are joined too, and the max keeps the
  // longer end when one lies inside another.
  std::sort(plages.begin(), plages.end());
  std::vector<std::pair<std::size_t, std::size_t>> jointes;
  for (const auto& plage : plages) {
    if (!jointes.empty() && plage.first <= jointes.back().second) {
      jointes.back().second = std::max(jointes.back().second, plage.second);
    } else {
      jointes.push_back(plage);
    }
  }
  return jointes;
}

namespace {

// Relies on ranges that ascend without overlap; otherwise debut - ecrit would wrap around. With
// champ false, the last line writes the whole text unmarked.
void AjoutMarque(TSortie& sortie, std::string_view texte, const TMarquage& marquage, bool champ) {
  std::size_t ecrit = 0;
  if (champ) {
    for (const auto& [debut, fin] : PlagesMots(texte, marquage)) {
      AjoutStocke(sortie, texte.substr(ecrit, debut - ecrit));
      AjoutOctets(sortie, CouleurMot);
      AjoutStocke(sortie, texte.substr(debut, fin - debut));
      AjoutOctets(sortie, FinCouleur);
      ecrit = fin;
    }
  }
  AjoutStocke(sortie, texte.substr(ecrit));
}

// A label in its colour, the blanks around it as they are.
void AjoutLibelle(TSortie& sortie, std::string_view libelle) {
  // The label must hold something other than blanks and end in one blank, which is cut off and
  // written again after the colour ends. For two blanks, "ab" and a blank, debut is 2 and the
  // coloured part is 5 - 1 - 2 = 2 bytes.
  const std::size_t debut = libelle.find_first_not_of(' ');
  AjoutOctets(sortie, libelle.substr(0, debut));
  AjoutOctets(sortie, CouleurLibelle);
  AjoutOctets(sortie, libelle.substr(debut, libelle.size() - 1 - debut));
  AjoutOctets(sortie, FinCouleur);
  AjoutOctet(sortie, ' ');
}

}  // namespace

void AjoutFormeCouleur(TSortie& Sortie, const TVueCitation& Citation, const TMarquage& Marquage) {
  AjoutOctet(Sortie, '"');
  AjoutMarque(Sortie, Citation.Texte, Marquage, Marquage.Texte);
  AjoutOctets(Sortie, "\"\n");
  AjoutLibelle(Sortie, LibelleOpus);
  AjoutMarque(Sortie, Citation.Opus, Marquage, Marquage.Opus);
  AjoutOctet(Sortie, '\n');
  AjoutLibelle(Sortie, LibellePage);
  AjoutNombre(Sortie, Citation.Page);
  AjoutOctet(Sortie, '\n');
  AjoutLibelle(Sortie, LibelleClefs);
  AjoutMarque(Sortie, Citation.Clefs, Marquage, Marquage.Clefs);
  AjoutOctet(Sortie, '\n');
}

void AjoutCitationAffichee(TSortie& Sortie, const TVueCitation& Citation,
                           const TMarquage* Marquage) {
  if (!Sortie.Couleur) {
    AjoutFormeAffichage(Sortie, Citation);
    return;
  }
  // A null Marquage is allowed: the labels are still coloured, with an empty marking shared by the
  // calls.
  static const TMarquage Aucun;
  AjoutFormeCouleur(Sortie, Citation, Marquage != nullptr ? *Marquage : Aucun);
}

TMarquage MarquageRecherche(const TRecherche& Recherche) {
  TMarquage marquage;
  marquage.Mots = Recherche.Mots;
  marquage.Exact = Recherche.Exact;
  marquage.MotEntier = Recherche.MotEntier;
  // A field is marked when the search covered it, so a word found in the keys is not coloured in a
  // text that was not searched.
  marquage.Texte = Recherche.Champ == TChamp::Tous || Recherche.Champ == TChamp::Texte;
  marquage.Opus = Recherche.Champ == TChamp::Tous || Recherche.Champ == TChamp::Opus;
  marquage.Clefs = Recherche.Champ == TChamp::Tous || Recherche.Champ == TChamp::Clefs;
  return marquage;
}
