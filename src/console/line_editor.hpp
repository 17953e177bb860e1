// Reading one line: edited and echoed by us when input is a terminal in raw
// mode, taken as it stands otherwise.
#pragma once

#include <span>

#include "console/console.hpp"
#include "console/input.hpp"
#include "console/keys.hpp"
#include "console/output.hpp"

// From the keys typed: NUL drops the next key (a cursor or function key), BS
// removes the last character, ESC is dropped, CR or LF ends the line. Echo is
// written to Echo, a character at a time, when it is not null. The line may be
// typed and edited past what Line holds; only its first Line.size() - 1
// bytes are stored, and a NUL after them.
void ReadEditedLine(ConsoleInput& Input, PendingCode& Pending, ConsoleOutput* Echo,
                    std::span<char> Line);

// From the input bytes as they stand: CR, LF or CR LF ends the line, and a line
// cut short by the end of input is kept as far as it goes.
// Line is filled as above.
void ReadRawLine(ConsoleInput& Input, std::span<char> Line);
