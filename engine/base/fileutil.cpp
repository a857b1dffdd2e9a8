/*
 * Serves existence checks, forced deletion, whole-file transfers and path expansion straight
 * through the platform layer, without registering a pool file. Routines that touch a file first
 * turn the engine name into a native path, while path expansion is text work that asks the system
 * only for the current directory. The one tie to the file pool is that a transfer first asks it to
 * give up a handle.
 */
#include "engine/base/fileutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/base/lowfiles.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/osfiles.h"
#include "platform/paths.h"

namespace zem {

using platform::Os;

bool FileExistsStr(const ShortStr& name) {
  if (name.empty()) return false;
  uint32_t attrs = 0;
  if (platform::GetFileAttributes(platform::NativeFileName(name.view()), &attrs) != 0) return false;
  return (attrs & (platform::kAttrHidden | platform::kAttrSystem | platform::kAttrDirectory)) == 0;
}

void EraseFileForced(const ShortStr& name) {
  std::string path = platform::NativeFileName(name.view());
  platform::SetFileAttributes(path, 0);
  Os().Unlink(path);
}

int16_t ReadOrWriteWholeFile(const ShortStr& name, bool write, void* buffer, int32_t size) {
  // The answer is not looked at: when pinned files leave no handle to give, the open is still
  // tried and its own status decides.
  FreePoolHandles(1);
  if (size < 0) size = 0;
  std::string path = platform::NativeFileName(name.view());
  int fd = -1;
  int status = platform::OpenShared(
      path, write ? platform::FileAccess::kReadWrite : platform::FileAccess::kRead,
      platform::FileShare::kDenyNone, write, write, &fd);
  if (status != 0) return int16_t(status);
  // Reading a file shorter than the buffer is no failure.
  ssize_t n = write ? platform::PwriteFull(fd, buffer, size_t(size), 0)
                    : platform::PreadFull(fd, buffer, size_t(size), 0);
  // errno has to be read here, because the close below may overwrite it.
  if (n < 0) status = platform::StatusFromErrno(errno);
  int closed = platform::CloseFile(fd);
  // A transfer error outranks a close error, but a failed close after a good transfer is still
  // reported.
  return int16_t(status != 0 ? status : closed);
}

void ExpandFileNameStr(const ShortStr& name, ShortStr& out) {
  std::string path = platform::NormalizeStoredPath(platform::Cp1252ToUtf8(name.view()));
  if (path.empty() || path[0] != '/') {
    std::vector<char> cwd(4096);
    std::string base = getcwd(cwd.data(), cwd.size()) ? cwd.data() : "/";
    path = base + "/" + path;
  }
  // ".." drops the component before it and does nothing at the root. "/a/b/../c/" leaves a and c
  // and gives "/a/c/", keeping the final slash.
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(i, slash - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = slash + 1;
  }
  std::string full;
  for (const auto& p : parts) full += "/" + p;
  if (full.empty() || (!path.empty() && path.back() == '/' && !parts.empty())) full += "/";
  out.assign(platform::Utf8ToCp1252(full));
}

}  // namespace zem
