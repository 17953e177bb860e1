// JSON: one document (an array, one object per line) or JSON Lines, both
// with the fields texte, opus, page and clefs.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A string of a long line cut to its first bytes: where its opening quote
// stands in the line as it is kept, and all that it holds.
struct TChaineReduite {
  std::size_t Debut = 0;
  std::size_t Longueur = 0;  // its bytes once unescaped
  bool Nul = false;          // a zero byte (\u0000) past those kept
};

// A JSON line longer than a window, kept as it is read with each string
// cut after its first TailleTexteMax + 1 bytes (the rest counted and checked
// for what would make the line faulty) and each run of blanks made one,
// so that simdjson reads the same line in the memory of a short one.
struct TLigneJsonLongue {
  bool Active = false;
  std::size_t Numero = 0;  // the line's number
  std::string Reduite;
  std::vector<TChaineReduite> Chaines;
  enum class TPhase { Hors, Chaine, Echappement, Unicode } Phase = TPhase::Hors;
  bool Blanc = false;        // the last byte kept outside strings is a blank
  bool Oblique = false;      // and it is a backslash, which escapes the next as in a string
  TChaineReduite Courante;   // the string being read
  bool Coupee = false;       // nothing more of it is kept
  bool Fautive = false;      // a fault of it is kept past the cut
  std::string Echappement;   // the escape being read, as it stands in the line
  std::uint32_t Point = 0;   // the code point of a \u escape
  std::size_t Chiffres = 0;  // and how many of its digits were read
  std::uint32_t Haute = 0;   // a high surrogate waiting for its low half
};

// What a reading in windows keeps from one to the next.
struct TEtatJson {
  TFormeJson Forme = TFormeJson::Inconnue;
  std::size_t Ligne = 1;  // where the next bytes begin
  TPhaseTableau Phase = TPhaseTableau::Ouverture;
  bool ElementsLus = false;      // some elements read already, before Entier
  std::size_t LigneCrochet = 0;  // the array's opening bracket
  simdjson::ondemand::parser Analyseur;
  TLigneJsonLongue Longue;  // JSON Lines: the line that the last window cut
};

// Reads what Contenu holds of the input from where Etat stands into
// Lecture; returns how many bytes it took. JSON Lines go a whole line at a
// time, an array a whole element at a time.
std::size_t SuiteJson(TEtatJson& Etat, std::string_view Contenu, bool Fin, TLectureImport& Lecture,
                      bool Couper);
