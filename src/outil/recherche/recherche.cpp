#include "outil/recherche/recherche.hpp"

#include <unicode/regex.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <vector>

#include "console/quotes.hpp"
#include "console/utf8.hpp"
#include "outil/recherche/litteral_motif.hpp"
#include "outil/recherche/pliage.hpp"

struct TMotifCompile {
  std::unique_ptr<icu::RegexPattern> Modele;
  std::unique_ptr<icu::RegexMatcher> Comparateur;
  bool Exact = false;
  TLitteralMotif Litteral;  // what every match holds
  TPli Plie;
  // The field being matched, folded, in UTF-16: the form ICU matches
  // fastest. Kept from one quotation to the next.
  std::vector<UChar> Seize;
  icu::UnicodeString Vue;  // read-only over Seize
  std::int32_t Pas = 0;    // the engine's steps over every field so far, beyond its first
};

void TMotifLibere::operator()(TMotifCompile* Motif) const noexcept {
  delete Motif;
}

namespace {

// The number of characters of a text (a byte that is not UTF-8 counts as one).
std::size_t NombreCaracteres(std::string_view texte) {
  std::size_t n = 0;
  for (char c : texte) n += !IsContinuationByte(c);
  return n;
}

bool ContientPlie(std::string_view champ, std::string_view mot, bool entier) {
  for (std::size_t p = champ.find(mot); p != std::string_view::npos; p = champ.find(mot, p + 1)) {
    if (!entier || (!LettreAvant(champ, p) && !LettreApres(champ, p + mot.size()))) return true;
  }
  return false;
}

// Steps of ICU's engine (about ten thousand operations each) that one field
// may take, and the memory of its backtracking: a pattern that needs more
// (a repetition of a repetition on a long text) is given up.
constexpr int32_t LimiteTempsMotif = 2000;
constexpr int32_t LimitePileMotif = 8 << 20;
// And that the whole search may take: fields that each stay under the bound
// above would otherwise add up to hours over a large collection. A step
// comes after ten thousand operations on one field, so that a pattern
// cheap on each field never counts.
constexpr int32_t LimiteTempsCommande = 10 * LimiteTempsMotif;

// Called by the engine at each step of a field's matching.
UBool PasMotif(const void* Contexte, int32_t) {
  auto* motif = static_cast<TMotifCompile*>(const_cast<void*>(Contexte));
  return ++motif->Pas < LimiteTempsCommande ? 1 : 0;
}

// Texte in UTF-16 at Sortie, which has room for one unit per byte (never
// more are needed); how many units. ASCII goes sixteen bytes at a time; a
// byte that is not UTF-8 becomes U+FFFD, as ICU reads such text itself.
// Ambigu tells of a ß or ẞ, which a pattern without regard to case may
// match as "ss".
std::size_t VersSeize(std::string_view texte, UChar* sortie, bool& ambigu) {
  const auto* octets = reinterpret_cast<const std::uint8_t*>(texte.data());
  const auto n = static_cast<int32_t>(texte.size());
  int32_t i = 0;
  std::size_t o = 0;
  while (i < n) {
#ifdef __SSE2__
    if (i + 16 <= n) {
      // Every byte widened, the ASCII ones before the first other kept.
      const __m128i bloc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(octets + i));
      const __m128i zero = _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sortie + o), _mm_unpacklo_epi8(bloc, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sortie + o + 8), _mm_unpackhi_epi8(bloc, zero));
      const auto hauts = static_cast<unsigned>(_mm_movemask_epi8(bloc));
      const int32_t ascii = hauts == 0 ? 16 : __builtin_ctz(hauts);
      i += ascii;
      o += static_cast<std::size_t>(ascii);
      if (ascii == 16) continue;
    }
#endif
    if (octets[i] < 0x80) {
      sortie[o++] = octets[i++];
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(octets, i, n, c);
    if (c < 0) {
      sortie[o++] = 0xFFFD;
    } else {
      ambigu = ambigu || c == 0xDF || c == 0x1E9E;
      U16_APPEND_UNSAFE(sortie, o, c);
    }
  }
  return o;
}

