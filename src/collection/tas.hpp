// The heap the collection lives on.
#pragma once

// A large collection is millions of small blocks (a node and three texts per
// quotation). Lets the heap grow in large steps and asks the kernel for huge
// pages on it, which spares most of the page faults of a large load. Call it
// once, first thing; it changes nothing but speed, and does nothing where the
// heap is not the C library's own.
void PreparationTas() noexcept;
