// hasard: one quotation drawn at random, every one that qualifies equally likely;
// over several collections, each weighted as fortune weights its files.

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/couleur.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/commun/references.hpp"
#include "outil/commun/tirage.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/texte.hpp"
#include "outil/recherche/recherche.hpp"

namespace {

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

// Through a fresh index: the quotation read from the stretch of at most
// PasIndex records that holds it, the whole stretch then checked (it must
// end where the index puts the next one, or be the sound end of the file).
// False when there is no index to trust or the check fails: the file is then
// read from its start.
bool TirageIndexe(TLectureRecueil& Lecture, std::int32_t Numero, TChoix& Choix) {
  TIndexCitations index;
  if (!IndexRecueil(Lecture, index) || index.NbEnregistrements != NombreAnnonce(Lecture))
    return false;
  const auto bloc = static_cast<std::size_t>((Numero - 1) / PasIndex);
  const auto premier = static_cast<std::int32_t>(bloc) * PasIndex + 1;
  const std::int32_t dernier = std::min(premier - 1 + PasIndex, index.NbEnregistrements);
  PlacementRecueil(Lecture, index.Positions[bloc], premier);
  bool lue = true;
  while (lue && Lecture.NbLus + 1 < Numero) lue = CitationPassee(Lecture);
  TVueCitation c;
  if (!lue || !CitationSuivante(Lecture, c)) return false;
  Choix.Prise(c);
  while (lue && Lecture.NbLus < dernier) lue = CitationPassee(Lecture);
  if (!lue) return false;
  if (bloc + 1 < index.Positions.size()) return Lecture.OctetsLus == index.Positions[bloc + 1];
  return !CitationPassee(Lecture) && Lecture.Issue == TLecture::Fin;
}

// The quotation numbered Numero, read by the index when a fresh one vouches
// for the file, else by the lengths of the ones before it.
std::optional<std::string> LectureNumero(TLectureRecueil& Lecture, const std::string& Chemin,
                                         TOrigineRecueil Origine, std::int32_t Numero,
                                         TChoix& Choix) {
  if (TirageIndexe(Lecture, Numero, Choix)) return std::nullopt;
  if (Lecture.NbLus != 0) {
    // The index led astray: the reading starts again from the top.
    Lecture = TLectureRecueil{};
    if (auto message = OuvertureRecueil(Chemin, Origine, Lecture)) return message;
  }
  // The ones before are passed without a look at their texts, by their
  // lengths alone where the file can be mapped.
  PassageRapide(Lecture, Numero);
  bool lue = true;
  while (lue && Lecture.NbLus + 1 < Numero) lue = CitationPassee(Lecture);
  TVueCitation c;
  if (lue && CitationSuivante(Lecture, c)) {
    Choix.Prise(c);
    return std::nullopt;
  }
  return DefautRecueil(Lecture).value_or("le recueil est vide");
}

// The quotation drawn: as afficher shows it, or with --simple its text and,
// on a line of its own, "    -- Opus, page N" with what there is of them.
void AffichageTire(TContexte& Contexte, const TVueCitation& Citation) {
  if (!Contexte.Arguments.Hasard.Simple) {
    AjoutCitationAffichee(Contexte.Sortie, Citation);
    return;
  }
  TSortie& sortie = Contexte.Sortie;
  AjoutStocke(sortie, Citation.Texte);
  AjoutOctet(sortie, '\n');
  if (Citation.Opus.empty() && Citation.Page == 0) return;
  AjoutOctets(sortie, "    -- ");
  AjoutStocke(sortie, Citation.Opus);
  if (Citation.Page != 0) {
    AjoutOctets(sortie, Citation.Opus.empty() ? "page " : ", page ");
    AjoutNombre(sortie, Citation.Page);
  }
  AjoutOctet(sortie, '\n');
}

// One collection of a draw over several: its share, how many of its
// quotations qualify, and (with a search) the one its own reading drew.
struct TPart {
  const TRecueilTire* Recueil = nullptr;
  std::uint64_t Nombre = 0;
  TChoix Choix;
};

// A search over several collections: each is read through, its candidates
// counted and one of them drawn; then a collection by the weights. Without
// one, each file's count says how many, and only the one chosen is read.
int HasardRecueils(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  const std::vector<TRecueilTire>& recueils = arguments.Hasard.Recueils;
  std::string noms;
  for (const TRecueilTire& r : recueils) noms += NomStable(r.Chemin) + "#";
  TRecherche recherche;
  if (auto message = PreparationRecherche(arguments.Recherche, recherche))
    return Contexte.Echec(*message);
  std::vector<TPart> parts(recueils.size());
  for (std::size_t i = 0; i < recueils.size(); ++i) {
    TPart& part = parts[i];
    part.Recueil = &recueils[i];
    TLectureRecueil lecture;
    if (auto message = OuvertureRecueil(recueils[i].Chemin, TOrigineRecueil::Option, lecture))
      return Contexte.Echec(*message);
    noms += std::to_string(NombreAnnonce(lecture)) + "#";
    TVueCitation c;
    if (recherche.Vide && NombreAnnonce(lecture) > 0) {
      part.Nombre = static_cast<std::uint64_t>(NombreAnnonce(lecture));
      continue;
    }
    TTirage propre = arguments.Recherche.Jour
                         ? TirageDuJour(NomStable(recueils[i].Chemin), DateDuJour())
                         : TirageFrais();
    while (CitationSuivante(lecture, c)) {
      if (!Correspond(recherche, c)) {
        if (!recherche.MotifDepasse) continue;
        return Contexte.Usage(MessageMotifDepasse(arguments.Recherche, c.Numero));
      }
      ++part.Nombre;
      if (TirageEntre(propre, part.Nombre) == 0) part.Choix.Prise(c);
    }
    if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  }
  TTirage tirage = arguments.Recherche.Jour ? TirageDuJour(noms, DateDuJour()) : TirageFrais();

  // fortune's weights: a collection given a share has it, the others share
  // what is left by their numbers of quotations.
  std::uint64_t partage = 0, donne = 0;
  for (const TPart& p : parts) {
    if (p.Recueil->Pourcent < 0) partage += p.Nombre;
    if (p.Recueil->Pourcent >= 0) donne += static_cast<std::uint64_t>(p.Recueil->Pourcent);
  }
  std::vector<std::uint64_t> poids(parts.size());
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const int pourcent = parts[i].Recueil->Pourcent;
    if (parts[i].Nombre == 0) continue;
    poids[i] = pourcent >= 0
                   ? static_cast<std::uint64_t>(pourcent) * std::max<std::uint64_t>(1, partage)
                   : (100 - donne) * parts[i].Nombre;
    total += poids[i];
  }
  if (total == 0) {
    return Contexte.Echec(recherche.Vide
                              ? "les recueils sont vides ; ajoutez-y des citations avec citations"
                              : "aucune citation ne correspond ; essayez une recherche plus large");
  }
  std::uint64_t r = TirageEntre(tirage, total);
  std::size_t elu = 0;
  while (r >= poids[elu]) r -= poids[elu++];
  TPart& part = parts[elu];
  if (!recherche.Vide) {
    AffichageTire(Contexte, part.Choix.Vue());
    return StatutSucces;
  }
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(part.Recueil->Chemin, TOrigineRecueil::Option, lecture))
    return Contexte.Echec(*message);
  if (static_cast<std::uint64_t>(NombreAnnonce(lecture)) != part.Nombre)
    return Contexte.Echec("le recueil " + part.Recueil->Chemin +
                          " a changé pendant la lecture ; relancez la commande");
  const auto numero = static_cast<std::int32_t>(TirageEntre(tirage, part.Nombre) + 1);
  if (auto message =
          LectureNumero(lecture, part.Recueil->Chemin, TOrigineRecueil::Option, numero, part.Choix))
    return Contexte.Echec(*message);
  AffichageTire(Contexte, part.Choix.Vue());
  return StatutSucces;
}

