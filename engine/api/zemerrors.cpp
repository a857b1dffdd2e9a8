// Exports of the error family.
#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/hostprocs.h"
#include "zemcore.h"

extern "C" ZEM_EXPORT int16_t ZemGetLastError(char* buffer, int32_t size) {
  // Never fails: an exception here leaves no error to report.
  try {
    return zem::TakeLastError(buffer, size);
  } catch (...) {
    return 0;
  }
}

extern "C" ZEM_EXPORT int16_t ZemGetLastErrorPos(char* buffer, int32_t size) {
  return zem::RunExport([&] { return zem::GetLastErrorPos(buffer, size); });
}
