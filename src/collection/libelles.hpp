// Labels of the fields of a quotation: the entry dialogue's prompts, and the
// display of a quotation by the program and by citations-outil.
#pragma once

#include <string_view>

inline constexpr std::string_view LibelleTexte = "   Texte : ";
inline constexpr std::string_view LibelleOpus = "   Opus  : ";
inline constexpr std::string_view LibellePage = "   Page  : ";
inline constexpr std::string_view LibelleClefs = "   Clefs : ";
