// The console state and the operations the rest of the program sees.
#include "console/console.hpp"

#include <unistd.h>

#include <array>

#include "console/display.hpp"
#include "console/input.hpp"
#include "console/keys.hpp"
#include "console/line_editor.hpp"
#include "console/output.hpp"
#include "console/signals.hpp"
#include "console/terminal.hpp"

namespace {

struct ConsoleState {
  FdSource StdinSource;
  FdSink StdoutSink;
  ConsoleInput Input;
  PendingCode Pending;
  ConsoleOutput Output;
  bool InputIsTerminal = false;
  bool EchoAllowed = false;
};

ConsoleState state;

// A fresh state: nothing read ahead, nothing queued, input not ended.
void Reset(ByteSource* Input, ByteSink* Output, bool InputIsTerminal, bool OutputIsTerminal,
           bool EchoAllowed) {
  state.Input = ConsoleInput{};
  state.Input.Source = Input;
  state.Pending.reset();
  state.Output = ConsoleOutput{};
  state.Output.Sink = Output;
  state.Output.Terminal = OutputIsTerminal;
  state.InputIsTerminal = InputIsTerminal;
  state.EchoAllowed = EchoAllowed;
}

}  // namespace

void ConsoleInit() {
  const bool output_is_terminal = isatty(STDOUT_FILENO) == 1;
  state.StdinSource = FdSource{};
  state.StdoutSink = FdSink{};
  // Before raw mode: from its first moment a signal finds the terminal's way back.
  InstallSignals();
  Reset(&state.StdinSource, &state.StdoutSink, isatty(STDIN_FILENO) == 1, output_is_terminal,
        SameTerminalInAndOut());
  if (output_is_terminal) EnterRawMode();
}

void ConsoleDone() {
  Deliver(state.Output);
  RestoreTerminal();
}

unsigned char ReadKey() {
  // Once input is over nothing more can be typed: (Q) lets every caller end.
  return ReadCode(state.Input, state.Pending).value_or('Q');
}

void ReadLine(std::span<char> Buffer) {
  if (state.InputIsTerminal) {
    ReadEditedLine(state.Input, state.Pending, state.EchoAllowed ? &state.Output : nullptr, Buffer);
  } else {
    // What is left of a decoded keystroke is not part of the line's bytes.
    state.Pending.reset();
    ReadRawLine(state.Input, Buffer);
  }
}

void WriteText(std::string_view Text) {
  AppendText(state.Output, Text);
  Deliver(state.Output);
}

void WriteStoredText(const char* Text) {
  if (Text == nullptr) return;
  AppendStoredText(state.Output, Text);
  Deliver(state.Output);
}

void PutChar(char Character) {
  WriteText(std::string_view(&Character, 1));
}

void WriteUnsigned(std::uint64_t Number) {
  std::array<char, 20> digits;
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + Number % 10);
    Number /= 10;
  } while (Number != 0);
  WriteText(std::string_view(digits.data() + start, digits.size() - start));
}

void EndLine() {
  AppendLineEnd(state.Output);
  Deliver(state.Output);
}

void ConsoleAttachForTest(ByteSource& Input, ByteSink& Output, bool InputIsTerminal,
                          bool OutputIsTerminal) {
  Reset(&Input, &Output, InputIsTerminal, OutputIsTerminal, InputIsTerminal && OutputIsTerminal);
}

// Reading then gives end of input and writing goes nowhere, until ConsoleInit.
void ConsoleDetachForTest() {
  Reset(nullptr, nullptr, false, false, false);
}
