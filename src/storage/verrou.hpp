// Advisory flock(2) locks on the data file and on its directory, taken
// without blocking and tried again for a bounded moment, so that a lookup in
// another terminal delays a load or a save instead of refusing it.
#pragma once

#include "storage/descripteur.hpp"

// How long a lock held elsewhere is waited for, in all.
inline constexpr int AttenteVerrouMs = 1000;

// flock(2) with LOCK_EX, non-blocking, tried again until it is granted or
// about AttenteVerrouMs have passed.
TVerrou VerrouExclusifAvecAttente(int Fd) noexcept;

// The file a name gives, opened and locked, and still the one the name gives
// once the lock is held.
struct TFichierVerrouille {
  TDescripteur Fichier;
  struct stat Etat {};         // fstat of Fichier, once locked
  bool EcritureSeule = false;  // the user may only write it: opened write-only
  bool Lien = false;           // the name is a symbolic link (else it names the file itself)
};

enum class TVerrouillageNom {
  Pris,        // Fichier locked, and the name gives it
  Absent,      // no file of that name
  Refuse,      // errno says why: not a regular file, or it cannot be opened
  Verrouille,  // held elsewhere longer than the wait
  Instable     // renamed over at each try: Fichier is the last one, locked
};

// Opens the file at Chemin for reading (or, with EcritureSeule, write-only
// when the user may not read it), takes the lock Operation (LOCK_SH or
// LOCK_EX, waited for as VerrouExclusifAvecAttente), and checks that the name still
// gives that file: a save that renamed a new file in meanwhile left this one
// the old file, and the name is opened again, Essais times in all.
TVerrouillageNom VerrouillageNom(const char* Chemin, int Operation, bool EcritureSeule, int Essais,
                                 TFichierVerrouille& Resultat) noexcept;
