// Paths of the program's files: splitting, checking, and turning stored paths
// absolute and relative against a base file (the project file). Stored paths
// use '\' and may carry drive letters; paths that name files on disk use '/'.
// Both separators are accepted everywhere; letter case is kept.
#pragma once

#include <cstdint>

namespace cvn {

// Drive and directory with the trailing separator ("C:\DATA\X.DAT" gives "C:\DATA\").
void SplitPathDirectory(char* destination, const char* path, int n);
// Name and extension ("X.DAT").
void SplitPathFileName(char* destination, const char* path, int n);
// Appends a separator unless the text is empty or already ends with one.
void AppendPathBackslash(char* text, int n);

// The stored path resolved against the directory of base (a file, or a
// directory given with a trailing separator); drive letters go through the
// drive mapping and the result uses '/'. 0; -1 without base (destination not
// touched); -2 when ".." climbs above the root (destination: as far as it got).
int32_t MakeAbsolutePath(char* destination, const char* path, const char* base, int n);

// The path relative to the directory of base, in the stored form with '\'
// ("..\BILDER\A.BMP"); the comparison ignores letter case and separator kind.
// Nothing happens without base.
void MakeRelativePath(char* destination, const char* path, const char* base, int n);

}  // namespace cvn
