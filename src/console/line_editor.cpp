#include "console/line_editor.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "console/display.hpp"

namespace {

// The whole line as typed: the user may go on past what the caller's buffer
// holds and erase back into it; the caller gets what fits.
struct EditedLine {
  ConsoleOutput* Echo = nullptr;
  std::string Bytes;
  std::size_t Shown = 0;  // bytes echoed; the rest is a character not yet complete

  std::string_view Tail(std::size_t start) const { return std::string_view(Bytes).substr(start); }
};

// Shows what is held back, complete or not; a terminal cannot show half a character.
void EchoPending(EditedLine& Line) {
  if (Line.Shown == Line.Bytes.size()) return;
  if (Line.Echo != nullptr) {
    VisibleFormBuffer buffer;
    AppendText(*Line.Echo, VisibleForm(Line.Tail(Line.Shown), buffer));
    Deliver(*Line.Echo);
  }
  Line.Shown = Line.Bytes.size();
}

void AppendLineByte(EditedLine& Line, char Byte) {
  const std::string_view pending = Line.Tail(Line.Shown);
  if (!pending.empty() &&
      !(IsContinuationByte(Byte) && pending.size() < ExpectedLength(pending[0])))
    EchoPending(Line);
  Line.Bytes += Byte;
  const std::string_view character = Line.Tail(Line.Shown);
  if (character.size() >= ExpectedLength(character[0])) EchoPending(Line);
}

void EraseCharacter(EditedLine& Line) {
  if (Line.Bytes.empty()) return;
  const std::size_t start = LastCharacterStart(Line.Tail(0));
  if (Line.Shown > start && Line.Echo != nullptr) {
    for (int column = VisibleWidth(Line.Tail(start)); column > 0; --column)
      AppendText(*Line.Echo, "\b \b");
    Deliver(*Line.Echo);
  }
  Line.Bytes.resize(start);
  Line.Shown = std::min(Line.Shown, start);
}

// A CR with its LF right behind it, as a paste may bring, is one line end.
// False when nothing is there yet: the LF may still be on its way.
bool AbsorbLf(ConsoleInput& Input) {
  const InputByte next = PeekByte(Input, 0);
  if (next.Kind == InputByte::Byte && next.Value == CodeLf) TakeByte(Input, 0);
  return next.Kind != InputByte::Timeout;
}

}  // namespace

void ReadEditedLine(ConsoleInput& Input, PendingCode& Pending, ConsoleOutput* Echo,
                    std::span<char> Line) {
  EditedLine line;
  line.Echo = Echo;
  bool line_ended = false;
  while (!line_ended) {
    const auto code = ReadCode(Input, Pending);
    if (!code) break;
    switch (*code) {
      case CodeNul:
        if (!ReadCode(Input, Pending)) line_ended = true;
        break;
      case CodeBs:
        EraseCharacter(line);
        break;
      case CodeEsc:
        break;
      case CodeCr:
        if (!Pending) AbsorbLf(Input);
        [[fallthrough]];
      case CodeLf:
        EchoPending(line);
        if (Echo != nullptr) {
          AppendLineEnd(*Echo);
          Deliver(*Echo);
        }
        line_ended = true;
        break;
      default:
        AppendLineByte(line, static_cast<char>(*code));
    }
  }
  EchoPending(line);
  const std::size_t size = std::min(line.Bytes.size(), Line.size() - 1);
  std::copy_n(line.Bytes.data(), size, Line.data());
  Line[size] = '\0';
}

void ReadRawLine(ConsoleInput& Input, std::span<char> Line) {
  const std::size_t max_length = Line.size() - 1;
  std::size_t size = 0;
  for (;;) {
    const InputByte got = TakeByte(Input, -1);
    if (got.Kind == InputByte::End) break;
    if (got.Kind != InputByte::Byte) continue;
    // A pipe cuts where it likes: the LF of this CR is dropped when it comes.
    if (got.Value == CodeCr && !AbsorbLf(Input)) Input.LfExpected = true;
    if (got.Value == CodeCr || got.Value == CodeLf) break;
    if (size < max_length) Line[size++] = static_cast<char>(got.Value);
  }
  Line[size] = '\0';
}
