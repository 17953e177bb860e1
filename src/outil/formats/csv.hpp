// CSV (RFC 4180): the export writes a header and one line per quotation;
// the import reads what spreadsheets write.
#pragma once

#include <string_view>
#include <vector>

#include "outil/commun/sortie.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"

// One quotation as a CSV line, ending with CR LF.
void AjoutCsv(TSortie& Sortie, const TVueCitation& Citation);

// Separator ",", ";" or TAB found from the header, whose names (texte
// required; opus, page, clefs, or the names Colonnes gives them) come in any
// case and order; the other columns are left out and named.
TLectureImport LectureCsv(std::string_view Contenu, bool Couper,
                          const std::vector<TCorrespondanceColonne>& Colonnes = {});
