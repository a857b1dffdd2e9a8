// Stored Windows paths on Linux.
//
// A stored path "C:\DATEN\KUNDEN.DAT" becomes "<dir of C>/DATEN/KUNDEN.DAT"
// when the drive C is mapped, else "/DATEN/KUNDEN.DAT" (an unmapped drive
// letter stands for the root). Backslashes become '/'. Opening an existing file
// then looks for each component without regard to letter case when the exact
// name is missing, as the system's stored names were written on a file system
// that ignores case.
#include "platform/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/codepage.h"

namespace zem::platform {

namespace {

struct DriveMap {
  std::mutex mutex;
  std::map<char, std::string> dirs;
};

DriveMap& Drives() {
  static DriveMap m;
  return m;
}

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Case folding for comparing names: ASCII and the Latin-1 letters (names come
// from CP1252 texts, so nothing beyond those needs folding).
std::u32string Fold(std::string_view utf8) {
  std::u32string out;
  for (size_t i = 0; i < utf8.size();) {
    size_t start = i;
    uint32_t cp = DecodeUtf8(utf8, i);
    // A byte that is no valid UTF-8 stays a value of its own, outside every
    // character, so it matches only itself.
    if (cp == kNoCharacter) cp = 0x110000u + static_cast<unsigned char>(utf8[start]);
    if (cp >= 'a' && cp <= 'z')
      cp -= 32;
    else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7)
      cp -= 32;
    else if (cp == 0xFF)
      cp = 0x178;
    else if (cp == 0x161 || cp == 0x153 || cp == 0x17E)
      cp -= 1;
    out.push_back(cp);
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir whose name equals name without regard to case; the
// smallest such name when several match, so the choice does not depend on the
// directory's order. Empty when none matches.
std::string FindFolded(const std::string& dir, const std::string& name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return {};
  std::u32string want = Fold(name);
  std::string best;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (Fold(entry) == want && (best.empty() || entry < best)) best = std::string(entry);
  }
  closedir(d);
  return best;
}

}  // namespace

void SetDriveMapping(char letter, std::string_view directory) {
  auto& m = Drives();
  std::lock_guard lock(m.mutex);
  std::string dir(directory);
  for (char& c : dir)
    if (c == '\\') c = '/';
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  m.dirs[UpperAscii(letter)] = dir;
}

void ClearDriveMappings() {
  auto& m = Drives();
  std::lock_guard lock(m.mutex);
  m.dirs.clear();
}

bool MappedDriveDirectory(char letter, std::string& directory) {
  auto& m = Drives();
  std::lock_guard lock(m.mutex);
  auto at = m.dirs.find(UpperAscii(letter));
  if (at == m.dirs.end()) return false;
  directory = at->second.empty() ? "/" : at->second;
  return true;
}

std::string NormalizeStoredPath(std::string_view path) {
  std::string out;
  if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
    std::string dir = "/";
    {
      auto& m = Drives();
      std::lock_guard lock(m.mutex);
      auto it = m.dirs.find(UpperAscii(path[0]));
      if (it != m.dirs.end()) dir = it->second;
    }
    path.remove_prefix(2);
    while (!path.empty() && (path[0] == '\\' || path[0] == '/')) path.remove_prefix(1);
    out = dir;
    if (!path.empty() && (out.empty() || out.back() != '/')) out.push_back('/');
  }
  for (char c : path) out.push_back(c == '\\' ? '/' : c);
  return out;
}

std::string ResolveExistingPath(std::string_view path) {
  std::string norm = NormalizeStoredPath(path);
  if (norm.empty() || Exists(norm)) return norm;

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= norm.size()) {
    size_t slash = norm.find('/', start);
    if (slash == std::string::npos) slash = norm.size();
    parts.emplace_back(norm.substr(start, slash - start));
    start = slash + 1;
  }
  // parts[0] is empty for an absolute path.
  std::string out;
  bool searching = true;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& part = parts[k];
    std::string parent = out;
    if (k > 0) out.push_back('/');
    if (part.empty() || part == "." || part == "..") {
      out += part;
      continue;
    }
    std::string exact = out + part;
    if (searching && !Exists(exact)) {
      std::string found = FindFolded(parent.empty() && k > 0 ? "/" : parent, part);
      if (!found.empty()) {
        out += found;
        continue;
      }
      searching = false;  // nothing below a missing directory can exist
    }
    out += part;
  }
  return out;
}

}  // namespace zem::platform
