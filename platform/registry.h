// The per-user registry (HKEY_CURRENT_USER) as a profile: one INI file,
// registry.ini in the program's configuration folder (platform/profile.h,
// $XDG_CONFIG_HOME/zemdra), with each key's path ("Software\Pellworth\X") as
// a section name and its string values as keys. Key paths and value names
// are compared without regard to letter case, as the registry does.
//
// Values are written between double quotes, so that blanks at their ends and
// quotes of their own survive the profile's reading rules. A value cannot
// hold a line break.
#pragma once

#include <string>
#include <string_view>

namespace zem::platform {

// The registry file's path.
std::string RegistryFilePath();

// The string value; false (value emptied) when the key or the value is missing.
bool RegQueryStringValue(std::string_view key, std::string_view name, std::string& value);

// Sets the string value, creating the key, the file and its folder (mode
// 0700) when missing. False when the value cannot be stored: the file cannot
// be written, or the name or the value is one a profile cannot hold.
bool RegSetStringValue(std::string_view key, std::string_view name, std::string_view value);

}  // namespace zem::platform
