// Records set aside in an anonymous temporary file while an input is read,
// so that what is to be added is never held in memory: written in the data
// file's form, read back in order, each left out or kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "storage/descripteur.hpp"

struct TReserve {
  TDescripteur Fichier;      // no name: gone with the process, whatever ends it
  std::string Tampon;        // records not yet written
  std::uint64_t Taille = 0;  // bytes written and buffered
  std::uint64_t Nombre = 0;  // records
};

// Opens the file in the first temporary directory that takes one (see
// DossiersTemporaires); 0 or the errno of the last refusal.
int OuvertureReserve(TReserve& Reserve);

// One record more; false, errno set, when it could not be written.
bool AjoutReserve(TReserve& Reserve, std::string_view Texte, std::string_view Opus,
                  std::uint16_t Page, std::string_view Clefs);

// What is buffered written out; false, errno set, on failure.
bool VidageReserve(TReserve& Reserve);

// The records read back from the start, those whose rank (from 0) Ecartes
// marks left out; with Compte, the file's count of the kept ones first, so
// that the bytes are a whole collection file.
struct TRelectureReserve {
  const TReserve& Reserve;
  const std::vector<bool>& Ecartes;  // empty: none left out
  bool Compte = false;
  std::uint32_t NbGardes = 0;  // the count, with Compte
  std::uint64_t Position = 0;  // in the file
  std::uint64_t Rang = 0;      // of the next record
  std::string Tampon{};
  std::size_t Debut = 0;       // in Tampon
  std::string_view Courant{};  // what is left to give of the current record
  bool CompteDonne = false;
  // With Places: the offsets of the kept records the index keeps, those
  // whose number counted from Avant is a multiple of PasIndex (TSuiteAjout).
  std::vector<std::uint64_t>* Places = nullptr;
  std::int32_t Avant = 0;
  std::uint64_t Gardes = 0;    // kept records given so far
  std::uint64_t Decalage = 0;  // and their bytes
};

// The next bytes into Tampon: how many, 0 at the end, -1 (errno set) on a
// read error or a record that does not hold together. For TSourceOctets.
std::ptrdiff_t SuiteRelecture(void* Relecture, std::span<char> Tampon) noexcept;

// The kept records as a list appended to the ends given. Throws std::bad_alloc;
// false, errno set, on a read error.
bool ListeReserve(const TReserve& Reserve, const std::vector<bool>& Ecartes, PCitation& TeteListe,
                  PCitation& QueueListe);
