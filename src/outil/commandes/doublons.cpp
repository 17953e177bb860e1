// doublons: the quotations whose texts are the same once folded, a line per
// group (--complet: every copy in full; --compter: the count alone), and
// --supprimer, which keeps the first of each group and removes the others.
#include "outil/formats/texte.hpp"
#include "outil/recherche/cle_doublon.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <variant>

#include "console/utf8.hpp"
#include "outil/commandes/contexte.hpp"
#include "outil/commun/couleur.hpp"
#include "outil/commun/entree.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/commun/session.hpp"
#include "outil/sortie/pagination.hpp"

namespace {

// A quotation's key as two hashes of 64 and 32 bits, and its number: all
// that is held of the collection, 16 bytes a quotation. Two different keys
// that share 96 bits of hash are out of reach of any collection the file
// format can hold.
struct TEmpreinte {
  std::uint64_t Forte = 0;
  std::uint32_t Faible = 0;
  std::int32_t Numero = 0;
};
static_assert(sizeof(TEmpreinte) == 16);

std::uint32_t HachageFaible(std::string_view Cle) noexcept {
  std::uint32_t h = 2166136261U;  // FNV-1a: independent of std::hash's
  for (const char c : Cle) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619U;
  }
  return h;
}

// The groups, in the order of their first quotation; each group's numbers
// ascending, in Membres from Debut.
struct TGroupe {
  std::int32_t Premier = 0;
  std::uint32_t Debut = 0, Taille = 0;
};
struct TDoublons {
  std::int32_t Total = 0;
  std::vector<std::int32_t> Membres;
  std::vector<TGroupe> Groupes;
};

// Gathers the hashes one quotation at a time, then makes the groups.
struct TCollecte {
  TTamponCle Tampon;
  std::vector<TEmpreinte> Empreintes;

  void Ajout(std::int32_t Numero, std::string_view Texte) {
    Tampon.Cle.clear();
    AjoutCleDoublon(Texte, Tampon);
    if (Tampon.Cle.empty()) return;  // punctuation alone is nobody's duplicate
    Empreintes.push_back(
        {std::hash<std::string_view>{}(Tampon.Cle), HachageFaible(Tampon.Cle), Numero});
  }

  void Groupement(TDoublons& Doublons) {
    std::sort(Empreintes.begin(), Empreintes.end(), [](const TEmpreinte& a, const TEmpreinte& b) {
      return a.Forte != b.Forte     ? a.Forte < b.Forte
             : a.Faible != b.Faible ? a.Faible < b.Faible
                                    : a.Numero < b.Numero;
    });
    for (std::size_t i = 0, j = 0; i < Empreintes.size(); i = j) {
      for (j = i + 1; j < Empreintes.size() && Empreintes[j].Forte == Empreintes[i].Forte &&
                      Empreintes[j].Faible == Empreintes[i].Faible;) {
        ++j;
      }
      if (j - i < 2) continue;
      Doublons.Groupes.push_back({Empreintes[i].Numero,
                                  static_cast<std::uint32_t>(Doublons.Membres.size()),
                                  static_cast<std::uint32_t>(j - i)});
      for (std::size_t k = i; k < j; ++k) Doublons.Membres.push_back(Empreintes[k].Numero);
    }
    Empreintes = {};
    std::sort(Doublons.Groupes.begin(), Doublons.Groupes.end(),
              [](const TGroupe& a, const TGroupe& b) { return a.Premier < b.Premier; });
  }
};

// The groups of the collection, read under the shared lock.
std::optional<std::string> LectureDoublons(const TArguments& Arguments, TDoublons& Doublons,
                                           TProgression& Progression) {
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(Arguments.Fichier, Arguments.Origine, lecture))
    return message;
  TCollecte collecte;
  collecte.Empreintes.reserve(static_cast<std::size_t>(std::max(0, NombreAnnonce(lecture))));
  TVueCitation c;
  while (CitationSuivante(lecture, c)) {
    collecte.Ajout(c.Numero, c.Texte);
    AvanceProgression(Progression, static_cast<std::uint64_t>(c.Numero));
  }
  if (auto defaut = DefautRecueil(lecture)) return defaut;
  Doublons.Total = NombreAnnonce(lecture);
  Progression.Avant += static_cast<std::uint64_t>(std::max(0, Doublons.Total));
  collecte.Groupement(Doublons);
  return std::nullopt;
}

