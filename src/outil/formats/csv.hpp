// CSV (RFC 4180): the export writes a header and one line per quotation;
// the import reads what spreadsheets write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "outil/commun/sortie.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"

// One quotation as a CSV line, ending with CR LF.
void AjoutCsv(TSortie& Sortie, const TVueCitation& Citation);

// What a reading in windows keeps from one to the next: the header's
// separator and columns, the line it stands at.
struct TEtatCsv {
  bool EnTeteLu = false;
  char Separateur = ',';
  std::vector<TColonne> Colonnes;
  std::size_t Ligne = 1;
  std::vector<std::string> Champs;  // one line's cells, kept for its buffers
};

// Reads the whole lines of Contenu, the input's next bytes from where Etat
// stands, into Lecture; returns how many bytes it took. A line (or the
// header) that may go on after Contenu is left for the next call unless Fin
// says there is nothing more.
std::size_t SuiteCsv(TEtatCsv& Etat, std::string_view Contenu, bool Fin, TLectureImport& Lecture,
                     bool Couper, const std::vector<TCorrespondanceColonne>& Colonnes);

// Separator ",", ";" or TAB found from the header, whose names (texte
// required; opus, page, clefs, or the names Colonnes gives them) come in any
// case and order; the other columns are left out and named.
TLectureImport LectureCsv(std::string_view Contenu, bool Couper,
                          const std::vector<TCorrespondanceColonne>& Colonnes = {});
