// The record format of the data file (format_fichier.hpp) as whole streams:
// the list's encoder, which goes through the caller's buffer so that a save
// never holds a second copy of the whole file; the one loop that writes a
// source of records to a file; the one checksum of the files written beside
// it. Reading a file record by record is lecteur_citations.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "collection/citation.hpp"

// Exact number of bytes the list takes in the file.
std::uint64_t TailleEncodage(PCitation TeteListe) noexcept;

// Where the encoder stands: which node, which field, how far into it.
struct TEtatEncodage {
  PCitation Courante = nullptr;
  std::int32_t NbEnregistrements = 0;
  int Champ = 0;  // 0: the count, then 1 to 7 for the fields of Courante
  std::size_t Fait = 0;
  std::string_view Texte;  // the text whose length or bytes are going out
};

// Starts with the count: the Index of QueueListe, the number of nodes.
TEtatEncodage DebutEncodage(PCitation TeteListe, PCitation QueueListe) noexcept;
// Starts at the first record of Premiere, without the count: the records
// that go after those already in a file.
TEtatEncodage DebutEncodageSuite(PCitation Premiere) noexcept;
// Fills Tampon with the next bytes; returns how many, 0 once all are given.
std::size_t SuiteEncodage(TEtatEncodage& Etat, std::span<char> Tampon) noexcept;

// The bytes of a new file, or of what goes after a file's records, pulled a
// buffer at a time: Suite fills Tampon and returns how many bytes it gave, 0
// at the end, -1 (errno set) when it cannot go on.
struct TSourceOctets {
  std::ptrdiff_t (*Suite)(void* Contexte, std::span<char> Tampon) noexcept;
  void* Contexte;
};

// The encoder as a source; Etat must outlive it.
TSourceOctets SourceEncodage(TEtatEncodage& Etat) noexcept;

// Position for a file written from where its descriptor stands (write: a
// new file from its start), rather than at a given offset.
inline constexpr std::uint64_t AuCurseur = UINT64_MAX;

// Writes all Source gives at Position and after (pwrite: the descriptor's
// offset does not matter and does not move; at AuCurseur, write from the
// descriptor's offset, which moves), through a buffer of its own,
// the disk set to work on every few megabytes so that the fsync that follows
// has little left to wait for. Ecrits: the bytes written. False, errno set,
// when the source fails, when it gives more than Limite bytes (EIO, none
// past the limit written), or when a write fails.
bool EcritureDepuisSource(int Fd, TSourceOctets Source, std::uint64_t Position,
                          std::uint64_t& Ecrits, std::uint64_t Limite = UINT64_MAX) noexcept;

// FNV-1a (64 bits) over Octets, continued from Graine: the checksum of the
// files written beside the collection and of their headers.
inline constexpr std::uint64_t GraineFnv = 0xcbf29ce484222325ull;
std::uint64_t EmpreinteOctets(std::span<const char> Octets,
                              std::uint64_t Graine = GraineFnv) noexcept;