// "30%": a share from 0 to 100.
std::optional<int> LecturePourcent(std::string_view Mot) {
  if (!Mot.ends_with('%') || Mot.size() < 2) return std::nullopt;
  int n = 0;
  const auto [fin, ec] = std::from_chars(Mot.data(), Mot.data() + Mot.size() - 1, n);
  if (ec != std::errc() || fin != Mot.data() + Mot.size() - 1 || n < 0 || n > 100)
    return std::nullopt;
  return n;
}

}  // namespace

// The collections: every --fichier when there are several, then the
// arguments, each share ("30%") before the file it is for.
std::optional<std::string> VerificationHasard(TArguments& Arguments) {
  std::vector<TRecueilTire>& recueils = Arguments.Hasard.Recueils;
  if (Arguments.Fichiers.size() > 1 || !Arguments.Positionnels.empty()) {
    for (const std::string& f : Arguments.Fichiers) recueils.push_back({f, -1});
  }
  int pourcent = -1;
  int somme = 0;
  for (const std::string& mot : Arguments.Positionnels) {
    if (mot.ends_with('%')) {
      const auto n = LecturePourcent(mot);
      if (!n) return "part inconnue : " + Quoted(mot) + " ; une part va de 0% à 100%";
      if (pourcent >= 0)
        return "deux parts de suite : " + Quoted(mot) + " ; chacune précède son recueil";
      pourcent = *n;
      continue;
    }
    recueils.push_back({mot, pourcent});
    if (pourcent >= 0) somme += pourcent;
    pourcent = -1;
  }
  if (pourcent >= 0) return std::string("une part ne précède aucun recueil : 30% a.dat b.dat");
  // A reference names a quotation within its own collection.
  if (Arguments.Refs && !recueils.empty())
    return std::string("--refs ne sert qu'avec un seul recueil");
  if (somme > 100) return "les parts font " + std::to_string(somme) + "%, plus de 100%";
  return std::nullopt;
}

