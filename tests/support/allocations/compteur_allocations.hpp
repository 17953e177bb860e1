// For test programs that link compteur_allocations.cpp: global operator new
// and delete replaced, so that live allocations are counted and a chosen one
// fails. Only those programs see it; every other test keeps the library's.
#pragma once

#include <cstddef>

struct TCompteurAllocations {
  long AvantEchec = -1;  // allocations still granted before one fails; -1: none fails
  long Allocations = 0;
  long Vivantes = 0;
  std::size_t Derniere = 0;  // size of the last allocation
};

// The one counter of the program; a single failure, then memory again.
extern TCompteurAllocations CompteurAllocations;
