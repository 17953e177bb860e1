// Adding quotations at the end of the collection file, in place, when it is
// still the one a load read (or a walk found) whole: only the new records,
// then the new count, under the smallest journal (the old count and size).
// The steps and what a cut at each leaves: sauvegarde.hpp, step 6.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "collection/citation.hpp"
#include "storage/erreur.hpp"
#include "storage/remplacement.hpp"

enum class TIssueAjout {
  Ajoute,        // the new records and their count are durable in the file
  RienAAjouter,  // no quotation to add: nothing was written
  Impossible,    // the file is no longer as loaded, or may not be written: nothing
                 // was written, another route must serve
  Echec          // Erreur says why; the file holds its old collection (or, when
                 // that could not be put back, the journal stays for the next session)
};

struct TResultatAjout {
  TIssueAjout Issue = TIssueAjout::Impossible;
  TErreur Erreur;  // Echec: the failed step and its errno
};

// Appends the quotations from Premiere to the end of the list to the file at
// Chemin (symbolic links followed), which the caller holds open and locked
// exclusively through Fichier and which its load found whole with Taille
// bytes and NbEnregistrements records (Etat, when given, its fstat once
// locked, not asked again). A file with other hard links is
// appended to as well: the write is in place, every name sees it, and the
// journal goes to the state directory that every name finds by the file's
// identity. Where no journal can be made, nothing is written (Impossible:
// a new file renamed in may serve).
// Throws std::bad_alloc.
TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, PCitation Premiere,
                                  const struct stat* Etat = nullptr);

// The records to append as bytes of the file format, pulled from a source
// instead of a list: Source gives exactly Octets bytes, Nombre records.
struct TSuiteAjout {
  std::uint64_t Nombre = 0;
  std::uint64_t Octets = 0;
  TSourceOctets Source{};
  // Where the source knows them once it has given all: the offsets, from the
  // first new record, of those the index beside the file keeps (the k-th
  // new record when the old count plus k is a multiple of PasIndex).
  const std::vector<std::uint64_t>* Places = nullptr;
};

// The quotations from Premiere on as records to append after NbAvant
// others: their encoder as the source (Encodage must outlive the result),
// with the places the index keeps, in Places.
TSuiteAjout SuiteDeListe(PCitation Premiere, std::int32_t NbAvant, TEtatEncodage& Encodage,
                         std::vector<std::uint64_t>& Places);

// The same steps for records that a source gives. A source that fails, or
// gives more or fewer bytes than it announced, fails the append, which is
// then undone as any failed write. Throws std::bad_alloc.
// Cible, when given, is Chemin with its links followed, as the caller's lock
// found it: not looked at again.
TResultatAjout AjoutFinCollection(const std::string& Chemin, int Fichier, std::uint64_t Taille,
                                  std::int32_t NbEnregistrements, const TSuiteAjout& Suite,
                                  const struct stat* Etat = nullptr, const TCible* Cible = nullptr);
