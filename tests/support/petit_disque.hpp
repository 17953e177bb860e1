// A small disk for the full-disk drills: a tmpfs of its own, and a file that
// takes its free space.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "support/process.hpp"

// A tmpfs at a fresh directory, unmounted at the end; not Mounted() where the
// process may not mount (it needs root).
class SmallDisk {
 public:
  explicit SmallDisk(const char* size) {
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool Mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  void Clear() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      std::filesystem::remove_all(e.path());
  }
  // Blocks of 4 KiB still free.
  std::size_t FreePages() const {
    struct statvfs st {};
    if (statvfs(dir_.path().c_str(), &st) != 0) return 0;
    return static_cast<std::size_t>(st.f_bavail) * st.f_frsize / 4096;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Fills the disk with a file of about `bytes`, or until it is full.
inline void Fill(const std::filesystem::path& file, std::size_t bytes) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string chunk(4096, 'z');
  for (std::size_t done = 0; done < bytes; done += chunk.size())
    if (write(fd, chunk.data(), chunk.size()) <= 0) break;
  close(fd);
}
