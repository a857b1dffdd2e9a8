// Exports of the error family.
#include "engine/base/common.h"
#include "zemcore.h"

extern "C" ZEM_EXPORT int16_t ZemGetLastError(char* buffer, int32_t size) {
  try {
    return zem::TakeLastError(buffer, size);
  } catch (...) {
    return 0;
  }
}
