// The record format of the data file: a 4-byte little-endian count, then per
// quotation the length and bytes of Texte and of Opus, the 2-byte Page, and
// the length and bytes of Clefs. The encoder streams through the caller's
// buffer, so a save never holds a second copy of the whole file; reading is
// lecteur_citations.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "collection/citation.hpp"

// Exact number of bytes the list takes in the file.
std::uint64_t TailleEncodage(PCitation TeteListe) noexcept;

// Where the encoder stands: which node, which field, how far into it.
struct TEtatEncodage {
  PCitation Courante = nullptr;
  std::int32_t NbEnregistrements = 0;
  int Champ = 0;  // 0: the count, then 1 to 7 for the fields of Courante
  std::size_t Fait = 0;
  std::string_view Texte;  // the text whose length or bytes are going out
};

// Starts with the count: the Index of QueueListe, the number of nodes.
TEtatEncodage DebutEncodage(PCitation TeteListe, PCitation QueueListe) noexcept;
// Fills Tampon with the next bytes; returns how many, 0 once all are given.
std::size_t SuiteEncodage(TEtatEncodage& Etat, std::span<char> Tampon) noexcept;