// The quotations that go: all but the first of each group, ascending.
std::vector<std::int32_t> RetraitsDoublons(const TDoublons& Doublons) {
  std::vector<std::int32_t> retraits;
  retraits.reserve(Doublons.Membres.size() - Doublons.Groupes.size());
  for (const TGroupe& g : Doublons.Groupes) {
    retraits.insert(retraits.end(), Doublons.Membres.begin() + g.Debut + 1,
                    Doublons.Membres.begin() + g.Debut + g.Taille);
  }
  std::sort(retraits.begin(), retraits.end());
  return retraits;
}

// The width a group's line is cut to: the terminal's, else a fixed one.
int LargeurLigne(const TSortie& Sortie) noexcept {
  constexpr int LargeurFixe = 100;
  const int fd = Sortie.FdTerminal >= 0 ? Sortie.FdTerminal : Sortie.Fd;
  if (isatty(fd) == 0) return LargeurFixe;
  return std::max(20, DebutPagination(fd).Colonnes);
}

// The characters of a line of our own words and numbers.
int Colonnes(std::string_view Ligne) noexcept {
  return static_cast<int>(
      std::count_if(Ligne.begin(), Ligne.end(), [](char c) { return !IsContinuationByte(c); }));
}

// Up to Largeur characters of Texte on one line: controls and line ends
// as blanks, and "…" where it is cut.
std::string TexteCoupe(std::string_view Texte, int Largeur) {
  std::string ligne;
  int colonnes = 0;
  for (std::size_t i = 0; i < Texte.size();) {
    const std::size_t n = std::max<std::size_t>(1, CharacterLength(Texte.substr(i)));
    if (colonnes + 1 >= Largeur && i + n < Texte.size()) {
      ligne += "…";
      break;
    }
    const auto octet = static_cast<unsigned char>(Texte[i]);
    if (octet < 0x20 || octet == 0x7F) {
      ligne += ' ';
    } else {
      ligne.append(Texte.substr(i, n));
    }
    ++colonnes;
    i += n;
  }
  return ligne;
}

// "3, 17 et 42", at most Largeur characters: the numbers that fit, then how many in all.
std::string ListeNumeros(std::span<const std::int32_t> Numeros, int Largeur) {
  std::string liste;
  for (std::size_t i = 0; i < Numeros.size(); ++i) {
    std::string suivant = i == 0 ? "" : i + 1 == Numeros.size() ? " et " : ", ";
    suivant += std::to_string(Numeros[i]);
    const std::string reste = ", … (" + std::to_string(Numeros.size()) + " en tout)";
    if (i + 1 < Numeros.size() &&
        liste.size() + suivant.size() + reste.size() > static_cast<std::size_t>(Largeur)) {
      return liste + reste;
    }
    liste += suivant;
  }
  return liste;
}

// A group's copies found elsewhere than where the first reading saw them.
const char* const RecueilChange = "le recueil a changé pendant la lecture ; relancez la commande";

// One line per group, read again from the file in the order of the groups'
// first quotations, which is the file's: nothing of the texts is held.
// Avant, when given, heads each line (what --supprimer does with the group).
std::optional<std::string> LignesGroupes(
    const TContexte& Contexte, const TDoublons& Doublons,
    const std::function<std::string(const TGroupe&, int)>& Tete) {
  TLectureRecueil lecture;
  if (auto message =
          OuvertureRecueil(Contexte.Arguments.Fichier, Contexte.Arguments.Origine, lecture))
    return message;
  const int largeur = LargeurLigne(Contexte.Sortie);
  TVueCitation c;
  std::size_t suivant = 0;
  while (suivant < Doublons.Groupes.size() && CitationSuivante(lecture, c)) {
    AvanceProgression(Contexte.Sortie.Progression, static_cast<std::uint64_t>(c.Numero));
    const TGroupe& g = Doublons.Groupes[suivant];
    if (c.Numero != g.Premier) continue;
    ++suivant;
    if (!SortieOuverte(Contexte.Sortie)) return std::nullopt;
    std::string ligne = Tete(g, largeur);
    ligne += " : ";
    const int reste = largeur - Colonnes(ligne);
    AjoutOctets(Contexte.Sortie, ligne);
    AjoutStocke(Contexte.Sortie, TexteCoupe(c.Texte, std::max(reste, 10)));
    AjoutOctet(Contexte.Sortie, '\n');
  }
  if (suivant < Doublons.Groupes.size()) return DefautRecueil(lecture).value_or(RecueilChange);
  Contexte.Sortie.Progression.Avant += static_cast<std::uint64_t>(std::max(0, Doublons.Total));
  return std::nullopt;
}

