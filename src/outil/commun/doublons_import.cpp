#include "outil/commun/doublons_import.hpp"

#include <algorithm>
#include <functional>
#include <utility>

std::uint64_t EmpreinteDoublon(std::string_view Texte, std::string_view Opus, std::string& Cle) {
  Cle.clear();
  AjoutCleDoublon(Texte, Cle);
  Cle += '\0';
  AjoutCleDoublon(Opus, Cle);
  return std::hash<std::string_view>{}(Cle);
}

std::uint64_t EmpreinteDoublon(std::string_view Texte, std::string_view Opus, TTamponCle& Tampon) {
  Tampon.Cle.clear();
  AjoutCleDoublon(Texte, Tampon);
  Tampon.Cle += '\0';
  AjoutCleDoublon(Opus, Tampon);
  return std::hash<std::string_view>{}(Tampon.Cle);
}

std::vector<TDoublonImport> RetraitDoublons(std::vector<TEntreeImport>& Entrees,
                                            std::vector<TEmpreinteDoublon>& Connues) {
  std::sort(Connues.begin(), Connues.end());
  // The entries by hash, then by place: the first of a run is the one kept,
  // unless the collection already holds its text and opus.
  std::vector<TEmpreinteDoublon> entrees(Entrees.size());
  TTamponCle cle;
  for (std::size_t k = 0; k < Entrees.size(); ++k)
    entrees[k] = {EmpreinteDoublon(Entrees[k].Texte, Entrees[k].Opus, cle),
                  static_cast<std::int32_t>(k)};
  std::sort(entrees.begin(), entrees.end());
  std::vector<std::pair<std::int32_t, TDoublonImport>> repetees;
  for (std::size_t i = 0, j = 0; i < entrees.size(); i = j) {
    for (j = i + 1; j < entrees.size() && entrees[j].Empreinte == entrees[i].Empreinte;) ++j;
    const auto connue = std::lower_bound(Connues.begin(), Connues.end(),
                                         TEmpreinteDoublon{entrees[i].Empreinte, 0});
    const bool dans_recueil = connue != Connues.end() && connue->Empreinte == entrees[i].Empreinte;
    const std::size_t premiere = Entrees[static_cast<std::size_t>(entrees[i].Numero)].Ligne;
    for (std::size_t k = dans_recueil ? i : i + 1; k < j; ++k) {
      const TEntreeImport& entree = Entrees[static_cast<std::size_t>(entrees[k].Numero)];
      repetees.push_back({entrees[k].Numero, dans_recueil
                                                 ? TDoublonImport{entree.Ligne, connue->Numero, 0}
                                                 : TDoublonImport{entree.Ligne, 0, premiere}});
    }
  }
  entrees = {};
  std::sort(repetees.begin(), repetees.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TDoublonImport> doublons;
  doublons.reserve(repetees.size());
  std::size_t garde = 0, suivante = 0;
  for (std::size_t k = 0; k < Entrees.size(); ++k) {
    if (suivante < repetees.size() && static_cast<std::size_t>(repetees[suivante].first) == k) {
      doublons.push_back(repetees[suivante++].second);
      continue;
    }
    if (garde != k) Entrees[garde] = std::move(Entrees[k]);
    ++garde;
  }
  Entrees.resize(garde);
  return doublons;
}

std::vector<TDoublonImport> RetraitDoublons(std::vector<TEntreeImport>& Entrees,
                                            PCitation TeteListe) {
  std::vector<TEmpreinteDoublon> connues;
  TTamponCle cle;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv)
    connues.push_back({EmpreinteDoublon(VueTexte(c->Texte), VueTexte(c->Opus), cle), c->Index});
  return RetraitDoublons(Entrees, connues);
}
