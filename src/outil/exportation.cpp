#include "outil/exportation.hpp"

#include "app/libelles.hpp"  // the labels of the program's own display

#include <array>
#include <charconv>
#include <string_view>

namespace {

void AjoutNombre(unsigned long valeur, std::string& sortie) {
  std::array<char, 24> chiffres{};
  const auto fin = std::to_chars(chiffres.begin(), chiffres.end(), valeur).ptr;
  sortie.append(chiffres.begin(), fin);
}

void AjoutChampCsv(std::string_view champ, std::string& sortie) {
  if (champ.find_first_of(",\"\r\n") == std::string_view::npos) {
    sortie += champ;
    return;
  }
  sortie += '"';
  for (char c : champ) {
    if (c == '"') sortie += '"';
    sortie += c;
  }
  sortie += '"';
}

void AjoutChaineJson(std::string_view texte, std::string& sortie) {
  static constexpr char Hexa[] = "0123456789abcdef";
  sortie += '"';
  for (char c : texte) {
    const auto octet = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        sortie += "\\\"";
        break;
      case '\\':
        sortie += "\\\\";
        break;
      case '\n':
        sortie += "\\n";
        break;
      case '\r':
        sortie += "\\r";
        break;
      case '\t':
        sortie += "\\t";
        break;
      default:
        if (octet < 0x20) {
          sortie += "\\u00";
          sortie += Hexa[octet >> 4];
          sortie += Hexa[octet & 0xF];
        } else {
          sortie += c;
        }
    }
  }
  sortie += '"';
}

}  // namespace

std::size_t LongueurUtf8Valide(std::string_view Octets) {
  std::size_t i = 0;
  while (i < Octets.size()) {
    const auto tete = static_cast<unsigned char>(Octets[i]);
    std::size_t suite = 0;
    char32_t point = 0, minimum = 0;
    if (tete < 0x80) {
      ++i;
      continue;
    } else if (tete >= 0xC2 && tete <= 0xDF) {
      suite = 1, point = tete & 0x1F, minimum = 0x80;
    } else if (tete >= 0xE0 && tete <= 0xEF) {
      suite = 2, point = tete & 0x0F, minimum = 0x800;
    } else if (tete >= 0xF0 && tete <= 0xF4) {
      suite = 3, point = tete & 0x07, minimum = 0x10000;
    } else {
      return i;
    }
    if (Octets.size() - i <= suite) return i;
    for (std::size_t k = 1; k <= suite; ++k) {
      const auto octet = static_cast<unsigned char>(Octets[i + k]);
      if ((octet & 0xC0) != 0x80) return i;
      point = point << 6 | (octet & 0x3F);
    }
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return i;
    i += suite + 1;
  }
  return i;
}

void AjoutFormeAffichage(const TCitation& Citation, std::string& Sortie) {
  Sortie += '"';
  Sortie += VueTexte(Citation.Texte);
  Sortie += "\"\n";
  Sortie += LibelleOpus;
  Sortie += VueTexte(Citation.Opus);
  Sortie += '\n';
  Sortie += LibellePage;
  AjoutNombre(Citation.Page, Sortie);
  Sortie += '\n';
  Sortie += LibelleClefs;
  Sortie += VueTexte(Citation.Clefs);
  Sortie += '\n';
}

std::optional<TRefusExport> ExportationTexte(PCitation TeteListe, std::string& Sortie) {
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv) {
    if (c != TeteListe) Sortie += '\n';
    AjoutFormeAffichage(*c, Sortie);
  }
  return std::nullopt;
}

std::optional<TRefusExport> ExportationFortune(PCitation TeteListe, std::string& Sortie) {
  std::string fortune;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv) {
    const std::string_view texte = VueTexte(c->Texte);
    // A text that is a lone "%" would read back as the end of a quotation,
    // and a line end would split it: the format has no escape for either.
    if (texte == "%" || texte.find('\n') != std::string_view::npos) {
      return TRefusExport{c->Index,
                          "son texte ne peut pas s'\xC3\xA9"
                          "crire au format fortune"};
    }
    fortune += texte;
    fortune += "\n\t";
    fortune += MarqueAttribution;
    const std::string_view opus = VueTexte(c->Opus);
    if (!opus.empty()) {
      fortune += opus;
      fortune += ", ";
    }
    fortune += MarquePage;
    AjoutNombre(c->Page, fortune);
    fortune += '\n';
    const std::string_view clefs = VueTexte(c->Clefs);
    if (!clefs.empty()) {
      fortune += '\t';
      fortune += MarqueClefs;
      fortune += clefs;
      fortune += '\n';
    }
    fortune += "%\n";
  }
  Sortie += fortune;
  return std::nullopt;
}

std::optional<TRefusExport> ExportationCsv(PCitation TeteListe, std::string& Sortie) {
  Sortie += "texte,opus,page,clefs\r\n";
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv) {
    AjoutChampCsv(VueTexte(c->Texte), Sortie);
    Sortie += ',';
    AjoutChampCsv(VueTexte(c->Opus), Sortie);
    Sortie += ',';
    AjoutNombre(c->Page, Sortie);
    Sortie += ',';
    AjoutChampCsv(VueTexte(c->Clefs), Sortie);
    Sortie += "\r\n";
  }
  return std::nullopt;
}

std::optional<TRefusExport> ExportationJson(PCitation TeteListe, std::string& Sortie) {
  std::string lignes;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv) {
    const std::pair<std::string_view, std::string_view> champs[] = {
        {"texte", VueTexte(c->Texte)}, {"opus", VueTexte(c->Opus)}, {"clefs", VueTexte(c->Clefs)}};
    for (const auto& [nom, valeur] : champs) {
      const std::size_t valide = LongueurUtf8Valide(valeur);
      if (valide < valeur.size()) {
        std::string raison = "son champ " + std::string(nom) + " n'est pas en UTF-8 valide (octet ";
        AjoutNombre(valide + 1, raison);
        raison += ')';
        return TRefusExport{c->Index, std::move(raison)};
      }
    }
    lignes += "{\"texte\":";
    AjoutChaineJson(champs[0].second, lignes);
    lignes += ",\"opus\":";
    AjoutChaineJson(champs[1].second, lignes);
    lignes += ",\"page\":";
    AjoutNombre(c->Page, lignes);
    lignes += ",\"clefs\":";
    AjoutChaineJson(champs[2].second, lignes);
    lignes += "}\n";
  }
  Sortie += lignes;
  return std::nullopt;
}
