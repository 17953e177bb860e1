// Scripted input and captured output for driving the console without a terminal.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "console/byte_io.hpp"

// Bytes in the order added; Pause() marks a gap in typing that a read with a
// time limit sees as Timeout (a read without limit waits through it), and
// Delay(ms) a gap of that many milliseconds: a read whose limit is shorter
// sees Timeout and the gap shrinks by its limit, a longer one waits it out.
// After the last byte every read gives End.
class ScriptedSource final : public ByteSource {
 public:
  ScriptedSource() = default;
  explicit ScriptedSource(std::string_view bytes) { Add(bytes); }

  ScriptedSource& Add(std::string_view bytes) {
    for (char c : bytes) items_.push_back(static_cast<unsigned char>(c));
    return *this;
  }
  ScriptedSource& Pause() {
    items_.push_back(kPause);
    return *this;
  }
  ScriptedSource& Delay(int ms) {
    items_.push_back(kDelay - ms);
    return *this;
  }

  InputByte Read(int timeout_ms) override {
    ++reads_;
    while (!items_.empty()) {
      const int item = items_.front();
      if (item <= kDelay) {
        const int left = kDelay - item;
        if (timeout_ms >= 0 && timeout_ms < left) {
          items_.front() = kDelay - (left - timeout_ms);
          return {InputByte::Timeout, 0};
        }
        items_.pop_front();
        continue;
      }
      items_.pop_front();
      if (item != kPause) return {InputByte::Byte, static_cast<std::uint8_t>(item)};
      if (timeout_ms >= 0) return {InputByte::Timeout, 0};
    }
    return {InputByte::End, 0};
  }

  bool Exhausted() const { return items_.empty(); }
  int Reads() const { return reads_; }

 private:
  static constexpr int kPause = -1;
  static constexpr int kDelay = -2;  // kDelay - ms stands for a gap of ms
  std::deque<int> items_;
  int reads_ = 0;
};

class CaptureSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    out += bytes;
    ++writes;
  }
  std::string Take() {
    std::string taken;
    taken.swap(out);
    return taken;
  }

  std::string out;
  int writes = 0;
};
