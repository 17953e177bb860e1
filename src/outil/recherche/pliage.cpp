#include "outil/recherche/pliage.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

// The folded form of one code point, by ICU's rules and ours.
std::string PliCaractere(UChar32 point, bool casse) {
  UErrorCode erreur = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(erreur);
  icu::UnicodeString texte(point);
  if (U_SUCCESS(erreur)) texte = nfkd->normalize(texte, erreur);
  if (casse) {
    texte.foldCase(U_FOLD_CASE_DEFAULT);
    // A folded letter may decompose in turn (U+0130 gives i and a dot above).
    if (U_SUCCESS(erreur)) texte = nfkd->normalize(texte, erreur);
  }
  std::string plie;
  for (int32_t i = 0; i < texte.length(); i = texte.moveIndex32(i, 1)) {
    const UChar32 c = texte.char32At(i);
    const int8_t type = u_charType(c);
    if (type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK) continue;
    switch (c) {
      case U'œ':
        plie += "oe";
        continue;
      case U'Œ':
        plie += casse ? "oe" : "OE";
        continue;
      case U'æ':
        plie += "ae";
        continue;
      case U'Æ':
        plie += casse ? "ae" : "AE";
        continue;
      case U'’':
      case U'‘':
      case U'‚':
      case U'‛':
      case U'ʼ':
      case U'′':
        plie += '\'';
        continue;
      case U'«':
      case U'»':
      case U'“':
      case U'”':
      case U'„':
      case U'‟':
      case U'″':
        plie += '"';
        continue;
      default:
        break;
    }
    char octets[4];
    int32_t n = 0;
    UBool faute = false;
    U8_APPEND(octets, n, 4, c, faute);
    if (!faute) plie.append(octets, static_cast<std::size_t>(n));
  }
  return plie;
}

// The folds met so far, each filled from ICU at first use: the two-byte
// characters (Latin, Greek, Cyrillic...) in short entries copied as a block,
// the rest of the BMP by offset into one store, the rarer planes in a map.
struct TPliCourt {
  std::uint8_t Longueur = 0xFF;  // 0xFF: not computed yet; 0xFE: too long, see Bmp
  char Octets[7] = {};
};

struct TTablePlis {
  bool Casse = true;
  std::array<TPliCourt, 0x800> Courts{};
  std::string Reserve{};             // every longer fold met, end to end
  std::vector<std::uint32_t> Bmp{};  // (offset + 1) << 8 | length; 0: not computed yet
  std::unordered_map<UChar32, std::string> Autres{};

  std::string_view Pli(UChar32 point) {
    if (point < 0x10000) {
      if (Bmp.empty()) Bmp.assign(0x10000, 0);
      std::uint32_t& entree = Bmp[static_cast<std::size_t>(point)];
      if (entree == 0) {
        const std::string plie = PliCaractere(point, Casse);
        entree = static_cast<std::uint32_t>(Reserve.size() + 1) << 8 |
                 static_cast<std::uint32_t>(plie.size() & 0xFF);
        Reserve += plie;
      }
      return std::string_view(Reserve).substr((entree >> 8) - 1, entree & 0xFF);
    }
    auto trouve = Autres.find(point);
    if (trouve == Autres.end()) trouve = Autres.emplace(point, PliCaractere(point, Casse)).first;
    return trouve->second;
  }

  const TPliCourt& Court(UChar32 point) {
    TPliCourt& entree = Courts[static_cast<std::size_t>(point)];
    if (entree.Longueur == 0xFF) {
      const std::string plie = PliCaractere(point, Casse);
      if (plie.size() <= sizeof entree.Octets) {
        std::memcpy(entree.Octets, plie.data(), plie.size());
        entree.Longueur = static_cast<std::uint8_t>(plie.size());
      } else {
        entree.Longueur = 0xFE;
      }
    }
    return entree;
  }
};

constexpr std::array<char, 128> MinusculesAscii = [] {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) table[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return table;
}();

TTablePlis& Table(bool casse) {
  // One pair per thread, so that threads folding at once never fill the
  // same entry: each fills its own from ICU as it meets the characters.
  thread_local TTablePlis avecCasse{.Casse = true};
  thread_local TTablePlis sansCasse{.Casse = false};
  return casse ? avecCasse : sansCasse;
}

// Makes room for Octets more bytes after what Plie holds.
void Agrandissement(TPli& plie, std::size_t octets) {
  const std::size_t capacite = std::max(plie.Capacite * 2, plie.Longueur + octets + 64);
  auto nouveaux = std::make_unique<char[]>(capacite);
  if (plie.Longueur > 0) std::memcpy(nouveaux.get(), plie.Octets.get(), plie.Longueur);
  plie.Octets = std::move(nouveaux);
  plie.Capacite = capacite;
}

inline void Place(TPli& plie, std::size_t octets) {
  if (plie.Longueur + octets > plie.Capacite) Agrandissement(plie, octets);
}

// Eight bytes with those from 'A' to 'Z' in lower case, the others unchanged
// (the arithmetic is on the low seven bits, so no carry crosses a byte).
inline std::uint64_t MinusculesHuit(std::uint64_t x) {
  constexpr std::uint64_t Un = 0x0101010101010101ull;
  const std::uint64_t sept = x & (Un * 0x7F);
  const std::uint64_t depuisA = sept + Un * (0x80 - 'A');
  const std::uint64_t apresZ = sept + Un * (0x80 - 'Z' - 1);
  return x | (((depuisA & ~apresZ) & ~x & (Un * 0x80)) >> 2);
}

