// Colour on a terminal: the searched words marked in the quotations that
// chercher finds, the field labels in a second colour. --couleur chooses:
// auto (the default) colours a terminal unless NO_COLOR is set to
// something, toujours and jamais whatever the output and the environment.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outil/formats/format.hpp"
#include "outil/sortie/sortie.hpp"

// --couleur: auto (a terminal, unless $NO_COLOR), toujours, jamais.
enum class TChoixCouleur { Auto, Toujours, Jamais };

// "auto", "toujours", "jamais"; nothing for any other word.
std::optional<TChoixCouleur> LectureChoixCouleur(std::string_view Mot);

// Whether the output gets colours.
bool CouleurActive(TChoixCouleur Choix, bool Terminal, const char* NoColor) noexcept;

// Sets Sortie.Couleur for the choice, the output and $NO_COLOR.
void ChoixCouleurSortie(TSortie& Sortie, TChoixCouleur Choix) noexcept;

// The escape sequences, each undone by FinCouleur.
inline constexpr std::string_view CouleurMot = "\x1b[1;31m";    // bold red, as grep marks
inline constexpr std::string_view CouleurLibelle = "\x1b[36m";  // cyan
inline constexpr std::string_view FinCouleur = "\x1b[m";

// What to mark: the words as the search holds them, in the fields searched.
struct TMarquage {
  std::vector<std::string> Mots;  // folded unless Exact
  bool Exact = false;
  bool MotEntier = false;
  bool Texte = true, Opus = true, Clefs = true;
};

// The byte ranges of Texte that hold one of the words, whole characters,
// in order and joined where they touch or overlap. Throws std::bad_alloc.
std::vector<std::pair<std::size_t, std::size_t>> PlagesMots(std::string_view Texte,
                                                            const TMarquage& Marquage);

// What chercher marks: its words, in the fields it searches.
struct TRecherche;
TMarquage MarquageRecherche(const TRecherche& Recherche);

// One quotation as AjoutFormeAffichage writes it, with the colours.
// Throws std::bad_alloc.
void AjoutFormeCouleur(TSortie& Sortie, const TVueCitation& Citation, const TMarquage& Marquage);

// A command's result: in colour when Sortie.Couleur, the words of Marquage
// marked; else as AjoutFormeAffichage. Throws std::bad_alloc.
void AjoutCitationAffichee(TSortie& Sortie, const TVueCitation& Citation,
                           const TMarquage* Marquage = nullptr);
