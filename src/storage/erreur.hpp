// What failed, carried from the system call to the edge as one value: the
// step of the load or save, and the errno of the call that failed there.
#pragma once

#include <cstdint>
#include <string>

enum class TEtape : std::uint8_t {
  Aucune,        // nothing failed
  Verrouillage,  // the lock is held by another process (errno EWOULDBLOCK)
  OuvertureFichier,
  ExamenFichier,
  ResolutionLien,
  OuvertureDossier,
  RepriseJournal,  // a journal left by a killed write could not be dealt with
  DroitEcriture,   // the file may not be written (access(2))
  FichierProtege,  // the same, for a file that cannot be read
  CopieSecours,
  CreationNouveauFichier,
  EcritureNouveauFichier,
  SynchronisationNouveauFichier,
  RemplacementFichier,
  SynchronisationDossier,
  CreationJournal,    // no place takes the journal of a write through the file
  Journal,            // the journal of a write through the file could not be made durable
  ValidationJournal,  // nor removed once the file was written
  EcritureFichier,
  TroncatureFichier,
  SynchronisationFichier,
  VerrouillageFichier,
  MemoireEpuisee,
};

struct TErreur {
  TEtape Etape = TEtape::Aucune;
  int Numero = 0;  // errno; 0 where the step says it all
};

// The step failed just now: errno says why.
TErreur ErreurSysteme(TEtape Etape) noexcept;

// One French phrase for a message: the step's words, then the system's
// reason (strerror) where one applies.
std::string RaisonEchec(const TErreur& Erreur);
