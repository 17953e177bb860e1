// Reading quotations written by other tools (CSV, fortune files), checked
// whole before anything is added to the collection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// One quotation read from an imported file, already within the data file's limits.
struct TEntreeImport {
  std::string Texte;
  std::string Opus;
  std::uint16_t Page = 0;
  std::string Clefs;
};

// Why an imported file is refused: the line (from 1) and what is wrong there.
struct TRefusImport {
  std::size_t Ligne = 0;
  std::string Raison;
};

using TLectureImport = std::variant<std::vector<TEntreeImport>, TRefusImport>;

// The longest text the collection holds, as its entry dialogue allows.
inline constexpr std::size_t TailleMaximaleTexte = 999;

// RFC 4180 with the header "texte,opus,page,clefs"; lines end with CRLF or LF.
TLectureImport LectureCsv(std::string_view Contenu);

// Quotations separated by lines holding only "%"; an attribution line
// "-- opus, p. N" and a keywords line "Clefs : ..." may close each one.
TLectureImport LectureFortune(std::string_view Contenu);
