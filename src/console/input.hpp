// The one input buffer that keys and lines are both taken from, so that they
// are read in the order they stand in the input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "console/byte_io.hpp"

// Standard input (descriptor 0), read ahead up to 256 bytes at a time.
class FdSource final : public ByteSource {
 public:
  InputByte Read(int timeout_ms) override;

 private:
  std::array<std::uint8_t, 256> Bytes{};
  std::size_t Next = 0;
  std::size_t Filled = 0;
};

struct ConsoleInput {
  ByteSource* Source = nullptr;
  std::optional<std::uint8_t> Peeked;  // looked at, not yet taken
  bool Ended = false;                  // once ended, the source is never read again
  bool LfExpected = false;             // a CR ended a line; an LF coming next belongs to it
};

// The next byte, left in the input; waits at most timeout_ms (negative: no limit).
InputByte PeekByte(ConsoleInput& Input, int timeout_ms);
// The next byte, taken out of the input.
InputByte TakeByte(ConsoleInput& Input, int timeout_ms);
