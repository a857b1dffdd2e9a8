/*
 * Accesses the untyped value pointers of a macro's argument block according to their type letter.
 * Reading goes through one bounds-checked lookup, and a missing or mismatched parameter yields a
 * neutral value instead of an error. Results are written through entry 0 into storage the caller
 * provides, which for a text must hold 256 bytes.
 */
#include "runtime/krlib/macroargs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace cvn {

namespace {
const ZemArgEntry* Param(const ZemArgEntry* args, int n) {
  if (!args || n < 0 || n + 2 >= ZEM_ARG_BLOCK_ENTRIES) return nullptr;
  const ZemArgEntry* entry = &args[n + 2];
  return entry->value ? entry : nullptr;
}
}  // namespace

bool MacroArgPresent(const ZemArgEntry* args, int n) {
  return Param(args, n) != nullptr;
}

int32_t MacroArgInt(const ZemArgEntry* args, int n) {
  const ZemArgEntry* entry = Param(args, n);
  if (!entry) return 0;
  if (entry->type == 'I') {
    int32_t value;
    // memcpy is used because the value pointer need not be aligned for the type.
    std::memcpy(&value, entry->value, sizeof value);
    return value;
  }
  if (entry->type != 'R') return 0;
  double value;
  std::memcpy(&value, entry->value, sizeof value);
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  // Clamping comes before the cast, since converting an out-of-range double is undefined.
  // Fractions go toward zero: -2.7 gives -2.
  if (value <= double(INT32_MIN)) return INT32_MIN;
  if (value >= double(INT32_MAX)) return INT32_MAX;
  return int32_t(value);
}

const char* MacroArgText(const ZemArgEntry* args, int n) {
  const ZemArgEntry* entry = Param(args, n);
  return entry && entry->type == 'S' ? static_cast<const char*>(entry->value) : "";
}

void SetMacroNumberResult(ZemArgEntry* args, double value) {
  if (args && args[0].value && args[0].type == 'R')
    std::memcpy(args[0].value, &value, sizeof value);
}

void SetMacroTextResult(ZemArgEntry* args, const char* text) {
  if (!args || !args[0].value || args[0].type != 'S') return;
  size_t length = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  char* out = static_cast<char*>(args[0].value);
  if (length) std::memcpy(out, text, length);
  out[length] = 0;
}

}  // namespace cvn
