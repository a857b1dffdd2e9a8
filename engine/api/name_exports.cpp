// Exports of the built-in name table: names by group and function
// descriptions for the host's expression dialog.
#include <cstring>

#include "engine/api/frame.h"
#include "engine/base/common.h"
#include "engine/language/zemnames.h"
#include "zemcore.h"

namespace {

constexpr int16_t kUnknownDescription = -203;

}  // namespace

// An exception comes back as -99 or -123, so a negative count is an error.
extern "C" ZEM_EXPORT int16_t ZemGetFunctionCount(int16_t group) {
  return zem::RunExport([&]() -> int16_t { return int16_t(zem::FunctionCount(group)); });
}

extern "C" ZEM_EXPORT int16_t ZemGetFunctionName(int16_t group, int16_t n, char* buffer,
                                                 int16_t maxLen, int16_t* language) {
  return zem::RunExport([&]() -> int16_t {
    zem::ShortStr name;
    uint8_t lang = 0;
    zem::FunctionName(group, n, name, lang);
    zem::CopyToCallerBuffer(name.view(), buffer, maxLen);
    if (language) *language = lang;
    // The length is that of the whole name, whatever maxLen allowed into the buffer.
    return int16_t(name.len());
  });
}

extern "C" ZEM_EXPORT int16_t ZemGetFunctionDescription(const char* name, int16_t* kind,
                                                        char* description, int16_t descLen,
                                                        char* signature, int16_t sigLen,
                                                        uint8_t* hasSignature) {
  return zem::RunExport([&]() -> int16_t {
    // A null name and a name without a description get the same answer, before any output is
    // written.
    if (!name) return kUnknownDescription;
    // Looks at no more than 255 bytes of the name: a 300-character name is looked up by its first
    // 255.
    const zem::TFunctionDescription* d =
        zem::DescribeFunction(zem::ShortStr(std::string_view(name, strnlen(name, 255))));
    if (!d) return kUnknownDescription;
    if (kind) *kind = d->category;
    zem::CopyToCallerBuffer(d->text, description, descLen);
    zem::CopyToCallerBuffer(d->signature, signature, sigLen);
    // Taken from the stored text, so the host learns whether a signature exists whatever sigLen
    // is.
    if (hasSignature) *hasSignature = d->signature[0] != 0 ? 1 : 0;
    return 0;
  });
}
