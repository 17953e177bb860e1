#include "outil/fusion/fusion.hpp"

#include <algorithm>
#include <cstring>

namespace {

// --- The imprint -------------------------------------------------------------

std::uint64_t Pli(std::uint64_t x, std::uint64_t y) noexcept {
  const unsigned __int128 produit = static_cast<unsigned __int128>(x) * y;
  return static_cast<std::uint64_t>(produit) ^ static_cast<std::uint64_t>(produit >> 64);
}

constexpr std::uint64_t K1 = 0x9e3779b97f4a7c15ULL, K2 = 0xc2b2ae3d27d4eb4fULL;
constexpr std::uint64_t K3 = 0x165667b19e3779f9ULL, K4 = 0xd6e8feb86659fd93ULL;

// Whether a word holds a zero byte.
constexpr std::uint64_t Zeros(std::uint64_t w) noexcept {
  return (w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL;
}

// Two lanes, each folding 16 bytes with one wide product; each block enters
// both lanes differently (the bit a lane's multiplier drops, the other
// lane's state takes in).
struct TMelange {
  std::uint64_t A = K1, B = K2;
  void Bloc(std::uint64_t m0, std::uint64_t m1) noexcept {
    // Odd multipliers: no block can make a product zero and erase a lane.
    A = Pli(A ^ m0 ^ K3, (m1 ^ K4) | 1) + m0;
    B = Pli(B ^ m1 ^ K2, (m0 ^ K1) | 1) + m1;
  }
  // Whether the text holds a zero byte, seen on the way.
  bool Texte(std::string_view texte) noexcept {
    const char* p = texte.data();
    std::size_t n = texte.size();
    std::uint64_t zeros = 0;
    for (; n >= 16; p += 16, n -= 16) {
      std::uint64_t m0 = 0, m1 = 0;
      std::memcpy(&m0, p, 8);
      std::memcpy(&m1, p + 8, 8);
      zeros |= Zeros(m0) | Zeros(m1);
      Bloc(m0, m1);
    }
    char reste[16] = {};
    std::memcpy(reste, p, n);
    for (std::size_t i = 0; i < n; ++i) zeros |= reste[i] == '\0' ? 1 : 0;
    std::uint64_t m0 = 0, m1 = 0;
    std::memcpy(&m0, reste, 8);
    std::memcpy(&m1, reste + 8, 8);
    // The length closes each text: "ab" + "c" and "a" + "bc" differ.
    Bloc(m0, m1 ^ (std::uint64_t{texte.size()} << 8 | 0x80));
    return zeros != 0;
  }
};

std::string_view JusquAuZero(std::string_view texte) noexcept {
  return texte.substr(0, texte.find('\0'));
}

}  // namespace

TEmpreinte EmpreinteCitation(std::string_view Texte, std::string_view Opus, std::uint16_t Page,
                             std::string_view Clefs, bool& AvecZero) noexcept {
  TMelange m;
  // One pass in the usual case; a text with a zero byte is taken again, cut.
  // Each field is mixed in whatever the others hold: no short-circuit.
  const bool zeroTexte = m.Texte(Texte);
  const bool zeroOpus = m.Texte(Opus);
  const bool zeroClefs = m.Texte(Clefs);
  AvecZero = zeroTexte || zeroOpus || zeroClefs;
  if (AvecZero) {
    m = {};
    m.Texte(JusquAuZero(Texte));
    m.Texte(JusquAuZero(Opus));
    m.Texte(JusquAuZero(Clefs));
  }
  m.Bloc(Page, K3);
  m.Bloc(m.B, m.A);
  return {Pli(m.A, K1) ^ m.B, Pli(m.B, K2) ^ m.A};
}

TEmpreinte EmpreinteCitation(std::string_view Texte, std::string_view Opus, std::uint16_t Page,
                             std::string_view Clefs) noexcept {
  bool avecZero = false;
  return EmpreinteCitation(Texte, Opus, Page, Clefs, avecZero);
}

// --- The diff ----------------------------------------------------------------

namespace {

// The bound on the edits searched: the fronts kept for the way back grow
// as its square (2048 edits: 2.1 million entries, 8 MiB).
constexpr std::int64_t DifferencesMax = 2048;

struct TDiagonale {
  std::uint32_t X, Y, N;  // Base[X, X+N) equals Cote[Y, Y+N)
};

// The shortest edit between A and B by Myers' greedy search, its fronts kept
// for the way back: the common stretches, from the end backwards; false
// past DifferencesMax edits (the caller then takes the whole as replaced).
bool DiagonalesMyers(std::span<const TEmpreinte> a, std::span<const TEmpreinte> b,
                     std::vector<TDiagonale>& diagonales) {
  const auto n = static_cast<std::int64_t>(a.size()), m = static_cast<std::int64_t>(b.size());
  // Sized by the edits it may search, not by the sequences: a change amid a
  // million quotations needs a few diagonals, not two million.
  const std::int64_t dMax = std::min(n + m, DifferencesMax);
  std::vector<std::int64_t> v(static_cast<std::size_t>(2 * dMax + 3), 0);
  const std::int64_t zero = dMax + 1;
  std::vector<std::uint32_t> fronts;  // front d: x on diagonals -d, -d+2, ..., d
  std::int64_t fin = -1;
  for (std::int64_t d = 0; d <= dMax && fin < 0; ++d) {
    for (std::int64_t k = -d; k <= d; k += 2) {
      const bool bas = k == -d || (k != d && v[zero + k - 1] < v[zero + k + 1]);
      std::int64_t x = bas ? v[zero + k + 1] : v[zero + k - 1] + 1;
      std::int64_t y = x - k;
      while (x < n && y < m && a[x] == b[y]) ++x, ++y;
      v[zero + k] = x;
      fronts.push_back(static_cast<std::uint32_t>(x));
      if (x >= n && y >= m) fin = d;
    }
    if (fin >= 0) break;
  }
  if (fin < 0) return false;
  // Back from (n, m): each step is one edit, then the common stretch after it.
  std::int64_t x = n, y = m;
  for (std::int64_t d = fin; d > 0; --d) {
    const auto precedent = static_cast<std::size_t>((d - 1) * d / 2);  // where front d-1 begins
    auto front = [&](std::int64_t kk) {
      return fronts[precedent + static_cast<std::size_t>((kk + d - 1) / 2)];
    };
    const std::int64_t k = x - y;
    const bool bas = k == -d || (k != d && front(k - 1) < front(k + 1));
    const std::int64_t kAvant = bas ? k + 1 : k - 1;
    const std::int64_t xAvant = front(kAvant);
    const std::int64_t xApres = bas ? xAvant : xAvant + 1;  // once the edit is made
    if (x > xApres) {
      diagonales.push_back({static_cast<std::uint32_t>(xApres),
                            static_cast<std::uint32_t>(xApres - k),
                            static_cast<std::uint32_t>(x - xApres)});
    }
    x = xAvant;
    y = xAvant - kAvant;
  }
  if (x > 0) diagonales.push_back({0, 0, static_cast<std::uint32_t>(x)});
  return true;
}

}  // namespace

std::vector<TMorceau> Differences(std::span<const TEmpreinte> Base,
                                  std::span<const TEmpreinte> Cote) {
  std::size_t prefixe = 0;
  while (prefixe < Base.size() && prefixe < Cote.size() && Base[prefixe] == Cote[prefixe])
    ++prefixe;
  std::size_t suffixe = 0;
  while (suffixe < Base.size() - prefixe && suffixe < Cote.size() - prefixe &&
         Base[Base.size() - 1 - suffixe] == Cote[Cote.size() - 1 - suffixe])
    ++suffixe;
  const auto a = Base.subspan(prefixe, Base.size() - prefixe - suffixe);
  const auto b = Cote.subspan(prefixe, Cote.size() - prefixe - suffixe);
  std::vector<TMorceau> morceaux;
  const auto p = static_cast<std::uint32_t>(prefixe);
  if (a.empty() && b.empty()) return morceaux;
  std::vector<TDiagonale> diagonales;
  if (a.empty() || b.empty() || !DiagonalesMyers(a, b, diagonales)) diagonales.clear();
  std::reverse(diagonales.begin(), diagonales.end());
  // The changes are the gaps between the common stretches.
  std::uint32_t x = 0, y = 0;
  auto ecart = [&](std::uint32_t xFin, std::uint32_t yFin) {
    if (xFin > x || yFin > y) morceaux.push_back({p + x, p + xFin, p + y, p + yFin});
  };
  for (const TDiagonale& d : diagonales) {
    ecart(d.X, d.Y);
    x = d.X + d.N;
    y = d.Y + d.N;
  }
  ecart(static_cast<std::uint32_t>(a.size()), static_cast<std::uint32_t>(b.size()));
  return morceaux;
}

// --- The merge ---------------------------------------------------------------

namespace {

struct TPlage {
  std::uint32_t Debut, Fin;
  std::uint32_t Taille() const { return Fin - Debut; }
};

// One side's changes, walked along the base.
struct TCoteFusion {
  std::span<const TEmpreinte> Empreintes;
  std::vector<TMorceau> Morceaux;
  std::size_t Suivant = 0;
  std::int64_t Decalage = 0;  // side position minus base position after the last change passed

