// The lines of a field that would read back as a label. The texte form and
// the editor's form put a field on as many lines as it holds; a line of its
// own that looks like "   Opus  : ..." would end it there. Such a line goes
// out behind a backslash, and so does a line that already looks like one
// that went out so ("\   Opus  : ..."), one backslash more each time; the
// reader takes one off. Every other line, and so every ordinary text, goes
// out as it stands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The field whose label begins Ligne (0 texte, 1 opus, 2 page, 3 clefs):
// blanks, the field's name in any case, blanks, a colon; Valeur is what
// follows the colon and one blank after it. Nothing for any other line.
std::optional<std::size_t> ChampLibelle(std::string_view Ligne, std::string_view& Valeur);

// Whether a line of a field goes out behind one backslash more.
bool LigneAEchapper(std::string_view Ligne);

// Whether a line after the first one of Valeur needs the backslash.
bool ValeurAEchapper(std::string_view Valeur);

// Valeur with those lines behind their backslash. Throws std::bad_alloc.
std::string EchappementValeur(std::string_view Valeur);

// A line of a field as it was before it went out.
std::string_view DesechappementLigne(std::string_view Ligne);
