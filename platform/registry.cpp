#include "platform/registry.h"

#include <sys/stat.h>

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
  return WritePrivateProfileString(key, name, "\"" + std::string(value) + "\"", RegistryFilePath());
}

}  // namespace zem::platform
