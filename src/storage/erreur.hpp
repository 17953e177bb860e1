// What failed, carried from the system call to the edge as one value: the
// step of the load or save, the errno of the call that failed there, and the
// file or directory it concerned. Every layer returns it as it was made; the
// programs put it in words with the translators at the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  LectureFichier,
  EcritureFichier,
  TroncatureFichier,
  SynchronisationFichier,
  VerrouillageFichier,
  MemoireEpuisee,
  EcritureSecours,  // no rescue file could be written
};

struct TErreur {
  TEtape Etape = TEtape::Aucune;
  int Numero = 0;      // errno; 0 where the step says it all
  std::string Chemin;  // the file or directory concerned; empty when none is known
  bool Echoue() const noexcept { return Etape != TEtape::Aucune; }
};

// The step failed just now on Chemin: errno says why. The path is dropped
// when memory is too short to keep it.
TErreur ErreurSysteme(TEtape Etape, std::string_view Chemin = {}) noexcept;
TErreur ErreurEtape(TEtape Etape, int Numero, std::string_view Chemin = {}) noexcept;

// The translators into French, for both programs.
// A save's failure: the step's words, the path when it is not Nomme (the
// file the message already names), then the system's reason (strerror)
// where one applies.
std::string RaisonEchec(const TErreur& Erreur, std::string_view Nomme = {});
// The system's reason alone (strerror), a lock held elsewhere in words.
std::string RaisonSysteme(int Numero);
// The same with the usual reasons about a file in French words.
std::string RaisonErreur(int Numero);
