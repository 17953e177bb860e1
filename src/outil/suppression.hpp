// Removing quotations from the list, the others numbered again from 1.
#pragma once

#include <cstdint>
#include <span>

#include "collection/citation.hpp"

// Releases the quotations of the numbers (ascending, each once) and numbers
// the rest 1, 2, 3... in list order.
void RetraitCitations(TRecueil& Recueil, std::span<const std::int32_t> Numeros) noexcept;
