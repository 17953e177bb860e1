// The index that fortune reads beside a fortune file (the .dat that strfile
// writes), made by reading the fortune file's bytes as strfile does: the
// strings are what lies between the lines that are only "%", an empty one
// counts for nothing. The index: a header of five 32-bit fields (version 2,
// number of strings, longest, shortest, flags) and the delimiter byte padded
// to four, then the offset of each string and the end of the file, every
// number big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TIndexFortune {
  std::vector<std::uint64_t> Debuts;  // where each string begins
  std::uint64_t Position = 0;         // bytes read so far
  std::uint64_t DebutCourant = 0;     // where the string being read begins
  std::uint64_t PlusLongue = 0;
  std::uint64_t PlusCourte = std::numeric_limits<std::uint32_t>::max();
  enum : std::uint8_t { DebutLigne, Delimiteur, DansLigne } Etat = DebutLigne;
};

// Reads the next bytes of the fortune file.
void LectureIndexFortune(TIndexFortune& Index, std::string_view Octets);

// The index's bytes once the whole file has been read; nothing when the file
// is too large for its 32-bit offsets. Throws std::bad_alloc.
std::optional<std::string> OctetsIndexFortune(TIndexFortune& Index);

// The header's bytes, the first thing of an index.
inline constexpr std::size_t TailleEnteteIndexFortune = 24;

// Whether a file of Taille bytes that begins with Debut is such an index:
// a version of 1 or 2, flags strfile knows, the delimiter padded with zero
// bytes, and exactly one offset for each string and one for the end (four
// bytes each, or eight for the first version on some systems). Its number
// of strings in Chaines.
bool EstIndexFortune(std::string_view Debut, std::uint64_t Taille, std::uint32_t& Chaines);

// Whether the file at Chemin is such an index (false when it cannot be read).
bool FichierIndexFortune(const std::string& Chemin);

// Whether the index at CheminIndex is the one strfile writes for the fortune
// file at CheminFortune as it is now, whatever the flags (false when either
// cannot be read). Reads both whole, a window at a time. Throws std::bad_alloc.
bool IndexDeFichierFortune(const std::string& CheminIndex, const std::string& CheminFortune);