enum class TResultatMotif { Trouve, Absent, Depasse };

// Whether the pattern matches one of the chosen fields; Depasse when the
// matching was given up. Each field is folded once, when it is reached, and
// matched as a text of its own by the one matcher, reset to it.
TResultatMotif MotifDansCitation(TMotifCompile& motif, const std::string_view (&champs)[3],
                                 const bool (&choisis)[3]) {
  icu::RegexMatcher& comparateur = *motif.Comparateur;
  for (int k = 0; k < 3; ++k) {
    if (!choisis[k]) continue;
    std::string_view texte = champs[k];
    if (!motif.Exact && !texte.empty()) {
      PliageAccentsDans(texte, motif.Plie);
      texte = motif.Plie.Vue();
    }
    if (motif.Seize.size() < texte.size()) motif.Seize.resize(texte.size());
    bool ambigu = false;
    const auto n = static_cast<int32_t>(VersSeize(texte, motif.Seize.data(), ambigu));
    // A field without the run every match holds cannot match; one with it is
    // searched from just before its first place, when that is known.
    int32_t debut = 0;
    if (!motif.Litteral.Litteral.empty() && (motif.Exact || !ambigu)) {
      const int32_t place = PositionLitteral(motif.Litteral, motif.Seize.data(), n);
      if (place < 0) continue;
      if (motif.Litteral.Avant >= 0) debut = std::max(0, place - motif.Litteral.Avant);
    }
    motif.Vue.setTo(false, motif.Seize.data(), n);
    comparateur.reset(motif.Vue);
    UErrorCode erreur = U_ZERO_ERROR;
    const bool trouve = debut == 0 ? comparateur.find(erreur) : comparateur.find(debut, erreur);
    if (erreur == U_REGEX_TIME_OUT || erreur == U_REGEX_STACK_OVERFLOW ||
        erreur == U_REGEX_STOPPED_BY_CALLER)
      return TResultatMotif::Depasse;
    if (trouve && U_SUCCESS(erreur)) return TResultatMotif::Trouve;
  }
  return TResultatMotif::Absent;
}

}  // namespace

std::optional<std::string> PreparationRecherche(const TOptionsRecherche& Options,
                                                TRecherche& Recherche) {
  Recherche.Exact = Options.Exact;
  for (const std::string& mot : Options.Mots) {
    Recherche.Mots.push_back(Options.Exact ? mot : PliageTexte(mot));
  }
  for (const std::string& clef : Options.Clefs)
    Recherche.AvecClefs.push_back(Options.Exact ? clef : PliageTexte(clef));
  for (const std::string& clef : Options.SansClefs)
    Recherche.SansClefs.push_back(Options.Exact ? clef : PliageTexte(clef));
  Recherche.Champ = Options.Champ;
  Recherche.MotEntier = Options.MotEntier;
  Recherche.Court = Options.Court;
  if (Options.AvecMotif) {
    auto motif = std::unique_ptr<TMotifCompile, TMotifLibere>(new TMotifCompile);
    motif->Exact = Options.Exact;
    std::string source = Options.Motif;
    if (!Options.Exact) {
      TPli pli;
      PliageAccentsDans(Options.Motif, pli);
      source = pli.Vue();
    }
    UErrorCode erreur = U_ZERO_ERROR;
    UParseError ou{};
    motif->Modele.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source),
                                                   Options.Exact ? 0 : UREGEX_CASE_INSENSITIVE, ou,
                                                   erreur));
    motif->Litteral = AnalyseLitteral(source, Options.Exact);
    if (U_SUCCESS(erreur)) motif->Comparateur.reset(motif->Modele->matcher(erreur));
    if (U_SUCCESS(erreur)) motif->Comparateur->setTimeLimit(LimiteTempsMotif, erreur);
    if (U_SUCCESS(erreur)) motif->Comparateur->setStackLimit(LimitePileMotif, erreur);
    if (U_SUCCESS(erreur)) motif->Comparateur->setMatchCallback(PasMotif, motif.get(), erreur);
    if (U_FAILURE(erreur)) {
      return "l'expression " + Quoted(Options.Motif) + " n'est pas une expression régulière (" +
             u_errorName(erreur) + ", caractère " + std::to_string(ou.offset + 1) +
             ") ; corrigez-la, ou cherchez des mots sans --motif";
    }
    Recherche.Motif = std::move(motif);
  }
  Recherche.Vide = Recherche.Mots.empty() && Recherche.AvecClefs.empty() &&
                   Recherche.SansClefs.empty() && Recherche.Court == 0 && !Recherche.Motif &&
                   Recherche.Champ == TChamp::Tous;
  return std::nullopt;
}

