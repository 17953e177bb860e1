// CSV (RFC 4180): the export writes a header and one line per quotation;
// the import reads what spreadsheets write.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/sortie/sortie.hpp"

// One quotation as a CSV line, its fields between Separateur, ending with CR LF.
void AjoutCsv(TSortie& Sortie, const TVueCitation& Citation, char Separateur = ',');

// One cell of a CSV line: its first TailleTexteMax + 1 bytes (enough to
// cut it at a character's end or to say it is too long), so that a field of
// any length costs no more than that.
struct TCelluleCsv {
  std::string Valeur;
  std::size_t Longueur = 0;  // all its bytes, those past Valeur counted only
  bool Nul = false;          // a zero byte past Valeur
  bool Blanche = true;       // nothing but blanks past Valeur
};

// Where the reading of a line stands when a window ends inside it.
enum class TPhaseCsv { Ligne, Cellule, Nue, Guillemets, Fermee, Saut };

// What a reading in windows keeps from one to the next: the header's
// separator and columns, the line it stands at, and the line it was reading
// when the window ended, so that a line of any length is read once and
// never held whole.
struct TEtatCsv {
  bool EnTeteLu = false;
  char Separateur = ',';
  std::vector<TColonne> Colonnes;
  std::size_t Ligne = 1;
  std::vector<TCelluleCsv> Cellules;  // the line's cells, kept for their buffers
  std::size_t NbCellules = 0;
  TPhaseCsv Phase = TPhaseCsv::Ligne;
  std::size_t LigneDebut = 0;  // of the line being read
  std::size_t Ouverture = 0;   // the line of the quote a quoted cell opened with
  std::string Raison;          // Saut: the line's fault, the rest of it skipped
};

// Reads the lines of Contenu, the input's next bytes from where Etat
// stands, into Lecture; returns how many bytes it took. A line that goes on
// after Contenu is kept in Etat as far as it was read, unless Fin says there
// is nothing more; the header waits whole for its end.
std::size_t SuiteCsv(TEtatCsv& Etat, std::string_view Contenu, bool Fin, TLectureImport& Lecture,
                     const TOptionsImport& Options);

// Threads that read the parts of a window at once; each part keeps its
// state and its entries' buffers from one window to the next.
class TLecteursCsv;
struct TArretLecteursCsv {
  void operator()(TLecteursCsv* Lecteurs) const noexcept;
};
using PLecteursCsv = std::unique_ptr<TLecteursCsv, TArretLecteursCsv>;

// As many of Nombre threads as can be started; null when none can.
PLecteursCsv LecteursCsv(std::size_t Nombre);

// The same as SuiteCsv with more input to come, once the header is read:
// Contenu cut at line ends into parts that Lecteurs read at once, each as if
// a line began there, and Options.PartMin bytes at least. A part that proves
// to begin inside a line (after a line break of a quoted cell) is read again
// after the one before it. The parts' entries, faults and counts go to
// Lecture in input order, Remise seeing Lecture after each, so that all is as
// SuiteCsv alone gives.
std::size_t SuiteCsvParties(TLecteursCsv& Lecteurs, TEtatCsv& Etat, std::string_view Contenu,
                            TLectureImport& Lecture, const TOptionsImport& Options,
                            const std::function<void(TLectureImport&)>& Remise);

// Separator ",", ";" or TAB found from the header, whose names (texte
// required; opus, page, clefs, or the names Colonnes gives them) come in any
// case and order; the other columns are left out and named.
TLectureImport LectureCsv(std::string_view Contenu, bool Couper,
                          const std::vector<TCorrespondanceColonne>& Colonnes = {});
