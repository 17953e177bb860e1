// Realistic collections for benchmarks and drills: French UTF-8 texts of the
// lengths people type, the same bytes for the same seed on every machine.
#pragma once

#include <cstdint>
#include <string>

#include "collection/citation.hpp"

// One generated quotation, before it becomes a node or a record.
struct TCitationGeneree {
  std::string Texte;  // 60 to 400 bytes
  std::string Opus;   // 10 to 60 bytes
  std::uint16_t Page = 0;
  std::string Clefs;  // 5 to 80 bytes
};

// Quotation number Numero (from 0) of the collection of seed Graine; each one
// depends on these two values only, so any prefix of a collection is the
// smaller collection of the same seed.
TCitationGeneree CitationGeneree(std::uint64_t Graine, std::uint64_t Numero);

// Appends the first Nombre quotations of seed Graine to the list.
// Throws std::bad_alloc.
void GenerationCollection(std::uint64_t Nombre, std::uint64_t Graine, PCitation& TeteListe,
                          PCitation& QueueListe);

// A small deterministic generator (splitmix64), shared by the drill.
struct TAlea {
  std::uint64_t Etat;
};
std::uint64_t Suivant(TAlea& Alea) noexcept;
// Uniform in [Min, Max].
std::uint64_t Entre(TAlea& Alea, std::uint64_t Min, std::uint64_t Max) noexcept;
