// The random choice of one quotation.
#pragma once

#include <cstddef>

// A position from 0 to Nombre - 1 (Nombre at least 1), every one equally likely.
std::size_t ChoixHasard(std::size_t Nombre);
