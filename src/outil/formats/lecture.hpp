// Reading quotations written by other tools (CSV, fortune files, JSON, the
// highlights of e-readers): the
// whole input is checked first, every faulty entry is named, and the sound
// ones are kept apart from them, so that the caller decides what to add.
// Bytes in, entries and faults out: nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"

// Liseuse: the highlights file of an e-reader (My Clippings.txt); Kobo: the
// database of the other one, read from its file (LectureKobo), not as bytes.
enum class TFormatImport { Csv, Fortune, Json, Texte, Liseuse, Kobo };

// The input's character set; Controle: it must already be UTF-8, and a byte
// that is not is named with a hint to say which set it is in.
enum class TEncodageEntree { Controle, Utf8, Windows1252, Latin1 };

// --colonnes texte=Citation: the CSV header's name for one field.
struct TCorrespondanceColonne {
  std::string Champ;    // texte, opus, page or clefs
  std::string Colonne;  // as the header writes it, in any case
};

// "texte=Citation,opus=Auteur" into Colonnes; a message when it is not so.
std::optional<std::string> LectureColonnes(std::string_view Valeur,
                                           std::vector<TCorrespondanceColonne>& Colonnes);

struct TOptionsImport {
  TFormatImport Format = TFormatImport::Csv;
  TEncodageEntree Encodage = TEncodageEntree::Controle;
  bool Couper = false;  // a field over TailleTexteMax bytes is cut instead of faulty
  std::vector<TCorrespondanceColonne> Colonnes{};
  char Separateur = '\0';              // CSV: --separateur, else found from the header
  std::optional<std::string> Clefs{};  // --clefs: the keywords of every highlight
  // CSV: threads besides the caller's that may read the parts of a window at
  // once (none where they cannot be afforded), and the fewest bytes of a part.
  std::size_t FilsLecture = 0;
  std::size_t PartMin = std::size_t{1} << 16;
};

// The fields of a quotation, in the order every format names them.
enum class TColonne { Texte, Opus, Page, Clefs, Ignoree };

// One quotation read from the input, within the data file's limits.
struct TEntreeImport {
  std::string Texte;
  std::string Opus;
  std::uint16_t Page = 0;
  std::string Clefs;
  std::size_t Ligne = 0;  // where the entry begins, from 1
};

// What is wrong at one place of the input.
struct TDefautImport {
  std::size_t Ligne = 0;  // from 1
  std::string Champ;      // texte, opus, page or clefs; empty for the entry as a whole
  std::string Raison;     // French words, without a line end
};

struct TLectureImport {
  // Set when nothing in the input can be taken (its encoding, its CSV header,
  // its JSON syntax): the rest is then empty.
  std::optional<TDefautImport> Refus;
  std::vector<TEntreeImport> Entrees;  // the sound entries, in input order
  std::vector<TDefautImport> Defauts;  // every fault of the faulty entries, in input order
  // Entries a caller took and gave back, a batch at a time, whose buffers a
  // reader may fill again instead of allocating new ones.
  std::vector<std::vector<TEntreeImport>> Libres;
  std::size_t Invalides = 0;                  // faulty entries, none of them in Entrees
  std::size_t Coupees = 0;                    // entries of Entrees with a field cut by Couper
  std::size_t Longues = 0;                    // faulty entries that Couper would have made sound
  std::vector<std::string> ColonnesIgnorees;  // CSV columns of no field, as the header names them
  std::vector<TColonne> ChampsSansColonne;    // and the fields no CSV column gives, in their order
  // What an e-reader keeps beside its highlights, left out and counted.
  std::size_t Signets = 0;      // bookmarks
  std::size_t NotesSeules = 0;  // notes attached to no highlight
  std::size_t Reprises = 0;     // highlights the reader extended or corrected later
  std::size_t Limites = 0;      // highlights past the publisher's limit, not copied by the reader
};

// Converts to UTF-8 as the options say, then reads the format.
TLectureImport LectureImport(std::string_view Contenu, const TOptionsImport& Options);

// Where an input's bytes come from: fills Tampon and returns how many bytes
// it gave, 0 at the end, -1 (errno set) when it cannot be read.
using TSourceLecture = std::function<std::ptrdiff_t(std::span<char> Tampon)>;

// The same as LectureImport, Fenetre bytes at a time, so that the input is
// never held whole: the entries of each window are read from it, the end of
// an entry it cuts left for the next (which the entry then grows until it
// ends); a texte form whose first line ends with CR LF waits for its end
// and is read whole. Vidage sees Lecture after every window and may take its Entrees
// and Defauts away; at the end, Lecture holds what it left and every count,
// or Refus alone (what Vidage took is then void). Returns 0, or the errno of
// a failed read.
int LectureImportFlux(const TSourceLecture& Source, const TOptionsImport& Options,
                      std::size_t Fenetre, TLectureImport& Lecture,
                      const std::function<void(TLectureImport&)>& Vidage);

// The texte export's form, as ajouter - reads it.
TLectureImport LectureTexte(std::string_view Contenu);

// Why Contenu is no text at all (a strfile index, another binary file);
// nothing for a text, whatever its encoding.
std::optional<TDefautImport> RefusBinaire(std::string_view Contenu);
// The bytes of the start of an input that RefusBinaire looks at.
inline constexpr std::size_t TailleExamenBinaire = 8192;

// Cuts Texte to at most Taille bytes, at the end of its last whole UTF-8
// character; true when it cut.
bool CoupeUtf8(std::string& Texte, std::size_t Taille = TailleTexteMax);
