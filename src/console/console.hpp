// The only code that touches the terminal: raw mode for the whole run, key
// and line input, and buffered output delivered at the end of every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/byte_io.hpp"

// Also installs what signals do for the whole run (console/signals.hpp).
void ConsoleInit();
void ConsoleDone();

// One key code; waits without limit. Once input has ended (also by hangup,
// termination or a broken pipe), returns 'Q'.
unsigned char ReadKey();

// One line into Buffer (not empty): at most Buffer.size() - 1 bytes and a NUL;
// the rest of the line and its end are consumed. Once input has ended,
// returns what it has (empty at the end).
void ReadLine(std::span<char> Buffer);

// A fixed message of the program, written with all its bytes.
void WriteText(std::string_view Text);
// A stored text, up to its NUL; null writes nothing. On a terminal, control
// bytes are shown in a visible form so that stored bytes cannot drive it.
void WriteStoredText(const char* Text);
void PutChar(char Character);
void WriteUnsigned(std::uint64_t Number);
void EndLine();

// Runs the console on a test's source and sink instead of descriptors 0 and 1,
// as if each were (or were not) a terminal; echo is allowed when both are.
// Resets all console state; the terminal is never touched.
void ConsoleAttachForTest(ByteSource& Input, ByteSink& Output, bool InputIsTerminal,
                          bool OutputIsTerminal);
void ConsoleDetachForTest();
