#include "outil/commun/references.hpp"

#include <algorithm>
#include <bit>

#include "console/quotes.hpp"
#include "outil/commun/recueil.hpp"
#include "outil/formats/formulaire.hpp"

namespace {

using TValeur128 = unsigned __int128;

TValeur128 Valeur(const TEmpreinte& e) noexcept {
  return static_cast<TValeur128>(e.A) << 64 | e.B;
}

bool Avant(const TEmpreinte& a, const TEmpreinte& b) noexcept {
  return a.A != b.A ? a.A < b.A : a.B < b.B;
}

// The characters two imprints share from the start.
std::size_t Communs(const TEmpreinte& a, const TEmpreinte& b) noexcept {
  const std::uint64_t hauts = a.A ^ b.A, bas = a.B ^ b.B;
  const int zeros = hauts != 0 ? std::countl_zero(hauts)
                    : bas != 0 ? 64 + std::countl_zero(bas)
                               : 128;
  return std::min<std::size_t>(static_cast<std::size_t>(zeros) / 5, LongueurReferenceMax);
}

int Chiffre(char c) noexcept {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::size_t place = AlphabetReferences.find(c);
  return place == std::string_view::npos ? -1 : static_cast<int>(place);
}

// A reference's digits as the top bits of an imprint, and the mask of those bits.
struct TPrefixe {
  TValeur128 Bits = 0, Masque = 0;
};

TPrefixe PrefixeDe(std::string_view chiffres) noexcept {
  TPrefixe p;
  for (std::size_t i = 0; i < chiffres.size(); ++i) {
    const int decalage = 123 - 5 * static_cast<int>(i);  // the last character has 3 bits
    const auto chiffre = static_cast<TValeur128>(Chiffre(chiffres[i]));
    if (decalage >= 0) {
      p.Bits |= chiffre << decalage;
      p.Masque |= static_cast<TValeur128>(31) << decalage;
    } else {
      p.Bits |= chiffre >> -decalage;
      p.Masque |= static_cast<TValeur128>(31) >> -decalage;
    }
  }
  return p;
}

}  // namespace

TEmpreinte EmpreinteVue(const TVueCitation& Citation) noexcept {
  return EmpreinteCitation(Citation.Texte, Citation.Opus, Citation.Page, Citation.Clefs);
}

std::string ReferenceEntiere(const TEmpreinte& Empreinte) {
  const TValeur128 v = Valeur(Empreinte);
  std::string reference(LongueurReferenceMax, '0');
  for (std::size_t i = 0; i < LongueurReferenceMax; ++i) {
    const int decalage = 123 - 5 * static_cast<int>(i);
    const auto chiffre = decalage >= 0 ? static_cast<unsigned>(v >> decalage) & 31
                                       : static_cast<unsigned>(v << -decalage) & 31;
    reference[i] = AlphabetReferences[chiffre];
  }
  return reference;
}

void PreparationReferences(TReferences& References) {
  std::vector<TEmpreinte>& t = References.Triees;
  std::sort(t.begin(), t.end(), Avant);
  t.erase(std::unique(t.begin(), t.end()), t.end());
}

std::optional<std::string> ChargementReferences(const std::string& Chemin, TOrigineRecueil Origine,
                                                TReferences& References) {
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(Chemin, Origine, lecture)) return message;
  TVueCitation c;
  while (CitationSuivante(lecture, c)) References.Triees.push_back(EmpreinteVue(c));
  if (auto defaut = DefautRecueil(lecture)) return defaut;
  PreparationReferences(References);
  return std::nullopt;
}

std::string ReferenceCourte(const TReferences& References, const TEmpreinte& Empreinte) {
  const std::vector<TEmpreinte>& t = References.Triees;
  const auto place = std::lower_bound(t.begin(), t.end(), Empreinte, Avant);
  std::size_t longueur = LongueurReferenceMin;
  // Its neighbours in order are the imprints that share most of it.
  if (place != t.begin()) longueur = std::max(longueur, Communs(*std::prev(place), Empreinte) + 1);
  auto suivante = place;
  if (suivante != t.end() && *suivante == Empreinte) ++suivante;
  if (suivante != t.end()) longueur = std::max(longueur, Communs(*suivante, Empreinte) + 1);
  return ReferenceEntiere(Empreinte).substr(0, std::min(longueur, LongueurReferenceMax));
}

void AjoutReference(TSortie& Sortie, const TReferences& References, const TVueCitation& Citation) {
  AjoutOctets(Sortie, " @");
  AjoutOctets(Sortie, ReferenceCourte(References, EmpreinteVue(Citation)));
}

