// Helpers for the data file's tests: records written by hand, a list that
// frees itself, and a lock held by another process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collection/citation.hpp"

// Little-endian integer of `width` bytes, as the file stores it.
inline std::string Entier(std::int64_t value, int width = 4) {
  std::string bytes;
  for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

struct Quotation {
  std::string texte, opus;
  std::uint16_t page = 0;
  std::string clefs;
  bool operator==(const Quotation&) const = default;
};

inline std::string Record(const Quotation& q) {
  return Entier(static_cast<std::int64_t>(q.texte.size())) + q.texte +
         Entier(static_cast<std::int64_t>(q.opus.size())) + q.opus + Entier(q.page, 2) +
         Entier(static_cast<std::int64_t>(q.clefs.size())) + q.clefs;
}

inline std::string FileOf(const std::vector<Quotation>& quotations) {
  std::string bytes = Entier(static_cast<std::int64_t>(quotations.size()));
  for (const auto& q : quotations) bytes += Record(q);
  return bytes;
}

// count quotations of about a kilobyte each, all different: a save long
// enough to be killed or starved midway.
inline std::vector<Quotation> Large(char fill, int count) {
  std::vector<Quotation> out;
  for (int i = 0; i < count; ++i)
    out.push_back({std::string(900, fill) + std::to_string(i), std::string(50, 'o'),
                   static_cast<std::uint16_t>(i), std::to_string(i)});
  return out;
}

// A list built the way the program builds one, released at the end.
struct Liste {
  PCitation tete = nullptr;
  PCitation queue = nullptr;

  Liste() = default;
  explicit Liste(const std::vector<Quotation>& quotations) {
    for (const auto& q : quotations) Add(q);
  }
  Liste(const Liste&) = delete;
  Liste& operator=(const Liste&) = delete;
  ~Liste() { DesallocationCitations(tete, queue); }

  void Add(const Quotation& q) {
    AjoutElementListeChainee(CreationCitation(q.texte, q.opus, q.page, q.clefs), tete, queue);
  }

  // The quotations in list order; fails the test when links or indexes are wrong.
  std::vector<Quotation> Contents() const {
    std::vector<Quotation> out;
    PCitation prev = nullptr;
    for (PCitation c = tete; c != nullptr; prev = c, c = c->PSuiv) {
      if (c->PPrec != prev || c->Index != static_cast<std::int32_t>(out.size() + 1))
        throw std::logic_error("list badly linked or numbered");
      out.push_back({std::string(VueTexte(c->Texte)), std::string(VueTexte(c->Opus)), c->Page,
                     std::string(VueTexte(c->Clefs))});
    }
    if (queue != prev) throw std::logic_error("tail is not the last node");
    return out;
  }
};

// An flock on `file` (exclusive unless told), held by a child process until
// destruction or Release().
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& file, int operation = LOCK_EX) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      const int fd = open(file.c_str(), O_RDONLY);
      const char ok = (fd >= 0 && flock(fd, operation) == 0) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char ok = 'n';
    const bool got = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    if (!got) {
      Release();
      throw std::runtime_error("the child could not lock the file");
    }
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// Whether a name is that of a collection's index (".X.index"): a cache that
// a save or a whole reading may leave or not, apart from the names checked.
inline bool IsIndexName(const std::string& name) {
  return name.size() > 7 && name.front() == '.' && name.ends_with(".index");
}

// Names in a directory, sorted; an index left out.
inline std::vector<std::string> Entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (!IsIndexName(e.path().filename().string())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
