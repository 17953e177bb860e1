// Quotations by number: named on the command line ("4", "3-7", "dernière",
// "5-dernière", or a reference "@k3f9q2"; checked first as words, then against the collection),
// shown with their number, and numbered again after a removal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "collection/citation.hpp"
#include "outil/sortie/sortie.hpp"

// A bound of a range: a number from 1, or the last quotation.
inline constexpr std::int32_t NumeroDerniere = -1;

struct TPlageNumeros {
  std::int32_t Debut = 0;
  std::int32_t Fin = 0;  // the same as Debut for a single number
  // A quotation named by its reference (references.hpp), without its "@"
  // and in lower case: its number is found in the collection before the
  // command runs, then stands in Debut and Fin.
  std::string Reference = {};
};

// Why a word is not a number or range of quotations: out of range when it
// is written as a whole number ("0", "-3", "99999999999"), else not one ("+2", "douze").
std::string MessageNumero(std::string_view Mot);

// The ranges the words name, or one line saying which word is wrong (usage).
std::variant<std::vector<TPlageNumeros>, std::string> AnalyseNumeros(
    std::span<const std::string> Mots);

// The numbers the ranges give in a collection of Total quotations, in the
// order asked, or why one is not there.
std::variant<std::vector<std::int32_t>, std::string> ResolutionNumeros(
    std::span<const TPlageNumeros> Plages, std::int32_t Total);

// "n/N", then the quotation as the program shows it.
void AjoutCitationNumerotee(TSortie& Sortie, const TCitation& Citation, std::int32_t Total);

// The ranges the words name, into Plages; the usage message when there are
// none (Commande "attend au moins un numéro") or a word is wrong.
std::optional<std::string> LecturePlages(std::span<const std::string> Mots,
                                         std::string_view Commande,
                                         std::vector<TPlageNumeros>& Plages);
