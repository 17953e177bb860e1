// What a text looks like on the terminal: UTF-8 characters, their widths, and
// a visible form for control characters so that stored bytes cannot drive it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "console/output.hpp"

// Bytes a character beginning with Octet should have: 2 to 4 for a lead byte,
// 1 for ASCII and for a byte that cannot begin a character.
std::size_t LongueurAttendue(char Octet);
bool OctetSuite(char Octet);  // 10xxxxxx

// Length of the character at the start of Texte (non-empty): a lead byte with
// all its continuation bytes, otherwise one lone byte.
std::size_t LongueurCaractere(std::string_view Texte);
// Where the last character of Texte (non-empty) begins; an unfinished
// character counts as one, a stray continuation byte as one of its own.
std::size_t DebutDernierCaractere(std::string_view Texte);

// Caret notation for C0 controls and DEL ("^[" for ESC, "^?" for DEL), "M-^"
// and the caret form for the C1 controls U+0080 to U+009F; any other character
// is its own form. Tampon holds the form when it is not the character itself.
std::string_view FormeVisible(std::string_view Caractere, std::array<char, 4>& Tampon);
// Columns the visible form takes: 0 for a combining mark, 2 for a wide one.
int LargeurVisible(std::string_view Caractere);

// A stored text: on a terminal control characters are made visible, TAB kept,
// an LF ends the line; elsewhere every byte passes unchanged.
void AjoutTexteStocke(SortieConsole& Sortie, std::string_view Texte);
// The same visible form as a new string, for output that is not the console's
// own. Throws std::bad_alloc.
std::string TexteVisible(std::string_view Texte);
