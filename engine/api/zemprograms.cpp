// Exports of programs and jobs: compiling sources into compiled files,
// checking module texts, loading and unloading compiled programs, the
// procedure queries of the loaded program, running jobs for a cursor, the
// break request, and the keyword and dot-code lists.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/progfile.h"
#include "zemcore.h"

namespace {

// A caller's text of at most n characters; a null pointer is empty.
zem::ShortStr Text(const char* text, size_t n = 255) {
  return text ? zem::ShortStr(std::string_view(text, strnlen(text, n))) : zem::ShortStr();
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemLoadProgram(const char* path) {
  return zem::RunExport([&]() -> int16_t {
    return int16_t(-zem::LoadProgram(Text(path, zem::kMaxProgramPath)));
  });
}

extern "C" ZEM_EXPORT void ZemUnloadProgram(void) {
  zem::RunExport([] { zem::UnloadProgram(); });
}
