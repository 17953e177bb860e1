// The data file's name, and where the collection's file is.
#pragma once

inline constexpr const char* NomFichier = "citations.dat";

// The collection's file: $CITATIONS_FICHIER when it is set and not empty,
// else NomFichier in the current directory.
const char* CheminFichier() noexcept;
