/*
 * Draws one line of progress on standard error, rewritten in place, from a count of work done and
 * the time since the start. DebutProgression arms a TProgression and sets the first due time;
 * ActualisationProgression writes only once that time has come, then sets the next.
 * LigneProgression builds the words, and the flag Ligne records whether there is a line to erase
 * before other output.
 */
#include "outil/sortie/progression.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "base/systeme.hpp"

namespace {

using THorloge = std::chrono::steady_clock;

void Ecriture(std::string_view Octets) noexcept {
  (void)EcritureComplete(STDERR_FILENO, Octets);
}

// Two units at most, the smaller padded to two digits: 65 gives "1 min 05 s", and 3725 gives "1 h
// 02 min", its 5 seconds dropped.
std::string Duree(std::chrono::seconds Reste) {
  const auto s = static_cast<std::uint64_t>(Reste.count());
  if (s == 0) return "moins d'une seconde";
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) {
    const std::uint64_t secondes = s % 60;
    return std::to_string(s / 60) + " min " + (secondes < 10 ? "0" : "") +
           std::to_string(secondes) + " s";
  }
  const std::uint64_t minutes = s / 60 % 60;
  return std::to_string(s / 3600) + " h " + (minutes < 10 ? "0" : "") + std::to_string(minutes) +
         " min";
}

}  // namespace

std::string LigneProgression(std::string_view Libelle, std::uint64_t Fait, std::uint64_t Total,
                             std::chrono::milliseconds Ecoule) {
  // Capped so that more work than announced shows 100 %, not more.
  Fait = std::min(Fait, Total);
  std::string ligne(Libelle);
  ligne += " : ";
  ligne += std::to_string(Total == 0 ? 100 : Fait * 100 / Total);
  ligne += " %";
  if (Fait > 0 && Fait < Total) {
    // The pace so far, kept for the rest.
    const auto reste = static_cast<double>(Ecoule.count()) * static_cast<double>(Total - Fait) /
                       static_cast<double>(Fait);
    // 25 of 100 done in 4000 ms leaves 4000 * 75 / 25 = 12000 ms, shown as 12 s.
    ligne += ", encore ";
    ligne += Duree(std::chrono::seconds(std::llround(reste / 1000.0)));
  }
  return ligne;
}

void DebutProgression(TProgression& Progression, std::string_view Libelle, std::uint64_t Total,
                      bool Silencieux) noexcept {
  // Erases the line of an earlier use while Ligne still tells of it.
  FinProgression(Progression);
  Progression.Active = !Silencieux && Total > 0 && isatty(STDERR_FILENO) == 1;
  if (!Progression.Active) return;
  try {
    Progression.Libelle = Libelle;
  } catch (...) {
    Progression.Active = false;  // no memory for a label: no line
    return;
  }
  Progression.Total = Total;
  Progression.Debut = THorloge::now();
  Progression.Prochaine = Progression.Debut + Progression.Attente;
  Progression.Appels = 0;
  Progression.Avant = 0;
}

void ActualisationProgression(TProgression& Progression, std::uint64_t Fait) noexcept {
  if (!Progression.Active) return;
  const THorloge::time_point maintenant = THorloge::now();
  if (maintenant < Progression.Prochaine) return;
  // Counted from now, not from the last due time, so a late call is not followed by a burst of
  // lines.
  Progression.Prochaine = maintenant + Progression.Intervalle;
  try {
    // ESC [ K clears what a longer earlier line left at the end.
    const std::string ligne =
        "\r" +
        LigneProgression(
            Progression.Libelle, Progression.Avant + Fait, Progression.Total,
            std::chrono::duration_cast<std::chrono::milliseconds>(maintenant - Progression.Debut)) +
        "\x1b[K";
    Ecriture(ligne);
    Progression.Ligne = true;
  } catch (...) {
    // No memory for the line: the work goes on without it.
  }
}

void EffacementProgression(TProgression& Progression) noexcept {
  if (!Progression.Ligne) return;
  Ecriture("\r\x1b[K");
  Progression.Ligne = false;
}

void FinProgression(TProgression& Progression) noexcept {
  EffacementProgression(Progression);
  Progression.Active = false;
}
