// Directory listings for the engine's file searches by mask and attributes.
// The engine matches names itself; this unit lists a directory's entries with
// their size, modification time and Windows attribute bits, mapped as for
// every file (AttributesOf in files.h); a volume label is never set.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zem::platform {

struct DirListEntry {
  std::string name;  // UTF-8, as the file system gives it
  int64_t size = 0;
  time_t modified = 0;
  uint32_t attributes = 0;  // kAttr... bits of files.h
};

// The entries of a directory, "." and ".." included, sorted by name (bytes).
// Answers 0, or the Windows status (3 path not found, 5 access denied, ...).
int ListDirectory(const std::string& nativeDir, std::vector<DirListEntry>& out);

}  // namespace zem::platform
