// The four fields of a quotation as a person writes them: the form that
// modifier hands to an editor, and the texte export's form read back by
// ajouter. Both use the labels of the program's own display.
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
  std::size_t Ligne = 0;  // read from a form: where the quotation begins, from 1
  bool operator==(const TChampsCitation& Autres) const {
    return Texte == Autres.Texte && Opus == Autres.Opus && Page == Autres.Page &&
           Clefs == Autres.Clefs;
  }
};

TChampsCitation ChampsDe(const TCitation& Citation);

// The page in one of the program's forms ("12", "$1F", "0x1F", "%101",
// "&17"), blanks at either end allowed, 0 for none; nothing for what is no
// number ("douze", "12a", "-3") and for a number past 65535, which the
// program would wrap around. Every page citations-outil reads goes through it.
std::optional<std::uint16_t> LecturePage(std::string_view Reponse);
// Why Reponse is no page, after the field's name.
std::string RaisonPage(std::string_view Reponse);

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

// Reads a form back. Lines starting with "#" before the first field are
// comments; a line without a label continues the field above it, a line
// that would read as a label stands behind a backslash (formats/echappement.hpp);
// the line ends after a field are not part of it, unless the field of Avant
// (the quotation the form was made from) had them and is otherwise the
// same. A form without any field is Vide.
TLectureFormulaire LectureFormulaire(std::string_view Contenu,
                                     const TChampsCitation* Avant = nullptr);

struct TLectureFormeTexte {
  std::vector<TChampsCitation> Citations;
  std::vector<TDefautSaisie> Defauts;  // every faulty quotation, in line order
  std::size_t Fautives = 0;            // the quotations with a fault
};

// Reads quotations in the texte export's form: the quoted text (on as many
// lines as it needs), the Opus, Page and Clefs lines, an empty line between two.
TLectureFormeTexte LectureFormeTexte(std::string_view Contenu);
// The same when more of the input may follow Contenu (unless Fin): the
// quotations it holds whole, a quotation that its end might still change
// left, and in Pris the bytes read. Crlf: every line ends with CR LF, the
// CR not part of it.
TLectureFormeTexte LectureFormeTexte(std::string_view Contenu, bool Fin, bool Crlf,
                                     std::size_t& Pris);
