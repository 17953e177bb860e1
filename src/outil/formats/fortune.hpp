// The fortune file format: quotations between lines holding only "%", the
// opus and page on an attribution line, the keywords on a last line.
#pragma once

#include <string_view>
#include <vector>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/sortie/sortie.hpp"

// The attribution line of the fortune format, after its tab: "-- opus, p. N".
inline constexpr std::string_view MarqueAttribution = "-- ";
inline constexpr std::string_view MarquePage = "p. ";
// The keywords line of the fortune format, after its tab.
inline constexpr std::string_view MarqueClefs = "Clefs : ";

// Whether a line of the text is only "%" (or "%" and a CR): fortune would end
// the quotation there.
bool LigneSeparatrice(std::string_view Texte);

// One quotation and the "%" line after it.
void AjoutFortune(TSortie& Sortie, const TVueCitation& Citation);

// A closing attribution line ("-- ", "— " or "― ") gives the opus and its
// ", p. N" the page, and a closing "Clefs : " line the keywords.
TLectureImport LectureFortune(std::string_view Contenu, bool Couper);

// One line of an entry being read, within the caller's bytes.
struct TLigne {
  std::size_t Numero;
  std::string_view Texte;
};

// What a reading in windows keeps from one to the next.
struct TEtatFortune {
  std::size_t Ligne = 0;       // the lines taken so far
  std::vector<TLigne> Lignes;  // kept for its buffer
};

// Reads the quotations of Contenu that end with a "%" line (all of them when
// Fin says nothing comes after) into Lecture; returns how many bytes it took.
std::size_t SuiteFortune(TEtatFortune& Etat, std::string_view Contenu, bool Fin,
                         TLectureImport& Lecture, bool Couper);
