#include "outil/formats/surlignement.hpp"

#include <utility>

namespace {

constexpr std::string_view Blancs = " \t\r\n";

std::string_view SansBlancs(std::string_view texte) {
  const std::size_t debut = texte.find_first_not_of(Blancs);
  if (debut == std::string_view::npos) return {};
  return texte.substr(debut, texte.find_last_not_of(Blancs) - debut + 1);
}

// One author: "Nom, Prénom" with a single comma, else as written.
void AjoutAuteur(std::string& sortie, std::string_view auteur) {
  auteur = SansBlancs(auteur);
  const std::size_t virgule = auteur.find(',');
  if (virgule == std::string_view::npos ||
      auteur.find(',', virgule + 1) != std::string_view::npos) {
    sortie += auteur;
    return;
  }
  const std::string_view nom = SansBlancs(auteur.substr(0, virgule));
  const std::string_view prenom = SansBlancs(auteur.substr(virgule + 1));
  if (nom.empty() || prenom.empty()) {
    sortie += nom.empty() ? prenom : nom;
    return;
  }
  sortie += prenom;
  sortie += ' ';
  sortie += nom;
}

}  // namespace

std::string AuteurRetourne(std::string_view Auteur) {
  std::string sortie;
  for (std::size_t debut = 0; debut <= Auteur.size();) {
    std::size_t fin = Auteur.find(';', debut);
    if (fin == std::string_view::npos) fin = Auteur.size();
    const std::string_view un = SansBlancs(Auteur.substr(debut, fin - debut));
    if (!un.empty()) {
      if (!sortie.empty()) sortie += "; ";
      AjoutAuteur(sortie, un);
    }
    debut = fin + 1;
  }
  return sortie;
}

std::string OpusLivre(std::string_view Titre, std::string_view Auteur) {
  std::string opus = AuteurRetourne(Auteur);
  Titre = SansBlancs(Titre);
  if (!opus.empty() && !Titre.empty()) opus += ", ";
  opus += Titre;
  return opus;
}

void LectureTitreAuteur(std::string_view Ligne, std::string_view& Titre, std::string_view& Auteur) {
  Ligne = SansBlancs(Ligne);
  Titre = Ligne;
  Auteur = {};
  if (!Ligne.ends_with(')')) return;
  // The parenthesis that opens the last group, whatever it holds inside.
  std::size_t profondeur = 0;
  for (std::size_t k = Ligne.size(); k-- > 0;) {
    if (Ligne[k] == ')') ++profondeur;
    if (Ligne[k] != '(' || --profondeur != 0) continue;
    // A line that is all one group is a title in parentheses.
    if (k == 0) return;
    Titre = SansBlancs(Ligne.substr(0, k));
    Auteur = SansBlancs(Ligne.substr(k + 1, Ligne.size() - k - 2));
    return;
  }
}

void AjoutNote(std::string& Clefs, std::string_view Note) {
  Note = SansBlancs(Note);
  if (Note.empty()) return;
  if (!Clefs.empty()) Clefs += ", ";
  // The keywords are one line, as every form writes them.
  for (const char c : Note) Clefs += c == '\n' || c == '\r' ? ' ' : c;
}

void AjoutSurlignement(TVerificationEntree& Verification, TSurlignement&& Surlignement,
                       const TOptionsImport& Options) {
  TEntreeImport entree;
  entree.Texte = SansBlancs(Surlignement.Texte);
  if (entree.Texte.empty()) return;
  entree.Opus = std::move(Surlignement.Opus);
  entree.Page = Surlignement.Page;
  entree.Ligne = Surlignement.Ligne;
  if (Options.Clefs) AjoutNote(entree.Clefs, *Options.Clefs);
  AjoutNote(entree.Clefs, Surlignement.Note);
  const std::size_t ligneTexte =
      Surlignement.LigneTexte != 0 ? Surlignement.LigneTexte : Surlignement.Ligne;
  Verification.Champ(ligneTexte, "texte", entree.Texte);
  Verification.Champ(Surlignement.Ligne, "opus", entree.Opus);
  Verification.Champ(Surlignement.Ligne, "clefs", entree.Clefs);
  Verification.Fin(std::move(entree));
}
