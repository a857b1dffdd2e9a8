/*
 * Reads a directory with readdir, gives each entry the size, time and attribute bits that stat
 * finds, and sorts the result by name; a failed read returns a status and an empty list.
 */
#include "platform/dirlist.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"

namespace zem::platform {

int ListDirectory(const std::string& nativeDir, std::vector<DirListEntry>& out) {
  out.clear();
  std::string dir = nativeDir.empty() ? std::string(".") : nativeDir;
  DIR* d = opendir(dir.c_str());
  if (!d) return StatusFromErrno(errno, dir);
  std::string prefix = dir.back() == '/' ? dir : dir + "/";
  errno = 0;
  while (dirent* e = readdir(d)) {
    DirListEntry entry;
    entry.name = e->d_name;
    struct stat st;
    std::string path = prefix + entry.name;
    // A dangling symbolic link still shows, as the link itself.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;
    // Only regular files report a size; directories, devices and dangling links count as 0.
    entry.size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
    entry.modified = st.st_mtime;
    entry.attributes = AttributesOf(st, entry.name);
    out.push_back(std::move(entry));
    errno = 0;
  }
  int err = errno;
  // closedir may change errno, so the result of the read loop is kept first.
  closedir(d);
  if (err != 0) {
    out.clear();
    return StatusFromErrno(err, dir);
  }
  std::sort(out.begin(), out.end(),
            [](const DirListEntry& x, const DirListEntry& y) { return x.name < y.name; });
  return 0;
}

}  // namespace zem::platform
