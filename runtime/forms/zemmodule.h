// Two small services of the forms: `TZemModule`, the owner of one editable
// macro-language module held by the engine (the module goes when its owner
// goes), and the relation base directories, two program-wide texts that the
// project sets while it is open and that the relation path resolver puts in
// front of a relation's file name.
#pragma once

#include <cstdint>
#include <string>

namespace cvn {

class TZemModule {
 public:
  TZemModule() = default;
  // Deletes the module held.
  ~TZemModule();
  TZemModule(const TZemModule&) = delete;
  TZemModule& operator=(const TZemModule&) = delete;

  // Deletes the module held, then parses the file into a new one: true when
  // it parses; otherwise no module is held.
  bool LoadFromFile(const char* path);

  // 1 to 127 name a module, 0 none.
  int8_t Handle = 0;
};

// The base directory of relations stored in the setup directory (location
// mode 2) and in the project's private directory (mode 0). A text is copied
// (at most 259 characters) and ends in a separator: a text that ends in '\'
// or '/' is kept, otherwise '/' is added, in place of the 259th character
// when there is no room; null clears it. An empty text is stored as it is and means none.
void SetFamilySetupDirectory(const char* directory);
void SetFamilyPrivateDirectory(const char* directory);
// Null when not set.
const char* GetFamilySetupDirectory();
const char* GetFamilyPrivateDirectory();

// The file of a relation stored at path with that location mode: with a
// non-empty base directory for the mode, the directory followed by the
// stored file name and extension (after its last '\', '/' or ':');
// otherwise the stored path. The result is a stored path as well: opening
// resolves its separators, drive letter and letter case.
std::string ResolveRelationPath(const char* storedPath, int16_t locationMode);

}  // namespace cvn
