// What the two e-readers' imports share: a highlight's book made an opus,
// its note made keywords, and the checks that file it among the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "outil/formats/lecture.hpp"
#include "outil/formats/lecture_commune.hpp"

// One highlight as a reader keeps it, its book already an opus.
struct TSurlignement {
  std::size_t Ligne = 0;       // where it begins (the database's row), from 1
  std::size_t LigneTexte = 0;  // where its text begins
  std::string Texte;
  std::string Opus;
  std::uint16_t Page = 0;
  std::string Note;  // the notes attached to it, empty when none
};

// "Nom, Prénom" as "Prénom Nom", each of several authors parted by ";";
// any other name as it is written.
std::string AuteurRetourne(std::string_view Auteur);

// "Auteur, Titre" with the author turned round; the title alone without one.
std::string OpusLivre(std::string_view Titre, std::string_view Auteur);

// A title line "Titre (Auteur)": the author between the last parentheses,
// which close the line; the whole line a title when there are none.
void LectureTitreAuteur(std::string_view Ligne, std::string_view& Titre, std::string_view& Auteur);

// A note added to the keywords it goes to, on one line.
void AjoutNote(std::string& Clefs, std::string_view Note);

// Files one highlight among the entries: its text without the spaces and
// line ends around it, --clefs and its notes as keywords, its fields checked.
// An empty highlight is no quotation.
void AjoutSurlignement(TVerificationEntree& Verification, TSurlignement&& Surlignement,
                       const TOptionsImport& Options);
