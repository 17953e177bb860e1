/*
 * Resolves the data file's path anew from the environment at each call.
 */
#include "storage/fichier_citations.hpp"

#include <cstdlib>

const char* CheminFichier() noexcept {
  const char* chemin = std::getenv("CITATIONS_FICHIER");
  return chemin != nullptr && *chemin != '\0' ? chemin : NomFichier;
}
