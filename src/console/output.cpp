#include "console/output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/systeme.hpp"
#include "console/signals.hpp"

namespace {

// Once the run is ending on a signal, how long output may keep it waiting.
constexpr int EndingOutputWaitMs = 200;

// Whether descriptor 1 takes bytes again. Without limit while the run goes on;
// once an ending signal is recorded, only for a moment.
bool OutputReady() {
  for (;;) {
    pollfd waiting{STDOUT_FILENO, POLLOUT, 0};
    if (EndingSignal() != 0) {
      return RepetitionEintr([&] { return poll(&waiting, 1, EndingOutputWaitMs); }) > 0;
    }
    const int ready = InterruptibleWait(waiting, -1);
    if (ready > 0) return true;  // an error is reported by the write itself
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

void FdSink::Write(std::string_view bytes) {
  if (GaveUp) return;
  const auto write_call = [this](const char* start, std::size_t size, std::uint64_t) -> ssize_t {
    // A write that could block would make a stalled reader hold the save up.
    if (EndingSignal() != 0 && !OutputReady()) {
      GaveUp = true;
      errno = EPIPE;
      return -1;
    }
    return write(STDOUT_FILENO, start, size);
  };
  // A terminal another program left non-blocking: wait until it has room.
  const auto wait_for_room = [this] {
    if (OutputReady()) return true;
    GaveUp = true;
    return false;
  };
  // A failure drops the rest of the bytes: nobody could be told.
  (void)EcritureComplete(bytes, write_call, wait_for_room);
}

void Deliver(ConsoleOutput& Output) {
  if (Output.Size != 0 && Output.Sink != nullptr)
    Output.Sink->Write(std::string_view(Output.Bytes.data(), Output.Size));
  Output.Size = 0;
}

void AppendByte(ConsoleOutput& Output, char Byte) {
  Output.Bytes[Output.Size++] = Byte;
  if (Output.Size == Output.Bytes.size()) Deliver(Output);
}

void AppendLineEnd(ConsoleOutput& Output) {
  if (Output.Terminal) AppendByte(Output, '\r');
  AppendByte(Output, '\n');
}

void AppendText(ConsoleOutput& Output, std::string_view Text) {
  for (const char c : Text) {
    if (c == '\n') {
      AppendLineEnd(Output);
    } else {
      AppendByte(Output, c);
    }
  }
}
