// What a text looks like on the terminal: UTF-8 characters, their widths, and
// a visible form for control characters so that stored bytes cannot drive it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "console/output.hpp"
#include "console/utf8.hpp"

// Room for the longest visible form: four bytes of an ill-formed sequence
// as "M-^[" each.
using VisibleFormBuffer = std::array<char, 16>;

// Caret notation for C0 controls and DEL ("^[" for ESC, "^?" for DEL); "M-^"
// and the caret form for the C1 controls U+0080 to U+009F and for a lone byte
// 0x80 to 0x9F (which an 8-bit terminal takes as one), and for each such byte
// of an ill-formed sequence; "<U+202E>", "<U+E0001>" for the characters that
// reorder or hide text (bidirectional marks and embeddings, line and paragraph
// separators, zero-width and invisible characters, the soft hyphen, the byte
// order mark, the tags); any other character is its own form. Buffer holds
// the form when it is not the character itself.
std::string_view VisibleForm(std::string_view Character, VisibleFormBuffer& Buffer);
// Columns the visible form takes: 0 for a combining mark, 2 for a wide one.
int VisibleWidth(std::string_view Character);

// A stored text: on a terminal control characters are made visible, TAB kept,
// an LF ends the line; elsewhere every byte passes unchanged.
void AppendStoredText(ConsoleOutput& Output, std::string_view Text);
// The same visible form as a new string, for output that is not the console's
// own. Throws std::bad_alloc.
std::string VisibleText(std::string_view Text);
