// The quotation record and the doubly chained list that holds the collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

// The byte just before a text's bytes says who holds them: 1 for a text
// allocated on its own, which goes with its TTexte; 0 for a text laid in a
// block of quotations (TFabriqueCitations), which goes with the block.
struct TLiberationTexte {
  void operator()(char* Texte) const noexcept;
};

// An owned NUL-terminated byte string; null stands for the empty text. A
// text of a block lives as long as its block: moved out of its node, it
// must not outlive that node.
using TTexte = std::unique_ptr<char[], TLiberationTexte>;

// Longest text a quotation holds, in bytes, its NUL not counted: what entry
// keeps of a typed line and the longest length the data file may announce.
inline constexpr std::size_t TailleTexteMax = 999;

// What a record of the data file holds beyond its three texts (their
// lengths and the page, storage/format_fichier.hpp): a load sizes its
// blocks by it.
inline constexpr std::size_t OctetsFixesEnregistrement = 14;

struct TCitation {
  std::int32_t Index = 0;  // position in the list, from 1
  // For a node laid in a block: how many bytes before it the block begins;
  // 0 for a node allocated on its own. (It takes the padding after Index.)
  std::uint32_t RetraitBloc = 0;
  TTexte Texte;
  TTexte Opus;
  std::uint16_t Page = 0;
  TTexte Clefs;
  TCitation* PPrec = nullptr;
  TCitation* PSuiv = nullptr;

  // delete is right for every node: one of its own is freed, one laid in a
  // block leaves the block to go with its last node.
  static void operator delete(TCitation* Citation, std::destroying_delete_t) noexcept;
};
using PCitation = TCitation*;
// The block's offset takes no room of its own: a node stays 56 bytes.
static_assert(sizeof(TCitation) == 56);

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

struct TBlocCitations;

// Makes the pages from Debut to Debut + Taille (both on page boundaries)
// present and writable at once; false when the system refuses.
using FPeuplementPages = bool (*)(void* Debut, std::size_t Taille) noexcept;

// madvise(MADV_POPULATE_WRITE): one call for a few megabytes of fresh pages
// instead of one fault for each page.
bool PeuplementPages(void* Debut, std::size_t Taille) noexcept;

// Makes the quotations of a load in a few large blocks, each node followed
// by its texts: one allocation for thousands of quotations instead of four
// per quotation, and a release that frees a block at a time. A block is
// freed when its last node is deleted and the maker no longer fills it, so
// the list may drop or keep any of its nodes. Blocks come from operator new.
struct TFabriqueCitations {
  TBlocCitations* Bloc = nullptr;  // the block being filled, held by the maker too
  std::uint64_t Prevu = 0;         // bytes of blocks still foreseen (PrevisionFabrique)
  // Brings a block's pages in a few megabytes ahead of its filling, so that
  // they are not faulted in one at a time; null once refused, and the pages
  // then come as they are first written.
  FPeuplementPages Peuplement = PeuplementPages;

  TFabriqueCitations() = default;
  TFabriqueCitations(const TFabriqueCitations&) = delete;
  TFabriqueCitations& operator=(const TFabriqueCitations&) = delete;
  ~TFabriqueCitations();
};

// Sizes the blocks for Nombre quotations that take Octets bytes of data
// file (its size): large blocks up to what they need, and small ones past it.
void PrevisionFabrique(TFabriqueCitations& Fabrique, std::uint64_t Octets,
                       std::int64_t Nombre) noexcept;

// A new node (Index 1, links null) laid in the maker's block with copies of
// its texts, each cut at its first NUL and null when that leaves nothing.
// Throws std::bad_alloc when a new block is needed and cannot be had.
std::unique_ptr<TCitation> CreationCitation(TFabriqueCitations& Fabrique, std::string_view Texte,
                                            std::string_view Opus, std::uint16_t Page,
                                            std::string_view Clefs);

// The same for texts the caller knows to hold no NUL: taken whole, unread.
std::unique_ptr<TCitation> CreationCitationSansNul(TFabriqueCitations& Fabrique,
                                                   std::string_view Texte, std::string_view Opus,
                                                   std::uint16_t Page, std::string_view Clefs);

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
