// Placeholder path handling; the drive mapping and case-insensitive resolution replace it.
#include "platform/paths.h"

namespace zem::platform {

void SetDriveMapping(char, std::string_view) {}
void ClearDriveMappings() {}

std::string NormalizeStoredPath(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string ResolveExistingPath(std::string_view path) { return NormalizeStoredPath(path); }

}  // namespace zem::platform
