// Keystrokes to key codes: single bytes, and the escape sequences of cursor and
// function keys turned into NUL and the key's PC extended code.
#pragma once

#include <array>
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
inline constexpr int AttenteSequenceMs = 10;
// Longest sequence we follow; a longer one is given up and the rest read as keys.
inline constexpr std::size_t LongueurSequenceMax = 32;

// Codes of keystrokes decoded and not yet handed out, oldest first. A keystroke
// is decoded only once the queue is empty, and yields at most two codes.
struct FileTouches {
  std::array<std::uint8_t, 3> codes{};
  std::uint8_t debut = 0;
  std::uint8_t nombre = 0;
};

void EnfilementCode(FileTouches& File, std::uint8_t Code);
std::optional<std::uint8_t> DefilementCode(FileTouches& File);

// Takes one keystroke from the input and queues its codes: none at all for a
// sequence that no key of ours sends. False when the input has ended.
bool DecodageTouche(EntreeConsole& Entree, FileTouches& File);

// The next key code, decoding keystrokes as needed; nothing once the input has
// ended and every code decoded before has been handed out.
std::optional<std::uint8_t> LectureCode(EntreeConsole& Entree, FileTouches& File);
