#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::vector<std::string> WithDefault(std::vector<std::string> argv) {
  if (argv.empty()) argv.push_back(CITATIONS_BINARY);
  return argv;
}

// In the child: never returns.
[[noreturn]] void Exec(const fs::path& cwd, const std::vector<std::string>& argv) {
  if (chdir(cwd.c_str()) != 0) _exit(126);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  signal(SIGPIPE, SIG_DFL);
  execv(args[0], args.data());
  _exit(127);
}

ExitStatus Decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// Every test process gets a state directory of its own (what a write through
// the file journals, and rescue files), never the user's: the journals of
// one test must not be another's, nor the machine's.
struct EtatDuProcessus {
  std::string chemin;
  EtatDuProcessus() {
    std::string pattern = "/tmp/citations-etat-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    chemin = pattern;
    setenv("XDG_STATE_HOME", chemin.c_str(), 1);
  }
  ~EtatDuProcessus() {
    std::error_code ec;
    if (!chemin.empty() && getpid() == proprietaire) fs::remove_all(chemin, ec);
  }
  pid_t proprietaire = getpid();
} g_etat_du_processus;

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/citations-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may leave a read-only folder behind; make it removable first.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string ReadFileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // A large block at a time: a collection of many megabytes takes seconds
  // byte by byte in a build without optimisation.
  std::string bytes;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0)
    bytes.append(block, static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void WriteFileBytes(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> AllNames(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // A collection's index (".X.index") is a cache a save may leave or not.
    const std::string name = e.path().filename().string();
    if (name.size() > 7 && name.front() == '.' && name.ends_with(".index")) continue;
    names.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Escaped(std::string_view bytes) {
  std::string out;
  char hex[8];
  for (unsigned char c : bytes) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

PipedRun RunPiped(const fs::path& cwd, std::string_view input, std::vector<std::string> argv,
                  int timeout_ms, const ChildSetup& setup) {
  argv = WithDefault(std::move(argv));
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (setup) setup();
    Exec(cwd, argv);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  PipedRun run;
  // A program that ends without reading its input must not kill the test.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  std::size_t sent = 0;
  int to_child = in[1];
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  } else {
    fcntl(to_child, F_SETFL, O_NONBLOCK);
  }
  int from_out = out[0], from_err = err[0];
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool killed = false;
  while (from_out >= 0 || from_err >= 0) {
    pollfd fds[3];
    int n = 0;
    if (from_out >= 0) fds[n++] = {from_out, POLLIN, 0};
    if (from_err >= 0) fds[n++] = {from_err, POLLIN, 0};
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    const int left = MillisLeft(deadline);
    if (left == 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, static_cast<nfds_t>(n), killed ? 1000 : left) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == to_child) {
        const ssize_t w = write(to_child, input.data() + sent, input.size() - sent);
        if (w > 0) sent += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) sent = input.size();
        if (sent == input.size()) {
          close(to_child);
          to_child = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == from_out ? run.out : run.err).append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == from_out ? from_out : from_err) = -1;
      }
    }
  }
  if (to_child >= 0) close(to_child);
  sigaction(SIGPIPE, &before, nullptr);
  int raw = 0;
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  run.status = Decode(raw);
  run.status.timed_out = killed;
  return run;
}

PipeSession::PipeSession(const fs::path& cwd, std::vector<std::string> argv) {
  argv = WithDefault(std::move(argv));
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    Exec(cwd, argv);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

PipeSession::~PipeSession() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    int raw;
    waitpid(pid_, &raw, 0);
  }
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
}

void PipeSession::Send(std::string_view bytes) {
  sent_ += bytes;
  // A program already gone fails the test instead of killing it.
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &before);
  while (!bytes.empty()) {
    const ssize_t w = write(to_child_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
    } else if (w < 0 && errno != EINTR) {
      ADD_FAILURE() << "write to the program's input failed: " << std::strerror(errno);
      break;
    }
  }
  sigaction(SIGPIPE, &before, nullptr);
}

bool PipeSession::Expect(std::string_view expected, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto at = output_.find(expected, matched_);
    if (at != std::string::npos) {
      matched_ = at + expected.size();
      return true;
    }
    const int left = MillisLeft(deadline);
    if (left == 0 || from_child_ < 0) break;
    pollfd p{from_child_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[65536];
    const ssize_t r = read(from_child_, buf, sizeof buf);
    if (r > 0) {
      output_.append(buf, static_cast<std::size_t>(r));
    } else if (r == 0 || errno != EINTR) {
      close(from_child_);
      from_child_ = -1;
    }
  }
  ADD_FAILURE() << "expected output did not come: \"" << Escaped(expected) << "\"\n"
                << "--- input sent ---\n"
                << Escaped(sent_) << "\n--- output received ---\n"
                << Escaped(output_) << "\n--- end ---";
  return false;
}

void PipeSession::CloseOutput() {
  if (from_child_ >= 0) close(from_child_);
  from_child_ = -1;
}

ExitStatus PipeSession::Wait(int timeout_ms, bool drain) {
  if (to_child_ >= 0) close(to_child_);
  to_child_ = -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (drain && from_child_ >= 0) {
      pollfd p{from_child_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buf[65536];
        const ssize_t r = read(from_child_, buf, sizeof buf);
        if (r > 0) {
          output_.append(buf, static_cast<std::size_t>(r));
        } else if (r == 0 || errno != EINTR) {
          close(from_child_);
          from_child_ = -1;
        }
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int raw;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      reaped_ = true;
      return Decode(raw);
    }
    if (MillisLeft(deadline) == 0) {
      ADD_FAILURE() << "the program did not end; input sent:\n"
                    << Escaped(sent_) << "\noutput:\n"
                    << Escaped(output_);
      ExitStatus s;
      s.timed_out = true;
      return s;
    }
  }
}