// A copy of a group, where the file holds it and what it takes there.
struct TCopie {
  std::int32_t Numero = 0;
  std::uint64_t Place = 0, Taille = 0;
};

// One reading that notes where each copy is, ascending by number.
std::optional<std::string> PlacesCopies(TLectureRecueil& Lecture, const TDoublons& Doublons,
                                        TProgression& Progression, std::vector<TCopie>& Copies) {
  Copies.assign(Doublons.Membres.size(), {});
  for (std::size_t i = 0; i < Copies.size(); ++i) Copies[i].Numero = Doublons.Membres[i];
  std::sort(Copies.begin(), Copies.end(),
            [](const TCopie& a, const TCopie& b) { return a.Numero < b.Numero; });
  std::size_t suivant = 0;
  for (std::uint64_t avant = Lecture.OctetsLus; suivant < Copies.size();) {
    if (!CitationPassee(Lecture)) break;
    AvanceProgression(Progression, static_cast<std::uint64_t>(Lecture.NbLus));
    if (Lecture.NbLus == Copies[suivant].Numero) {
      Copies[suivant].Place = avant;
      Copies[suivant++].Taille = Lecture.OctetsLus - avant;
    }
    avant = Lecture.OctetsLus;
  }
  if (suivant < Copies.size()) return DefautRecueil(Lecture).value_or(RecueilChange);
  return std::nullopt;
}

// The groups from Debut whose copies fit in a bounded memory (one at least),
// read from the first copy's place to the last one's: their fields in
// Tenues, in the groups' order. Returns the end of the run, or a message.
std::variant<std::size_t, std::string> LotCopies(TLectureRecueil& Lecture,
                                                 const TDoublons& Doublons,
                                                 const std::vector<TCopie>& Copies,
                                                 std::size_t Debut,
                                                 std::vector<TChampsCitation>& Tenues) {
  constexpr std::uint64_t MemoireLot = std::uint64_t{16} << 20;
  constexpr std::uint64_t ParCopie = 3 * sizeof(std::string);  // the three strings held
  const auto copie = [&Copies](std::int32_t numero) -> const TCopie& {
    return *std::lower_bound(Copies.begin(), Copies.end(), numero,
                             [](const TCopie& c, std::int32_t n) { return c.Numero < n; });
  };
  std::vector<std::pair<std::int32_t, std::size_t>> voulues;  // number, slot
  std::uint64_t memoire = 0;
  std::size_t fin = Debut;
  for (; fin < Doublons.Groupes.size(); ++fin) {
    const TGroupe& g = Doublons.Groupes[fin];
    std::uint64_t part = 0;
    for (std::uint32_t k = 0; k < g.Taille; ++k)
      part += copie(Doublons.Membres[g.Debut + k]).Taille + ParCopie;
    if (fin > Debut && memoire + part > MemoireLot) break;
    memoire += part;
    for (std::uint32_t k = 0; k < g.Taille; ++k)
      voulues.emplace_back(Doublons.Membres[g.Debut + k], voulues.size());
  }
  Tenues.assign(voulues.size(), {});
  std::sort(voulues.begin(), voulues.end());
  const TCopie& premiere = copie(voulues.front().first);
  PlacementRecueil(Lecture, premiere.Place, premiere.Numero);
  TVueCitation c;
  for (const auto& [numero, rang] : voulues) {
    while (CitationSuivante(Lecture, c) && c.Numero < numero) {
    }
    if (Lecture.Issue != TLecture::Enregistrement || c.Numero != numero)
      return DefautRecueil(Lecture).value_or(RecueilChange);
    Tenues[rang] = {std::string(c.Texte), std::string(c.Opus), c.Page, std::string(c.Clefs)};
  }
  return fin;
}

