// The records of a whole collection file as a save's source: read one at a
// time and encoded again as they go, some dropped and some given new fields
// on the way, so that a change to a few quotations never holds the others.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/format_fichier.hpp"
#include "storage/journal.hpp"
#include "storage/lecteur_citations.hpp"

// A record given new fields, by its number in the file (from 1).
struct TChangementEnregistrement {
  std::int32_t Numero = 0;
  std::string Texte, Opus;  // no NUL, at most TailleTexteMax bytes each
  std::uint16_t Page = 0;
  std::string Clefs;
};

// What changes on the way; both ascending, a number in one of them at most.
struct TEditionsFlux {
  std::vector<std::int32_t> Retraits;
  std::vector<TChangementEnregistrement> Changements;
};

// Where the records a stream gave begin, every Pas-th one from the first,
// and the size of all it gave: what an index of the new file needs.
struct TPlacesFlux {
  std::int32_t Pas = 0;  // 0: not noted
  std::vector<std::uint64_t> Positions;
  std::uint64_t Taille = 0;
};

// A whole collection file (checked so by its caller, under the lock) and the
// edits to make on the way.
struct TFluxEdition {
  int Fichier = -1;  // read from its start with pread: its position does not matter
  std::int32_t NbAnnonces = 0;
  const TEditionsFlux* Editions = nullptr;
  TPlacesFlux* Places = nullptr;  // noted anew by each stream over it, when given
  bool FinVerifiee = false;       // the file must end with its records: no byte after them
  TRelaisJournal Relais{};        // where the old bytes are read from while the file is rewritten
};

// The number of records the new file holds.
std::int32_t NombreFlux(const TFluxEdition& Flux) noexcept;

// Where the stream stands. Only the announced records are read: a copy of
// the file carries bytes of its own after them.
struct TEtatFlux {
  const TFluxEdition* Flux = nullptr;
  std::unique_ptr<TLecteurCitations> Lecteur;
  // The file is read a lot of records at a time (see LotSuivant): a lot
  // whose texts hold no NUL goes out as its own bytes, lengths put back.
  TLotLu Lot;
  std::unique_ptr<TPlaceLue[]> PlacesLot;
  std::int32_t Suivante = 0;  // in the lot: the next record to take
  bool NulDansLot = false;
  std::int32_t Lus = 0;                     // records of the file taken so far
  std::int32_t Donnes = 0;                  // records given so far
  std::int32_t AvantPosition = 0;           // records to give before the next one noted
  std::uint64_t Octets = 0;                 // bytes given so far
  std::size_t Retrait = 0, Changement = 0;  // next of each in Flux->Editions
  bool CompteDonne = false;
  // The record being given: its bytes as they go out, and how far.
  std::array<char, TailleEnregistrementMax> Attente;
  std::size_t Donne = 0, Taille = 0;
  bool Echec = false;  // the file ended or failed before its announced records; errno set
};

// Starts from the count. Throws std::bad_alloc.
void DebutFlux(const TFluxEdition& Flux, TEtatFlux& Etat);

// Fills Tampon with the next bytes of the new file; how many, 0 once all are
// given or when the reading failed (Etat.Echec).
std::size_t SuiteFlux(TEtatFlux& Etat, std::span<char> Tampon) noexcept;
