/*
 * Gathers helpers that are largely independent of each other. The file routines take names in the
 * program's CP1252 form, turn them into on-disk names and then work with POSIX calls. A wildcard
 * search collects its matches in a list before the first copy starts, and both copy functions end
 * in the same single-file routine. Replacing a file goes through a work file that is renamed on
 * commit. The colour name buffer, the picture copy directory and the work file counter outlive a
 * call and are not locked.
 */
#include "runtime/krlib/krutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

// The position is the colour's index and also selects its name in the string table, so reordering
// the entries would change both.
constexpr Colorref kStandardColors[16] = {
    MakeRgb(0, 0, 0),       MakeRgb(128, 0, 0),   MakeRgb(0, 128, 0),   MakeRgb(128, 128, 0),
    MakeRgb(0, 0, 128),     MakeRgb(128, 0, 128), MakeRgb(0, 128, 128), MakeRgb(128, 128, 128),
    MakeRgb(192, 192, 192), MakeRgb(255, 0, 0),   MakeRgb(0, 255, 0),   MakeRgb(255, 255, 0),
    MakeRgb(0, 0, 255),     MakeRgb(255, 0, 255), MakeRgb(0, 255, 255), MakeRgb(255, 255, 255),
};

// The sixteen colour names follow this id directly: index 0 is 53501, index 15 is 53516.
constexpr int kIdTransparent = 53500;
constexpr int kIdStandard = 53538;
constexpr int kIdHeading = 53539;
constexpr int kIdBodyText = 53540;
constexpr int kIdList = 53541;
constexpr int kIdFont = 54542;

TkrString gPictureCopyDirectory;

}  // namespace

// An index outside 0..15 gives the transparent value, so -1 from IndexOfStandardColor converts
// back correctly, while -2 loses its colour.
Colorref GetStandardColor(int16_t index) {
  if (index < 0 || index > 15) return TransparentColor;
  return kStandardColors[index];
}

bool IsTransparentColor(Colorref color) {
  return color == TransparentColor;
}

int16_t IndexOfStandardColor(Colorref color) {
  if (color == TransparentColor) return -1;
  for (int16_t i = 0; i < 16; i++)
    if (kStandardColors[i] == color) return i;
  return -2;
}

const char* GetStandardColorName(int16_t index) {
  static char name[31];
  int id = index >= 0 && index <= 15 ? kIdTransparent + 1 + index : kIdTransparent;
  CopyStringBounded(name, TkrString(id).c_str(), 30);
  return name;
}

void GetParagraphStyleName(int16_t style, char* destination, int16_t n) {
  char work[260];
  if (style <= 0) {
    CopyStringBounded(destination, TkrString(kIdStandard).c_str(), n);
    return;
  }
  if (style == 7) {
    CopyStringBounded(destination, TkrString(kIdBodyText).c_str(), n);
    return;
  }
  int id, number;
  if (style <= 6) {
    id = kIdHeading, number = style;
  } else if (style <= 11) {
    id = kIdList, number = style - 7;
  } else {
    id = kIdFont, number = style + 1;
  }
  // The table's text serves as the format string, so these entries may ask for no argument other
  // than one int.
  std::snprintf(work, sizeof work, TkrString(id).c_str(), number);
  CopyStringBounded(destination, work, n);
}

// ---- Wildcards and file enumeration ----

