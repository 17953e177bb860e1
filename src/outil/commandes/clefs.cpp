// clefs: every keyword of the collection with the number of quotations that
// carry it, most used first; spellings that fold alike count as one keyword,
// shown in its most frequent spelling.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "outil/commandes/contexte.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/recherche/pliage.hpp"
#include "outil/recherche/recherche.hpp"

namespace {

struct TClef {
  std::int64_t Nombre = 0;
  std::unordered_map<std::string, std::int64_t> Graphies;
};

}  // namespace

int Clefs(TContexte& Contexte) {
  TLectureRecueil lecture;
  if (auto message =
          OuvertureRecueil(Contexte.Arguments.Fichier, Contexte.Arguments.Origine, lecture)) {
    return Contexte.Echec(*message);
  }
  std::unordered_map<std::string, TClef> clefs;
  std::vector<std::string> vues;  // the folded keywords of the quotation being read
  TPli pli;
  TVueCitation c;
  while (CitationSuivante(lecture, c)) {
    vues.clear();
    ParClef(c.Clefs, [&](std::string_view graphie) {
      PliageDans(graphie, pli);
      std::string plie(pli.Vue());
      // A quotation counts once for a keyword, however often it repeats it.
      if (std::find(vues.begin(), vues.end(), plie) != vues.end()) return;
      TClef& clef = clefs[plie];
      ++clef.Nombre;
      ++clef.Graphies[std::string(graphie)];
      vues.push_back(std::move(plie));
    });
  }
  if (auto defaut = DefautRecueil(lecture)) return Contexte.Echec(*defaut);
  if (clefs.empty()) {
    return Contexte.Echec(
        "aucune citation n'a de clef ; les clefs se séparent par des virgules ou des "
        "points-virgules");
  }
  std::vector<std::pair<const std::string*, const TClef*>> ordre;
  ordre.reserve(clefs.size());
  for (const auto& [plie, clef] : clefs) ordre.emplace_back(&plie, &clef);
  std::sort(ordre.begin(), ordre.end(), [](const auto& a, const auto& b) {
    if (a.second->Nombre != b.second->Nombre) return a.second->Nombre > b.second->Nombre;
    return *a.first < *b.first;
  });
  PaginationSortie(Contexte.Sortie);
  for (const auto& [plie, clef] : ordre) {
    // The spelling used most; of equals, the first in byte order.
    const std::string* graphie = nullptr;
    std::int64_t usage = 0;
    for (const auto& [g, n] : clef->Graphies) {
      if (n > usage || (n == usage && g < *graphie)) {
        graphie = &g;
        usage = n;
      }
    }
    char nombre[24];
    (void)std::snprintf(nombre, sizeof nombre, "%7lld ", static_cast<long long>(clef->Nombre));
    AjoutOctets(Contexte.Sortie, nombre);
    AjoutStocke(Contexte.Sortie, *graphie);
    AjoutOctet(Contexte.Sortie, '\n');
  }
  return StatutSucces;
}
