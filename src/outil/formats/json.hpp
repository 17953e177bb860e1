// JSON: one document (an array, one object per line) or JSON Lines, both
// with the fields texte, opus, page and clefs.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

#include "outil/commun/sortie.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"

// One quotation as one object, without a line end; SansEchappement when
// the caller knows none of its texts needs an escape.
void AjoutObjetJson(TSortie& Sortie, const TVueCitation& Citation, bool SansEchappement);

// Why the quotation cannot be written in JSON (a text that is not UTF-8), or nothing.
std::optional<std::string> RefusJson(const TVueCitation& Citation);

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
