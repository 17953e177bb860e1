// The quotation record and the doubly chained list that holds the collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// An owned NUL-terminated byte string; null stands for the empty text.
using TTexte = std::unique_ptr<char[]>;

// Longest text a quotation holds, in bytes, its NUL not counted: what entry
// keeps of a typed line and the longest length the data file may announce.
inline constexpr std::size_t TailleTexteMax = 999;

struct TCitation {
  std::int32_t Index = 0;  // position in the list, from 1
  TTexte Texte;
  TTexte Opus;
  std::uint16_t Page = 0;
  TTexte Clefs;
  TCitation* PPrec = nullptr;
  TCitation* PSuiv = nullptr;
};
using PCitation = TCitation*;

// A new node as every creator makes it: all fields empty, Index 1.
// Throws std::bad_alloc.
std::unique_ptr<TCitation> CreationCitation();

// A new node holding copies of the four fields, as a tool or a test makes one.
// Throws std::bad_alloc.
std::unique_ptr<TCitation> CreationCitation(std::string_view Texte, std::string_view Opus,
                                            std::uint16_t Page, std::string_view Clefs);

// Heap copy of the bytes up to the first NUL; null when that leaves nothing.
// Throws std::bad_alloc.
TTexte CopieTexte(std::string_view Octets);

// The bytes of a text, empty for null.
std::string_view VueTexte(const TTexte& Texte) noexcept;

// Appends Citation at the tail; the list owns it from then on.
void AjoutElementListeChainee(std::unique_ptr<TCitation> Citation, PCitation& TeteListe,
                              PCitation& QueueListe) noexcept;

// Releases every node with its texts and leaves both ends null.
void DesallocationCitations(PCitation& TeteListe, PCitation& QueueListe) noexcept;

// The two list ends, released with every quotation when the holder goes: for
// code that holds a collection for one task (the companion tool, benchmarks).
struct TRecueil {
  PCitation TeteListe = nullptr;
  PCitation QueueListe = nullptr;

  TRecueil() = default;
  TRecueil(const TRecueil&) = delete;
  TRecueil& operator=(const TRecueil&) = delete;
  ~TRecueil() { DesallocationCitations(TeteListe, QueueListe); }

  std::int32_t Nombre() const { return QueueListe != nullptr ? QueueListe->Index : 0; }
};
