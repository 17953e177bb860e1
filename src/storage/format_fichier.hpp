// The bytes of a collection file, for the writer, the reader and the whole
// file check alike: a count, then per quotation, in this order,
//
//   Texte's length and bytes, Opus's length and bytes, Page, Clefs's length and bytes
//
// every integer little-endian: the count and the lengths on 4 bytes (each
// length 0 to TailleTexteMax), the page on 2. The count is the number of
// records that follow, and nothing follows them.
//
// Code that reads or writes records takes their pieces from here (inline:
// they run once per field of every record) and from format_citations.hpp
// (the encoders, the write loop and the checksum).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "collection/citation.hpp"

inline constexpr std::size_t TailleCompte = 4;
inline constexpr std::size_t TailleLongueur = 4;
inline constexpr std::size_t TaillePage = 2;

// The bytes of a record beyond its three texts: its fixed part.
inline constexpr std::size_t SurcoutEnregistrement = 3 * TailleLongueur + TaillePage;
static_assert(SurcoutEnregistrement == OctetsFixesEnregistrement);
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

// --- Little-endian integers ---------------------------------------------------

// The Largeur (at most 8) low bytes of Valeur at Octets, the lowest first.
inline void EcriturePetitBoutiste(char* Octets, std::uint64_t Valeur,
                                  std::size_t Largeur) noexcept {
  for (std::size_t i = 0; i < Largeur; ++i) Octets[i] = static_cast<char>(Valeur >> (8 * i));
}

// The integer of Largeur (at most 8) bytes at Octets, the lowest first.
inline std::uint64_t LecturePetitBoutiste(const char* Octets, std::size_t Largeur) noexcept {
  std::uint64_t valeur = 0;
  for (std::size_t i = 0; i < Largeur; ++i)
    valeur |= std::uint64_t{static_cast<unsigned char>(Octets[i])} << (8 * i);
  return valeur;
}

// A length as the file gives it; one past TailleTexteMax is damage, the
// caller's to see (a negative length reads as a huge one). One load where
// the machine is little-endian: it runs for every field of every record.
inline std::uint32_t DecodageLongueur(const char* Octets) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint32_t valeur = 0;
    std::memcpy(&valeur, Octets, sizeof valeur);
    return valeur;
  } else {
    return static_cast<std::uint32_t>(LecturePetitBoutiste(Octets, TailleLongueur));
  }
}

inline std::uint16_t DecodagePage(const char* Octets) noexcept {
  return static_cast<std::uint16_t>(LecturePetitBoutiste(Octets, TaillePage));
}

// The count is read signed: one of 0x80000000 or more is negative and
// announces no record, as one of 0 does.
inline std::int32_t DecodageCompte(const char* Octets) noexcept {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(LecturePetitBoutiste(Octets, TailleCompte)));
}

inline void EncodageCompte(char* Octets, std::int32_t Nombre) noexcept {
  EcriturePetitBoutiste(Octets, static_cast<std::uint32_t>(Nombre), TailleCompte);
}

// --- Records -------------------------------------------------------------------

// The size of the record at R if the Tenus bytes from R hold all of it and
// its three lengths are within 0..TailleTexteMax, the lengths in T, O and
// C; 0 otherwise. No byte past R + Tenus is read.
inline std::size_t MesureEnregistrement(const char* R, std::size_t Tenus, std::uint32_t& T,
                                        std::uint32_t& O, std::uint32_t& C) noexcept {
  if (Tenus < SurcoutEnregistrement) return 0;
  T = DecodageLongueur(R);
  if (T > TailleTexteMax || Tenus < TailleEnregistrement(T, 0, 0)) return 0;
  O = DecodageLongueur(R + PositionLongueurOpus(T));
  if (O > TailleTexteMax || Tenus < TailleEnregistrement(T, O, 0)) return 0;
  C = DecodageLongueur(R + PositionLongueurClefs(T, O));
  const std::size_t taille = TailleEnregistrement(T, O, C);
  return C > TailleTexteMax || Tenus < taille ? 0 : taille;
}

// The texts of the whole record at R whose Texte, Opus and Clefs take T, O
// and C bytes. One function a text: a record of three views built on the
// stack costs the reading of a million records a tenth of its time.
inline std::string_view TexteEnregistrement(const char* R, std::size_t T) noexcept {
  return {R + PositionTexte, T};
}
inline std::string_view OpusEnregistrement(const char* R, std::size_t T, std::size_t O) noexcept {
  return {R + PositionOpus(T), O};
}
inline std::string_view ClefsEnregistrement(const char* R, std::size_t T, std::size_t O,
                                            std::size_t C) noexcept {
  return {R + PositionClefs(T, O), C};
}

// The lengths and the page of a record whose texts, of T, O and C bytes,
// are in place from R on.
inline void EcritureChampsFixes(char* R, std::uint32_t T, std::uint32_t O, std::uint16_t Page,
                                std::uint32_t C) noexcept {
  EcriturePetitBoutiste(R, T, TailleLongueur);
  EcriturePetitBoutiste(R + PositionLongueurOpus(T), O, TailleLongueur);
  EcriturePetitBoutiste(R + PositionPage(T, O), Page, TaillePage);
  EcriturePetitBoutiste(R + PositionLongueurClefs(T, O), C, TailleLongueur);
}

// The record of these fields (each text at most TailleTexteMax bytes) at R,
// which has room for TailleEnregistrement of their sizes; returns its end.
inline char* EncodageEnregistrement(char* R, std::string_view Texte, std::string_view Opus,
                                    std::uint16_t Page, std::string_view Clefs) noexcept {
  const std::size_t t = Texte.size(), o = Opus.size(), c = Clefs.size();
  // An empty text may have a null pointer, which memcpy may not be given.
  if (t != 0) std::memcpy(R + PositionTexte, Texte.data(), t);
  if (o != 0) std::memcpy(R + PositionOpus(t), Opus.data(), o);
  if (c != 0) std::memcpy(R + PositionClefs(t, o), Clefs.data(), c);
  EcritureChampsFixes(R, static_cast<std::uint32_t>(t), static_cast<std::uint32_t>(o), Page,
                      static_cast<std::uint32_t>(c));
  return R + TailleEnregistrement(t, o, c);
}
