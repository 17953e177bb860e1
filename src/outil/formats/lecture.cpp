#include "outil/formats/lecture.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>

#include "console/utf8.hpp"
#include "outil/formats/csv.hpp"
#include "outil/formats/fortune.hpp"
#include "outil/formats/json.hpp"
#include "outil/formats/lecture_commune.hpp"
#include "outil/formats/texte.hpp"
#include "outil/recherche/cle_doublon.hpp"

namespace {

std::string PositionOctet(std::string_view contenu, std::size_t position) {
  TCompteurLignes lignes(contenu);
  return "ligne " + std::to_string(lignes.Ligne(position)) + ", octet " +
         std::to_string(lignes.Colonne(position)) + " (" +
         Hexadecimal(static_cast<unsigned char>(contenu[position])) + ")";
}

struct TConversion {
  iconv_t Descripteur;
  ~TConversion() { iconv_close(Descripteur); }
};

std::optional<TDefautImport> ConversionUtf8(std::string_view contenu, TEncodageEntree encodage,
                                            std::string& utf8) {
  if (encodage == TEncodageEntree::Controle || encodage == TEncodageEntree::Utf8) {
    const std::size_t valide = ValidUtf8Length(contenu);
    if (valide == contenu.size()) {
      utf8.assign(contenu);
      return std::nullopt;
    }
    TCompteurLignes lignes(contenu);
    std::string raison = "ce n'est pas de l'UTF-8 (" + PositionOctet(contenu, valide) + ")";
    if (encodage == TEncodageEntree::Controle) {
      raison += " ; dites son encodage avec --encodage windows-1252 ou --encodage latin1";
    }
    return TDefautImport{lignes.Ligne(valide), "", std::move(raison)};
  }
  const char* source = encodage == TEncodageEntree::Windows1252 ? "WINDOWS-1252" : "ISO-8859-1";
  const TConversion conversion{iconv_open("UTF-8", source)};
  // iconv_open says it failed with the address -1.
  if (reinterpret_cast<std::intptr_t>(conversion.Descripteur) == -1) {
    return TDefautImport{
        1, "",
        std::string("la conversion depuis ") + source + " n'est pas disponible sur ce système"};
  }
  // A byte of these sets is at most three bytes of UTF-8.
  utf8.resize(contenu.size() * 3);
  char* entree = const_cast<char*>(contenu.data());
  std::size_t resteEntree = contenu.size();
  char* sortie = utf8.data();
  std::size_t resteSortie = utf8.size();
  if (iconv(conversion.Descripteur, &entree, &resteEntree, &sortie, &resteSortie) ==
      static_cast<std::size_t>(-1)) {
    const std::size_t position = contenu.size() - resteEntree;
    TCompteurLignes lignes(contenu);
    return TDefautImport{lignes.Ligne(position), "",
                         "octet sans caractère en " + std::string(source) + " (" +
                             PositionOctet(contenu, position) + ")"};
  }
  utf8.resize(utf8.size() - resteSortie);
  return std::nullopt;
}

}  // namespace

bool CoupeUtf8(std::string& Texte, std::size_t Taille) {
  if (Texte.size() <= Taille) return false;
  std::size_t fin = Taille;
  while (fin > 0 && IsContinuationByte(Texte[fin])) --fin;
  Texte.resize(fin);
  return true;
}

std::optional<TDefautImport> RefusBinaire(std::string_view Contenu) {
  // strfile's header: a version of 1 or 2 in a big-endian word, the
  // delimiter padded by three zero bytes after five words.
  const std::string_view zeros("\0\0\0", 3);
  if (Contenu.size() >= 24 && Contenu.substr(0, 3) == zeros &&
      (Contenu[3] == 1 || Contenu[3] == 2) && Contenu.substr(21, 3) == zeros) {
    return TDefautImport{1, "",
                         "c'est l'index qu'écrit strfile (un fichier binaire), pas des "
                         "citations ; importez le fichier fortune dont il est l'index, du même "
                         "nom sans .dat"};
  }
  // A text may hold a stray zero byte, which its entry's fault names; a
  // binary file holds them everywhere.
  const std::string_view debut = Contenu.substr(0, 8192);
  if (std::count(debut.begin(), debut.end(), '\0') >= 3) {
    return TDefautImport{1, "",
                         "c'est un fichier binaire (il contient des octets nuls), pas un texte de "
                         "citations"};
  }
  return std::nullopt;
}

TLectureImport LectureImport(std::string_view Contenu, const TOptionsImport& Options) {
  if (auto refus = RefusBinaire(Contenu)) {
    TLectureImport lecture;
    lecture.Refus = std::move(refus);
    return lecture;
  }
  std::string utf8;
  if (auto refus = ConversionUtf8(Contenu, Options.Encodage, utf8)) {
    TLectureImport lecture;
    lecture.Refus = std::move(refus);
    return lecture;
  }
  std::string_view texte = utf8;
  // A spreadsheet or an editor may start its UTF-8 with a byte order mark.
  if (texte.starts_with("﻿")) texte.remove_prefix(3);
  switch (Options.Format) {
    case TFormatImport::Csv:
      return LectureCsv(texte, Options.Couper, Options.Colonnes);
    case TFormatImport::Fortune:
      return LectureFortune(texte, Options.Couper);
    case TFormatImport::Json:
      return LectureJson(texte, Options.Couper);
    case TFormatImport::Texte:
      return LectureTexte(texte);
  }
  return {};
}

std::uint64_t EmpreinteDoublon(std::string_view Texte, std::string_view Opus, std::string& Cle) {
  Cle.clear();
  AjoutCleDoublon(Texte, Cle);
  Cle += '\0';
  AjoutCleDoublon(Opus, Cle);
  return std::hash<std::string_view>{}(Cle);
}

std::vector<TDoublonImport> RetraitDoublons(std::vector<TEntreeImport>& Entrees,
                                            std::vector<TEmpreinteDoublon>& Connues) {
  std::sort(Connues.begin(), Connues.end());
  // The entries by hash, then by place: the first of a run is the one kept,
  // unless the collection already holds its text and opus.
  std::vector<TEmpreinteDoublon> entrees(Entrees.size());
  std::string cle;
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
  std::string cle;
  for (PCitation c = TeteListe; c != nullptr; c = c->PSuiv)
    connues.push_back({EmpreinteDoublon(VueTexte(c->Texte), VueTexte(c->Opus), cle), c->Index});
  return RetraitDoublons(Entrees, connues);
}
