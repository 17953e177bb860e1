// Where the console's bytes come from and go to: the real descriptors, or a
// test's scripted input and captured output.
#pragma once

#include <cstdint>
#include <string_view>

struct InputByte {
  enum Kinds { Byte, Timeout, End } Kind;
  std::uint8_t Value;  // meaningful for Byte only
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next byte, waiting at most timeout_ms (negative: without limit).
  // End means the input is over (end of file or a read error) for good.
  virtual InputByte Read(int timeout_ms) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Delivers the bytes now; failures are the sink's own business.
  virtual void Write(std::string_view bytes) = 0;
};
