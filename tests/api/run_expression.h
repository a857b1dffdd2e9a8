// Runs an expression text in run mode with side effects allowed, as a macro
// program's line would: its number, or -1000 minus its error.
#pragma once

#include <string>

#include "engine/context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"

namespace zem::testing {

inline double RunExpression(const std::string& text) {
  ShortStr code(text);
  TRelationMask mask = 0;
  if (int16_t e = TokenizeExpression(code, mask); e > 0) return -1000 - e;
  int32_t kind = 0;
  uint8_t value[kValueBufferSize] = {};
  Ctx().hostProcs.sideEffectsAllowed = 1;
  int16_t e = EvaluateSeparatedExpressions(code, kRunMode, kind, value);
  Ctx().hostProcs.sideEffectsAllowed = 0;
  return e > 0 ? -1000 - e : ValueNumber(value);
}

}  // namespace zem::testing
