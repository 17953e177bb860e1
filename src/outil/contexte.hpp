// What every command of citations-outil is given: its arguments, standard
// output, and the way it reports on standard error.
#pragma once

#include <string>
#include <string_view>

#include "console/quotes.hpp"  // every command quotes words the same way
#include "outil/arguments.hpp"
#include "outil/sortie.hpp"

inline constexpr int StatutSucces = 0;
inline constexpr int StatutEchec = 1;
inline constexpr int StatutUsage = 2;

inline constexpr std::string_view PrefixeMessage = "citations-outil: ";

// One line on standard error: the prefix, the message, a line end.
void MessageErreur(std::string_view Message) noexcept;

struct TContexte {
  const TArguments& Arguments;
  TSortie& Sortie;

  // Reports a failure; the command then ends with this status.
  int Echec(std::string_view Message) const noexcept {
    MessageErreur(Message);
    return StatutEchec;
  }
  // Reports something the user should know; the command goes on.
  void Avertissement(std::string_view Message) const noexcept { MessageErreur(Message); }
};
