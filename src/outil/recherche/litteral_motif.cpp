#include "outil/recherche/litteral_motif.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstring>

namespace {

constexpr std::size_t Fin = std::string_view::npos;

// Units of text one atom may take: a code point is at most two, and a
// character compared without case may stand for a few (ß for "ss").
constexpr std::int32_t LargeurAtome = 4;

bool LettreAscii(char16_t c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// Past the bracket expression opening at Motif[i], nested ones included;
// Fin when it does not close where this reading can tell.
std::size_t FinCrochets(std::string_view m, std::size_t i) {
  int profondeur = 0;
  for (; i < m.size(); ++i) {
    if (m[i] == '\\') {
      ++i;
    } else if (m[i] == '[') {
      ++profondeur;
      std::size_t j = i + 1;
      if (j < m.size() && m[j] == '^') ++j;
      if (j < m.size() && m[j] == ']') return Fin;  // a member or an error: not ours to say
    } else if (m[i] == ']' && --profondeur == 0) {
      return i + 1;
    }
  }
  return Fin;
}

// Past the group opening at Motif[i]; Fin as above.
std::size_t FinGroupe(std::string_view m, std::size_t i) {
  int profondeur = 0;
  while (i < m.size()) {
    if (m[i] == '\\') {
      i += 2;
      continue;
    }
    if (m[i] == '[') {
      i = FinCrochets(m, i);
      if (i == Fin) return Fin;
      continue;
    }
    if (m[i] == '(') ++profondeur;
    if (m[i] == ')' && --profondeur == 0) return i + 1;
    ++i;
  }
  return Fin;
}

// The reading, atom by atom, of the top-level sequence.
struct TLecture {
  TLitteralMotif Meilleur;
  std::u16string Suite;  // the run being read
  std::int32_t AvantSuite = -1;
  std::int32_t Avant = 0;  // units a match holds before the next atom; -1: unbounded
  enum { Rien, Caractere, Autre } Dernier = Rien;

  void Cloture() {
    if (Suite.size() > Meilleur.Litteral.size()) {
      Meilleur.Litteral = Suite;
      Meilleur.Avant = AvantSuite;
    }
    Suite.clear();
  }
  void Largeur(std::int32_t n) {
    if (Avant >= 0) Avant += n;
  }
  void Litteral(char16_t c) {
    if (Suite.empty()) AvantSuite = Avant;
    Suite.push_back(c);
    Largeur(1);
    Dernier = Caractere;
  }
  // An atom whose width is unknown (a group): the run ends, and every bound.
  void Inconnu() {
    Cloture();
    Avant = -1;
    Dernier = Autre;
  }
  void Atome(std::int32_t n) {
    Cloture();
    Largeur(n);
    Dernier = Autre;
  }
  // A quantifier on the last atom: a character of the run is then no longer
  // sure to be there once (but for +), and nothing after it has a bound.
  void Quantifieur(char q) {
    if (Dernier == Caractere && q != '+') Suite.pop_back();
    Inconnu();
  }
};

// Length of the UTF-8 sequence led by Octet (1 for a stray byte).
std::size_t LongueurSequence(unsigned char octet) {
  if (octet >= 0xF0) return 4;
  if (octet >= 0xE0) return 3;
  if (octet >= 0xC0) return 2;
  return 1;
}

// One step of the reading at m[i]; the place after it, or Fin to give up.
std::size_t Pas(TLecture& l, std::string_view m, std::size_t i, bool exact) {
  const auto c = static_cast<unsigned char>(m[i]);
  switch (c) {
    case '|':
    case ')':
    case ']':
    case '}':
      return Fin;
    case '^':
    case '$':
      l.Atome(0);
      return i + 1;
    case '.':
      l.Atome(LargeurAtome);
      return i + 1;
    case '[': {
      const std::size_t fin = FinCrochets(m, i);
      if (fin != Fin) l.Atome(LargeurAtome);
      return fin;
    }
    case '(': {
      const std::size_t fin = FinGroupe(m, i);
      if (fin != Fin) l.Inconnu();
      return fin;
    }
    case '*':
    case '?':
    case '+':
    case '{': {
      if (l.Dernier == TLecture::Rien) return Fin;
      l.Quantifieur(static_cast<char>(c));
      std::size_t j = i + 1;
      if (c == '{') {
        j = m.find('}', i);
        if (j == Fin) return Fin;
        ++j;
      }
      while (j < m.size() && (m[j] == '?' || m[j] == '+')) ++j;  // lazy, possessive
      return j;
    }
    case '\\': {
      if (i + 1 >= m.size()) return Fin;
      const auto d = static_cast<unsigned char>(m[i + 1]);
      if (d >= 0x80) return Fin;
      if (std::strchr("sSdDwW", d) != nullptr && d != 0) {
        l.Atome(LargeurAtome);
      } else if (d == 'b' || d == 'B') {
        l.Atome(0);
      } else if ((d >= '0' && d <= '9') || LettreAscii(d)) {
        return Fin;  // \x41, \Q...\E, \1...: more than this reading knows
      } else {
        l.Litteral(d);  // an escaped punctuation mark stands for itself
      }
      return i + 2;
    }
    default:
      break;
  }
  if (c >= 0x80) {
    l.Atome(LargeurAtome);
    return i + LongueurSequence(c);
  }
  l.Litteral(exact || !LettreAscii(c) ? c : static_cast<char16_t>(c | 0x20));
  return i + 1;
}

// Whether Texte, from its start, is the run (without ASCII case unless Exact).
bool Egal(const TLitteralMotif& l, const UChar* texte) {
  for (std::size_t j = 0; j < l.Litteral.size(); ++j) {
    const char16_t attendu = l.Litteral[j];
    const char16_t vu = !l.Exact && LettreAscii(attendu) ? texte[j] | 0x20 : texte[j];
    if (vu != attendu) return false;
  }
  return true;
}

}  // namespace

TLitteralMotif AnalyseLitteral(std::string_view Motif, bool Exact) {
  TLitteralMotif aucun;
  aucun.Exact = Exact;
  if (Motif.find("(?") != Fin) return aucun;  // flags or look-arounds
  TLecture l;
  l.Meilleur.Exact = Exact;
  for (std::size_t i = 0; i < Motif.size();) {
    i = Pas(l, Motif, i, Exact);
    if (i == Fin) return aucun;
  }
  l.Cloture();
  return l.Meilleur;
}

std::int32_t PositionLitteral(const TLitteralMotif& Litteral, const UChar* Texte, std::int32_t N) {
  const auto m = static_cast<std::int32_t>(Litteral.Litteral.size());
  if (m == 0) return 0;
  std::int32_t i = 0;
#ifdef __SSE2__
  // Eight places at once, by their first and last units, as the run has them.
  const char16_t premier = Litteral.Litteral.front(), dernier = Litteral.Litteral.back();
  const auto casse = [&](char16_t c) {
    return _mm_set1_epi16(static_cast<short>(!Litteral.Exact && LettreAscii(c) ? 0x20 : 0));
  };
  const __m128i p = _mm_set1_epi16(static_cast<short>(premier));
  const __m128i d = _mm_set1_epi16(static_cast<short>(dernier));
  const __m128i cp = casse(premier), cd = casse(dernier);
  for (; i + m - 1 + 8 <= N; i += 8) {
    const __m128i a =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Texte + i)), cp);
    const __m128i z =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Texte + i + m - 1)), cd);
    auto masque = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, p), _mm_cmpeq_epi16(z, d))));
    while (masque != 0) {
      const auto k = static_cast<std::int32_t>(__builtin_ctz(masque)) / 2;
      if (Egal(Litteral, Texte + i + k)) return i + k;
      masque &= ~(3u << (2 * k));
    }
  }
#endif
  for (; i + m <= N; ++i) {
    if (Egal(Litteral, Texte + i)) return i;
  }
  return -1;
}
