// The three-way merge of collections as sequences of whole quotations: each
// quotation is known by an imprint of its four fields, the two sides are
// each compared with their common ancestor as a line diff compares lines,
// and the two sets of changes are put together. Only imprints are held here;
// the caller writes the quotations the result names, read from its files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// 128 bits of a quotation's texts, page and lengths. Two different
// quotations share one with a chance near n² / 2¹²⁹ over n quotations
// (below 10⁻²⁵ for three files of a million), so equal imprints are taken
// for equal quotations without reading them again.
struct TEmpreinte {
  std::uint64_t A = 0;
  std::uint64_t B = 0;
  friend bool operator==(const TEmpreinte&, const TEmpreinte&) = default;
};

// Each text as the collection keeps it (up to its first zero byte);
// AvecZero says whether one of them held one.
TEmpreinte EmpreinteCitation(std::string_view Texte, std::string_view Opus, std::uint16_t Page,
                             std::string_view Clefs, bool& AvecZero) noexcept;
TEmpreinte EmpreinteCitation(std::string_view Texte, std::string_view Opus, std::uint16_t Page,
                             std::string_view Clefs) noexcept;

// Side [S0, S1) stands where base [B0, B1) stood.
struct TMorceau {
  std::uint32_t B0, B1, S0, S1;
};

// The changes that make Cote out of Base, in order, few of them: common
// prefix and suffix first, then the shortest edit (Myers); past 2048
// differences the middle is taken as replaced in one piece, which costs
// precision in the merge (more conflicts), never a quotation.
std::vector<TMorceau> Differences(std::span<const TEmpreinte> Base,
                                  std::span<const TEmpreinte> Cote);

enum class TCote : std::uint8_t { Notre, Leur };

// One quotation of the result: its number (from 0) in its side's file.
struct TPrise {
  std::uint32_t Numero;
  TCote Cote;
  bool Conflit;  // one of two versions both kept, ours first
};

// One place where both sides changed the same quotations differently: its
// quotations in Prises from Premiere, ours (NbNotre) then theirs (NbLeur);
// a side with none there deleted what the other changed.
struct TConflit {
  std::uint32_t Premiere, NbNotre, NbLeur;
};

struct TFusion {
  std::vector<TPrise> Prises;  // in each side's file order, so each file is read once
  std::uint32_t Conflits = 0;  // places where both sides changed the same quotations differently
  std::vector<TConflit> DetailConflits{};  // each of those places
};

// Unchanged quotations and those one side alone changed follow that side;
// the same change on both sides is taken once; additions at the same place
// are all kept, ours first, those both made once; different changes of the
// same quotations keep both versions, ours first, as a conflict.
TFusion Fusion(std::span<const TEmpreinte> Base, std::span<const TEmpreinte> Notre,
               std::span<const TEmpreinte> Leur);