bool Correspond(TRecherche& Recherche, const TVueCitation& Citation) {
  if (Recherche.Vide) return true;
  if (Recherche.Court != 0 && NombreCaracteres(Citation.Texte) > Recherche.Court) return false;
  if (!Recherche.AvecClefs.empty() || !Recherche.SansClefs.empty()) {
    const std::vector<std::string>& avec = Recherche.AvecClefs;
    std::vector<bool>& vues = Recherche.ClefsVues;
    vues.assign(avec.size(), false);
    std::size_t trouvees = 0;
    bool exclue = false;
    ParClef(Citation.Clefs, [&](std::string_view clef) {
      if (exclue) return;
      if (!Recherche.Exact) {
        PliageDans(clef, Recherche.Clefs);
        clef = Recherche.Clefs.Vue();
      }
      exclue = std::find(Recherche.SansClefs.begin(), Recherche.SansClefs.end(), clef) !=
               Recherche.SansClefs.end();
      for (std::size_t k = 0; k < avec.size(); ++k) {
        if (!vues[k] && avec[k] == clef) {
          vues[k] = true;
          ++trouvees;
        }
      }
    });
    if (exclue || trouvees < avec.size()) return false;
  }
  const std::string_view champs[] = {Citation.Texte, Citation.Opus, Citation.Clefs};
  const auto choisi = [&](int k) {
    return Recherche.Champ == TChamp::Tous || static_cast<int>(Recherche.Champ) == k + 1;
  };
  // --champ alone: the quotations where that field holds something.
  if (Recherche.Mots.empty() && !Recherche.Motif && Recherche.Champ != TChamp::Tous) {
    return !champs[static_cast<int>(Recherche.Champ) - 1].empty();
  }
  if (!Recherche.Mots.empty()) {
    // Each field folded once, the first time a word needs it.
    bool plie[3] = {false, false, false};
    for (const std::string& mot : Recherche.Mots) {
      bool present = false;
      for (int k = 0; k < 3 && !present; ++k) {
        if (!choisi(k)) continue;
        std::string_view champ = champs[k];
        if (!Recherche.Exact) {
          if (!plie[k]) PliageDans(champ, Recherche.Plis[k]);
          plie[k] = true;
          champ = Recherche.Plis[k].Vue();
        }
        present = ContientPlie(champ, mot, Recherche.MotEntier);
      }
      if (!present) return false;
    }
  }
  if (Recherche.Motif) {
    const bool choisis[3] = {choisi(0), choisi(1), choisi(2)};
    const TResultatMotif issue = MotifDansCitation(*Recherche.Motif, champs, choisis);
    if (issue == TResultatMotif::Depasse) Recherche.MotifDepasse = true;
    if (issue != TResultatMotif::Trouve) return false;
  }
  return true;
}

std::string MessageMotifDepasse(const TOptionsRecherche& Options, std::int32_t Numero) {
  return "l'expression " + Quoted(Options.Motif) + " demande trop de calcul sur la citation " +
         std::to_string(Numero) +
         " ; simplifiez-la (une répétition dans une répétition, comme (a*)*, en est souvent la "
         "cause)";
}
