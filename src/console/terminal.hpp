// Raw mode on standard output's terminal for the whole run, and the terminal's
// own settings put back at the end, also when a signal ends the process.
#pragma once

// Whether descriptors 0 and 1 are terminals, and the same one (equal names).
bool MemeTerminalEntreeSortie();

// Saves the settings of descriptor 1 and applies raw mode; while raw mode
// lasts, SIGINT, SIGTERM, SIGHUP and SIGQUIT restore the settings before they
// end the process. Nothing happens when the settings cannot be read or set.
void PassageModeBrut();

// Puts the saved settings back, unchanged, and the signals' former actions.
void RestaurationTerminal();
