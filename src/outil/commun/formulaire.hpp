// The four fields of a quotation as a person writes them: the form that
// modifier hands to an editor, with the labels of the program's own display,
// which the texte form (formats/texte.hpp) uses too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"

struct TChampsCitation {
  std::string Texte;
  std::string Opus;
  std::uint16_t Page = 0;
  std::string Clefs;
  bool operator==(const TChampsCitation&) const = default;
};

TChampsCitation ChampsDe(const TCitation& Citation);

// The page as the program reads it ("12", "$1F", "%101"...), blanks at
// either end allowed; nothing when the program would make 0 of something
// that is not a zero ("douze", "12a", "-3", "65536").
std::optional<std::uint16_t> LecturePage(std::string_view Reponse);

// Why a text field cannot be stored (over TailleTexteMax bytes, a NUL byte), in words
// naming the field; nothing when it can.
std::optional<std::string> DefautChamp(std::string_view Nom, std::string_view Valeur);

// A fault of a written quotation: its line from 1 (0: the whole form) and what is wrong.
struct TDefautSaisie {
  std::size_t Ligne = 0;
  std::string Raison;
};

// "ligne 5 : ..." or the reason alone for the whole form.
std::string DescriptionDefaut(const TDefautSaisie& Defaut);

// The form for quotation Numero of Total: a few comment lines, then the four labelled fields.
std::string FormulaireCitation(const TCitation& Citation, std::int32_t Numero, std::int32_t Total);

struct TLectureFormulaire {
  enum TEtat { Lu, Vide, Fautif } Etat = Vide;
  TChampsCitation Champs;              // for Lu
  std::vector<TDefautSaisie> Defauts;  // for Fautif, in line order
};

// The four fields, in the order the form and the texte form write them.
enum TChampFormulaire : std::size_t { ChampTexte, ChampOpus, ChampPage, ChampClefs };

// The field a line's label names ("   Opus  : x", any case, blanks around the
// name), its value in Valeur; nothing when the line has no label.
std::optional<std::size_t> ChampLibelle(std::string_view Ligne, std::string_view& Valeur);

// The lines of a text, without their LF.
std::vector<std::string_view> Lignes(std::string_view Contenu);

// Checks one field's value and stores it; a fault at Ligne when it cannot be.
void RangementChamp(std::size_t Champ, std::string_view Valeur, std::size_t Ligne,
                    TChampsCitation& Champs, std::vector<TDefautSaisie>& Defauts);

// Reads a form back. Lines starting with "#" before the first field are
// comments; a line without a label continues the field above it; the line
// ends after a field are not part of it. A form without any field is Vide.
TLectureFormulaire LectureFormulaire(std::string_view Contenu);
