// The texte form: each quotation as the program displays it, four lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/formats/lecture_commune.hpp"
#include "outil/sortie/sortie.hpp"

// One quotation as the program displays it: four lines ending with LF.
void AjoutFormeAffichage(TSortie& Sortie, const TVueCitation& Citation);

// (formats/lecture.hpp's LectureTexte reads the form back.)

// One line of a long quotation, of any length.
struct TLigneTexte {
  std::size_t Numero = 0;
  TMorceauLong Brut;
};

// A quotation longer than the window, read a line at a time: its text as
// a piece of any length, and the lines after it that may be its Opus, Page
// and Clefs lines, so that it costs no more than a short one.
struct TCitationLongue {
  // Aucune: between two quotations; Saut: past a faulty one, to the next
  // empty line; Texte: in its text; Attente: an Opus line after a text that
  // does not end with its mark, the next lines to tell whether it ends it;
  // Champs: the Opus, Page and Clefs lines; Apres: the line after them.
  enum class TPhase { Aucune, Saut, Texte, Attente, Champs, Apres } Phase = TPhase::Aucune;
  bool EnLigne = false;  // a line begun, not ended
  TLigneTexte Courante;
  std::size_t Debut = 0;  // its first line
  TMorceauLong Texte;
  std::vector<TLigneTexte> Lignes;  // Opus, then Page, then Clefs
  std::size_t Derniere = 0;         // the last line read
};

// What a reading in windows keeps from one to the next: where the next
// bytes begin, and how the first line ends, which says how every line does
// (CrlfSuppose: the CR before each line's end is not the text's), so that
// an input saved with CR LF is read in windows as any other.
struct TEtatTexte {
  std::size_t Ligne = 1;
  enum class TFins { Inconnues, Lf, CrlfSuppose } Fins = TFins::Inconnues;
  TCitationLongue Longue;
};

// Reads the quotations of Contenu, the input from where Etat stands, into
// Lecture; returns how many bytes it took, a quotation that the window
// might cut left for the next.
std::size_t SuiteTexte(TEtatTexte& Etat, std::string_view Contenu, bool Fin,
                       TLectureImport& Lecture);
