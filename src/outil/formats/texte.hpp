// The texte form: each quotation as the program displays it, four lines.
#pragma once

#include <cstddef>
#include <string_view>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/sortie/sortie.hpp"

// One quotation as the program displays it: four lines ending with LF.
void AjoutFormeAffichage(TSortie& Sortie, const TVueCitation& Citation);

// (formats/lecture.hpp's LectureTexte reads the form back.)

// What a reading in windows keeps from one to the next: where the next
// bytes begin, and how the first line ends (CR LF may be every line's end,
// which only the whole input tells: such an input is read whole).
struct TEtatTexte {
  std::size_t Ligne = 1;
  enum class TFins { Inconnues, Lf, Crlf } Fins = TFins::Inconnues;
};

// Reads the quotations of Contenu, the input from where Etat stands, into
// Lecture; returns how many bytes it took, a quotation that the window
// might cut left for the next.
std::size_t SuiteTexte(TEtatTexte& Etat, std::string_view Contenu, bool Fin,
                       TLectureImport& Lecture);
