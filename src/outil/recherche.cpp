/*
 * Prepares a search once from the arguments, then tests quotations against it one by one.
 * PreparationRecherche folds the words and the keyword and compiles the expression; Correspond
 * folds each quotation's fields the same way and requires every criterion given to hold. The
 * folding buffers and the ICU matcher live in the search and are overwritten by each test, so one
 * TRecherche must not serve two threads at once.
 */
#include "outil/recherche.hpp"

#include <unicode/regex.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "console/utf8.hpp"
#include "outil/contexte.hpp"
#include "outil/pliage.hpp"

struct TMotifCompile {
  // Declared before the matcher so as to be destroyed after it: an ICU matcher refers to the
  // pattern that made it.
  std::unique_ptr<icu::RegexPattern> Modele;
  std::unique_ptr<icu::RegexMatcher> Comparateur;
  bool Exact = false;
  TPli Plie;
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
  // A rejected place does not end the search: as a whole word, "art" in "part art" fails at 1,
  // after a letter, and is found at 5.
  for (std::size_t p = champ.find(mot); p != std::string_view::npos; p = champ.find(mot, p + 1)) {
    if (!entier || (!LettreAvant(champ, p) && !LettreApres(champ, p + mot.size()))) return true;
  }
  return false;
}

bool MotifTrouve(TMotifCompile& motif, std::string_view texte) {
  std::string_view cible = texte;
  if (!motif.Exact) {
    // The text goes through the same folding as the expression did; case is left to the flag given
    // at compilation.
    PliageAccentsDans(texte, motif.Plie);
    cible = motif.Plie.Vue();
  }
  UErrorCode erreur = U_ZERO_ERROR;
  UText* vue = utext_openUTF8(nullptr, cible.data(), static_cast<int64_t>(cible.size()), &erreur);
  if (U_FAILURE(erreur)) return false;
  motif.Comparateur->reset(vue);
  // An error raised while matching counts as no match.
  const bool trouve = motif.Comparateur->find(erreur) && U_SUCCESS(erreur);
  motif.Comparateur->reset(icu::UnicodeString());
  utext_close(vue);
  return trouve;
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
    if (U_FAILURE(erreur)) {
      return "l'expression " + Quoted(Arguments.Motif) + " n'est pas une expression régulière (" +
             u_errorName(erreur) + ", caractère " + std::to_string(ou.offset + 1) +
             ") ; corrigez-la, ou cherchez des mots sans --motif";
    }
    Recherche.Motif = std::move(motif);
  }
  // Worked out last, once the expression is in place. Champ and MotEntier do not count, since they
  // only qualify other criteria: alone, they let every quotation through.
  Recherche.Vide =
      Recherche.Mots.empty() && Recherche.Clef.empty() && Recherche.Court == 0 && !Recherche.Motif;
  return std::nullopt;
}

bool Correspond(TRecherche& Recherche, const TVueCitation& Citation) {
  if (Recherche.Vide) return true;
  // The limit is inclusive and counts characters, not bytes: with Court at 3, "été" passes
  // although it takes five bytes.
  if (Recherche.Court != 0 && NombreCaracteres(Citation.Texte) > Recherche.Court) return false;
  if (!Recherche.Clef.empty()) {
    bool trouve = false;
    ParClef(Citation.Clefs, [&](std::string_view clef) {
      // Once a keyword has matched, the remaining calls do nothing. A keyword must be equal as a
      // whole, where words may match a part.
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
    // The order of champs is tied to the values of TChamp: text is 1, opus 2 and keywords 3.
    return Recherche.Champ == TChamp::Tous || static_cast<int>(Recherche.Champ) == k + 1;
  };
  if (!Recherche.Mots.empty()) {
    // Each field folded once, the first time a word needs it.
    bool plie[3] = {false, false, false};
    // Every word must be found, but each may be in a different field.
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
    bool trouve = false;
    // The expression is tried on each chosen field separately, so a match cannot run from one
    // field into the next.
    for (int k = 0; k < 3 && !trouve; ++k) {
      if (choisi(k)) trouve = MotifTrouve(*Recherche.Motif, champs[k]);
    }
    if (!trouve) return false;
  }
  return true;
}
