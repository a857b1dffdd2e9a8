// Exports of the CGI parameters.
#include <new>

#include "engine/base/common.h"
#include "engine/language/cgi.h"
#include "zemcore.h"

extern "C" ZEM_EXPORT void ZemCgiInitParameters(void) {
  try {
    zem::CgiInitParameters();
  } catch (const std::bad_alloc&) {
    zem::ReportOutOfMemory();
  } catch (...) {
    zem::ReportEngineError(123);
  }
}

extern "C" ZEM_EXPORT int16_t ZemCgiFindParameter(const char* name, char* buffer, int32_t maximum) {
  try {
    return zem::CgiFindParameter(zem::ShortStr(name), buffer, maximum);
  } catch (...) {
    return -1;
  }
}

extern "C" ZEM_EXPORT uint8_t ZemCgiGetParamName(int32_t index, char* buffer, int32_t maximum) {
  try {
    return zem::CgiGetParamName(index, buffer, maximum);
  } catch (...) {
    return 0;
  }
}
