// The texte form: each quotation as the program displays it, four lines,
// written by exporter and read back by ajouter -.
#pragma once

#include <string_view>
#include <vector>

#include "outil/commun/formulaire.hpp"
#include "outil/commun/sortie.hpp"
#include "outil/formats/format.hpp"

// One quotation as the program displays it: four lines ending with LF.
void AjoutFormeAffichage(TSortie& Sortie, const TVueCitation& Citation);

struct TLectureFormeTexte {
  std::vector<TChampsCitation> Citations;
  std::vector<TDefautSaisie> Defauts;  // every faulty quotation, in line order
};

// Reads quotations in the texte export's form: the quoted text (on as many
// lines as it needs), the Opus, Page and Clefs lines, an empty line between two.
TLectureFormeTexte LectureFormeTexte(std::string_view Contenu);