namespace {

// In the session leader on the terminal: runs the program as a foreground job
// of its own and ends as it ends. Never returns.
[[noreturn]] void JobShell(int report_fd, const fs::path& cwd, const std::vector<std::string>& argv,
                           const ChildSetup& setup) {
  const pid_t job = fork();
  if (job < 0) _exit(124);
  if (job == 0) {
    close(report_fd);
    setpgid(0, 0);
    // A process group in the background may take the terminal when SIGTTOU is ignored.
    (void)signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpid());
    (void)signal(SIGTTOU, SIG_DFL);
    if (setup) setup();
    Exec(cwd, argv);
  }
  setpgid(job, job);  // either side may come first
  (void)!write(report_fd, &job, sizeof job);
  close(report_fd);
  int raw = 0;
  while (waitpid(job, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(raw)) {
    (void)signal(WTERMSIG(raw), SIG_DFL);
    kill(getpid(), WTERMSIG(raw));
    _exit(128 + WTERMSIG(raw));
  }
  _exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 123);
}

}  // namespace

PtySession::PtySession(const fs::path& cwd, std::vector<std::string> argv, PtyOptions options) {
  argv = WithDefault(std::move(argv));
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error("openpty failed");
  tcgetattr(slave, &before_);
  int report[2] = {-1, -1};
  if (options.job_control && pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(master_);
    if (login_tty(slave) != 0) _exit(125);
    if (options.job_control) {
      close(report[0]);
      JobShell(report[1], cwd, argv, options.setup);
    }
    if (options.setup) options.setup();
    Exec(cwd, argv);
  }
  close(slave);
  target_ = pid_;
  if (options.job_control) {
    close(report[1]);
    pid_t job = -1;
    ssize_t r;
    do r = read(report[0], &job, sizeof job);
    while (r < 0 && errno == EINTR);
    close(report[0]);
    if (r != sizeof job) throw std::runtime_error("the job shell did not start the program");
    target_ = job;
  }
}

std::string PtySession::Report() const {
  std::ostringstream s;
  s << "--- keys sent (ms since the start) ---\n";
  for (const auto& [ms, bytes] : sent_) s << "+" << ms << " ms: \"" << Escaped(bytes) << "\"\n";
  s << "--- bytes received (" << transcript_.size() << "; the last match ends at " << matched_
    << ") ---\n"
    << Escaped(transcript_) << "\n--- end ---";
  return s.str();
}

PtySession::~PtySession() {
  // Whatever check failed, the session behind it is shown once.
  if (::testing::Test::HasFailure() && !reported_)
    std::cerr << "--- the terminal session of this failing test ---\n" << Report() << "\n";
  if (pid_ > 0 && !reaped_) {
    if (target_ != pid_) kill(target_, SIGKILL);
    kill(pid_, SIGKILL);
    int raw;
    waitpid(pid_, &raw, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtySession::Send(std::string_view bytes) {
  sent_.emplace_back(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count(),
      std::string(bytes));
  while (!bytes.empty()) {
    const ssize_t w = write(master_, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
    } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
      ADD_FAILURE() << "write to the terminal failed: " << std::strerror(errno);
      return;
    }
  }
}

bool PtySession::Pump(int timeout_ms) {
  if (master_ < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[65536];
  const ssize_t r = read(master_, buf, sizeof buf);
  if (r <= 0) return false;  // EIO once the program has closed the terminal
  transcript_.append(buf, static_cast<std::size_t>(r));
  return true;
}

bool PtySession::Expect(std::string_view expected, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto at = transcript_.find(expected, matched_);
    if (at != std::string::npos) {
      matched_ = at + expected.size();
      return true;
    }
    const int left = MillisLeft(deadline);
    if (left == 0) break;
    if (!Pump(std::min(left, 50))) {
      int raw;
      if (!reaped_ && waitpid(pid_, &raw, WNOHANG) == pid_) {
        reaped_ = true;
        status_ = Decode(raw);
        while (Pump(50)) {
        }
      } else if (reaped_) {
        break;
      }
    }
  }
  reported_ = true;
  ADD_FAILURE() << "expected output did not come: \"" << Escaped(expected) << "\"\n" << Report();
  return false;
}

std::string PtySession::TakeQuietOutput(int quiet_ms, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (MillisLeft(deadline) > 0 && Pump(quiet_ms)) {
  }
  std::string out = transcript_.substr(matched_);
  matched_ = transcript_.size();
  return out;
}

ExitStatus PtySession::Wait(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reaped_) {
    int raw;
    const pid_t r = waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = Decode(raw);
      break;
    }
    if (MillisLeft(deadline) == 0) {
      ExitStatus s;
      s.timed_out = true;
      reported_ = true;
      ADD_FAILURE() << "the program did not end\n" << Report();
      return s;
    }
    Pump(10);
  }
  while (Pump(20)) {
  }
  return status_;
}

void PtySession::CloseTerminal() {
  if (master_ >= 0) close(master_);
  master_ = -1;
}

void PtySession::Kill(int signal) {
  kill(target_, signal);
}

termios PtySession::SettingsNow() const {
  termios t{};
  tcgetattr(master_, &t);
  return t;
}

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::string DescribeSettings(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag=" << t.c_iflag << " oflag=" << t.c_oflag << " cflag=" << t.c_cflag
    << " lflag=" << t.c_lflag << std::dec << " vmin=" << int(t.c_cc[VMIN])
    << " vtime=" << int(t.c_cc[VTIME]);
  return s.str();
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}
