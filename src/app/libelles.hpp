// Labels shared by the entry dialogue (as prompts) and the display of a quotation.
#pragma once

#include <string_view>

inline constexpr std::string_view LibelleTexte = "   Texte : ";
inline constexpr std::string_view LibelleOpus = "   Opus  : ";
inline constexpr std::string_view LibellePage = "   Page  : ";
inline constexpr std::string_view LibelleClefs = "   Clefs : ";
