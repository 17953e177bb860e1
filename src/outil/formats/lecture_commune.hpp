// What the readers of every import format share: line numbers of byte
// offsets, the checks of one entry's fields, the page as the formats write it.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/quotes.hpp"
#include "outil/formats/formulaire.hpp"
#include "outil/formats/lecture.hpp"

inline std::string Hexadecimal(unsigned char octet) {
  static constexpr char Chiffres[] = "0123456789ABCDEF";
  return std::string("0x") + Chiffres[octet >> 4] + Chiffres[octet & 0xF];
}

// The line ends of Octets, sixteen bytes at a time: every window is counted
// whole, so that a fault anywhere can name its line.
inline std::size_t NombreLignes(std::string_view octets) {
  const char* p = octets.data();
  const std::size_t n = octets.size();
  std::size_t i = 0, lignes = 0;
#ifdef __SSE2__
  // Each byte of Compte counts down by one per line end, up to 255 blocks,
  // then the sixteen counts are summed.
  const __m128i saut = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    __m128i compte = _mm_setzero_si128();
    for (std::size_t blocs = 0; blocs < 255 && i + 16 <= n; ++blocs, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      compte = _mm_sub_epi8(compte, _mm_cmpeq_epi8(x, saut));
    }
    const __m128i sommes = _mm_sad_epu8(compte, _mm_setzero_si128());
    lignes += static_cast<std::size_t>(_mm_cvtsi128_si32(sommes)) +
              static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sommes, 8)));
  }
#endif
  for (; i < n; ++i) lignes += p[i] == '\n' ? 1 : 0;
  return lignes;
}

// Line numbers of byte offsets that only grow, as every reader asks them.
class TCompteurLignes {
 public:
  explicit TCompteurLignes(std::string_view contenu) : Contenu(contenu) {}
  std::size_t Ligne(std::size_t position) {
    position = std::min(position, Contenu.size());
    if (position < Position) Position = 0, Numero = 1;
    Numero += static_cast<std::size_t>(
        std::count(Contenu.begin() + static_cast<std::ptrdiff_t>(Position),
                   Contenu.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
    Position = position;
    return Numero;
  }
  // The byte's place in its line, from 1.
  std::size_t Colonne(std::size_t position) const {
    const std::size_t debut = Contenu.rfind('\n', position == 0 ? 0 : position - 1);
    return position == 0 || debut == std::string_view::npos ? position + 1 : position - debut;
  }

 private:
  std::string_view Contenu;
  std::size_t Position = 0;
  std::size_t Numero = 1;
};

// The checks every format shares, on one entry whose fields are read.
struct TVerificationEntree {
  TLectureImport& Lecture;
  bool Couper;
  bool Fautive = false;
  bool Coupee = false;
  bool Longue = false;       // a field over the limit, which Couper would cut
  bool AutreDefaut = false;  // and a fault that it would not mend

  void Defaut(std::size_t ligne, std::string_view champ, std::string raison) {
    Lecture.Defauts.push_back({ligne, std::string(champ), std::move(raison)});
    Fautive = true;
    AutreDefaut = true;
  }

  void Champ(std::size_t ligne, std::string_view nom, std::string& valeur) {
    Champ(ligne, nom, valeur, valeur.size(), false);
  }

  // The same for a field of Longueur bytes of which Valeur holds the first
  // (at least TailleTexteMax + 1 when it is longer); Nul: a zero byte among
  // the others.
  void Champ(std::size_t ligne, std::string_view nom, std::string& valeur, std::size_t longueur,
             bool nul) {
    // The collection cannot hold a zero byte: the loader would cut the text there.
    if (nul || valeur.find('\0') != std::string::npos) return Defaut(ligne, nom, "octet nul");
    if (longueur <= TailleTexteMax) return;
    if (Couper) {
      Coupee = CoupeUtf8(valeur) || Coupee;
      return;
    }
    Lecture.Defauts.push_back(
        {ligne, std::string(nom),
         "dépasse 999 octets (" + std::to_string(longueur) + ") ; --couper le coupe à 999 octets"});
    Fautive = Longue = true;
  }

  // Files the entry among the sound or the faulty ones.
  void Fin(TEntreeImport&& entree) {
    if (Fautive) {
      ++Lecture.Invalides;
      Lecture.Longues += Longue && !AutreDefaut ? 1 : 0;
    } else {
      Lecture.Coupees += Coupee ? 1 : 0;
      Lecture.Entrees.push_back(std::move(entree));
    }
    Fautive = Coupee = Longue = AutreDefaut = false;
  }
};

inline std::string_view SansEspaces(std::string_view texte) {
  const std::size_t debut = texte.find_first_not_of(" \t");
  if (debut == std::string_view::npos) return {};
  return texte.substr(debut, texte.find_last_not_of(" \t") - debut + 1);
}

inline bool Blanche(std::string_view ligne) {
  return SansEspaces(ligne).empty();
}

// The fields of a quotation, as every format names them.
inline constexpr std::string_view NomsColonnes[] = {"texte", "opus", "page", "clefs"};
