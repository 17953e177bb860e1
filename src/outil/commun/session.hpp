// The hold of a writing command (ajouter, modifier, supprimer) on the
// collection: the exclusive lock from its load to the replace of the file;
// and the loads and changes of quotations such a command makes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "outil/arguments.hpp"
#include "outil/commun/formulaire.hpp"
#include "storage/collection_fichier.hpp"

struct TSessionEcriture {
  TEcritureCollection Ecriture;
};

// Locks and loads the collection at Chemin into the empty Recueil. A message
// (one line, without its end) when the file cannot serve: locked,
// unreadable, not loaded whole; absent too, unless AbsentPermis (ajouter
// creates it).
std::optional<std::string> OuvertureSession(const std::string& Chemin, TOrigineRecueil Origine,
                                            TSessionEcriture& Session, TRecueil& Recueil,
                                            bool AbsentPermis);

// Replaces the file with the list, or leaves it as it was with a message;
// the lock goes in either case.
std::optional<std::string> ValidationSession(TSessionEcriture& Session, const TRecueil& Recueil);

// Loads the whole collection for a command that picks quotations by number;
// a message when it cannot, damaged included (the numbers would be wrong).
std::optional<std::string> ChargementEntier(const std::string& Chemin, TOrigineRecueil Origine,
                                            TRecueil& Recueil);

// A node with the fields, numbered after the tail by the append. Throws std::bad_alloc.
std::unique_ptr<TCitation> CitationDeChamps(const TChampsCitation& Champs);

// The fields the options --texte, --opus, --page and --clefs give, over
// those of Champs; a fault for each value that cannot be stored.
std::vector<TDefautSaisie> ChampsOptions(const TOptionsChamps& Options, TChampsCitation& Champs);

// Whether any of those options was given.
bool AvecOptionsChamps(const TOptionsChamps& Options) noexcept;

// Sets a node's four fields. Throws std::bad_alloc, the node as it was.
void RemplacementChamps(TCitation& Citation, const TChampsCitation& Champs);