// One group in full: its numbers, then each copy as afficher shows it.
void AffichageGroupe(TSortie& Sortie, const TDoublons& Doublons, const TGroupe& Groupe,
                     std::span<const TChampsCitation> Tenues) {
  std::string titre = "Même texte : citations ";
  for (std::uint32_t k = 0; k < Groupe.Taille; ++k) {
    if (k > 0) titre += k + 1 == Groupe.Taille ? " et " : ", ";
    titre += std::to_string(Doublons.Membres[Groupe.Debut + k]);
  }
  titre += "\n\n";
  AjoutOctets(Sortie, titre);
  for (std::uint32_t k = 0; k < Groupe.Taille; ++k) {
    const std::int32_t numero = Doublons.Membres[Groupe.Debut + k];
    const TChampsCitation& champs = Tenues[k];
    AjoutNombre(Sortie, static_cast<std::uint64_t>(numero));
    AjoutOctet(Sortie, '/');
    AjoutNombre(Sortie, static_cast<std::uint64_t>(Doublons.Total));
    AjoutOctet(Sortie, '\n');
    AjoutCitationAffichee(Sortie, {numero, champs.Texte, champs.Opus, champs.Clefs, champs.Page});
    AjoutOctet(Sortie, '\n');
  }
}

// Every copy in full, group after group, by runs of groups that fit in a
// bounded memory.
std::optional<std::string> CopiesCompletes(const TContexte& Contexte, const TDoublons& Doublons) {
  TLectureRecueil lecture;
  if (auto message =
          OuvertureRecueil(Contexte.Arguments.Fichier, Contexte.Arguments.Origine, lecture))
    return message;
  std::vector<TCopie> copies;
  if (auto message = PlacesCopies(lecture, Doublons, Contexte.Sortie.Progression, copies))
    return message;
  std::vector<TChampsCitation> tenues;
  for (std::size_t debut = 0; debut < Doublons.Groupes.size();) {
    auto lot = LotCopies(lecture, Doublons, copies, debut, tenues);
    if (auto* message = std::get_if<std::string>(&lot)) return std::move(*message);
    const std::size_t fin = std::get<std::size_t>(lot);
    std::size_t rang = 0;
    for (; debut < fin; ++debut) {
      if (!SortieOuverte(Contexte.Sortie)) return std::nullopt;
      const TGroupe& g = Doublons.Groupes[debut];
      AffichageGroupe(Contexte.Sortie, Doublons, g,
                      std::span<const TChampsCitation>(tenues).subspan(rang, g.Taille));
      rang += g.Taille;
    }
  }
  return std::nullopt;
}

std::string Bilan(const TDoublons& Doublons) {
  std::string bilan = std::to_string(Doublons.Groupes.size());
  bilan += Doublons.Groupes.size() > 1 ? " groupes" : " groupe";
  bilan += " de doublons, ";
  bilan += NombreCitations(static_cast<std::int64_t>(Doublons.Membres.size()), "");
  bilan += ".\n";
  return bilan;
}

bool Oui(std::string_view reponse) {
  return reponse == "o" || reponse == "O" || reponse == "oui" || reponse == "Oui" ||
         reponse == "OUI";
}

// Shows what goes, asks unless --oui, then, under the lock, finds the groups
// again in the file as it stands: only when the same quotations would go are
// they removed, in one streaming write of the file.
int SuppressionDoublons(TContexte& Contexte, const TDoublons& Doublons) {
  const TArguments& arguments = Contexte.Arguments;
  const std::vector<std::int32_t> retraits = RetraitsDoublons(Doublons);
  const auto tete = [&Doublons](const TGroupe& g, int largeur) {
    const std::span<const std::int32_t> membres(Doublons.Membres.data() + g.Debut + 1,
                                                g.Taille - 1);
    return "garde " + std::to_string(g.Premier) + ", supprime " +
           ListeNumeros(membres, largeur / 2);
  };
  if (auto message = LignesGroupes(Contexte, Doublons, tete)) return Contexte.Echec(*message);
  const auto nombre = static_cast<std::int64_t>(retraits.size());
  if (!arguments.Oui) {
    EffacementProgression(Contexte.Sortie.Progression);
    AjoutOctets(Contexte.Sortie,
                nombre == 1 ? "Supprimer cette citation ? (o/N) "
                            : "Supprimer ces " + std::to_string(nombre) + " citations ? (o/N) ");
    VidageSortie(Contexte.Sortie);
    const std::optional<std::string> reponse = LigneEntree();
    if (!reponse) AjoutOctet(Contexte.Sortie, '\n');
    if (!reponse || !Oui(*reponse)) {
      AjoutOctets(Contexte.Sortie, "Rien n'a été supprimé.\n");
      return StatutEchec;
    }
  }

  TSessionEcriture session;
  TCollecte collecte;
  std::int32_t total = 0;
  TParcoursVoulu voulu;
  voulu.Numeros = [&](std::int32_t annonces) {
    total = annonces;
    std::vector<std::int32_t> tous(static_cast<std::size_t>(std::max(0, annonces)));
    for (std::size_t i = 0; i < tous.size(); ++i) tous[i] = static_cast<std::int32_t>(i + 1);
    collecte.Empreintes.clear();
    collecte.Empreintes.reserve(tous.size());
    return tous;
  };
  TProgression& progression = Contexte.Sortie.Progression;
  voulu.Vu = [&collecte, &progression](const TEnregistrementLu& lu) {
    // As a reading cuts the text at its first NUL.
    collecte.Ajout(lu.Numero, lu.Texte.substr(0, lu.Texte.find('\0')));
    AvanceProgression(progression, static_cast<std::uint64_t>(lu.Numero));
  };
  if (auto message = OuvertureSessionParcours(arguments.Fichier, arguments.Origine, session, voulu))
    return Contexte.Echec(*message);
  FinProgression(progression);
  TDoublons sous;
  sous.Total = total;
  collecte.Groupement(sous);
  if (RetraitsDoublons(sous) != retraits) {
    return Contexte.Echec(arguments.Oui
                              ? "le recueil a changé pendant la lecture ; rien n'a été supprimé, "
                                "relancez la commande"
                              : "le recueil a changé pendant la question ; rien n'a été supprimé, "
                                "relancez la commande");
  }
  TEditionsFlux editions;
  editions.Retraits = retraits;
  if (auto message = ValidationSessionChoix(session, editions)) return Contexte.Echec(*message);
  AjoutOctets(Contexte.Sortie, NombreCitations(nombre, "supprimé") + " ; le recueil en compte " +
                                   std::to_string(total - nombre) + ".\n");
  return StatutSucces;
}

}  // namespace

