/*
 * Helpers shared by the commands that read or change quotations: they load a collection, read
 * standard input, check the field options and build or update a quotation from the result. Loading
 * and option checks hand their failures back as values, a message or a list of faults, and leave
 * the reporting to the caller. The fields travel in a TChampsCitation, filled by ChampsOptions and
 * then used by CitationDeChamps or RemplacementChamps.
 */
#include "outil/edition.hpp"

#include <unistd.h>

#include <cerrno>

#include "outil/exportation.hpp"
#include "outil/verification.hpp"
#include "storage/collection_fichier.hpp"
#include "storage/descripteur.hpp"

namespace {

// Beyond this, a list of faults hides more than it tells.
constexpr std::size_t DefautsMontres = 20;

}  // namespace

// All or nothing: with a status other than Complet the list is emptied, so a caller never works on
// part of a collection.
std::optional<std::string> ChargementEntier(const std::string& Chemin, TRecueil& Recueil) {
  const TRapportChargement rapport =
      ChargementCollection(Chemin.c_str(), Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Complet) return std::nullopt;
  // What was loaded goes first: the message needs memory, which may be what ran out.
  DesallocationCitations(Recueil.TeteListe, Recueil.QueueListe);
  if (rapport.Statut == TStatutChargement::Absent) return DescriptionChargement(Chemin, rapport);
  return DescriptionChargement(Chemin, rapport) + " ; rien n'a été fait";
}

bool DialogueTerminal() noexcept {
  // Both ends must be terminals; a pipe or a file on either side makes the answer false.
  return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1;
}

void AjoutCitationNumerotee(TSortie& Sortie, const TCitation& Citation, std::int32_t Total) {
  AjoutNombre(Sortie, static_cast<std::uint64_t>(Citation.Index));
  AjoutOctet(Sortie, '/');
  AjoutNombre(Sortie, static_cast<std::uint64_t>(Total));
  AjoutOctet(Sortie, '\n');
  AjoutFormeAffichage(Sortie, VueCitation(Citation));
}

// The list is walked once into an array, then read by number. The result follows the order of
// Numeros, and a number given twice yields the same quotation twice.
std::vector<PCitation> CitationsNumerotees(const TRecueil& Recueil,
                                           std::span<const std::int32_t> Numeros) {
  std::vector<PCitation> parNumero;
  parNumero.reserve(static_cast<std::size_t>(Recueil.Nombre()));
  for (PCitation c = Recueil.TeteListe; c != nullptr; c = c->PSuiv) parNumero.push_back(c);
  std::vector<PCitation> choisies;
  // Numbers start at 1. A zero becomes a huge index after the cast, and at() then throws instead
  // of reading outside the array.
  for (std::int32_t n : Numeros) choisies.push_back(parNumero.at(static_cast<std::size_t>(n - 1)));
  return choisies;
}

void MessagesDefauts(std::string_view Source, std::span<const TDefautSaisie> Defauts) {
  for (std::size_t i = 0; i < Defauts.size() && i < DefautsMontres; ++i)
    MessageErreur(std::string(Source) + ", " + DescriptionDefaut(Defauts[i]));
  // With 23 faults, 20 are shown and the last line says "et 3 autres défauts"; with 21 it says "et
  // 1 autre défaut".
  if (Defauts.size() > DefautsMontres) {
    const std::size_t autres = Defauts.size() - DefautsMontres;
    MessageErreur("et " + std::to_string(autres) + " autre" + (autres > 1 ? "s" : "") + " défaut" +
                  (autres > 1 ? "s" : ""));
  }
}

std::optional<std::string> LigneEntree() {
  std::string ligne;
  char octet;
  while (true) {
    // One byte per read, so that nothing after the line end is taken from the descriptor and lost
    // to the next reader.
    const std::ptrdiff_t n = LectureFichier(STDIN_FILENO, std::span<char>(&octet, 1));
    // The end of the input and a read error are treated alike: a last line with no line end is
    // still returned. An empty line gives an empty string, which is not the same as nothing.
    if (n <= 0) {
      if (ligne.empty()) return std::nullopt;
      return ligne;
    }
    if (octet == '\n') return ligne;
    ligne += octet;
  }
}

std::optional<std::string> ContenuEntree(int& Erreur) {
  std::string contenu;
  char tampon[65536];
  while (true) {
    const std::ptrdiff_t n = LectureFichier(STDIN_FILENO, tampon);
    if (n < 0) {
      // Taken at once, before another call can change errno.
      Erreur = errno;
      return std::nullopt;
    }
    if (n == 0) return contenu;
    contenu.append(tampon, static_cast<std::size_t>(n));
  }
}

std::unique_ptr<TCitation> CitationDeChamps(const TChampsCitation& Champs) {
  return CreationCitation(Champs.Texte, Champs.Opus, Champs.Page, Champs.Clefs);
}

// An option that is missing or refused leaves its field in Champs as it was, so the caller can
// fill Champs beforehand with the values to keep. The checks go on after a fault, to report them
// together.
std::vector<TDefautSaisie> ChampsOptions(const TArguments& Arguments, TChampsCitation& Champs) {
  std::vector<TDefautSaisie> defauts;
  const struct {
    const std::optional<std::string>& Valeur;
    std::string_view Nom;
    std::string* Cible;
  } textes[] = {{Arguments.NouveauTexte, "texte", &Champs.Texte},
                {Arguments.NouvelOpus, "opus", &Champs.Opus},
                {Arguments.NouvellesClefs, "clefs", &Champs.Clefs}};
  for (const auto& t : textes) {
    if (!t.Valeur) continue;
    if (auto defaut = DefautChamp(t.Nom, *t.Valeur)) {
      defauts.push_back({0, "--" + std::string(t.Nom) + " : " + *defaut});
    } else {
      *t.Cible = *t.Valeur;
    }
  }
  if (Arguments.NouvellePage) {
    if (const auto page = LecturePage(*Arguments.NouvellePage)) {
      Champs.Page = *page;
    } else {
      defauts.push_back({0, "--page : la page " + Quoted(*Arguments.NouvellePage) +
                                " ne se lit pas comme un numéro (12, $1F, %101, &17)"});
    }
  }
  return defauts;
}

bool AvecOptionsChamps(const TArguments& Arguments) noexcept {
  return Arguments.NouveauTexte || Arguments.NouvelOpus || Arguments.NouvellePage ||
         Arguments.NouvellesClefs;
}

// The three copies are made before the first assignment: if one of them throws, the quotation
// still has its old fields. Its index and its links in the list are not touched.
void RemplacementChamps(TCitation& Citation, const TChampsCitation& Champs) {
  TTexte texte = CopieTexte(Champs.Texte);
  TTexte opus = CopieTexte(Champs.Opus);
  TTexte clefs = CopieTexte(Champs.Clefs);
  Citation.Texte = std::move(texte);
  Citation.Opus = std::move(opus);
  Citation.Page = Champs.Page;
  Citation.Clefs = std::move(clefs);
}

// French takes the singular for 0 and 1. The participle comes in the masculine singular and is
// made to agree here: 3 and "ajouté" give "3 citations ajoutées".
std::string NombreCitations(std::int64_t Nombre, std::string_view Participe) {
  const char* pluriel = Nombre > 1 ? "s" : "";
  // Appended piece by piece: GCC 12 sees a false overlap in "..." + std::string.
  std::string texte = std::to_string(Nombre);
  texte += " citation";
  texte += pluriel;
  if (Participe.empty()) return texte;
  texte += ' ';
  texte += Participe;
  texte += 'e';
  texte += pluriel;
  return texte;
}
