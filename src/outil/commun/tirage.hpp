// The random choice of one quotation.
#pragma once

#include <cstdint>
#include <string_view>

// A small fast generator (splitmix64): one run makes at most one draw per quotation.
struct TTirage {
  std::uint64_t Etat = 0;
};

// Seeded afresh from the system's entropy.
TTirage TirageFrais();
// The same for everyone all day: seeded by the date (YYYYMMDD) and the collection.
TTirage TirageDuJour(std::string_view Collection, std::uint32_t Date);
// A number from 0 to Nombre - 1 (Nombre at least 1), every one equally likely.
std::uint64_t TirageEntre(TTirage& Tirage, std::uint64_t Nombre);