#ifdef __SSE2__
// Sixteen bytes at once, as the eight below: those before the first that is
// not ASCII are kept, and their number returned (16: all of them).
inline std::size_t SeizeOctets(const std::uint8_t* octets, TPli& plie, bool casse) {
  __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets));
  const auto hauts = static_cast<unsigned>(_mm_movemask_epi8(bloc));
  if (casse) {
    const __m128i majuscule = _mm_and_si128(_mm_cmpgt_epi8(bloc, _mm_set1_epi8('A' - 1)),
                                            _mm_cmplt_epi8(bloc, _mm_set1_epi8('Z' + 1)));
    bloc = _mm_or_si128(bloc, _mm_and_si128(majuscule, _mm_set1_epi8(0x20)));
  }
  Place(plie, 16);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(plie.Octets.get() + plie.Longueur), bloc);
  const std::size_t ascii = hauts == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(hauts));
  plie.Longueur += ascii;
  return ascii;
}
#endif

void Pliage(std::string_view texte, TPli& plie, bool casse) {
  plie.Longueur = 0;
  // Room for the text and one block more; a fold that grows makes its own.
  Place(plie, texte.size() + 16);
  TTablePlis* table = nullptr;
  const auto* octets = reinterpret_cast<const std::uint8_t*>(texte.data());
  const std::size_t longueur = texte.size();
  std::size_t i = 0;
  while (i < longueur) {
#ifdef __SSE2__
    if (i + 16 <= longueur) {
      const std::size_t ascii = SeizeOctets(octets + i, plie, casse);
      i += ascii;
      if (ascii == 16) continue;
    } else
#endif
        if (i + 8 <= longueur) {
      // Eight bytes at once; of a block that holds other bytes, only the
      // ASCII ones before the first of them are kept.
      std::uint64_t bloc;
      std::memcpy(&bloc, octets + i, 8);
      const std::uint64_t hauts = bloc & 0x8080808080808080ull;
      if (casse) bloc = MinusculesHuit(bloc);
      Place(plie, 8);
      std::memcpy(plie.Octets.get() + plie.Longueur, &bloc, 8);
      if (hauts == 0) {
        plie.Longueur += 8;
        i += 8;
        continue;
      }
      const auto ascii = static_cast<std::size_t>(__builtin_ctzll(hauts) >> 3);
      plie.Longueur += ascii;
      i += ascii;
    } else if (octets[i] < 0x80) {
      Place(plie, 1);
      plie.Octets[plie.Longueur++] =
          casse ? MinusculesAscii[octets[i]] : static_cast<char>(octets[i]);
      ++i;
      continue;
    }
    if (table == nullptr) table = &Table(casse);
    // Two-byte characters straight from their table.
    if (octets[i] >= 0xC2 && octets[i] < 0xE0 && i + 1 < longueur &&
        (octets[i + 1] & 0xC0) == 0x80) {
      const UChar32 point = (octets[i] & 0x1F) << 6 | (octets[i + 1] & 0x3F);
      const TPliCourt& court = table->Court(point);
      if (court.Longueur != 0xFE) {
        Place(plie, sizeof court.Octets);
        std::memcpy(plie.Octets.get() + plie.Longueur, court.Octets, sizeof court.Octets);
        plie.Longueur += court.Longueur;
        i += 2;
        continue;
      }
    }
    const std::size_t position = i;
    auto suivant = static_cast<int32_t>(i);
    UChar32 point;
    U8_NEXT(octets, suivant, static_cast<int32_t>(longueur), point);
    i = static_cast<std::size_t>(suivant);
    // Not UTF-8: the bytes stay as they are.
    const std::string_view pli =
        point < 0 ? texte.substr(position, i - position) : table->Pli(point);
    Place(plie, pli.size());
    std::memcpy(plie.Octets.get() + plie.Longueur, pli.data(), pli.size());
    plie.Longueur += pli.size();
  }
}

UChar32 PointAvant(std::string_view texte, std::size_t position) {
  const auto* octets = reinterpret_cast<const std::uint8_t*>(texte.data());
  auto i = static_cast<int32_t>(position);
  UChar32 point;
  U8_PREV(octets, 0, i, point);
  return point;
}

bool Lettre(UChar32 point) {
  if (point < 0) return false;
  if (point < 0x80) {
    return (point >= 'a' && point <= 'z') || (point >= 'A' && point <= 'Z') ||
           (point >= '0' && point <= '9');
  }
  return u_isalnum(point) || u_charType(point) == U_NON_SPACING_MARK;
}

}  // namespace

void PliageDans(std::string_view Texte, TPli& Plie) {
  Pliage(Texte, Plie, true);
}

void PliageAccentsDans(std::string_view Texte, TPli& Plie) {
  Pliage(Texte, Plie, false);
}

std::string PliageTexte(std::string_view Texte) {
  TPli plie;
  Pliage(Texte, plie, true);
  return std::string(plie.Vue());
}

bool ContientMot(std::string_view Champ, std::string_view MotPlie) {
  return PliageTexte(Champ).find(MotPlie) != std::string::npos;
}

bool LettreAvant(std::string_view Texte, std::size_t Position) {
  if (Position == 0) return false;
  return Lettre(PointAvant(Texte, Position));
}

bool LettreApres(std::string_view Texte, std::size_t Position) {
  if (Position >= Texte.size()) return false;
  const auto* octets = reinterpret_cast<const std::uint8_t*>(Texte.data());
  auto i = static_cast<int32_t>(Position);
  UChar32 point;
  U8_NEXT(octets, i, static_cast<int32_t>(Texte.size()), point);
  return Lettre(point);
}
