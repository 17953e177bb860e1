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
  std::array<std::uint8_t, 256> octets_{};
  std::size_t debut_ = 0;
  std::size_t fin_ = 0;
};

struct EntreeConsole {
  ByteSource* source = nullptr;
  std::optional<std::uint8_t> regarde;  // looked at, not yet taken
  bool terminee = false;                // once ended, the source is never read again
  bool lf_attendu = false;              // a CR ended a line; an LF coming next belongs to it
};

// The next byte, left in the input; waits at most timeout_ms (negative: no limit).
InputByte RegardOctet(EntreeConsole& Entree, int timeout_ms);
// The next byte, taken out of the input.
InputByte PriseOctet(EntreeConsole& Entree, int timeout_ms);
