// The heap the collection lives on.
#pragma once

#include <cstdint>

// A large collection is millions of small blocks (a node and three texts per
// quotation). Given the size of the data file about to be loaded, lets the
// heap grow in steps sized from it (half as much again, bounded) and asks the
// kernel for huge pages on the first step, which spares most of the page
// faults of a large load; nothing for an empty or small file. When the system
// refuses a step (a limit on address space), the heap goes back to the C
// library's own steps and the allocation is tried again, so this never makes
// an allocation fail that plain allocation would give. Call it once, first
// thing; it changes nothing but speed, and does nothing where the heap is not
// the C library's own.
void PreparationTas(std::uint64_t TailleAttendue) noexcept;
