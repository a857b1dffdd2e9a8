// Stored Windows paths on Linux: backslashes and drive letters from stored
// files are normalised here, and an existing file is found without regard to
// the letter case of its name (Windows file names are case-insensitive).
#pragma once

#include <string>
#include <string_view>

namespace zem::platform {

// Maps a drive letter of stored paths ("C:") to a directory.
void SetDriveMapping(char letter, std::string_view directory);
void ClearDriveMappings();
// The directory a drive letter is mapped to; false for a letter without one.
bool MappedDriveDirectory(char letter, std::string& directory);

// Backslashes become '/', a mapped drive letter becomes its directory.
// Input and output are UTF-8 (engine names are converted by the caller).
std::string NormalizeStoredPath(std::string_view path);

// The normalised path with every component resolved case-insensitively where
// the exact name does not exist; components that exist in no case are kept as
// given (so the result can be used to create a file).
std::string ResolveExistingPath(std::string_view path);

}  // namespace zem::platform
