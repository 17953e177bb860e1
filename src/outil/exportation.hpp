// The collection written out for other tools: the four-line display form,
// the fortune file format, CSV (RFC 4180) and JSON Lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "collection/citation.hpp"

// Why a quotation cannot be written in a format.
struct TRefusExport {
  std::int32_t Index = 0;
  std::string Raison;
};

// One quotation as the program displays it: four lines ending with LF.
void AjoutFormeAffichage(const TCitation& Citation, std::string& Sortie);

// Each appends the whole list to Sortie; on a refusal Sortie is left as it was.
std::optional<TRefusExport> ExportationTexte(PCitation TeteListe, std::string& Sortie);
std::optional<TRefusExport> ExportationFortune(PCitation TeteListe, std::string& Sortie);
std::optional<TRefusExport> ExportationCsv(PCitation TeteListe, std::string& Sortie);
std::optional<TRefusExport> ExportationJson(PCitation TeteListe, std::string& Sortie);

// The attribution line of the fortune format, after its tab: "-- opus, p. N".
inline constexpr std::string_view MarqueAttribution = "-- ";
inline constexpr std::string_view MarquePage = "p. ";
// The keywords line of the fortune format, after its tab.
inline constexpr std::string_view MarqueClefs = "Clefs : ";

// The length of the valid UTF-8 prefix of Octets (strict: no overlong forms,
// no surrogates, nothing above U+10FFFF).
std::size_t LongueurUtf8Valide(std::string_view Octets);
