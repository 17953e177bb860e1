// JSON: one document (an array, one object per line) or JSON Lines, both
// with the fields texte, opus, page and clefs.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/sortie/sortie.hpp"

// One quotation as one object, without a line end; SansEchappement when
// the caller knows none of its texts needs an escape.
void AjoutObjetJson(TSortie& Sortie, const TVueCitation& Citation, bool SansEchappement);

// Where a text of the quotation is not UTF-8, which JSON must be, or nothing.
std::optional<std::string> DefautUtf8Json(const TVueCitation& Citation);

// Bytes of the ill-formed sequence that begins Texte (not empty, not a valid
// character there): the longest start of a well-formed one, at least 1.
std::size_t LongueurMalFormee(std::string_view Texte) noexcept;

// Texte with each ill-formed sequence written as one U+FFFD, as readers of
// UTF-8 replace them. Throws std::bad_alloc.
std::string RemplacementUtf8(std::string_view Texte);

// A JSON array of objects or JSON Lines, told apart by their first byte.
TLectureImport LectureJson(std::string_view Contenu, bool Couper);

enum class TFormeJson { Inconnue, Tableau, Lignes };

// Where an array's reading stands: before its bracket, before its first
// element, after an element, or (once something looked wrong) waiting for
// the rest of the input to read it whole.
enum class TPhaseTableau { Ouverture, Premier, Suite, Entier };

// What a reading in windows keeps from one to the next.
struct TEtatJson {
  TFormeJson Forme = TFormeJson::Inconnue;
  std::size_t Ligne = 1;  // where the next bytes begin
  TPhaseTableau Phase = TPhaseTableau::Ouverture;
  bool ElementsLus = false;      // some elements read already, before Entier
  std::size_t LigneCrochet = 0;  // the array's opening bracket
  simdjson::ondemand::parser Analyseur;
};

// Reads what Contenu holds of the input from where Etat stands into
// Lecture; returns how many bytes it took. JSON Lines go a whole line at a
// time, an array a whole element at a time.
std::size_t SuiteJson(TEtatJson& Etat, std::string_view Contenu, bool Fin, TLectureImport& Lecture,
                      bool Couper);
