// The evaluator's internals that the evaluator (zem02.cpp) and the dispatcher
// of calls out of expressions (call_dispatch.cpp) share: the registers of the
// evaluation in progress, the reading of token code and the setting of the
// current value. No other unit includes this header; the interface of both is
// zem02.h.
//
// The readers of the code are inline here, since the evaluator's levels call
// them at every token; the other functions are defined in zem02.cpp, where
// the evaluator's levels inline them as well.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"
#include "engine/language/language_context.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"

namespace zem {

// The evaluator's own names. Its units nest their file-local helpers inside
// this namespace, so that these names come before any of the engine's other
// names (the compiler's CodeLength, for one).
namespace eval_internal {

// The unit that assertion failures name.
inline constexpr const char* kUnit = "Zem02";

// The evaluator state of the evaluation in progress (set for its duration,
// so that the registers are not looked up through the context at every token).
extern EvalState* gEval;

[[gnu::always_inline]] inline EvalState& St() {
  return gEval ? *gEval : LanguageCtx().eval;
}
[[gnu::always_inline]] inline TEvalRegisters& R() {
  return St().regs;
}

// ---- Reading the code ----

[[gnu::always_inline]] inline int CodeLength() {
  return R().code ? R().code[0] : 0;
}

[[gnu::always_inline]] inline bool AtEnd() {
  return R().position > CodeLength();
}

void Fail(int16_t error);

// An error of the evaluator's own that names nothing.
void FailPlain(int16_t error);

void FailArg(int16_t error, const ShortStr& argument);

void FailExpected(char c);

// A read past the end of the code: the code ends where more was expected.
[[gnu::noinline]] bool CodeEnded();

[[gnu::always_inline]] inline bool Need(int bytes) {
  if (R().position + bytes - 1 <= CodeLength()) [[likely]]
    return true;
  return CodeEnded();
}

[[gnu::always_inline]] inline uint8_t Byte() {
  if (!Need(1)) return 0;
  return R().code[R().position++];
}

[[gnu::always_inline]] inline int16_t Int16() {
  if (!Need(2)) return 0;
  const uint8_t* p = R().code + R().position;
  R().position = uint16_t(R().position + 2);
  return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

ShortStr Text();

[[gnu::always_inline]] inline uint8_t Peek() {
  return AtEnd() ? 0 : R().code[R().position];
}

[[gnu::always_inline]] inline uint8_t PeekAt(int offset) {
  int p = R().position + offset;
  return p > CodeLength() ? 0 : R().code[p];
}

// ---- Values ----

void Undetermined();

void JoinStatus(int16_t s);

void SetNumber(double d);

void SetText(const ShortStr& t);

TVarValue CurrentAsVarValue(int32_t kind, const uint8_t* value);

}  // namespace eval_internal

// ---- Calls out ----

// A program procedure called as a function (token 226 with p > 0).
void CallProgramProcedure(int16_t p);

}  // namespace zem
