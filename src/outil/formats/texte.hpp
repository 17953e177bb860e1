// The texte form: each quotation as the program displays it, four lines.
#pragma once

#include "outil/commun/sortie.hpp"
#include "outil/formats/format.hpp"

// One quotation as the program displays it: four lines ending with LF.
void AjoutFormeAffichage(TSortie& Sortie, const TVueCitation& Citation);

// (formats/lecture.hpp's LectureTexte reads the form back.)
