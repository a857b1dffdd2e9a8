// A file seam whose n-th read of one file fails (EIO), or with cut, cuts the
// file to half of what that read asks for just before it; reads of every
// other file go through.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "platform/osfiles.h"

namespace zem::testing {

class TReadFaults : public platform::FaultyOsFiles {
 public:
  TReadFaults(std::string path, int n, bool cut = false)
      : path_(std::move(path)), n_(n), cut_(cut) {}
  int reads = 0;
  bool fired = false;

  int Open(const std::string& path, int flags, mode_t mode) override {
    const int fd = FaultyOsFiles::Open(path, flags, mode);
    if (fd >= 0 && path == path_) fds_.insert(fd);
    return fd;
  }
  int Close(int fd) override {
    fds_.erase(fd);
    return FaultyOsFiles::Close(fd);
  }
  ssize_t Pread(int fd, void* buf, size_t n, off_t offset) override {
    if (fds_.count(fd) != 0 && ++reads == n_) {
      fired = true;
      if (!cut_) {
        errno = EIO;
        return -1;
      }
      if (::truncate(path_.c_str(), offset + off_t(n / 2)) != 0) return -1;
    }
    return FaultyOsFiles::Pread(fd, buf, n, offset);
  }

 private:
  std::string path_;
  int n_;
  bool cut_;
  std::set<int> fds_;
};

}  // namespace zem::testing
