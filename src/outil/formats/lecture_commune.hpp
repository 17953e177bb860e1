// What the readers of every import format share: line numbers of byte
// offsets, the checks of one entry's fields, the page as the formats write it.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/quotes.hpp"
#include "outil/formats/formulaire.hpp"
#include "outil/formats/lecture.hpp"

inline std::string Hexadecimal(unsigned char octet) {
  static constexpr char Chiffres[] = "0123456789ABCDEF";
  return std::string("0x") + Chiffres[octet >> 4] + Chiffres[octet & 0xF];
}

// Line numbers of byte offsets that only grow, as every reader asks them.
class TCompteurLignes {
 public:
  explicit TCompteurLignes(std::string_view contenu) : Contenu(contenu) {}
  std::size_t Ligne(std::size_t position) {
    position = std::min(position, Contenu.size());
    if (position < Position) Position = 0, Numero = 1;
    Numero += static_cast<std::size_t>(
        std::count(Contenu.begin() + static_cast<std::ptrdiff_t>(Position),
                   Contenu.begin() + static_cast<std::ptrdiff_t>(position), '\n'));
    Position = position;
    return Numero;
  }
  // The byte's place in its line, from 1.
  std::size_t Colonne(std::size_t position) const {
    const std::size_t debut = Contenu.rfind('\n', position == 0 ? 0 : position - 1);
    return position == 0 || debut == std::string_view::npos ? position + 1 : position - debut;
  }

 private:
  std::string_view Contenu;
  std::size_t Position = 0;
  std::size_t Numero = 1;
};

// The checks every format shares, on one entry whose fields are read.
struct TVerificationEntree {
  TLectureImport& Lecture;
  bool Couper;
  bool Fautive = false;
  bool Coupee = false;
  bool Longue = false;       // a field over the limit, which Couper would cut
  bool AutreDefaut = false;  // and a fault that it would not mend

  void Defaut(std::size_t ligne, std::string_view champ, std::string raison) {
    Lecture.Defauts.push_back({ligne, std::string(champ), std::move(raison)});
    Fautive = true;
    AutreDefaut = true;
  }

  void Champ(std::size_t ligne, std::string_view nom, std::string& valeur) {
    Champ(ligne, nom, valeur, valeur.size(), false);
  }

  // The same for a field of Longueur bytes of which Valeur holds the first
  // (at least TailleTexteMax + 1 when it is longer); Nul: a zero byte among
  // the others.
  void Champ(std::size_t ligne, std::string_view nom, std::string& valeur, std::size_t longueur,
             bool nul) {
    // The collection cannot hold a zero byte: the loader would cut the text there.
    if (nul || valeur.find('\0') != std::string::npos) return Defaut(ligne, nom, "octet nul");
    if (longueur <= TailleTexteMax) return;
    if (Couper) {
      Coupee = CoupeUtf8(valeur) || Coupee;
      return;
    }
    Lecture.Defauts.push_back(
        {ligne, std::string(nom),
         "dépasse 999 octets (" + std::to_string(longueur) + ") ; --couper le coupe à 999 octets"});
    Fautive = Longue = true;
  }

  // Files the entry among the sound or the faulty ones.
  void Fin(TEntreeImport&& entree) {
    if (Fautive) {
      ++Lecture.Invalides;
      Lecture.Longues += Longue && !AutreDefaut ? 1 : 0;
    } else {
      Lecture.Coupees += Coupee ? 1 : 0;
      Lecture.Entrees.push_back(std::move(entree));
    }
    Fautive = Coupee = Longue = AutreDefaut = false;
  }
};

inline std::string_view SansEspaces(std::string_view texte) {
  const std::size_t debut = texte.find_first_not_of(" \t");
  if (debut == std::string_view::npos) return {};
  return texte.substr(debut, texte.find_last_not_of(" \t") - debut + 1);
}

inline bool Blanche(std::string_view ligne) {
  return SansEspaces(ligne).empty();
}

// The fields of a quotation, as every format names them.
inline constexpr std::string_view NomsColonnes[] = {"texte", "opus", "page", "clefs"};
