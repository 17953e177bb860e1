// Results on a terminal, through the user's pager when they do not fit the
// screen, as git does. The output is held until it fills the screen: a
// short result is written straight to the terminal, a long one starts the
// pager and goes to it, the held part first. The pager is $PAGER, run by
// sh -c so that it may hold options (and only what it says is shell words),
// else less -FRX; a $PAGER set empty or to "cat" means none. LESS is set to
// FRX for the pager when unset, so that less passes the colours and leaves
// the screen as it is. A pager that cannot be started leaves the output on
// the terminal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct TPagination {
  int Lignes = 24;            // the screen's rows
  int Colonnes = 80;          // and columns
  std::string Retenu;         // what came before the screen was full
  int LignesVues = 0;         // screen rows the held output takes, the last one unfinished
  int Colonne = 0;            // where that row ends
  bool DansSequence = false;  // inside a colour's escape sequence
  bool Decidee = false;       // the pager started, or the output is known to fit
  pid_t Pid = -1;             // the pager
  int Tube = -1;              // the pipe to it
  std::string Commande;       // CommandePager's
};

// The pager's command for the environment: $PAGER without the blanks
// around it (nothing when set to blanks alone or to "cat"), else the
// default one, marked by an empty string.
std::optional<std::string> CommandePager(const char* Pager);

// A pagination for the terminal on Fd: its size, nothing decided yet.
TPagination DebutPagination(int Fd) noexcept;

// Whether Octets, added to what the screen already holds, take more rows
// than the screen has, the last one kept for the pager's prompt.
bool DepassementEcran(TPagination& Pagination, std::string_view Octets) noexcept;

// Starts the pager on a pipe (Pagination.Tube); false when it cannot be started.
bool LancementPager(TPagination& Pagination, const std::string& Commande) noexcept;

// Closes the pipe and waits for the pager to end.
void FinPager(TPagination& Pagination) noexcept;
