// The repeats an import leaves out: the entries whose text and opus, once
// folded, the collection or an earlier entry of the same input already holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/recherche/cle_doublon.hpp"

// An entry left out because the collection, or an earlier entry of the same
// input, already holds its text and opus, each by CleDoublon (recherche/cle_doublon.hpp).
struct TDoublonImport {
  std::size_t Ligne = 0;           // the entry left out
  std::int32_t Citation = 0;       // the quotation it repeats, or 0...
  std::size_t LigneOriginale = 0;  // ...for the earlier entry of the input it repeats
};

// One quotation of the collection as the search for repeats knows it: a hash
// of its folded text and opus, and its number (sixteen bytes in all).
struct TEmpreinteDoublon {
  std::uint64_t Empreinte = 0;
  std::int32_t Numero = 0;
  std::uint32_t Taille = 0;  // an entry's record in the file, where its caller needs it
  // By hash, then by number: the first of a run of equal hashes is the first holder.
  bool operator<(const TEmpreinteDoublon& Autre) const noexcept {
    return Empreinte != Autre.Empreinte ? Empreinte < Autre.Empreinte : Numero < Autre.Numero;
  }
};

// The hash of CleDoublon(Texte), a zero byte and CleDoublon(Opus); Tampon
// holds the buffers a loop keeps.
std::uint64_t EmpreinteDoublon(std::string_view Texte, std::string_view Opus, TTamponCle& Tampon);
// The same with the key alone kept.
std::uint64_t EmpreinteDoublon(std::string_view Texte, std::string_view Opus, std::string& Cle);

// Removes the repeated entries from Entrees and says which they were, in
// input order. Connues holds one hash per quotation of the collection (in
// any order: sorted here), so that the collection itself need not be held;
// two keys with the same 64-bit hash count as the same, a chance of about one
// in 2^64 for each pair.
std::vector<TDoublonImport> RetraitDoublons(std::vector<TEntreeImport>& Entrees,
                                            std::vector<TEmpreinteDoublon>& Connues);
// The same against a list.
std::vector<TDoublonImport> RetraitDoublons(std::vector<TEntreeImport>& Entrees,
                                            PCitation TeteListe);
