// The record format of the data file: a 4-byte little-endian count, then per
// quotation the length and bytes of Texte and of Opus, the 2-byte Page, and
// the length and bytes of Clefs. Both directions stream through the caller's
// buffers, so neither ever holds a second copy of the whole file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "collection/citation.hpp"

// Longest text the loader accepts; its working buffer holds it and a NUL.
inline constexpr std::int32_t TailleTexteMax = 999;

// Exact number of bytes the list takes in the file.
std::uint64_t TailleEncodage(PCitation TeteListe) noexcept;

// Where the encoder stands: which node, which field, how far into it.
struct TEncodage {
  PCitation Courante = nullptr;
  std::int32_t NbEnregistrements = 0;
  int Champ = 0;  // 0: the count, then 1 to 7 for the fields of Courante
  std::size_t Fait = 0;
  std::string_view Texte;  // the text whose length or bytes are going out
};

// Starts with the count: the Index of QueueListe, the number of nodes.
TEncodage DebutEncodage(PCitation TeteListe, PCitation QueueListe) noexcept;
// Fills Tampon with the next bytes; returns how many, 0 once all are given.
std::size_t SuiteEncodage(TEncodage& Etat, std::span<char> Tampon) noexcept;

enum class TEtapeDecodage {
  EnCours,     // more bytes are needed
  Complet,     // every announced record has been appended
  HorsLimites  // a text length outside 0 to 999: damaged there
};

// Where the decoder stands. The node being read belongs to it until complete,
// so that whatever stops the load frees it.
struct TDecodage {
  TEtapeDecodage Etape = TEtapeDecodage::EnCours;
  std::int32_t NbEnregistrements = 0;
  std::int32_t NbLus = 0;      // records complete and appended
  std::uint64_t Position = 0;  // bytes consumed
  std::uint64_t DebutChamp = 0;
  int Champ = 0;  // 0: the count, 1 to 7: the fields of the record
  std::uint32_t Attendu = 4;
  std::uint32_t Recu = 0;
  std::array<unsigned char, 4> Entier{};
  std::array<char, TailleTexteMax + 1> Texte{};
  std::unique_ptr<TCitation> Courante;
};

// Consumes bytes of the file, appending each record as soon as it is whole.
// Returns how many bytes were used: fewer than given once the decoding is no
// longer EnCours (bytes after the last record are never looked at).
// Throws std::bad_alloc; the list then holds every record completed so far.
std::size_t SuiteDecodage(TDecodage& Etat, std::span<const char> Octets, PCitation& TeteListe,
                          PCitation& QueueListe);
