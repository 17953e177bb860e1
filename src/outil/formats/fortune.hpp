// The fortune file format: quotations between lines holding only "%", the
// opus and page on an attribution line, the keywords on a last line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "outil/formats/format.hpp"
#include "outil/formats/lecture.hpp"
#include "outil/formats/lecture_commune.hpp"
#include "outil/sortie/sortie.hpp"

// The attribution line of the fortune format, after its tab: "-- opus, p. N".
inline constexpr std::string_view MarqueAttribution = "-- ";
inline constexpr std::string_view MarquePage = "p. ";
// The keywords line of the fortune format, after its tab.
inline constexpr std::string_view MarqueClefs = "Clefs : ";

// Whether a line of the text is only "%" (or "%" and a CR): fortune would end
// the quotation there.
bool LigneSeparatrice(std::string_view Texte);

// One quotation and the "%" line after it.
void AjoutFortune(TSortie& Sortie, const TVueCitation& Citation);

// A closing attribution line ("-- ", "— " or "― ") gives the opus and its
// ", p. N" the page, and a closing "Clefs : " line the keywords.
TLectureImport LectureFortune(std::string_view Contenu, bool Couper);

// One line of an entry, of any length: its bytes, and where its blanks
// stand, so that what the format reads of it is known without the rest.
struct TLigneFortune {
  std::size_t Numero = 0;
  TMorceauLong Brut;
  bool Blanche = true;          // nothing but blanks so far
  std::size_t Retrait = 0;      // the blanks it begins with
  std::string Mots;             // the TailleTete bytes after them, once Brut is cut
  std::size_t FinNonBlanc = 0;  // past its last byte that is not a blank
  std::string QueueNonBlanche;  // the TailleQueue bytes before FinNonBlanc, once Brut is cut
};

// Lines of an entry run together (the text's with LF, the attribution's with
// a space), kept as a piece of any length.
struct TGroupeLignes {
  TMorceauLong Morceau;
  bool Lignes = false;  // one line at least, empty or not
};

// What a reading in windows keeps from one to the next: the entry being
// read, a line at a time, as far as its lines can still be more than text
// (the attribution and keywords at its end, the blank lines around them),
// so that an entry of any length costs no more than a short one.
struct TEtatFortune {
  std::size_t Ligne = 0;  // the lines begun so far
  bool EnLigne = false;   // a line begun, not ended
  TLigneFortune Courante;
  std::size_t Index = 0;     // lines of the entry so far, blank ones too
  std::size_t Premiere = 0;  // the entry's first line that is not blank, or 0
  TGroupeLignes Texte;       // lines that are text whatever comes
  TGroupeLignes Blancs;      // blank lines before Derniere, or before the attribution
  bool Chaine = false;       // an attribution line, then indented ones up to Derniere
  std::size_t LigneChaine = 0;
  TGroupeLignes ChaineTexte, ChaineOpus;  // those lines before Derniere, as text and as opus
  bool DerniereLa = false;                // the last line that is not blank
  bool DerniereEnChaine = false;
  std::size_t IndexDerniere = 0;
  TLigneFortune Derniere;
  TGroupeLignes FinBlancs;  // blank lines after it
  TMorceauLong Piece;       // a part of a line, its buffers kept
};

// Reads the quotations of Contenu that end with a "%" line (all of them when
// Fin says nothing comes after) into Lecture; returns how many bytes it took.
std::size_t SuiteFortune(TEtatFortune& Etat, std::string_view Contenu, bool Fin,
                         TLectureImport& Lecture, bool Couper);
