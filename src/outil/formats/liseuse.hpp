// The highlights file an e-reader writes on its storage (documents/My
// Clippings.txt): entries parted by a line of ten "=", each a title line
// "Titre (Auteur)", a line that says what the entry is and where, in the
// device's language, a blank line and the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "outil/formats/lecture.hpp"

// One entry of the file as it reads, before the highlights are sorted out.
struct TEntreeLiseuse {
  enum class TGenre { Surlignement, Note, Signet, Vide, Fautive } Genre = TGenre::Vide;
  std::size_t Ligne = 0;       // its title line
  std::size_t LigneTexte = 0;  // its text's first line
  std::string Livre;           // the title line, which names its book
  std::string Texte;
  std::uint16_t Page = 0;
  bool Place = false;  // a location was given: Debut to Fin
  std::uint32_t Debut = 0, Fin = 0;
  std::string Champ, Defaut;  // for Fautive: what is wrong
};

// What a reading in windows keeps: a highlight may be extended, or given a
// note, at any later point of the file, so the entries wait for its end
// (a few megabytes for years of reading).
struct TEtatLiseuse {
  std::size_t Ligne = 0;  // the lines taken so far
  std::vector<std::string_view> Lignes;
  std::vector<TEntreeLiseuse> Entrees;
};

// Reads one entry's lines (the separators left out), the first one at Ligne.
TEntreeLiseuse LectureEntreeLiseuse(const std::vector<std::string_view>& Lignes, std::size_t Ligne);

// Reads the entries of Contenu that end with a separator (all of them when
// Fin says nothing comes after, and then files the highlights into Lecture);
// returns how many bytes it took.
std::size_t SuiteLiseuse(TEtatLiseuse& Etat, std::string_view Contenu, bool Fin,
                         TLectureImport& Lecture, const TOptionsImport& Options);
