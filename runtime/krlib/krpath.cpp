/*
 * Cuts path texts into directory and name, and converts between paths relative to a base file and
 * absolute ones. Resolved results of MakeAbsolutePath pass through OnDisk, which settles drives
 * and separators in one place; MakeRelativePath goes the other way and yields backslashes. Output
 * is written by the bounded string routines with the caller's n.
 */
#include "runtime/krlib/krpath.h"

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

size_t LastSeparator(const std::string& s) {
  return s.find_last_of("/\\");
}

// Where the directory part ends: behind the last separator, or behind a drive.
size_t DirectoryEnd(const char* path) {
  size_t end = 0;
  // A drive without a separator still counts as directory: "C:X.DAT" splits into "C:" and "X.DAT".
  if (path[0] && path[1] == ':') end = 2;
  for (size_t i = 0; path[i]; i++)
    if (IsSeparator(path[i])) end = i + 1;
  return end;
}

// A path that names a file on disk: drive letters mapped, '/' as separator.
std::string OnDisk(const std::string& cp1252) {
  // The normalisation works on UTF-8 while the callers hold code page 1252, hence the conversion
  // there and back.
  return zem::platform::Utf8ToCp1252(
      zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(cp1252)));
}

void Put(char* destination, const std::string& text, int n) {
  CopyStringBounded(destination, text.c_str(), n);
}

}  // namespace

void SplitPathDirectory(char* destination, const char* path, int n) {
  std::string dir(path, DirectoryEnd(path));
  Put(destination, dir, n);
}

void SplitPathFileName(char* destination, const char* path, int n) {
  CopyStringBounded(destination, path + DirectoryEnd(path), n);
}

void AppendPathBackslash(char* text, int n) {
  size_t len = std::strlen(text);
  if (len == 0 || IsSeparator(text[len - 1])) return;
  // The new separator follows the text: one that contains '/' gets '/', any other gets '\'.
  AppendStringBounded(text, std::strchr(text, '/') ? "/" : "\\", n);
}

int32_t MakeAbsolutePath(char* destination, const char* path, const char* base, int n) {
  if (!base) return -1;
  std::string p = path ? path : "";
  std::string b = base;

  if ((p.size() >= 2 && p[1] == ':') || (!p.empty() && p[0] == '/')) {
    Put(destination, OnDisk(p), n);
    return 0;
  }
  if (!p.empty() && p[0] == '\\') {
    if (n <= 2) {
      destination[0] = 0;
      return 0;
    }
    // The base's drive; a base on the Linux tree has the root as its drive.
    std::string drive = b.size() >= 2 && b[1] == ':' ? b.substr(0, 2) : std::string();
    Put(destination, OnDisk(drive + p), n);
    return 0;
  }

  size_t cut = LastSeparator(b);
  if (cut == std::string::npos) {
    // No directory to resolve against: the path as it is.
    Put(destination, p, n);
    return 0;
  }
  std::string dir = b.substr(0, cut);
  size_t pos = 0;
  // Only leading "." and ".." are resolved; the first ordinary component ends the loop. With base
  // "C:\A\B\P.X" and path "..\C\D.BMP", dir shrinks from "C:\A\B" to "C:\A" and "C\D.BMP" remains
  // as rest.
  while (pos < p.size()) {
    size_t next = p.find_first_of("/\\", pos);
    std::string component =
        p.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (component == "..") {
      size_t up = LastSeparator(dir);
      if (up == std::string::npos) {
        Put(destination, OnDisk(dir), n);
        return -2;
      }
      dir.resize(up);
    } else if (component != ".") {
      break;
    }
    pos = next == std::string::npos ? p.size() : next + 1;
  }
  std::string rest = p.substr(pos);
  std::string result = dir + "/" + rest;
  // A path made up of dots alone names the directory itself, without a trailing separator.
  if (rest.empty() && !dir.empty()) result = dir;
  Put(destination, OnDisk(result), n);
  return 0;
}

void MakeRelativePath(char* destination, const char* path, const char* base, int n) {
  if (!base) return;
  if (!path) path = "";
  auto same = [](char a, char b) {
    if (IsSeparator(a) && IsSeparator(b)) return true;
    return ToUpperGerman(a) == ToUpperGerman(b);
  };
  size_t pathLen = std::strlen(path), baseLen = std::strlen(base);
  size_t i = 0;
  while (i < pathLen && i < baseLen && same(path[i], base[i])) i++;
  if (i == 0) {
    CopyStringBounded(destination, path, n);
    return;
  }
  while (i > 0 && !IsSeparator(path[i - 1])) i--;
  // i now stands behind a separator, because partly equal names are no common directory:
  // "C:\DATA\A.BMP" against "C:\DAT\P.X" agree for 6 characters but fall back to 3, giving
  // "..\DATA\A.BMP".
  destination[0] = 0;
  if (i >= pathLen) return;
  for (size_t k = i; k < baseLen; k++)
    if (IsSeparator(base[k])) AppendStringBounded(destination, "..\\", n);
  std::string rest(path + i);
  for (char& c : rest)
    if (c == '/') c = '\\';
  AppendStringBounded(destination, rest.c_str(), n);
}

}  // namespace cvn
