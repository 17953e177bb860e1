#include "storage/fichier_citations.hpp"

// Placeholder until the data file is implemented: nothing is read or written.
TEtatFichier ChargementCitations(PCitation&, PCitation&) {
  return {};
}

void SauvegardeCitations(PCitation&, PCitation&, const TEtatFichier&) {}
