// What signals do to the run. Hangup, termination and a broken pipe (the
// terminal, the system or the output's reader went away) end it as the end of
// input does: the handler only records the signal, the waiting read gives the
// end of input, and once the caller has saved and called ConsoleDone the
// process dies by that signal (DieOnEndingSignal). Every other signal whose
// default ends the process puts the terminal's settings back first; suspend
// puts them back and stops, resume puts raw mode back. A signal the parent
// left ignored, or one a sanitizer handles, is left as it is.
#pragma once

#include <poll.h>
#include <signal.h>

// Once, at the start of the console.
void InstallSignals();

// The ending signal recorded (hangup, termination, broken pipe), 0 if none.
int EndingSignal() noexcept;

// poll on one descriptor, cut short (-1, errno EINTR) as soon as an ending
// signal is recorded, also when it came just before the wait began.
int InterruptibleWait(pollfd& Waiting, int DelayMs);

// While one lives the ending signals wait, so that what runs meanwhile (the
// load, the save) is never interrupted; they are recorded when it goes.
struct DeferredSignals {
  sigset_t Before{};
  DeferredSignals();
  ~DeferredSignals();
  DeferredSignals(const DeferredSignals&) = delete;
  DeferredSignals& operator=(const DeferredSignals&) = delete;
};

// After ConsoleDone: when an ending signal was recorded, dies by it with its
// default action; otherwise returns, and such a signal now ends the process.
void DieOnEndingSignal();