  bool Reste() const { return Suivant < Morceaux.size(); }
  const TMorceau& Prochain() const { return Morceaux[Suivant]; }
  std::uint32_t Position(std::uint32_t base) const {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(base) + Decalage);
  }
};

// Whether the side's next change belongs with the group of base [lo, hi):
// additions at the same place join additions; otherwise a change that
// overlaps the group joins it (an addition inside it too). A change that
// only touches the group stays apart: the order is plain.
bool Rejoint(const TCoteFusion& c, std::uint32_t lo, std::uint32_t hi) {
  if (!c.Reste()) return false;
  const TMorceau& m = c.Prochain();
  if (lo == hi) return m.B0 == lo && m.B1 == lo;
  return m.B0 < hi;
}

bool AjoutEn(const TCoteFusion& c, std::uint32_t lo) {
  return c.Reste() && c.Prochain().B0 == lo && c.Prochain().B1 == lo;
}

// Takes the side's changes of the group; its range in the side for base [lo, hi).
TPlage PlageCote(TCoteFusion& c, std::uint32_t lo, std::uint32_t hi, std::size_t premier) {
  if (premier == c.Suivant) return {c.Position(lo), c.Position(hi)};
  const TMorceau& a = c.Morceaux[premier];
  const TMorceau& z = c.Morceaux[c.Suivant - 1];
  c.Decalage = static_cast<std::int64_t>(z.S1) - z.B1;
  return {a.S0 - (a.B0 - lo), z.S1 + (hi - z.B1)};
}

void Prise(TFusion& f, TCote cote, TPlage plage, bool conflit) {
  for (std::uint32_t i = plage.Debut; i < plage.Fin; ++i) f.Prises.push_back({i, cote, conflit});
}

// Both sides changed base [lo, hi) (or both added there, when empty).
void DoubleChangement(TFusion& f, const TCoteFusion& notre, const TCoteFusion& leur, TPlage n,
                      TPlage l, bool ajouts) {
  auto egal = [&](std::uint32_t i, std::uint32_t j) {
    return notre.Empreintes[i] == leur.Empreintes[j];
  };
  std::uint32_t debut = 0;
  while (debut < n.Taille() && debut < l.Taille() && egal(n.Debut + debut, l.Debut + debut))
    ++debut;
  std::uint32_t fin = 0;
  while (fin < n.Taille() - debut && fin < l.Taille() - debut &&
         egal(n.Fin - 1 - fin, l.Fin - 1 - fin))
    ++fin;
  const bool conflit = !ajouts && (n.Taille() != l.Taille() || debut != n.Taille());
  Prise(f, TCote::Notre, {n.Debut, n.Debut + debut}, false);
  if (conflit) {
    f.DetailConflits.push_back({static_cast<std::uint32_t>(f.Prises.size()),
                                n.Taille() - debut - fin, l.Taille() - debut - fin});
  }
  Prise(f, TCote::Notre, {n.Debut + debut, n.Fin - fin}, conflit);
  Prise(f, TCote::Leur, {l.Debut + debut, l.Fin - fin}, conflit);
  Prise(f, TCote::Notre, {n.Fin - fin, n.Fin}, false);
  if (conflit) ++f.Conflits;
}

}  // namespace