bool MatchesWildcard(const char* pattern, const char* name) {
  // Iterative match with one backtrack point for the last '*'.
  const char* p = pattern;
  const char* s = name;
  const char* star = nullptr;
  const char* retry = nullptr;
  // On a mismatch the last '*' swallows one more character and matching resumes behind it. With
  // "*ab" and "aab", 'a' matches, 'b' fails against the second 'a', then the retry from position 1
  // matches "ab". Earlier stars need no retry, because the latest one can absorb whatever they
  // could.
  while (*s) {
    if (*p == '*') {
      star = p++;
      retry = s;
    } else if (*p == '?' || (*p && ToUpperGerman(*p) == ToUpperGerman(*s))) {
      ++p, ++s;
    } else if (star) {
      p = star + 1;
      s = ++retry;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  if (!*p) return true;
  // "NAME.*" also stands for "NAME" without any extension.
  size_t len = std::strlen(pattern);
  // For "*.*" and "README" the loop ends with ".*" left over; the stem "*" then matches. Each
  // recursion drops two characters from the pattern, so it ends.
  if (len >= 2 && std::strcmp(pattern + len - 2, ".*") == 0) {
    std::string stem(pattern, len - 2);
    if (!std::strchr(name, '.')) return MatchesWildcard(stem.c_str(), name);
  }
  return false;
}

namespace {

struct FoundFile {
  std::string path;  // on disk (UTF-8)
  std::string name;  // on disk (UTF-8)
  off_t size;
  dev_t device;
  ino_t inode;
};

// Plain files that match a stored pattern; hidden files (dot files) and
// directories are skipped. Sorted by name so that the order is stable.
std::vector<FoundFile> FindFiles(const char* pattern) {
  std::vector<FoundFile> found;
  std::string utf8 =
      zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(pattern ? pattern : ""));
  size_t slash = utf8.rfind('/');
  std::string dir = slash == std::string::npos ? "." : utf8.substr(0, slash);
  if (dir.empty()) dir = "/";
  // Matching is done in CP1252, where a '?' stands for one whole character; in UTF-8 an umlaut
  // would take two bytes. Only the last path part is a pattern, the directory is taken literally.
  std::string namePattern =
      zem::platform::Utf8ToCp1252(slash == std::string::npos ? utf8 : utf8.substr(slash + 1));
  if (namePattern.empty()) return found;
  dir = zem::platform::ResolveExistingPath(dir);
  DIR* d = opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::string name1252 = zem::platform::Utf8ToCp1252(e->d_name);
    if (!MatchesWildcard(namePattern.c_str(), name1252.c_str())) continue;
    std::string path = dir == "/" ? "/" + std::string(e->d_name) : dir + "/" + e->d_name;
    struct stat st;
    // stat follows links, so a link to a plain file is found and carries the size and inode of the
    // file it points to.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({path, e->d_name, st.st_size, st.st_dev, st.st_ino});
  }
  closedir(d);
  // Sorting compares the bytes of the on-disk names, so capitals come before small letters.
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return found;
}

// 0, -2 source, -3 target.
int CopyOneFile(const FoundFile& file, const std::string& target, std::vector<char>& buffer) {
  int in = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return -2;
  struct stat st;
  // Device and inode identify the file even when the two paths are spelled differently or lead
  // through a link. This test has to stay ahead of the open with O_TRUNC.
  if (stat(target.c_str(), &st) == 0 && st.st_dev == file.device && st.st_ino == file.inode) {
    close(in);  // copying a file onto itself would empty it
    return 0;
  }
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    close(in);
    return -3;
  }
  // Reads about a sixth of the file at a time, from 1 byte up to the buffer size: 600 bytes give
  // chunks of 100, 60000 give 4096 instead of 10000, and 3 give 1 instead of 0. A chunk of 0 would
  // read nothing and look like the end of the file.
  size_t chunk = std::clamp<size_t>(size_t(file.size / 6), 1, buffer.size());
  int result = 0;
  for (;;) {
    ssize_t got = read(in, buffer.data(), chunk);
    if (got < 0) {
      result = -2;
      break;
    }
    if (got == 0) break;
    // write may take fewer bytes than offered, so the rest is offered again until the whole chunk
    // is out.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer.data() + done, size_t(got - done));
      if (put <= 0) {
        result = -3;
        break;
      }
      done += put;
    }
    if (result) break;
  }
  close(in);
  // Some file systems report a failed write only on close. An error found earlier keeps
  // precedence.
  if (close(out) != 0 && result == 0) result = -3;
  return result;
}

}  // namespace

int32_t CopyFilesByPattern(const char* destinationDirectory, const char* pattern) {
  std::vector<FoundFile> files = FindFiles(pattern);
  long long total = 0;
  for (const FoundFile& f : files) total += f.size;
  // A sum of 0 means no match or only empty files; in both cases nothing is created in the
  // directory.
  if (total == 0) return -1;
  std::string dir = zem::platform::ResolveExistingPath(zem::platform::NormalizeStoredPath(
      zem::platform::Cp1252ToUtf8(destinationDirectory ? destinationDirectory : "")));
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::vector<char> buffer(4096);
  for (const FoundFile& f : files) {
    int r = CopyOneFile(f, dir + f.name, buffer);
    // The first failure ends the run, so the files that sort after it are not attempted.
    if (r) return r;
  }
  // The sum is kept in 64 bits and capped here: 3000000000 bytes are reported as 2147483647.
  return int32_t(std::min<long long>(total, INT32_MAX));
}

