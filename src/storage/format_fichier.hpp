// The bytes of a collection file, for the writer, the reader and the whole
// file check alike: a count, then per quotation, in this order,
//
//   Texte's length and bytes, Opus's length and bytes, Page, Clefs's length and bytes
//
// every integer little-endian: the count and the lengths on 4 bytes (each
// length 0 to TailleTexteMax), the page on 2. The count is the number of
// records that follow, and nothing follows them.
#pragma once

#include <cstddef>

#include "collection/citation.hpp"

inline constexpr std::size_t TailleCompte = 4;
inline constexpr std::size_t TailleLongueur = 4;
inline constexpr std::size_t TaillePage = 2;

// The bytes of a record beyond its three texts.
inline constexpr std::size_t SurcoutEnregistrement = 3 * TailleLongueur + TaillePage;
// The largest record: three texts of the longest length.
inline constexpr std::size_t TailleEnregistrementMax = SurcoutEnregistrement + 3 * TailleTexteMax;

// Where each field begins within a record whose Texte and Opus take T and O bytes.
inline constexpr std::size_t PositionTexte = TailleLongueur;
constexpr std::size_t PositionLongueurOpus(std::size_t T) noexcept {
  return PositionTexte + T;
}
constexpr std::size_t PositionOpus(std::size_t T) noexcept {
  return PositionLongueurOpus(T) + TailleLongueur;
}
constexpr std::size_t PositionPage(std::size_t T, std::size_t O) noexcept {
  return PositionOpus(T) + O;
}
constexpr std::size_t PositionLongueurClefs(std::size_t T, std::size_t O) noexcept {
  return PositionPage(T, O) + TaillePage;
}
constexpr std::size_t PositionClefs(std::size_t T, std::size_t O) noexcept {
  return PositionLongueurClefs(T, O) + TailleLongueur;
}
constexpr std::size_t TailleEnregistrement(std::size_t T, std::size_t O, std::size_t C) noexcept {
  return SurcoutEnregistrement + T + O + C;
}
static_assert(PositionClefs(0, 0) == SurcoutEnregistrement);
