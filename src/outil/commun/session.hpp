// The hold of a writing command (ajouter, modifier, supprimer) on the
// collection: the exclusive lock from its load to the replace of the file;
// and the loads and changes of quotations such a command makes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "collection/citation.hpp"
#include "outil/commun/chargement.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/reserve.hpp"
#include "outil/formats/formulaire.hpp"
#include "storage/sauvegarde.hpp"

// ajouter and modifier: the fields given (an empty value empties the field).
struct TOptionsChamps {
  std::optional<std::string> Texte;  // --texte
  std::optional<std::string> Opus;   // --opus
  std::optional<std::string> Page;   // --page, read as the program reads it
  std::optional<std::string> Clefs;  // --clefs
  bool DepuisEntree = false;         // ajouter -: the texte form on standard input
};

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

// For a command that only adds: locks the collection at Chemin and walks it
// by its lengths, holding none of it; Nombre gets its count (0 when there is
// no file yet). The same messages as OuvertureSession with AbsentPermis.
std::optional<std::string> OuvertureSessionAjout(const std::string& Chemin,
                                                 TSessionEcriture& Session, std::int32_t& Nombre);

// Adds the list (the new quotations alone) at the end of the collection, or
// leaves it as it was with a message; the lock goes in either case.
std::optional<std::string> ValidationSessionAjout(TSessionEcriture& Session,
                                                  const TRecueil& Nouvelles);

// Adds the records set aside in Reserve (all of them: Nombre records of
// Octets bytes) at the end of the collection, streamed from the file, or
// leaves it as it was with a message; the lock goes in either case. Throws
// std::bad_alloc.
std::optional<std::string> ValidationSessionAjoutReserve(TSessionEcriture& Session,
                                                         const TReserve& Reserve,
                                                         std::int32_t Avant);

// A node with the fields, numbered after the tail by the append. Throws std::bad_alloc.
std::unique_ptr<TCitation> CitationDeChamps(const TChampsCitation& Champs);

// The fields the options --texte, --opus, --page and --clefs give, over
// those of Champs; a fault for each value that cannot be stored.
std::vector<TDefautSaisie> ChampsOptions(const TOptionsChamps& Options, TChampsCitation& Champs);

// Whether any of those options was given.
bool AvecOptionsChamps(const TOptionsChamps& Options) noexcept;

// Sets a node's four fields. Throws std::bad_alloc, the node as it was.
void RemplacementChamps(TCitation& Citation, const TChampsCitation& Champs);

// The quotations a command that changes a few of them names, as one walk of
// the collection finds them, nothing else held: the ranges resolved against
// the count the file announces, and a node (numbered, its texts cut at their
// first NUL as a load cuts them) for each number.
struct TChoixCitations {
  std::vector<TPlageNumeros> Plages;
  bool Tries = false;  // the numbers ascending and each once (supprimer)
  std::int32_t Total = 0;
  std::variant<std::vector<std::int32_t>, std::string> Numeros;  // or why one is not there
  std::vector<std::unique_ptr<TCitation>> Citations;             // in the order of the numbers
  // Each number with its place in Numeros, by number: one search per record.
  std::vector<std::pair<std::int32_t, std::size_t>> Places;
};

// Walks the collection under the shared lock, for what a command shows
// before it asks; a message when it cannot, damaged included (the numbers
// would be wrong).
std::optional<std::string> LectureChoix(const std::string& Chemin, TOrigineRecueil Origine,
                                        TChoixCitations& Choix);

// Locks the collection and walks it; a message as OuvertureSession's.
std::optional<std::string> OuvertureSessionChoix(const std::string& Chemin, TOrigineRecueil Origine,
                                                 TSessionEcriture& Session, TChoixCitations& Choix);

// Locks the collection and walks it for the records Voulu wants, as
// OuvertureSessionChoix does; a message as OuvertureSession's.
std::optional<std::string> OuvertureSessionParcours(const std::string& Chemin,
                                                    TOrigineRecueil Origine,
                                                    TSessionEcriture& Session,
                                                    const TParcoursVoulu& Voulu);

// Writes the file walked again with the edits made on the way, or leaves it
// as it was with a message as ValidationSession's; the lock goes in either case.
std::optional<std::string> ValidationSessionChoix(TSessionEcriture& Session,
                                                  const TEditionsFlux& Editions);

// The new fields of record Numero, as the stream takes them.
TChangementEnregistrement ChangementDe(std::int32_t Numero, const TChampsCitation& Champs);
