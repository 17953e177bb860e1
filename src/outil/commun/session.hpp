// The hold of a writing command (ajouter, modifier, supprimer) on the
// collection: the exclusive lock from its load to the replace of the file.
#pragma once

#include <optional>
#include <string>

#include "collection/citation.hpp"
#include "storage/collection_fichier.hpp"

struct TSessionEcriture {
  TEcritureCollection Ecriture;
};

// Locks and loads the collection at Chemin into the empty Recueil. A message
// (one line, without its end) when the file cannot serve: locked,
// unreadable, not loaded whole; absent too, unless AbsentPermis (ajouter
// creates it).
std::optional<std::string> OuvertureSession(const std::string& Chemin, TSessionEcriture& Session,
                                            TRecueil& Recueil, bool AbsentPermis);

// Replaces the file with the list, or leaves it as it was with a message;
// the lock goes in either case.
std::optional<std::string> ValidationSession(TSessionEcriture& Session, const TRecueil& Recueil);
