// Running the built program for real: in a fresh directory, through pipes or
// on a pseudo-terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& file);

// What /bin/sh -c Command writes on standard output; empty when it cannot run.
std::string Shell(const std::string& command);
void WriteFileBytes(const std::filesystem::path& file, std::string_view bytes);
// Every name under root, relative to it and sorted; links not followed; a
// collection's index (".X.index", a cache) left out.
std::vector<std::string> AllNames(const std::filesystem::path& root);

// Makes control bytes visible (\r, \n, \x1b...) for failure messages.
std::string Escaped(std::string_view bytes);

struct ExitStatus {
  bool exited = false;  // false: killed by a signal, or still running at the time limit
  int code = -1;        // exit code when exited
  int signal = 0;       // signal number when killed
  bool timed_out = false;
};

struct PipedRun {
  std::string out;
  std::string err;
  ExitStatus status;
};

// Run in the forked child just before exec (a resource limit, a descriptor flag).
using ChildSetup = std::function<void()>;

// Runs argv (default: the program) in cwd with `input` as its whole standard
// input, collecting standard output and error; kills it after timeout_ms.
PipedRun RunPiped(const std::filesystem::path& cwd, std::string_view input,
                  std::vector<std::string> argv = {}, int timeout_ms = 20000,
                  const ChildSetup& setup = {});

// The program with pipes for standard input and output, driven step by step:
// input written in pieces, output awaited, the output's reader closed.
// Standard error goes to the same pipe as standard output.
class PipeSession {
 public:
  explicit PipeSession(const std::filesystem::path& cwd, std::vector<std::string> argv = {});
  ~PipeSession();
  PipeSession(const PipeSession&) = delete;
  PipeSession& operator=(const PipeSession&) = delete;

  void Send(std::string_view bytes);
  // As PtySession::Expect, on the output pipe.
  [[nodiscard]] bool Expect(std::string_view expected, int timeout_ms = 5000);
  // The reader of the program's output goes away: its next write breaks the pipe.
  void CloseOutput();
  // Closes the input too, then waits for the end of the process, reading its
  // output meanwhile unless told not to (a reader that has stalled).
  ExitStatus Wait(int timeout_ms = 10000, bool drain = true);
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  int to_child_ = -1;
  int from_child_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
  std::size_t matched_ = 0;
  std::string sent_;
};

struct PtyOptions {
  // The program runs as a job of a small shell of ours on the terminal, in a
  // process group of its own in the foreground, so that it can be stopped
  // (SIGTSTP stops nothing in a group without such a parent). pid() and
  // Kill() are then the program's; the status is the one the shell reports.
  bool job_control = false;
  ChildSetup setup;
};

// The program on a pseudo-terminal of 80x25, driven like a user would. A
// failed expectation reports the keys sent, with their times, and the bytes
// received, all escaped; so does the end of a session in a test that failed
// in any other way.
class PtySession {
 public:
  explicit PtySession(const std::filesystem::path& cwd, std::vector<std::string> argv = {},
                      PtyOptions options = {});
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  void Send(std::string_view bytes);
  // Waits until `expected` appears in the output not yet matched; on success the
  // match point moves past it. On time-out reports the escaped transcript.
  [[nodiscard]] bool Expect(std::string_view expected, int timeout_ms = 5000);
  // Everything after the last match, once output has been quiet for quiet_ms.
  std::string TakeQuietOutput(int quiet_ms = 150, int timeout_ms = 5000);
  // Waits for the end of the process, draining its output meanwhile.
  ExitStatus Wait(int timeout_ms = 10000);
  void Kill(int signal);
  // As when the terminal's window is closed: the program's side hangs up.
  void CloseTerminal();

  const std::string& transcript() const { return transcript_; }
  pid_t pid() const { return target_; }
  // Keys sent and bytes received so far, escaped, for a failure message.
  std::string Report() const;
  // Reads what is there now without waiting; false when nothing came.
  bool Drain() { return Pump(0); }
  // The terminal settings when the session was opened, and as they are now.
  const termios& settings_before() const { return before_; }
  termios SettingsNow() const;

 private:
  bool Pump(int timeout_ms);  // reads what is there; false when nothing came

  int master_ = -1;
  pid_t pid_ = -1;     // our child: the program, or the shell that runs it
  pid_t target_ = -1;  // the program
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::vector<std::pair<long, std::string>> sent_;  // milliseconds since the start, bytes
  bool reaped_ = false;
  ExitStatus status_;
  termios before_{};
  std::string transcript_;
  std::size_t matched_ = 0;
  bool reported_ = false;
};

// Whether two terminal settings are the same in every field that matters.
bool SameSettings(const termios& a, const termios& b);
std::string DescribeSettings(const termios& t);