TFusion Fusion(std::span<const TEmpreinte> Base, std::span<const TEmpreinte> Notre,
               std::span<const TEmpreinte> Leur) {
  TCoteFusion notre{Notre, Differences(Base, Notre)};
  TCoteFusion leur{Leur, Differences(Base, Leur)};
  TFusion f;
  f.Prises.reserve(std::max(Notre.size(), Leur.size()));
  std::uint32_t position = 0;  // in the base: what comes before is written
  while (notre.Reste() || leur.Reste()) {
    std::uint32_t lo = UINT32_MAX;
    if (notre.Reste()) lo = notre.Prochain().B0;
    if (leur.Reste()) lo = std::min(lo, leur.Prochain().B0);
    Prise(f, TCote::Notre, {notre.Position(position), notre.Position(lo)}, false);
    std::uint32_t hi = lo;
    const std::size_t premierNotre = notre.Suivant, premierLeur = leur.Suivant;
    // Additions made where a change begins go before it, in a group of their own.
    if (!AjoutEn(notre, lo) && !AjoutEn(leur, lo)) {
      TCoteFusion& c = notre.Reste() && notre.Prochain().B0 == lo ? notre : leur;
      hi = c.Prochain().B1;
      ++c.Suivant;
    }
    for (bool encore = true; encore;) {
      encore = false;
      for (TCoteFusion* c : {&notre, &leur}) {
        while (Rejoint(*c, lo, hi)) {
          hi = std::max(hi, c->Prochain().B1);
          ++c->Suivant;
          encore = true;
        }
      }
    }
    const bool parNotre = notre.Suivant > premierNotre, parLeur = leur.Suivant > premierLeur;
    const TPlage n = PlageCote(notre, lo, hi, premierNotre);
    const TPlage l = PlageCote(leur, lo, hi, premierLeur);
    if (!parLeur) {
      Prise(f, TCote::Notre, n, false);
    } else if (!parNotre) {
      Prise(f, TCote::Leur, l, false);
    } else {
      DoubleChangement(f, notre, leur, n, l, lo == hi);
    }
    position = hi;
  }
  Prise(f, TCote::Notre, {notre.Position(position), static_cast<std::uint32_t>(Notre.size())},
        false);
  return f;
}
