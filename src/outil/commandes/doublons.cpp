#include "outil/formats/texte.hpp"
#include "outil/recherche/cle_doublon.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "console/utf8.hpp"
#include "outil/commun/couleur.hpp"
#include "outil/commun/entree.hpp"
#include "outil/commun/numeros.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/commun/session.hpp"
#include "outil/recherche/pliage.hpp"
#include "outil/table.hpp"

namespace {

// A quotation that may have a twin, kept for the second reading.
struct TCandidate {
  TChampsCitation Champs;
  std::int32_t Numero = 0;
  std::string Cle;
};

// The second reading: the quotations of the numbers (ascending), each with its key;
// a message when the file cannot be read or is no longer the one first read.
std::optional<std::string> LectureCandidates(const std::string& chemin, TOrigineRecueil origine,
                                             const TIdentiteFichier& identite,
                                             const std::vector<std::int32_t>& numeros,
                                             std::vector<TCandidate>& candidates) {
  if (numeros.empty()) return std::nullopt;
  const std::string change = "le recueil a changé pendant la lecture ; relancez la commande";
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(chemin, origine, lecture)) return message;
  if (!MemeEtatChange(RapportRecueil(lecture).Identite, identite)) return change;
  TVueCitation c;
  for (std::size_t suivant = 0; suivant < numeros.size() && CitationSuivante(lecture, c);) {
    if (c.Numero != numeros[suivant]) continue;
    ++suivant;
    TCandidate candidate{
        {std::string(c.Texte), std::string(c.Opus), c.Page, std::string(c.Clefs)}, c.Numero, {}};
    AffectationCleDoublon(c.Texte, candidate.Cle);
    candidates.push_back(std::move(candidate));
  }
  if (candidates.size() < numeros.size()) {
    if (auto defaut = DefautRecueil(lecture)) return defaut;
    return change;
  }
  return std::nullopt;
}

}  // namespace

// Two readings of the file, so that only a hash per quotation and the
// quotations that may have a twin are held: the first hashes every key, the
// second keeps the quotations whose hash came twice or more, and groups them
// by their key itself.
int Doublons(TContexte& Contexte) {
  const std::string& chemin = Contexte.Arguments.Fichier;
  std::vector<std::pair<std::size_t, std::int32_t>> empreintes;
  TIdentiteFichier identite;
  std::int32_t total = 0;
  std::string cle;
  {
    TLectureRecueil lecture;
    if (auto message = OuvertureRecueil(chemin, Contexte.Arguments.Origine, lecture)) {
      return Contexte.Echec(*message);
    }
    TVueCitation c;
    while (CitationSuivante(lecture, c)) {
      AffectationCleDoublon(c.Texte, cle);
      if (!cle.empty()) empreintes.emplace_back(std::hash<std::string_view>{}(cle), c.Numero);
    }
    if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
    total = NombreAnnonce(lecture);
    identite = RapportRecueil(lecture).Identite;
  }
  std::sort(empreintes.begin(), empreintes.end());
  std::vector<std::int32_t> numeros;
  for (std::size_t i = 0, j = 0; i < empreintes.size(); i = j) {
    for (j = i + 1; j < empreintes.size() && empreintes[j].first == empreintes[i].first;) ++j;
    if (j - i < 2) continue;
    for (std::size_t k = i; k < j; ++k) numeros.push_back(empreintes[k].second);
  }
  empreintes = {};
  std::sort(numeros.begin(), numeros.end());

  std::vector<TCandidate> candidates;
  if (auto message =
          LectureCandidates(chemin, Contexte.Arguments.Origine, identite, numeros, candidates)) {
    return Contexte.Echec(*message);
  }

  // Groups in the order of their first quotation, each in file order.
  std::unordered_map<std::string_view, std::size_t> places;
  std::vector<std::vector<const TCandidate*>> groupes;
  for (const TCandidate& candidate : candidates) {
    const auto [place, nouvelle] = places.try_emplace(candidate.Cle, groupes.size());
    if (nouvelle) groupes.emplace_back();
    groupes[place->second].push_back(&candidate);
  }
  std::erase_if(groupes, [](const auto& groupe) { return groupe.size() < 2; });
  if (groupes.empty()) {
    AjoutOctets(Contexte.Sortie, "Aucun doublon parmi " + NombreCitations(total, "") + ".\n");
    return StatutSucces;
  }
  PaginationSortie(Contexte.Sortie);
  ChoixCouleurSortie(Contexte.Sortie, Contexte.Arguments.Couleur);
  std::int64_t enTout = 0;
  for (const auto& groupe : groupes) {
    if (!SortieOuverte(Contexte.Sortie)) return StatutSucces;
    std::string titre = "Même texte : citations ";
    for (std::size_t i = 0; i < groupe.size(); ++i) {
      if (i > 0) titre += i + 1 == groupe.size() ? " et " : ", ";
      titre += std::to_string(groupe[i]->Numero);
    }
    titre += "\n\n";
    AjoutOctets(Contexte.Sortie, titre);
    for (const TCandidate* c : groupe) {
      AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(c->Numero));
      AjoutOctet(Contexte.Sortie, '/');
      AjoutNombre(Contexte.Sortie, static_cast<std::uint64_t>(total));
      AjoutOctet(Contexte.Sortie, '\n');
      AjoutCitationAffichee(Contexte.Sortie, {c->Numero, c->Champs.Texte, c->Champs.Opus,
                                              c->Champs.Clefs, c->Champs.Page});
      AjoutOctet(Contexte.Sortie, '\n');
    }
    enTout += static_cast<std::int64_t>(groupe.size());
  }
  std::string bilan = std::to_string(groupes.size());
  bilan += groupes.size() > 1 ? " groupes" : " groupe";
  bilan += " de doublons, ";
  bilan += NombreCitations(enTout, "");
  bilan += ".\n";
  AjoutOctets(Contexte.Sortie, bilan);
  return StatutSucces;
}
