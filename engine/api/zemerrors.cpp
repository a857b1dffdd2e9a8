// Exports of the error family.
#include "zemcore.h"

#include "engine/base/common.h"

extern "C" ZEM_EXPORT int16_t ZemGetLastError(char* buffer, int32_t size) {
  try {
    return zem::TakeLastError(buffer, size);
  } catch (...) {
    return 0;
  }
}