int32_t CopyFileInto(const char* destinationDirectory, const char* path, std::string& target) {
  std::string source(path ? path : "");
  size_t cut = source.find_last_of("/\\");
  std::string name = cut == std::string::npos ? source : source.substr(cut + 1);
  // The target is built before any check, so the caller receives it even when the copy fails.
  target = destinationDirectory ? destinationDirectory : "";
  if (!target.empty() && target.back() != '/' && target.back() != '\\') target += '/';
  target += name;
  auto onDisk = [](const std::string& p) {
    return zem::platform::ResolveExistingPath(
        zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(p)));
  };
  FoundFile file;
  file.path = onDisk(source);
  struct stat st;
  if (name.empty() || stat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -2;
  file.size = st.st_size;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  std::vector<char> buffer(4096);
  int r = CopyOneFile(file, onDisk(target), buffer);
  if (r) return r;
  return int32_t(std::min<long long>(st.st_size, INT32_MAX));
}

std::string FileErrorText(int error) {
  switch (error) {
    case ENOENT:
      return "Die Datei oder ihr Verzeichnis ist nicht vorhanden.";
    case ENOTDIR:
      return "Ein Teil des Pfades ist kein Verzeichnis.";
    case EACCES:
    case EPERM:
      return "Der Zugriff ist nicht erlaubt (fehlende Berechtigung).";
    case EROFS:
      return "Der Datentr\xE4ger ist schreibgesch\xFCtzt.";
    case EISDIR:
      return "Der Name bezeichnet ein Verzeichnis.";
    case ENOSPC:
    case EDQUOT:
      return "Auf dem Datentr\xE4ger ist kein Platz mehr.";
    case ENAMETOOLONG:
      return "Der Dateiname ist zu lang.";
    case EMFILE:
    case ENFILE:
      // The literal is split because a hex escape takes in all hex digits that follow, and the
      // "ff" of the next part would become part of it.
      return "Es sind zu viele Dateien ge\xF6"
             "ffnet.";
    case ETXTBSY:
    case EBUSY:
      return "Die Datei wird gerade benutzt.";
    case EIO:
      return "Beim Zugriff auf den Datentr\xE4ger ist ein Fehler aufgetreten.";
    default:
      return "Der Zugriff auf die Datei ist fehlgeschlagen (Systemfehler " + std::to_string(error) +
             ").";
  }
}

int FileWriteError(const char* path) {
  if (!path || !*path) return ENOENT;
  const std::string native = zem::platform::ResolveExistingPath(
      zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(path)));
  struct stat st;
  if (stat(native.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    // Opening without O_TRUNC leaves the contents alone, and O_NONBLOCK keeps the probe from
    // waiting on a pipe that has no reader.
    const int fd = open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    close(fd);
    return 0;
  }
  // O_EXCL succeeds only when this call creates the file, so the unlink below is not reached for
  // one that appeared after the stat.
  const int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  close(fd);
  unlink(native.c_str());
  return 0;
}

std::string FileWriteFailureText(const char* path) {
  // Probes the path anew instead of using the errno of the failed output; when the obstacle has
  // gone by now, the answer is an empty text.
  const int error = FileWriteError(path);
  if (error == 0) return std::string();
  return std::string("Die Datei \"") + (path ? path : "") +
         "\" kann nicht geschrieben werden.\r\n" + FileErrorText(error);
}

