// Profiles (INI files) with the Windows profile rules, for the program's
// settings, WIN.INI and the registry stand-in (platform/registry.h).
//
// A file is a sequence of lines: "[section]" headers, "key=value" lines and
// anything else (comments, blank lines, stray text), which is kept as it is
// and otherwise ignored. Section and key names are compared without regard
// to letter case (ASCII and the letters of code page 1252); the first
// matching section holds the keys, and in it the first matching key wins.
// Names (the file's and the caller's) and values are read with the blanks
// at both ends removed, and a value enclosed in a pair of matching quotes
// (" or ') loses them. The files' contents are the program's CP1252 texts,
// byte for byte.
//
// Writing changes only the lines concerned: other lines, their order and
// each line's end (CR LF or LF) stay as found; new lines take the end of the
// file's first line, CR LF in a new or one-line file. A new key goes after
// the last non-blank line of its section, a new section at the end of the
// file. The file is replaced whole (written beside it, then renamed), so a
// failed write leaves the old file. Writing into a missing directory fails.
//
// File names as Windows takes them: a bare name ("WIN.INI") is looked for in
// the Windows directory; any other path may use '\' and drive letters and is
// resolved without regard to letter case (platform/paths.h). File names are
// UTF-8. Linux has no Windows directory: its stand-in is the program's own
// folder under $XDG_CONFIG_HOME (default ~/.config), "zemdra".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem::platform {

// WIN.INI, in the Windows directory.
inline constexpr const char* kWinIni = "WIN.INI";

// $XDG_CONFIG_HOME (an absolute one; else $HOME/.config) followed by
// "/zemdra", without a trailing '/'. The folder is not created here.
std::string ConfigHomeDirectory();
std::string WindowsDirectory();

// The native path a profile file name stands for (see above).
std::string ProfileFilePath(std::string_view file);

// The key's value; nullopt when the file, the section or the key is missing.
std::optional<std::string> ReadPrivateProfileValue(std::string_view section, std::string_view key,
                                                   std::string_view file);

// The value, else defaultValue with its trailing blanks removed.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::string_view file);

// The value read as a decimal integer (blanks, sign, digits; reading stops at
// the first other character, no digits give 0, values beyond int32 are
// clamped); defaultValue when the key is missing or its value is empty.
int32_t GetPrivateProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                             std::string_view file);

// Sets key=value, creating the file and the section when missing. False when
// the file cannot be written, or the section name holds a line break, or
// the key is empty, holds '=' or a line break or begins with ';' or '[', or
// the value holds a line break.
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, std::string_view file);

// Remove the key's line, or the first matching section's header and every
// line up to the next section. True also when there was nothing to remove.
bool DeletePrivateProfileKey(std::string_view section, std::string_view key, std::string_view file);
bool DeletePrivateProfileSection(std::string_view section, std::string_view file);

// Every section header's name in file order (duplicates included), and the
// key names of the first matching section in file order.
std::vector<std::string> GetPrivateProfileSectionNames(std::string_view file);
std::vector<std::string> GetPrivateProfileKeyNames(std::string_view section, std::string_view file);

// Equality without regard to letter case, as the profile compares names.
bool ProfileNamesEqual(std::string_view a, std::string_view b);

}  // namespace zem::platform
