// The importer command: reads a file (or standard input) in one of the
// export formats, checks it whole, and adds its sound, new quotations to the
// collection in one save.
#pragma once

#include <string>

#include "outil/importation.hpp"

struct TOptionsImporter {
  std::string Fichier;            // the collection
  std::string Source;             // the file to read; "-" for standard input
  TOptionsImport Lecture;         // format, encoding, --couper
  bool IgnorerInvalides = false;  // import the sound entries when some are faulty
  bool GarderDoublons = false;    // keep entries already in the collection or the input
  bool Essai = false;             // check and report, write nothing
};

// Appends the report to Sortie and the faults and failures to Erreurs;
// returns the exit status. The collection changes only on success.
int Importation(const TOptionsImporter& Options, std::string& Sortie, std::string& Erreurs);
