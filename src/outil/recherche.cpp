#include "outil/recherche.hpp"

#include <unicode/regex.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

#include "console/utf8.hpp"
#include "outil/contexte.hpp"
#include "outil/pliage.hpp"

struct TMotifCompile {
  std::unique_ptr<icu::RegexPattern> Modele;
  std::unique_ptr<icu::RegexMatcher> Comparateur;
  bool Exact = false;
  TPli Plie;
  // The quotation's fields, folded once, end to end in UTF-16, the form ICU
  // matches fastest; each is then matched as a region of its own. Kept from
  // one quotation to the next.
  std::vector<UChar> Seize;
  icu::UnicodeString Vue;  // read-only over Seize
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

// Each chosen field appended to Seize, folded unless Exact; Bornes[k] to
// Bornes[k + 1] is field k (empty when not chosen).
void SeizeCitation(TMotifCompile& motif, const std::string_view (&champs)[3],
                   const bool (&choisis)[3], int32_t (&bornes)[4]) {
  motif.Seize.clear();
  bornes[0] = 0;
  for (int k = 0; k < 3; ++k) {
    std::string_view texte = choisis[k] ? champs[k] : std::string_view();
    if (!motif.Exact && !texte.empty()) {
      PliageAccentsDans(texte, motif.Plie);
      texte = motif.Plie.Vue();
    }
    // UTF-16 takes at most one unit per byte; a byte that is not UTF-8
    // becomes U+FFFD, as ICU reads such text itself.
    const std::size_t debut = motif.Seize.size();
    motif.Seize.resize(debut + texte.size());
    int32_t n = 0;
    UErrorCode erreur = U_ZERO_ERROR;
    u_strFromUTF8WithSub(motif.Seize.data() + debut, static_cast<int32_t>(texte.size()), &n,
                         texte.data(), static_cast<int32_t>(texte.size()), 0xFFFD, nullptr,
                         &erreur);
    if (U_FAILURE(erreur)) n = 0;
    motif.Seize.resize(debut + static_cast<std::size_t>(n));
    bornes[k + 1] = static_cast<int32_t>(motif.Seize.size());
  }
}

enum class TResultatMotif { Trouve, Absent, Depasse };

// Whether the pattern matches one of the chosen fields; Depasse when the
// matching was given up. The fields folded once, the matcher reset once.
TResultatMotif MotifDansCitation(TMotifCompile& motif, const std::string_view (&champs)[3],
                                 const bool (&choisis)[3]) {
  int32_t bornes[4];
  SeizeCitation(motif, champs, choisis, bornes);
  motif.Vue.setTo(false, motif.Seize.data(), static_cast<int32_t>(motif.Seize.size()));
  icu::RegexMatcher& comparateur = *motif.Comparateur;
  comparateur.reset(motif.Vue);
  for (int k = 0; k < 3; ++k) {
    if (!choisis[k]) continue;
    UErrorCode erreur = U_ZERO_ERROR;
    // Each field as a text of its own: anchors at its ends, nothing seen beyond.
    comparateur.region(bornes[k], bornes[k + 1], erreur);
    const bool trouve = U_SUCCESS(erreur) && comparateur.find(erreur);
    if (erreur == U_REGEX_TIME_OUT || erreur == U_REGEX_STACK_OVERFLOW)
      return TResultatMotif::Depasse;
    if (trouve && U_SUCCESS(erreur)) return TResultatMotif::Trouve;
  }
  return TResultatMotif::Absent;
}

}  // namespace

std::optional<std::string> PreparationRecherche(const TArguments& Arguments,
                                                TRecherche& Recherche) {
  Recherche.Exact = Arguments.Exact;
  for (const std::string& mot : Arguments.Mots) {
    Recherche.Mots.push_back(Arguments.Exact ? mot : PliageTexte(mot));
  }
  Recherche.Clef = Arguments.Exact ? Arguments.Clef : PliageTexte(Arguments.Clef);
  Recherche.Champ = Arguments.Champ;
  Recherche.MotEntier = Arguments.MotEntier;
  Recherche.Court = Arguments.Court;
  if (Arguments.AvecMotif) {
    auto motif = std::unique_ptr<TMotifCompile, TMotifLibere>(new TMotifCompile);
    motif->Exact = Arguments.Exact;
    std::string source = Arguments.Motif;
    if (!Arguments.Exact) {
      TPli pli;
      PliageAccentsDans(Arguments.Motif, pli);
      source = pli.Vue();
    }
    UErrorCode erreur = U_ZERO_ERROR;
    UParseError ou{};
    motif->Modele.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(source),
                                                   Arguments.Exact ? 0 : UREGEX_CASE_INSENSITIVE,
                                                   ou, erreur));
    if (U_SUCCESS(erreur)) motif->Comparateur.reset(motif->Modele->matcher(erreur));
    if (U_SUCCESS(erreur)) motif->Comparateur->setTimeLimit(LimiteTempsMotif, erreur);
    if (U_SUCCESS(erreur)) motif->Comparateur->setStackLimit(LimitePileMotif, erreur);
    if (U_FAILURE(erreur)) {
      return "l'expression " + Quoted(Arguments.Motif) + " n'est pas une expression régulière (" +
             u_errorName(erreur) + ", caractère " + std::to_string(ou.offset + 1) +
             ") ; corrigez-la, ou cherchez des mots sans --motif";
    }
    Recherche.Motif = std::move(motif);
  }
  Recherche.Vide =
      Recherche.Mots.empty() && Recherche.Clef.empty() && Recherche.Court == 0 && !Recherche.Motif;
  return std::nullopt;
}

bool Correspond(TRecherche& Recherche, const TVueCitation& Citation) {
  if (Recherche.Vide) return true;
  if (Recherche.Court != 0 && NombreCaracteres(Citation.Texte) > Recherche.Court) return false;
  if (!Recherche.Clef.empty()) {
    bool trouve = false;
    ParClef(Citation.Clefs, [&](std::string_view clef) {
      if (trouve) return;
      if (Recherche.Exact) {
        trouve = clef == Recherche.Clef;
      } else {
        PliageDans(clef, Recherche.Clefs);
        trouve = Recherche.Clefs.Vue() == Recherche.Clef;
      }
    });
    if (!trouve) return false;
  }
  const std::string_view champs[] = {Citation.Texte, Citation.Opus, Citation.Clefs};
  const auto choisi = [&](int k) {
    return Recherche.Champ == TChamp::Tous || static_cast<int>(Recherche.Champ) == k + 1;
  };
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

std::string MessageMotifDepasse(const TArguments& Arguments, std::int32_t Numero) {
  return "l'expression " + Guillemets(Arguments.Motif) +
         " demande trop de calcul sur la citation " + std::to_string(Numero) +
         " ; simplifiez-la (une répétition dans une répétition, comme (a*)*, en est souvent la "
         "cause)";
}
