// dBASE exports: a table written as a dBASE file, a dBASE file read into a
// new table.
#include <cstring>
#include <string_view>

#include "engine/api/frame.h"
#include "engine/base/shortstr.h"
#include "engine/storage/dbase.h"
#include "zemcore.h"

namespace {

zem::ShortStr FileNameIn(const char* text) {
  if (!text) return zem::ShortStr();
  return zem::ShortStr(std::string_view(text, strnlen(text, 255)));
}

}  // namespace

extern "C" ZEM_EXPORT int16_t ZemConvertToDBase(const char* tableFile, const char* dbaseFile,
                                                ZemProgressProc progress) {
  return zem::RunExport([&]() -> int16_t {
    return int16_t(
        -zem::ExportTableToDBase(FileNameIn(tableFile), FileNameIn(dbaseFile), progress, 0));
  });
}

// The flag is the host's and changes nothing: the conversion runs without a
// progress procedure and takes the texts as OEM (unless the file says ANSI).
extern "C" ZEM_EXPORT int16_t ZemConvertFromDBase(const char* dbaseFile, const char* tableFile,
                                                  int32_t flag) {
  (void)flag;
  return zem::RunExport([&]() -> int16_t {
    return int16_t(
        -zem::ReadDBaseIntoTable(FileNameIn(dbaseFile), FileNameIn(tableFile), nullptr, true));
  });
}
