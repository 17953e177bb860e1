/*
 * Finds the quotations whose texts come down to one key and prints them group by group. The
 * command loads the whole collection, CleDoublon folds a text and strips it to letters, digits and
 * other signs that are not separators, and GroupesDoublons files the quotation under that key. The
 * groups hold pointers to the list's own nodes, not copies, so the list must outlive them.
 */
#include "outil/doublons.hpp"

#include <string_view>
#include <unordered_map>

#include "outil/commandes.hpp"
#include "outil/edition.hpp"
#include "outil/pliage.hpp"

namespace {

// A character of U+0080 and above that only separates words: no-break and
// typographic spaces, guillemets, dashes, curly quotes, the ellipsis,
// inverted marks, ideographic punctuation.
bool Separateur(char32_t c) {
  return c == 0xA0 || c == 0xA1 || c == 0xAB || c == 0xB7 || c == 0xBB || c == 0xBF ||
         (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) || c == 0xFEFF;
}

// The length of the UTF-8 sequence starting at Octets[i] and its character;
// a byte that starts no whole sequence counts alone, as itself.
std::size_t Sequence(std::string_view octets, std::size_t i, char32_t& c) {
  const auto tete = static_cast<unsigned char>(octets[i]);
  // The lead byte alone announces the length: 0xC3 gives 2, while a stray continuation byte such
  // as 0xA9 is below 0xC0 and counts as 1.
  const std::size_t longueur = tete >= 0xF0 ? 4 : tete >= 0xE0 ? 3 : tete >= 0xC0 ? 2 : 1;
  c = tete;
  if (longueur == 1 || octets.size() - i < longueur) return 1;
  // The shift leaves just the payload bits of the lead byte. For C3 A9 the mask is 0x1F, c starts
  // at 3, and 3 << 6 | 0x29 gives 0xE9.
  c = tete & (0x7F >> longueur);
  for (std::size_t k = 1; k < longueur; ++k) {
    const auto suite = static_cast<unsigned char>(octets[i + k]);
    if ((suite & 0xC0) != 0x80) {
      // Puts the lead byte back, since c may already hold bits of a sequence that turns out to be
      // broken.
      c = tete;
      return 1;
    }
    c = c << 6 | (suite & 0x3F);
  }
  return longueur;
}

}  // namespace

std::string CleDoublon(std::string_view Texte) {
  const std::string plie = PliageTexte(Texte);
  std::string cle;
  cle.reserve(plie.size());
  for (std::size_t i = 0; i < plie.size();) {
    char32_t c = 0;
    const std::size_t n = Sequence(plie, i, c);
    // Below U+0080 a list of what stays, above it a list of what goes: letters of other scripts
    // thus remain in the key.
    const bool garde =
        c < 0x80 ? (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')
                 : !Separateur(c);
    if (garde) cle.append(plie, i, n);
    i += n;
  }
  return cle;
}

std::vector<std::vector<PCitation>> GroupesDoublons(PCitation TeteListe) {
  std::unordered_map<std::string, std::size_t> places;
  std::vector<std::vector<PCitation>> groupes;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv) {
    std::string cle = CleDoublon(VueTexte(c->Texte));
    // A text of punctuation alone has an empty key; without this test, unrelated quotations of
    // that kind would form one group.
    if (cle.empty()) continue;
    // A new key receives the index of the group about to be added; a known key keeps its own and
    // the offered index is ignored. An index stays good when the vector grows, where a pointer to
    // a group would not.
    const auto [place, nouvelle] = places.try_emplace(std::move(cle), groupes.size());
    if (nouvelle) groupes.emplace_back();
    groupes[place->second].push_back(c);
  }
  // Done last, because removing groups shifts the indexes kept in the table. The order of the
  // remaining groups does not change.
  std::erase_if(groupes, [](const std::vector<PCitation>& g) { return g.size() < 2; });
  return groupes;
}

int Doublons(TContexte& Contexte) {
  TRecueil recueil;
  if (auto message = ChargementEntier(Contexte.Arguments.Fichier, recueil))
    return Contexte.Echec(*message);
  const std::vector<std::vector<PCitation>> groupes = GroupesDoublons(recueil.TeteListe);
  if (groupes.empty()) {
    AjoutOctets(Contexte.Sortie,
                "Aucun doublon parmi " + NombreCitations(recueil.Nombre(), "") + ".\n");
    return StatutSucces;
  }
  std::int64_t enTout = 0;
  for (const std::vector<PCitation>& groupe : groupes) {
    if (!SortieOuverte(Contexte.Sortie)) return StatutSucces;
    std::string titre = "M\xC3\xAAme texte : citations ";
    for (std::size_t i = 0; i < groupe.size(); ++i) {
      // Three quotations give "3, 8 et 12", two give "3 et 8".
      titre += i == 0 ? "" : i + 1 == groupe.size() ? " et " : ", ";
      titre += std::to_string(groupe[i]->Index);
    }
    titre += "\n\n";
    AjoutOctets(Contexte.Sortie, titre);
    for (PCitation c : groupe) {
      AjoutCitationNumerotee(Contexte.Sortie, *c, recueil.Nombre());
      AjoutOctet(Contexte.Sortie, '\n');
    }
    enTout += static_cast<std::int64_t>(groupe.size());
  }
  const char* pluriel = groupes.size() > 1 ? "s" : "";
  AjoutOctets(Contexte.Sortie, std::to_string(groupes.size()) + " groupe" + pluriel +
                                   " de doublons, " + NombreCitations(enTout, "") + ".\n");
  return StatutSucces;
}