int Hasard(TContexte& Contexte) {
  if (!Contexte.Arguments.Hasard.Recueils.empty()) return HasardRecueils(Contexte);
  const TArguments& arguments = Contexte.Arguments;
  TReferences references;
  if (arguments.Refs) {
    if (auto message = ChargementReferences(arguments.Fichier, arguments.Origine, references))
      return Contexte.Echec(*message);
  }
  // The quotation drawn, under its reference when it is asked for.
  auto montre = [&](const TVueCitation& v) {
    if (arguments.Refs) {
      AjoutOctets(Contexte.Sortie, "@" + ReferenceCourte(references, EmpreinteVue(v)) + "\n");
    }
    AffichageTire(Contexte, v);
  };
  TRecherche recherche;
  TLectureRecueil lecture;
  if (auto message = PreparationRecherche(arguments.Recherche, recherche))
    return Contexte.Echec(*message);
  if (auto message = OuvertureRecueil(arguments.Fichier, arguments.Origine, lecture))
    return Contexte.Echec(*message);
  const std::int32_t annonce = NombreAnnonce(lecture);
  TTirage tirage =
      arguments.Recherche.Jour
          ? TirageDuJour(NomStable(arguments.Fichier) + "#" + std::to_string(annonce), DateDuJour())
          : TirageFrais();
  ChoixCouleurSortie(Contexte.Sortie, arguments.Couleur);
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
    if (auto message = LectureNumero(lecture, arguments.Fichier, arguments.Origine, numero, choix))
      return Contexte.Echec(*message);
    montre(choix.Vue());
    return StatutSucces;
  }
  // Reservoir of one: the k-th candidate replaces the choice with chance 1/k.
  std::uint64_t candidates = 0;
  while (CitationSuivante(lecture, c)) {
    if (!Correspond(recherche, c)) {
      if (!recherche.MotifDepasse) continue;
      return Contexte.Usage(MessageMotifDepasse(arguments.Recherche, c.Numero));
    }
    ++candidates;
    if (TirageEntre(tirage, candidates) == 0) choix.Prise(c);
  }
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  if (candidates == 0) {
    const TOptionsRecherche& options = arguments.Recherche;
    if (options.Clefs.size() == 1 && options.SansClefs.empty() && !options.AvecMotif &&
        options.Court == 0) {
      return Contexte.Echec("aucune citation n'a la clef " + Quoted(options.Clefs[0]) +
                            " ; citations-outil clefs les liste toutes");
    }
    return Contexte.Echec("aucune citation ne correspond ; essayez une recherche plus large");
  }
  montre(choix.Vue());
  return StatutSucces;
}
