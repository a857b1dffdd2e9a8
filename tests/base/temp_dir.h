// A fresh temporary directory per test, removed with everything in it.
#pragma once

#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zem::testing {

// The name of the shared memory segment that stations of one machine keep
// beside a shared table's station file (its device and inode in hex).
inline std::string StationSegmentName(const std::string& stationFile) {
  struct stat st;
  if (stat(stationFile.c_str(), &st) != 0) return std::string();
  char name[64];
  std::snprintf(name, sizeof name, "/zem-%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return name;
}

// Erases the segments of the station files (".NET", ".RNT") under path: a
// test that kills the last station of a table leaves one behind otherwise.
inline void EraseStationSegments(const std::string& path) {
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(path, ec)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (ext != ".NET" && ext != ".RNT") continue;
    std::string segment = StationSegmentName(e.path().string());
    if (!segment.empty()) shm_unlink(segment.c_str());
  }
}

// Removes a directory of tables with everything in it, its stations'
// segments first.
inline void RemoveTableTree(const std::string& path) {
  EraseStationSegments(path);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zemtest.XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempDir() {
    std::error_code ec;
    // Make everything writable again so that removal cannot fail.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec))
      chmod(e.path().c_str(), 0700);
    RemoveTableTree(path_);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(File(name), std::ios::binary) << content;
    return File(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace zem::testing
