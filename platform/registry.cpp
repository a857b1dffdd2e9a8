#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/profile.h"

namespace zem::platform {

namespace {

// mkdir -p for the folder of the registry file.
bool MakeFolders(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); i++) {
    if (i < dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string RegistryFilePath() {
  return WindowsDirectory() + "/registry.ini";
}

bool RegQueryStringValue(std::string_view key, std::string_view name, std::string& value) {
  auto found = ReadPrivateProfileValue(key, name, RegistryFilePath());
  value = found ? *found : std::string();
  return found.has_value();
}

bool RegSetStringValue(std::string_view key, std::string_view name, std::string_view value) {
  if (!MakeFolders(WindowsDirectory())) return false;
  // The file holds secrets (the bound project's password): a new one is
  // readable by its owner only, an existing one that others may read or
  // write is narrowed to its owner first, and the profile writer keeps that
  // mode. A file whose mode cannot be narrowed is not written.
  std::string file = RegistryFilePath();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  struct stat st;
  if (::stat(file.c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
      ::chmod(file.c_str(), st.st_mode & 0700) != 0)
    return false;
  return WritePrivateProfileString(key, name, "\"" + std::string(value) + "\"", file);
}

}  // namespace zem::platform
