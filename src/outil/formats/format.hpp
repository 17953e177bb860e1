// The collection written out for other tools, one quotation at a time: the
// four-line display form, the fortune file format, CSV (RFC 4180), one JSON
// document (an array, one object per line), JSON Lines and a web page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collection/citation.hpp"
#include "console/utf8.hpp"  // ValidUtf8Length, for the exports that need UTF-8
#include "outil/sortie/sortie.hpp"
#include "outil/sortie/vue_citation.hpp"

// The forms the collection is written out in.
enum class TFormat { Aucun, Texte, Fortune, Csv, Json, Jsonl, Html };

struct TExport {
  TFormat Format = TFormat::Texte;
  std::int64_t Ecrites = 0;      // quotations written so far
  bool Utf8Sur = false;          // the caller knows the next quotation's texts are UTF-8
  bool SansEchappement = false;  // and that none of them needs a JSON escape
  char Separateur = ',';         // CSV: between the fields (a spreadsheet in French: ';')
  bool Bom = false;              // CSV: a byte order mark first, as spreadsheets look for
  // Set when the quotation last written held bytes that are not UTF-8, which
  // JSON carries as U+FFFD: where the first of them was.
  std::optional<std::string> Remplacement = std::nullopt;
};

// What comes before the first quotation (the CSV header, the JSON array's "[",
// the page's head).
void DebutExport(TExport& Export, TSortie& Sortie);
// Writes one quotation, or nothing and the reason it cannot be written in
// the format (the caller names the quotation).
std::optional<std::string> ExportCitation(TExport& Export, TSortie& Sortie,
                                          const TVueCitation& Citation);
// What comes after the last one (the JSON array's "]", the page's script).
void FinExport(TExport& Export, TSortie& Sortie);

// Why a quotation cannot be written in a format, or nothing when it can.
std::optional<std::string> RefusFormat(TFormat Format, const TVueCitation& Citation);
