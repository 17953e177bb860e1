// The key decoder and the line editor fed any bytes, with pauses anywhere:
// nothing crashes, the key queue never holds more than three codes, and every
// line read fits its 1000-byte buffer with at most 999 bytes before the NUL.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collection/citation.hpp"
#include "console/console.hpp"
#include "console/input.hpp"
#include "console/keys.hpp"
#include "console/line_editor.hpp"
#include "console/output.hpp"
#include "support/fake_io.hpp"

namespace {

[[noreturn]] void Echec(const char* quoi) {
  std::fprintf(stderr, "%s\n", quoi);
  std::abort();
}

void VerifieLigne(const std::array<char, TailleTexteMax + 1>& Ligne) {
  if (std::memchr(Ligne.data(), '\0', Ligne.size()) == nullptr)
    Echec("a line is not terminated within its buffer");
  if (std::strlen(Ligne.data()) > TailleTexteMax) Echec("a line holds more than 999 bytes");
}

// The typed bytes, in chunks with a pause (a gap in typing) after some of them.
ScriptedSource Frappe(FuzzedDataProvider& Donnees) {
  ScriptedSource source;
  while (Donnees.remaining_bytes() > 0) {
    const std::size_t longueur = Donnees.ConsumeIntegralInRange<std::size_t>(0, 48);
    source.Add(Donnees.ConsumeBytesAsString(longueur));
    if (Donnees.ConsumeBool()) source.Pause();
  }
  return source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider Donnees(data, size);
  const auto drapeaux = Donnees.ConsumeIntegral<std::uint8_t>();
  // Which reads come in turn: bit set, a line; bit clear, a key.
  const auto lectures = Donnees.ConsumeIntegral<std::uint32_t>();
  ScriptedSource source = Frappe(Donnees);
  CaptureSink puits;
  std::array<char, TailleTexteMax + 1> ligne;
  const std::size_t limite = 4 * size + 16;  // every read takes at least one byte or ends

  if (drapeaux & 1) {
    // Through the console's own entry points, as the program uses them.
    ConsoleAttachForTest(source, puits, drapeaux & 2, drapeaux & 4);
    for (std::size_t tour = 0; tour < limite && !source.Exhausted(); ++tour) {
      if (lectures >> (tour % 32) & 1) {
        ReadLine(ligne);
        VerifieLigne(ligne);
      } else {
        ReadKey();
      }
    }
    ConsoleDetachForTest();
    return 0;
  }

  // The decoder and the editor themselves, so that their buffers can be looked at.
  ConsoleInput entree;
  entree.Source = &source;
  PendingCode en_attente;
  ConsoleOutput echo;
  echo.Sink = &puits;
  echo.Terminal = (drapeaux & 4) != 0;
  for (std::size_t tour = 0; tour < limite; ++tour) {
    if (lectures >> (tour % 32) & 1) {
      ligne.fill('\x01');
      if (drapeaux & 8) {
        ReadRawLine(entree, ligne);
      } else {
        ReadEditedLine(entree, en_attente, (drapeaux & 2) ? &echo : nullptr, ligne);
      }
      VerifieLigne(ligne);
    } else if (!ReadCode(entree, en_attente)) {
      break;
    }
    if (echo.Size > OutputBufferSize) Echec("the output buffer overflowed");
  }
  return 0;
}
