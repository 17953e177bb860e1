// How the program's messages quote a word: French quotation marks, each with
// a space on the word's side.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view GuillemetOuvrant = "« ";
inline constexpr std::string_view GuillemetFermant = " »";

// "« Texte »". Throws std::bad_alloc.
std::string Guillemets(std::string_view Texte);
