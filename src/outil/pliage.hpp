// Comparison without case and without accents, for the Latin letters of a
// small table of our own: the result does not depend on the locale.
#pragma once

#include <string>
#include <string_view>

// Lower-case ASCII letters, accented Latin letters replaced by their base
// letters (é -> e, ç -> c, œ -> oe, ß -> ss); every other byte kept as it is.
std::string PliageTexte(std::string_view Texte);

// Whether the folded form of Champ contains the folded word MotPlie.
bool ContientMot(std::string_view Champ, std::string_view MotPlie);
