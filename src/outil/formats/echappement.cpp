/*
 * Recognises lines that begin like a field label and adds or removes the backslash that keeps them
 * from being read as one. Everything rests on one test, ChampLibelle, applied once the leading
 * backslashes are set aside. Writing and reading share that test, so a line that gains a backslash
 * on the way out loses exactly one on the way back.
 */
#include "outil/formats/echappement.hpp"

#include <array>

#include "collection/libelles.hpp"

namespace {

// A field's name is its label without the blanks and the colon around it.
constexpr std::string_view NomDe(std::string_view libelle) {
  // With a label such as "   Opus  : ", debut is 3 and fin is 7, which leaves "Opus".
  const std::size_t debut = libelle.find_first_not_of(' ');
  const std::size_t fin = libelle.find_first_of(" :", debut);
  return libelle.substr(debut, fin - debut);
}

// The order here is the field number that ChampLibelle returns.
constexpr std::array<std::string_view, 4> Noms = {NomDe(LibelleTexte), NomDe(LibelleOpus),
                                                  NomDe(LibellePage), NomDe(LibelleClefs)};

// Only ASCII letters are folded; other bytes must match exactly.
bool EgalSansCasse(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (bas(a[i]) != bas(b[i])) return false;
  }
  return true;
}

// The value after "Nom :" (blanks before the name and the colon, one blank
// after it, any case), or nothing when the line does not start so.
std::optional<std::string_view> ValeurLibellee(std::string_view ligne, std::string_view nom) {
  std::size_t i = ligne.find_first_not_of(" \t");
  if (i == std::string_view::npos || !EgalSansCasse(ligne.substr(i, nom.size()), nom))
    return std::nullopt;
  i += nom.size();
  while (i < ligne.size() && (ligne[i] == ' ' || ligne[i] == '\t')) ++i;
  if (i == ligne.size() || ligne[i] != ':') return std::nullopt;
  ++i;
  // Only one blank goes: any further ones belong to the value.
  if (i < ligne.size() && ligne[i] == ' ') ++i;
  return ligne.substr(i);
}

// Calls Action on each line after the first one of Valeur, from its start.
template <typename Action>
void ParLigneSuivante(std::string_view valeur, Action&& action) {
  // A value ending with LF still gives a last, empty line, at debut equal to its size.
  for (std::size_t fin = valeur.find('\n'); fin != std::string_view::npos;
       fin = valeur.find('\n', fin + 1)) {
    const std::size_t debut = fin + 1;
    const std::size_t suivante = valeur.find('\n', debut);
    action(debut, valeur.substr(debut, suivante == std::string_view::npos ? std::string_view::npos
                                                                          : suivante - debut));
  }
}

}  // namespace

std::optional<std::size_t> ChampLibelle(std::string_view Ligne, std::string_view& Valeur) {
  for (std::size_t k = 0; k < Noms.size(); ++k) {
    if (auto v = ValeurLibellee(Ligne, Noms[k])) {
      Valeur = *v;
      return k;
    }
  }
  return std::nullopt;
}

bool LigneAEchapper(std::string_view Ligne) {
  // Counting a line that already has backslashes keeps the round trip exact: otherwise a text's
  // own "\Opus : x" would go out unchanged and come back as "Opus : x".
  std::size_t obliques = 0;
  while (obliques < Ligne.size() && Ligne[obliques] == '\\') ++obliques;
  std::string_view valeur;
  return ChampLibelle(Ligne.substr(obliques), valeur).has_value();
}

bool ValeurAEchapper(std::string_view Valeur) {
  bool trouvee = false;
  ParLigneSuivante(Valeur, [&](std::size_t, std::string_view ligne) {
    trouvee = trouvee || LigneAEchapper(ligne);
  });
  return trouvee;
}

std::string EchappementValeur(std::string_view Valeur) {
  std::string echappee;
  echappee.reserve(Valeur.size() + 8);
  std::size_t copie = 0;
  ParLigneSuivante(Valeur, [&](std::size_t debut, std::string_view ligne) {
    if (!LigneAEchapper(ligne)) return;
    // copie marks the first byte not yet written. For "a", LF, "Opus : b", debut is 2: "a" and LF
    // go out, then the backslash, and the final append adds "Opus : b".
    echappee.append(Valeur.substr(copie, debut - copie));
    echappee += '\\';
    copie = debut;
  });
  echappee.append(Valeur.substr(copie));
  return echappee;
}

std::string_view DesechappementLigne(std::string_view Ligne) {
  // The test looks behind the first backslash, so "\note" keeps its own.
  if (Ligne.starts_with('\\') && LigneAEchapper(Ligne.substr(1))) Ligne.remove_prefix(1);
  return Ligne;
}
