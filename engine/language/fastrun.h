// The runs of the decoded form of fastcode.h, inline for the statement
// interpreter's loop. Run mode: an expression gives its number, a condition
// answers whether it holds; false: declined, nothing changed.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/base/dynstr.h"
#include "engine/language/fastcode.h"
#include "engine/language/language_context.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"

namespace zem {

// The part of the evaluator's stack allowance that a declined run leaves to
// the evaluator's own frames: beyond it the evaluator may stop with error 60.
inline constexpr uintptr_t kFastStackReserve = 256 * 1024;

// Whether the machine stack leaves the evaluator room for this code, as the
// evaluator counts it inside a nested evaluation.
inline bool FastStackRoom(const EvalState& eval) {
  if (eval.depth == 0) return true;
  uint8_t here = 0;
  uintptr_t used = eval.stackBase - reinterpret_cast<uintptr_t>(&here);
  return used <= kEvalStackLimit - kFastStackReserve;
}

// Resolves the code's variable numbers against the table as it is now.
inline void ResolveFastCode(const VarsState& vars, const TFastCode& code) {
  for (const TFastOp& o : code.ops) {
    o.var = o.variable ? VariableRecordIn(vars, o.variable) : nullptr;
    o.var2 = o.variable2 ? VariableRecordIn(vars, o.variable2) : nullptr;
  }
  // What would make the evaluator refuse the assignment. A number that
  // addresses a table entry names no system variable.
  code.targetEntry = 0;
  if (code.assigns) {
    int i = VariableEntryIndex(vars, code.target);
    if (i && vars.entries[size_t(i)].var &&
        !(vars.entries[size_t(i)].flags & (kVarFlagArray | kVarFlagConstant)))
      code.targetEntry = i;
  }
  code.resolvedAt = vars.changes;
}

// A variable's value as the evaluator reads it, when that is a number; v is
// the record the operation's variable number addresses.
[[gnu::always_inline]] inline bool LoadFastNumber(const TVariable* v, double& out) {
  if (!v) return false;
  if (v->kind == kVarKindReal || v->kind == kVarKindNone)
    out = v->number;
  else if (v->kind == kVarKindSmallInt)
    out = v->smallInt;
  else
    return false;
  return true;
}

// Runs the operations; false when a value is no number or an operation
// would fail.
[[gnu::always_inline]] inline bool RunFastOps(const VarsState& vars, const TFastCode& code,
                                              double& result) {
  if (code.resolvedAt != vars.changes) ResolveFastCode(vars, code);
  using namespace fastop;
  double stack[kMaxStack];
  int top = -1;
  double acc = 0, a = 0, b = 0, r = 0;
  for (const TFastOp* op = code.ops.data();; ++op) {
    const TFastOp& o = *op;
    switch (o.op) {
#define ZEM_FAST_BINARY(family, body)                        \
  case family* kModes + kModeK:                              \
    a = acc;                                                 \
    b = o.number;                                            \
    body;                                                    \
    break;                                                   \
  case family* kModes + kModeV:                              \
    a = acc;                                                 \
    if (!LoadFastNumber(o.var, b)) return false;  \
    body;                                                    \
    break;                                                   \
  case family* kModes + kModeKR:                             \
    a = o.number;                                            \
    b = acc;                                                 \
    body;                                                    \
    break;                                                   \
  case family* kModes + kModeVR:                             \
    if (!LoadFastNumber(o.var, a)) return false;  \
    b = acc;                                                 \
    body;                                                    \
    break;                                                   \
  case family* kModes + kModeS:                              \
    a = stack[top--];                                        \
    b = acc;                                                 \
    body;                                                    \
    break;                                                   \
  case family* kModes + kModeVK:                             \
    if (!LoadFastNumber(o.var, a)) return false;  \
    b = o.number;                                            \
    body;                                                    \
    break;                                                   \
  case family* kModes + kModeKV:                             \
    a = o.number;                                            \
    if (!LoadFastNumber(o.var, b)) return false;  \
    body;                                                    \
    break;                                                   \
  case family* kModes + kModeVV:                             \
    if (!LoadFastNumber(o.var, a)) return false;  \
    if (!LoadFastNumber(o.var2, b)) return false; \
    body;                                                    \
    break;
      ZEM_FAST_BINARY(kAdd, acc = a + b)
      ZEM_FAST_BINARY(kSubtract, acc = a - b)
      ZEM_FAST_BINARY(kMultiply, acc = a * b; if (!std::isfinite(acc)) return false)
      ZEM_FAST_BINARY(kDivide, if (!DivideNumbers(a, b, r)) return false; acc = r)
      ZEM_FAST_BINARY(kModulo, if (!ModNumbers(a, b, r)) return false; acc = r)
      ZEM_FAST_BINARY(kDivideWhole, if (!DivNumbers(a, b, r)) return false; acc = r)
      // The selection unit orders a NaN as equal to anything.
      ZEM_FAST_BINARY(kLess, acc = a < b ? 1 : 0)
      ZEM_FAST_BINARY(kLessEqual, acc = a > b ? 0 : 1)
      ZEM_FAST_BINARY(kEqual, acc = a < b || a > b ? 0 : 1)
      ZEM_FAST_BINARY(kNotEqual, acc = a < b || a > b ? 1 : 0)
      ZEM_FAST_BINARY(kGreaterEqual, acc = a < b ? 0 : 1)
      ZEM_FAST_BINARY(kGreater, acc = a > b ? 1 : 0)
      ZEM_FAST_BINARY(kAnd, acc = a != 0 && b != 0 ? 1 : 0)
      ZEM_FAST_BINARY(kOr, acc = a != 0 || b != 0 ? 1 : 0)
#undef ZEM_FAST_BINARY
      case kLoadNumber:
        acc = o.number;
        break;
      case kLoadVariable:
        if (!LoadFastNumber(o.var, acc)) return false;
        break;
      case kPush:
        stack[++top] = acc;
        break;
      case kNegate:
        acc = -acc;
        break;
      case kRound:
        acc = RoundToDecimals(acc, o.arg);
        break;
      case kTruth:
        acc = acc != 0 ? 1 : 0;
        break;
      case kNot:
        acc = acc != 0 ? 0 : 1;
        break;
      case kRange: {
        double low = stack[top--];
        double value = stack[top--];
        acc = low <= value && value <= acc ? 1 : 0;
        break;
      }
      case kStop:
        result = acc;
        return true;
      default:
        return false;
    }
  }
}

// The number goes to value; the caller puts it into the result buffer and
// clears the field-null flag, as the evaluator would.
[[gnu::always_inline]] inline bool RunFastExpression(LanguageContext& c, const TFastCode& code,
                                                     double& value) {
  VarsState& vars = c.vars;
  TVariable* plain = nullptr;
  if (code.resolvedAt != vars.changes) ResolveFastCode(vars, code);
  if (code.assigns) {
    // What would make the evaluator refuse the assignment or skip the store.
    if (!code.targetEntry || !c.hostProcs.sideEffectsAllowed) return false;
    plain = PlainNumberVariable(vars, code.targetEntry);
  }
  double result = 0;
  if (!FastStackRoom(c.eval) || !RunFastOps(vars, code, result)) return false;
  // The run read and changed nothing: what was found above still holds.
  if (plain)
    StoreIntoPlainNumber(vars, *plain, result);
  else if (code.assigns)
    SetVariableNumber(code.target, result);
  value = result;
  return true;
}

// A text statement: the value goes into the variable and, as the evaluator
// leaves it, into result (a value buffer); the caller clears the field-null
// flag.
inline bool RunFastText(LanguageContext& c, const TFastText& code, uint8_t* result) {
  VarsState& vars = c.vars;
  int i = VariableEntryIndex(vars, code.target);
  if (!i || !vars.entries[size_t(i)].var ||
      (vars.entries[size_t(i)].flags & (kVarFlagArray | kVarFlagConstant)) ||
      !c.hostProcs.sideEffectsAllowed || vars.probeMode || !FastStackRoom(c.eval))
    return false;
  TVariable& target = *vars.entries[size_t(i)].var;
  if (target.kind == kVarKindObject || target.bits.bytes || target.bits.byteCount != 0 ||
      target.marks)
    return false;
  ShortStr text;
  for (const TFastTextPiece& piece : code.pieces) {
    if (!piece.variable) {
      text += std::string_view(piece.text);
      continue;
    }
    const TVariable* v = VariableRecordIn(vars, piece.number);
    if (!v || v->kind != kVarKindString) return false;
    if (v->text) text += HeapStrView(v->text);
  }
  // As SetVariable stores a text with no error coming in; a text of the same
  // length takes the place of the old one.
  SetErrorVariableIn(vars, 0);
  if (target.text && target.text[0] == text.len() && !text.empty()) {
    std::memcpy(target.text, text.pascal(), size_t(text.len()) + 1);
  } else {
    DisposeShortStr(target.text);
    if (!text.empty()) NewShortStr(text, target.text);
  }
  target.kind = kVarKindString;
  std::memcpy(result, text.pascal(), size_t(text.len()) + 1);
  return true;
}

// The caller clears the field-null flag, as the selection unit would.
[[gnu::always_inline]] inline bool RunFastCondition(LanguageContext& c, const TFastCode& code,
                                                    bool& holds) {
  double result = 0;
  if (!FastStackRoom(c.eval) || !RunFastOps(c.vars, code, result)) return false;
  holds = result != 0;
  return true;
}

}  // namespace zem