TReplacedFile::TReplacedFile(std::string path) : path_(std::move(path)) {
  // Only a plain file this process may write is replaced (or a file that is
  // not there yet): a device, a link or a file it may not write is written
  // as it is, and refuses as it refuses.
  const std::string native = zem::platform::NativeFileName(path_);
  struct stat st;
  // lstat looks at the link itself. Renaming over a link would replace the link and leave the file
  // behind it unchanged.
  if (native.empty() || (lstat(native.c_str(), &st) == 0 &&
                         (!S_ISREG(st.st_mode) || access(native.c_str(), W_OK) != 0))) {
    work_ = path_;
    // Makes Commit and the destructor do nothing. Otherwise the destructor would unlink the target
    // itself, since both paths are the same here.
    committed_ = true;
    return;
  }
  // Process id and counter keep work names apart between processes and between objects: "a.txt" in
  // process 123 first becomes "a.txt.~123-1".
  static unsigned counter = 0;
  work_ = path_ + ".~" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

TReplacedFile::~TReplacedFile() {
  if (!committed_) unlink(zem::platform::NativeFileName(work_).c_str());
}

// The writer must have flushed and closed the work file before this call. After a failed rename
// the object stays uncommitted, so Commit may be tried again and the destructor still removes the
// work file.
int TReplacedFile::Commit() {
  if (committed_) return 0;
  const std::string work = zem::platform::NativeFileName(work_);
  const std::string target = zem::platform::NativeFileName(path_);
  struct stat old;
  // The mode is set before the rename, so the new file does not show up under the old name with
  // other permissions first.
  if (stat(target.c_str(), &old) == 0) chmod(work.c_str(), old.st_mode & 07777);
  if (rename(work.c_str(), target.c_str()) != 0) return errno;
  committed_ = true;
  return 0;
}

bool FileExistsByPattern(const char* path) {
  char cut[260];
  CopyStringOrEmpty(cut, path, 259);
  return !FindFiles(cut).empty();
}

// Counts from this function's frame down to the lowest stack address, as the stack grows downward.
// When the thread's attributes cannot be read it answers UINT32_MAX, which callers will see as
// plenty of room.
uint32_t GetFreeStackSpace() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return UINT32_MAX;
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  auto bottom = reinterpret_cast<uintptr_t>(low);
  if (here <= bottom) return 0;
  return uint32_t(std::min<uintptr_t>(here - bottom, UINT32_MAX));
}

const char* GetPictureCopyDirectory() {
  return gPictureCopyDirectory.c_str();
}
void SetPictureCopyDirectory(const char* directory) {
  if (directory)
    gPictureCopyDirectory.Assign(directory);
  else
    gPictureCopyDirectory.Clear();
}

void FitTextWithEllipsis(const TextMeasure& dc, char* text, int n, int32_t width) {
  int len = int(std::strlen(text));
  if (dc.TextWidth(text, len) <= width) return;
  int32_t ellipsis = dc.TextWidth("...", 3);
  // With 10 units per character, 15 for the dots and a width of 50, "abcdefgh" is cut to "abc" (30
  // + 15). If not even one character fits, the loop empties the text and only the dots remain.
  while (len > 0) {
    text[--len] = 0;
    if (dc.TextWidth(text, len) + ellipsis <= width) break;
  }
  // Narrow dots can make the result longer than the text was, so the append is bounded by the
  // buffer size.
  AppendStringBounded(text, "...", n);
}

std::vector<std::string> SplitCommandLine(const char* commandLine) {
  std::vector<std::string> args;
  const char* p = commandLine ? commandLine : "";
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (blank(*p)) ++p;
  if (!*p) return args;
  // The program name: quotes only group, backslashes are plain.
  std::string first;
  bool quoted = false;
  for (; *p && (quoted || !blank(*p)); ++p) {
    if (*p == '"')
      quoted = !quoted;
    else
      first += *p;
  }
  args.push_back(first);
  for (;;) {
    while (blank(*p)) ++p;
    if (!*p) break;
    std::string arg;
    quoted = false;
    while (*p && (quoted || !blank(*p))) {
      if (*p == '\\') {
        size_t slashes = 0;
        while (*p == '\\') ++slashes, ++p;
        // Backslashes count as escapes only in front of a quote. Three and a quote give one
        // backslash and a literal quote; two and a quote give one backslash, and the quote stays
        // for the next round, where it opens or closes a group.
        if (*p == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          arg += '"';  // "" inside quotes is one quote character
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        arg += *p++;
      }
    }
    // Pushed even when empty, so a pair of quotes alone passes an empty argument.
    args.push_back(arg);
  }
  return args;
}

}  // namespace cvn
