// Raw mode on standard output's terminal for the whole run, and the terminal's
// own settings put back at the end, also when a signal ends or stops the
// process (see signals.hpp).
#pragma once

// Whether descriptors 0 and 1 are terminals, and the same one (equal names).
bool SameTerminalInAndOut();

// Saves the settings of descriptor 1 and applies raw mode. Nothing happens
// when the settings cannot be read or set.
void EnterRawMode();

// Puts the saved settings back, unchanged; raw mode is over.
void RestoreTerminal();

// For signal handlers (async-signal-safe), while raw mode lasts; nothing
// otherwise: the settings saved at start, or raw mode again.
void SavedSettingsOnSignal() noexcept;
void RawModeOnSignal() noexcept;
