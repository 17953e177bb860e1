// Advisory flock(2) locks on the data file and on its directory, taken
// without blocking and tried again for a bounded moment, so that a lookup in
// another terminal delays a load or a save instead of refusing it.
#pragma once

#include "storage/descripteur.hpp"

// How long a lock held elsewhere is waited for, in all.
inline constexpr int AttenteVerrouMs = 1000;

// flock(2) with LOCK_SH or LOCK_EX, non-blocking, tried again until it is
// granted or about AttenteVerrouMs have passed.
TVerrou VerrouAvecAttente(int Fd, int Operation) noexcept;
TVerrou VerrouPartage(int Fd) noexcept;
TVerrou VerrouExclusifAvecAttente(int Fd) noexcept;
