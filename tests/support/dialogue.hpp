// The program's fixed dialogue, as a user reads it, byte for byte.
#pragma once

#include <string>
#include <string_view>

// The main menu with the given line end, from its empty first line to the prompt.
inline std::string MenuText(std::string_view eol) {
  std::string m;
  for (std::string_view line :
       {"", "---------------------------------------", " Recueil de citations - Menu principal",
        "---------------------------------------", "(N)ouvelle citation",
        "(A)fficher les citations", "(Q)uitter"}) {
    m += line;
    m += eol;
  }
  return m + "=> Votre choix : ";
}

inline const std::string kCreditLine = "Recueil de citations, écrit par l'équipe de ses auteurs.";
inline const std::string kBrowserPrompt =
    "=> (P)récédente - (S)uivante - (D)ébut - (F)in - (Q)uitter : ";
