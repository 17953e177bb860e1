// CSV (RFC 4180): the export writes a header and one line per quotation;
// the import reads what spreadsheets write.
#pragma once

#include <string_view>

#include "outil/commun/sortie.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"

// One quotation as a CSV line, ending with CR LF.
void AjoutCsv(TSortie& Sortie, const TVueCitation& Citation);

// Separator ",", ";" or TAB found from the header, whose names (texte
// required; opus, page, clefs) come in any case and order.
TLectureImport LectureCsv(std::string_view Contenu, bool Couper);
