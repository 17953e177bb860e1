// How far a long command has gone: on a terminal only (standard error), and
// only once it has run half a second, one line written over itself with the
// part done and the time left; nothing on a pipe or a file, nor with
// --silencieux. The commands call it from their loops with what they have
// done of the whole (quotations, or bytes read); the line is erased before
// the command's own output or messages reach the same terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct TProgression {
  bool Active = false;  // standard error is a terminal and the command may show it
  bool Ligne = false;   // a line is on the screen
  std::string Libelle;  // the command's name, at the start of the line
  std::uint64_t Total = 0;
  std::uint64_t Avant = 0;  // done by the parts before this one (a file, a reading)
  std::chrono::steady_clock::time_point Debut{}, Prochaine{};
  std::uint32_t Appels = 0;  // the clock is looked at every so many calls only
  // Before the first line, and between two: a short command shows none.
  std::chrono::milliseconds Attente{500}, Intervalle{200};
};

// From now on, for Total units of work (0: nothing is shown); Silencieux
// (--silencieux) keeps it quiet.
void DebutProgression(TProgression& Progression, std::string_view Libelle, std::uint64_t Total,
                      bool Silencieux) noexcept;

// Writes the line again when it is time to: Avant and Fait of the whole are done.
void ActualisationProgression(TProgression& Progression, std::uint64_t Fait) noexcept;

// Fait of the whole is done. Inline: it runs once per quotation.
inline void AvanceProgression(TProgression& Progression, std::uint64_t Fait) noexcept {
  if (!Progression.Active || (++Progression.Appels & 255U) != 0) return;
  ActualisationProgression(Progression, Fait);
}

// Erases the line, which comes back at the next update: for output that goes
// to the same terminal.
void EffacementProgression(TProgression& Progression) noexcept;

// Erases the line; nothing more is shown.
void FinProgression(TProgression& Progression) noexcept;

// The line for Fait of Total after Ecoule: "importer : 42 %, encore 12 s".
std::string LigneProgression(std::string_view Libelle, std::uint64_t Fait, std::uint64_t Total,
                             std::chrono::milliseconds Ecoule);
