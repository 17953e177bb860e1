// Buffered output to standard output, delivered with one write at the end of
// every write operation and whenever the buffer is full.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "console/byte_io.hpp"

inline constexpr std::size_t OutputBufferSize = 1024;

// Descriptor 1: short writes, EINTR and EAGAIN (a terminal left non-blocking)
// are completed; on an error (EPIPE, EIO) the rest of the bytes is dropped,
// since nobody could be told. Once the run ends on a signal, output that
// cannot go out at once is given up for good.
class FdSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override;

 private:
  bool GaveUp = false;
};

struct ConsoleOutput {
  ByteSink* Sink = nullptr;
  bool Terminal = false;  // raw mode: line ends are sent as CR LF
  std::array<char, OutputBufferSize> Bytes{};
  std::size_t Size = 0;
};

void AppendByte(ConsoleOutput& Output, char Byte);
// CR LF on a terminal, LF elsewhere.
void AppendLineEnd(ConsoleOutput& Output);
// The bytes as they stand, an LF among them ending the line.
void AppendText(ConsoleOutput& Output, std::string_view Text);
void Deliver(ConsoleOutput& Output);
