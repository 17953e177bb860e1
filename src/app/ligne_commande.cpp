#include "app/ligne_commande.hpp"

#include "console/quotes.hpp"

#ifndef CITATIONS_VERSION
#define CITATIONS_VERSION "0"
#endif

TLigneCommande AnalyseLigneCommande(std::span<const std::string_view> Arguments) {
  TLigneCommande ligne;
  if (Arguments.empty()) return ligne;
  const std::string_view premier = Arguments[0];
  if (premier == "-h" || premier == "--aide" || premier == "--help") {
    ligne.Demande = TLigneCommande::Aide;
  } else if (premier == "--version") {
    ligne.Demande = TLigneCommande::Version;
  } else {
    ligne.Demande = TLigneCommande::Erreur;
    ligne.Message = (premier.starts_with('-') ? "option inconnue : " : "argument inattendu : ") +
                    Quoted(premier);
    return ligne;
  }
  if (Arguments.size() > 1) {
    ligne.Demande = TLigneCommande::Erreur;
    ligne.Message = "argument en trop : " + Quoted(Arguments[1]);
  }
  return ligne;
}

std::string_view TexteVersion() {
  return "citations " CITATIONS_VERSION "\n";
}
