// How the program's messages quote a word: French quotation marks, each with
// a space on the word's side.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::string_view OpeningQuote = "« ";
inline constexpr std::string_view ClosingQuote = " »";

// "« Text »". Throws std::bad_alloc.
std::string Quoted(std::string_view Text);
