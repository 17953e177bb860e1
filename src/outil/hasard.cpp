// hasard: one quotation drawn at random, every one that qualifies equally likely.
#include "outil/hasard.hpp"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>

#include "outil/commandes.hpp"
#include "outil/exportation.hpp"
#include "outil/recherche.hpp"
#include "outil/recueil.hpp"

namespace {

std::uint64_t Suivant(TTirage& t) {
  std::uint64_t z = (t.Etat += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint32_t DateDuJour() {
  const std::time_t maintenant = std::time(nullptr);
  std::tm local{};
  localtime_r(&maintenant, &local);
  return static_cast<std::uint32_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 +
                                    local.tm_mday);
}

// The collection as a name that stays the same whatever directory one is in.
std::string NomStable(const std::string& chemin) {
  char* absolu = realpath(chemin.c_str(), nullptr);
  if (absolu == nullptr) return chemin;
  std::string nom(absolu);
  std::free(absolu);
  return nom;
}

// The chosen quotation, kept while the rest of the file is read.
struct TChoix {
  std::int32_t Numero = 0;
  std::string Texte, Opus, Clefs;
  std::uint16_t Page = 0;

  void Prise(const TVueCitation& c) {
    Numero = c.Numero;
    Texte.assign(c.Texte);
    Opus.assign(c.Opus);
    Clefs.assign(c.Clefs);
    Page = c.Page;
  }
  TVueCitation Vue() const { return {Numero, Texte, Opus, Clefs, Page}; }
};

}  // namespace

TTirage TirageFrais() {
  std::random_device entropie;
  TTirage t;
  t.Etat = static_cast<std::uint64_t>(entropie()) << 32 ^ entropie();
  Suivant(t);
  return t;
}

TTirage TirageDuJour(std::string_view Collection, std::uint32_t Date) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (char c : Collection) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  TTirage t{h ^ (static_cast<std::uint64_t>(Date) << 20)};
  Suivant(t);
  return t;
}

std::uint64_t TirageEntre(TTirage& Tirage, std::uint64_t Nombre) {
  // Rejection keeps every value equally likely.
  const std::uint64_t limite = UINT64_MAX - UINT64_MAX % Nombre;
  std::uint64_t x;
  do {
    x = Suivant(Tirage);
  } while (x >= limite);
  return x % Nombre;
}

int Hasard(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  TRecherche recherche;
  if (auto message = PreparationRecherche(arguments, recherche)) return Contexte.Echec(*message);
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(arguments.Fichier, lecture)) return Contexte.Echec(*message);
  const std::int32_t annonce = NombreAnnonce(lecture);
  TTirage tirage =
      arguments.Jour
          ? TirageDuJour(NomStable(arguments.Fichier) + "#" + std::to_string(annonce), DateDuJour())
          : TirageFrais();
  TChoix choix;
  TVueCitation c;
  if (recherche.Vide) {
    // Every quotation qualifies: the count says how many, and the reading
    // stops at the one drawn.
    if (annonce <= 0) {
      CitationSuivante(lecture, c);  // to the end: a sound empty file, or damage
      if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
      return Contexte.Echec("le recueil est vide ; ajoutez-y des citations avec citations");
    }
    const auto numero = static_cast<std::int32_t>(TirageEntre(tirage, annonce) + 1);
    // The ones before are passed without a look at their texts, by their
    // lengths alone where the file can be mapped.
    PassageRapide(lecture, numero);
    bool lue = true;
    while (lue && lecture.NbLus + 1 < numero) lue = CitationPassee(lecture);
    if (lue && CitationSuivante(lecture, c)) {
      AjoutFormeAffichage(Contexte.Sortie, c);
      return StatutSucces;
    }
    return Contexte.Echec(DefautRecueil(lecture).value_or("le recueil est vide"));
  }
  // Reservoir of one: the k-th candidate replaces the choice with chance 1/k.
  std::uint64_t candidates = 0;
  while (CitationSuivante(lecture, c)) {
    if (!Correspond(recherche, c)) continue;
    ++candidates;
    if (TirageEntre(tirage, candidates) == 0) choix.Prise(c);
  }
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  if (candidates == 0) {
    if (!arguments.Clef.empty() && !arguments.AvecMotif && arguments.Court == 0) {
      return Contexte.Echec("aucune citation n'a la clef " + Quoted(arguments.Clef) +
                            " ; citations-outil clefs les liste toutes");
    }
    return Contexte.Echec("aucune citation ne correspond ; essayez une recherche plus large");
  }
  AjoutFormeAffichage(Contexte.Sortie, choix.Vue());
  return StatutSucces;
}