std::optional<std::string> VerificationDoublons(TArguments& Arguments) {
  const TOptionsDoublons& d = Arguments.Doublons;
  if (int(d.Complet) + int(d.Compter) + int(d.Supprimer) > 1)
    return std::string("--complet, --compter et --supprimer ne vont pas ensemble");
  return std::nullopt;
}

// Only a hash per quotation is held: the groups come from the hashes, and
// the texts shown are read again from the file.
int Doublons(TContexte& Contexte) {
  const TArguments& arguments = Contexte.Arguments;
  const TOptionsDoublons& options = arguments.Doublons;
  if (options.Supprimer && !arguments.Oui && !DialogueTerminal()) {
    return Contexte.Usage(
        "doublons --supprimer demande confirmation sur un terminal ; sans terminal, ajoutez "
        "--oui ; rien n'a été supprimé");
  }
  TDoublons doublons;
  // The readings of the file the form makes, each of its count of quotations.
  const int lectures = options.Compter ? 1 : options.Supprimer ? 3 : 2;
  TProgression& progression = Contexte.Sortie.Progression;
  {
    TLectureRecueil lecture;
    if (!OuvertureRecueil(arguments.Fichier, arguments.Origine, lecture)) {
      DebutProgression(progression, "doublons",
                       static_cast<std::uint64_t>(lectures) *
                           static_cast<std::uint64_t>(std::max(0, NombreAnnonce(lecture))),
                       arguments.Silencieux);
    }
  }
  if (auto message = LectureDoublons(arguments, doublons, progression))
    return Contexte.Echec(*message);
  if (doublons.Groupes.empty() || options.Compter) FinProgression(progression);
  if (doublons.Groupes.empty()) {
    AjoutOctets(Contexte.Sortie,
                "Aucun doublon parmi " + NombreCitations(doublons.Total, "") + ".\n");
    return StatutSucces;
  }
  if (options.Compter) {
    AjoutOctets(Contexte.Sortie, Bilan(doublons));
    return StatutSucces;
  }
  if (options.Supprimer) return SuppressionDoublons(Contexte, doublons);
  PaginationSortie(Contexte.Sortie);
  ChoixCouleurSortie(Contexte.Sortie, arguments.Couleur);
  std::optional<std::string> message;
  if (options.Complet) {
    message = CopiesCompletes(Contexte, doublons);
  } else {
    message = LignesGroupes(Contexte, doublons, [&doublons](const TGroupe& g, int largeur) {
      return ListeNumeros(
          std::span<const std::int32_t>(doublons.Membres.data() + g.Debut, g.Taille), largeur / 2);
    });
  }
  if (message) return Contexte.Echec(*message);
  if (SortieOuverte(Contexte.Sortie)) AjoutOctets(Contexte.Sortie, Bilan(doublons));
  return StatutSucces;
}