bool ReferenceCommencePar(const TEmpreinte& Empreinte, std::string_view Chiffres) noexcept {
  const TPrefixe p = PrefixeDe(Chiffres);
  return (Valeur(Empreinte) & p.Masque) == p.Bits;
}

bool MotReference(std::string_view Mot) noexcept {
  return Mot.starts_with('@');
}

std::optional<std::string> MessageReference(std::string_view Mot) {
  const std::string_view chiffres = Mot.substr(1);
  const bool valide =
      std::all_of(chiffres.begin(), chiffres.end(), [](char c) { return Chiffre(c) >= 0; });
  if (!valide || chiffres.size() < 4 || chiffres.size() > LongueurReferenceMax) {
    return "référence de citation attendue (@ puis 4 à 26 caractères parmi 0-9 et a-z sauf i, l, "
           "o, u, comme afficher --refs les montre) : " +
           Quoted(Mot);
  }
  return std::nullopt;
}

std::optional<std::string> ReferencesTenues(std::span<const TPlageNumeros> Plages,
                                            std::span<const std::int32_t> Numeros,
                                            std::span<const std::unique_ptr<TCitation>> Citations) {
  for (const TPlageNumeros& plage : Plages) {
    if (plage.Reference.empty()) continue;
    const auto place = std::find(Numeros.begin(), Numeros.end(), plage.Debut);
    const auto rang = static_cast<std::size_t>(place - Numeros.begin());
    bool tenue = place != Numeros.end() && rang < Citations.size() && Citations[rang] != nullptr;
    if (tenue) {
      const TChampsCitation c = ChampsDe(*Citations[rang]);
      tenue = ReferenceCommencePar(EmpreinteCitation(c.Texte, c.Opus, c.Page, c.Clefs),
                                   plage.Reference);
    }
    if (!tenue) {
      return "la citation @" + plage.Reference + " n'est plus au numéro " +
             std::to_string(plage.Debut) +
             " : le recueil a changé entre-temps ; rien n'a été fait, relancez la commande";
    }
  }
  return std::nullopt;
}

std::optional<TRefusReferences> ResolutionReferences(const std::string& Chemin,
                                                     TOrigineRecueil Origine,
                                                     std::vector<TPlageNumeros>& Plages) {
  struct TCherchee {
    TPlageNumeros* Plage;
    TPrefixe Prefixe;
    std::vector<std::pair<std::int32_t, TEmpreinte>> Trouvees{};  // the first few only
    std::size_t Nombre = 0;
  };
  std::vector<TCherchee> cherchees;
  for (TPlageNumeros& plage : Plages) {
    if (!plage.Reference.empty()) cherchees.push_back({&plage, PrefixeDe(plage.Reference)});
  }
  if (cherchees.empty()) return std::nullopt;
  TLectureRecueil lecture;
  if (auto message = OuvertureRecueil(Chemin, Origine, lecture))
    return TRefusReferences{*message, false};
  TReferences references;
  TVueCitation c;
  while (CitationSuivante(lecture, c)) {
    const TEmpreinte e = EmpreinteVue(c);
    references.Triees.push_back(e);
    const TValeur128 v = Valeur(e);
    for (TCherchee& cherchee : cherchees) {
      if ((v & cherchee.Prefixe.Masque) != cherchee.Prefixe.Bits) continue;
      if (++cherchee.Nombre <= 5) cherchee.Trouvees.emplace_back(c.Numero, e);
    }
  }
  if (auto defaut = DefautRecueil(lecture)) return TRefusReferences{*defaut, false};
  PreparationReferences(references);
  for (TCherchee& cherchee : cherchees) {
    const std::string mot = "@" + cherchee.Plage->Reference;
    if (cherchee.Nombre == 0)
      return TRefusReferences{"aucune citation n'a la référence " + mot, true, true};
    if (cherchee.Nombre > 1) {
      std::string liste;
      for (const auto& [numero, empreinte] : cherchee.Trouvees) {
        liste += (liste.empty() ? "" : ", ") + std::to_string(numero) + " (@" +
                 ReferenceCourte(references, empreinte) + ")";
      }
      if (cherchee.Nombre > cherchee.Trouvees.size())
        liste += " et " + std::to_string(cherchee.Nombre - cherchee.Trouvees.size()) + " autres";
      std::string message =
          "la référence " + mot + " désigne " + std::to_string(cherchee.Nombre) + " citations : ";
      message += liste;
      message += " ; donnez-en une plus longue, ou le numéro";
      return TRefusReferences{message};
    }
    cherchee.Plage->Debut = cherchee.Plage->Fin = cherchee.Trouvees[0].first;
  }
  return std::nullopt;
}
