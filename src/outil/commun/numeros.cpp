#include "outil/commun/numeros.hpp"
#include "console/quotes.hpp"
#include "outil/commun/references.hpp"
#include "outil/formats/format.hpp"
#include "outil/formats/texte.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string_view>

namespace {

// A bound as typed: digits only (no sign, no blank), or the last one.
std::optional<std::int32_t> Borne(std::string_view mot) {
  if (mot == "dernière" || mot == "derniere") return NumeroDerniere;
  if (mot.empty() || mot.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int32_t valeur = 0;
  const auto [fin, erreur] = std::from_chars(mot.data(), mot.data() + mot.size(), valeur);
  if (erreur != std::errc() || fin != mot.data() + mot.size() || valeur < 1) return std::nullopt;
  return valeur;
}

std::int32_t Resolue(std::int32_t borne, std::int32_t total) {
  return borne == NumeroDerniere ? total : borne;
}

}  // namespace

std::string MessageNumero(std::string_view Mot) {
  std::string_view chiffres = Mot;
  if (chiffres.starts_with('-')) chiffres.remove_prefix(1);
  if (!chiffres.empty() && chiffres.find_first_not_of("0123456789") == std::string_view::npos) {
    return "numéro hors limites : " + Quoted(Mot) +
           " ; les citations sont numérotées de 1 à la dernière";
  }
  return "numéro de citation attendu (1, 2... une plage 3-7 ou dernière) : " + Quoted(Mot);
}

std::variant<std::vector<TPlageNumeros>, std::string> AnalyseNumeros(
    std::span<const std::string> Mots) {
  std::vector<TPlageNumeros> plages;
  for (const std::string& mot : Mots) {
    const std::string_view vue = mot;
    if (MotReference(vue)) {
      if (auto message = MessageReference(vue)) return std::move(*message);
      std::string reference(vue.substr(1));
      for (char& c : reference)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      plages.push_back({0, 0, std::move(reference)});
      continue;
    }
    // A range's dash sits between two bounds; "dernière" holds none.
    const std::size_t tiret = vue.find('-');
    std::optional<std::int32_t> debut, fin;
    if (tiret == std::string_view::npos) {
      debut = fin = Borne(vue);
    } else {
      debut = Borne(vue.substr(0, tiret));
      fin = Borne(vue.substr(tiret + 1));
    }
    if (!debut || !fin) return MessageNumero(vue);
    const bool envers =
        *debut == NumeroDerniere ? *fin != NumeroDerniere : *fin != NumeroDerniere && *debut > *fin;
    if (envers) return "plage à l'envers : " + Quoted(vue);
    plages.push_back({*debut, *fin});
  }
  return plages;
}

std::variant<std::vector<std::int32_t>, std::string> ResolutionNumeros(
    std::span<const TPlageNumeros> Plages, std::int32_t Total) {
  if (Total <= 0) return std::string("le recueil est vide");
  std::vector<std::int32_t> numeros;
  for (const TPlageNumeros& plage : Plages) {
    const std::int32_t debut = Resolue(plage.Debut, Total);
    const std::int32_t fin = Resolue(plage.Fin, Total);
    // A range ending with the last one starts within the collection as well.
    if (fin > Total || debut > Total) {
      return "la citation " + std::to_string(debut > Total ? debut : fin) +
             " n'existe pas : le recueil en compte " + std::to_string(Total);
    }
    for (std::int32_t n = debut; n <= fin; ++n) numeros.push_back(n);
  }
  return numeros;
}

void AjoutCitationNumerotee(TSortie& Sortie, const TCitation& Citation, std::int32_t Total) {
  AjoutNombre(Sortie, static_cast<std::uint64_t>(Citation.Index));
  AjoutOctet(Sortie, '/');
  AjoutNombre(Sortie, static_cast<std::uint64_t>(Total));
  AjoutOctet(Sortie, '\n');
  AjoutFormeAffichage(Sortie, VueCitation(Citation));
}

std::optional<std::string> LecturePlages(std::span<const std::string> Mots,
                                         std::string_view Commande,
                                         std::vector<TPlageNumeros>& Plages) {
  if (Mots.empty()) return std::string(Commande) + " attend au moins un numéro";
  auto analyse = AnalyseNumeros(Mots);
  if (auto* message = std::get_if<std::string>(&analyse)) return std::move(*message);
  Plages = std::get<std::vector<TPlageNumeros>>(std::move(analyse));
  return std::nullopt;
}
