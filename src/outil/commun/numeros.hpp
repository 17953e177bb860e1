// Quotations named by number on the command line: "4", "3-7", "dernière",
// "5-dernière", checked first as words, then against the collection.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

// A bound of a range: a number from 1, or the last quotation.
inline constexpr std::int32_t NumeroDerniere = -1;

struct TPlageNumeros {
  std::int32_t Debut = 0;
  std::int32_t Fin = 0;  // the same as Debut for a single number
};

// The ranges the words name, or one line saying which word is wrong (usage).
std::variant<std::vector<TPlageNumeros>, std::string> AnalyseNumeros(
    std::span<const std::string> Mots);

// The numbers the ranges give in a collection of Total quotations, in the
// order asked, or why one is not there.
std::variant<std::vector<std::int32_t>, std::string> ResolutionNumeros(
    std::span<const TPlageNumeros> Plages, std::int32_t Total);
