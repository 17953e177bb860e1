#include "console/input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "console/signals.hpp"

InputByte FdSource::Read(int timeout_ms) {
  while (Next == Filled) {
    // Hangup, termination or a broken pipe: what was typed and read already
    // still counts, but nothing more is read.
    if (EndingSignal() != 0) return {InputByte::End, 0};
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    const int ready = InterruptibleWait(waiting, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      if (EndingSignal() != 0) return {InputByte::End, 0};
      continue;
    }
    if (ready == 0) return {InputByte::Timeout, 0};
    if (ready < 0) return {InputByte::End, 0};
    const ssize_t count = read(STDIN_FILENO, Bytes.data(), Bytes.size());
    if (count > 0) {
      Next = 0;
      Filled = static_cast<std::size_t>(count);
    } else if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      return {InputByte::End, 0};
    }
    // Interrupted, or nothing after all on a descriptor another program made
    // non-blocking: wait again.
  }
  return {InputByte::Byte, Bytes[Next++]};
}

InputByte PeekByte(ConsoleInput& Input, int timeout_ms) {
  if (Input.Peeked) return {InputByte::Byte, *Input.Peeked};
  if (Input.Ended || Input.Source == nullptr) return {InputByte::End, 0};
  for (;;) {
    const InputByte got = Input.Source->Read(timeout_ms);
    if (got.Kind == InputByte::End) Input.Ended = true;
    const bool lf_expected = Input.LfExpected;
    if (got.Kind != InputByte::Timeout) Input.LfExpected = false;
    // The LF of a CR LF whose CR already ended a line, arriving in a later read.
    if (got.Kind == InputByte::Byte && lf_expected && got.Value == 0x0A) continue;
    if (got.Kind == InputByte::Byte) Input.Peeked = got.Value;
    return got;
  }
}

InputByte TakeByte(ConsoleInput& Input, int timeout_ms) {
  const InputByte got = PeekByte(Input, timeout_ms);
  Input.Peeked.reset();
  return got;
}
