// JSON: one document (an array, one object per line) or JSON Lines, both
// with the fields texte, opus, page and clefs.
#pragma once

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
