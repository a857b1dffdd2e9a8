// Exports of the CGI parameters.
#include <new>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/cgi.h"
#include "zemcore.h"

extern "C" ZEM_EXPORT void ZemCgiInitParameters(void) {
  zem::RunExport([&] { zem::CgiInitParameters(); });
}

extern "C" ZEM_EXPORT int16_t ZemCgiFindParameter(const char* name, char* buffer, int32_t maximum) {
  // The ShortStr is built inside the lambda, so the conversion of the name runs under RunExport
  // together with the lookup.
  return zem::RunExport(
      [&]() -> int16_t { return zem::CgiFindParameter(zem::ShortStr(name), buffer, maximum); });
}

extern "C" ZEM_EXPORT uint8_t ZemCgiGetParamName(int32_t index, char* buffer, int32_t maximum) {
  // The index is handed on unchecked; CgiGetParamName alone decides which values are valid.
  return zem::RunExport([&]() -> uint8_t { return zem::CgiGetParamName(index, buffer, maximum); });
}
