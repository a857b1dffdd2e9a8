/*
 * Keeps one engine module per object, deleting it before another takes its place or the object
 * goes, and holds two directory texts from which relation file paths are built. The setters
 * replace a text and the resolver reads it at each call, so a changed directory affects only paths
 * resolved afterwards.
 */
#include "runtime/forms/zemmodule.h"

#include <cstring>
#include <string_view>

#include "zemcore.h"

namespace cvn {

TZemModule::~TZemModule() {
  if (Handle > 0) ZemModDelete(Handle);
  Handle = 0;
}

bool TZemModule::LoadFromFile(const char* path) {
  if (Handle > 0) ZemModDelete(Handle);
  Handle = 0;
  int8_t handle = ZemModCreateFromFile(path);
  if (handle < 1) return false;
  Handle = handle;
  return true;
}

namespace {

constexpr size_t kMaxDirectory = 259;

char* gSetupDirectory = nullptr;
char* gPrivateDirectory = nullptr;

// The copy is finished before the old text is freed, so a caller may pass the stored text itself.
// For "rel", n goes from 3 to 4, '/' lands at index 3 and the terminator at index 4.
void SetBaseDirectory(char*& variable, const char* directory) {
  char* copy = nullptr;
  if (directory) {
    size_t n = strnlen(directory, kMaxDirectory);
    copy = new char[kMaxDirectory + 1];
    std::memcpy(copy, directory, n);
    copy[n] = 0;
    if (n > 0 && copy[n - 1] != '\\' && copy[n - 1] != '/') {
      if (n < kMaxDirectory) ++n;
      copy[n - 1] = '/';
      copy[n] = 0;
    }
  }
  delete[] variable;
  variable = copy;
}

}  // namespace

void SetFamilySetupDirectory(const char* directory) {
  SetBaseDirectory(gSetupDirectory, directory);
}

void SetFamilyPrivateDirectory(const char* directory) {
  SetBaseDirectory(gPrivateDirectory, directory);
}

const char* GetFamilySetupDirectory() {
  return gSetupDirectory;
}

const char* GetFamilyPrivateDirectory() {
  return gPrivateDirectory;
}

std::string ResolveRelationPath(const char* storedPath, int16_t locationMode) {
  std::string_view stored = storedPath ? storedPath : "";
  const char* base = locationMode == 0   ? gPrivateDirectory
                     : locationMode == 2 ? gSetupDirectory
                                         : nullptr;
  if (!base || !*base) return std::string(stored);
  // With base "/prj/" a stored "C:\data\a.dat" gives "/prj/a.dat"; a stored name without any
  // separator is appended whole.
  size_t slash = stored.find_last_of("\\/:");
  return std::string(base) +
         std::string(slash == std::string_view::npos ? stored : stored.substr(slash + 1));
}

}  // namespace cvn
