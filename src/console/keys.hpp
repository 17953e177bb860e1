// Keystrokes to key codes: single bytes, and the escape sequences of cursor and
// function keys turned into NUL and the key's PC extended code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/input.hpp"

inline constexpr std::uint8_t CodeNul = 0x00;
inline constexpr std::uint8_t CodeBs = 0x08;
inline constexpr std::uint8_t CodeLf = 0x0A;
inline constexpr std::uint8_t CodeCr = 0x0D;
inline constexpr std::uint8_t CodeEsc = 0x1B;
inline constexpr std::uint8_t CodeDel = 0x7F;

// How long the rest of an escape sequence may keep us waiting, per byte.
inline constexpr int SequenceWaitMs = 10;
// Longest sequence we follow; a longer one is given up and the rest read as keys.
inline constexpr std::size_t MaxSequenceLength = 32;

// A keystroke gives at most two codes (NUL, then the code of an extended key);
// the second waits here until it is asked for.
using PendingCode = std::optional<std::uint8_t>;

// The codes of one keystroke: none at all for a sequence that no key of ours
// sends, or for the end of the input (Ended).
struct KeyCodes {
  std::optional<std::uint8_t> First = std::nullopt;
  std::optional<std::uint8_t> Second = std::nullopt;
  bool Ended = false;
};

// Takes one keystroke from the input.
KeyCodes DecodeKey(ConsoleInput& Input);

// The next key code: the one waiting, else the first of the next keystroke
// that gives one; nothing once the input has ended and no code waits.
std::optional<std::uint8_t> ReadCode(ConsoleInput& Input, PendingCode& Pending);
