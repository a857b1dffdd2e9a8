// The runs of the decoded form of fastcode.h, inline for the statement
// interpreter's loop. Run mode: an expression gives its number, a condition
// answers whether it holds; false: declined, nothing changed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/base/dynstr.h"
#include "engine/base/uppercas.h"
#include "engine/language/builtinargs.h"
#include "engine/language/fastcode.h"
#include "engine/language/language_context.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/indexkeys.h"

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
#define ZEM_FAST_BINARY(family, body)             \
  case family* kModes + kModeK:                   \
    a = acc;                                      \
    b = o.number;                                 \
    body;                                         \
    break;                                        \
  case family* kModes + kModeV:                   \
    a = acc;                                      \
    if (!LoadFastNumber(o.var, b)) return false;  \
    body;                                         \
    break;                                        \
  case family* kModes + kModeKR:                  \
    a = o.number;                                 \
    b = acc;                                      \
    body;                                         \
    break;                                        \
  case family* kModes + kModeVR:                  \
    if (!LoadFastNumber(o.var, a)) return false;  \
    b = acc;                                      \
    body;                                         \
    break;                                        \
  case family* kModes + kModeS:                   \
    a = stack[top--];                             \
    b = acc;                                      \
    body;                                         \
    break;                                        \
  case family* kModes + kModeVK:                  \
    if (!LoadFastNumber(o.var, a)) return false;  \
    b = o.number;                                 \
    body;                                         \
    break;                                        \
  case family* kModes + kModeKV:                  \
    a = o.number;                                 \
    if (!LoadFastNumber(o.var, b)) return false;  \
    body;                                         \
    break;                                        \
  case family* kModes + kModeVV:                  \
    if (!LoadFastNumber(o.var, a)) return false;  \
    if (!LoadFastNumber(o.var2, b)) return false; \
    body;                                         \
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

// Runs text operations; the text goes to out (stored form, 256 bytes).
// False when a variable holds no text or a count's variable no number.
inline bool RunFastTextOps(const VarsState& vars, const std::vector<TFastTextOp>& ops,
                           uint8_t* out) {
  using namespace fasttext;
  uint8_t stack[kMaxStack][256];
  int top = -1;
  for (const TFastTextOp& o : ops) {
    switch (o.op) {
      case kConstant: {
        uint8_t* t = stack[++top];
        t[0] = uint8_t(o.text.size());
        std::memcpy(t + 1, o.text.data(), o.text.size());
        break;
      }
      case kVariable: {
        const TVariable* v = VariableRecordIn(vars, o.number);
        if (!v || v->kind != kVarKindString) return false;
        uint8_t* t = stack[++top];
        if (v->text)
          std::memcpy(t, v->text, size_t(v->text[0]) + 1);
        else
          t[0] = 0;
        break;
      }
      case kJoin: {
        // Joined as the evaluator joins, cut at 255 characters.
        uint8_t* a = stack[top - 1];
        const uint8_t* b = stack[top--];
        int added = std::min<int>(b[0], ShortStr::kMax - a[0]);
        std::memcpy(a + 1 + a[0], b + 1, size_t(added));
        a[0] = uint8_t(a[0] + added);
        break;
      }
      default: {  // kLeft, kRight
        double count = o.count;
        if (o.number && !LoadFastNumber(VariableRecordIn(vars, o.number), count)) return false;
        int32_t n = std::max(builtin::Int(count), int32_t(0));
        uint8_t* t = stack[top];
        if (n >= t[0]) break;
        if (o.op == kRight) std::memmove(t + 1, t + 1 + (t[0] - n), size_t(n));
        t[0] = uint8_t(n);
        break;
      }
    }
  }
  std::memcpy(out, stack[0], size_t(stack[0][0]) + 1);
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
  uint8_t text[256];
  if (!RunFastTextOps(vars, code.ops, text)) return false;
  // As SetVariable stores a text with no error coming in; a text of the same
  // length takes the place of the old one.
  SetErrorVariableIn(vars, 0);
  int len = text[0];
  if (target.text && target.text[0] == len && len != 0) {
    std::memcpy(target.text, text, size_t(len) + 1);
  } else {
    DisposeShortStr(target.text);
    if (len != 0) NewShortStr(ShortStr::FromPascal(text), target.text);
  }
  target.kind = kVarKindString;
  std::memcpy(result, text, size_t(len) + 1);
  return true;
}

// A comparison of two texts as the selection unit makes it: in the German
// order with case kept, a "^" turning the text around it.
inline bool FastTextsCompare(uint8_t op, const uint8_t* a, const uint8_t* b) {
  std::string_view va(reinterpret_cast<const char*>(a + 1), a[0]);
  std::string_view vb(reinterpret_cast<const char*>(b + 1), b[0]);
  auto plain = [](std::string_view t) {
    for (char ch : t)
      if (uint8_t(ch) >= 128 || ch == '^') return false;
    return true;
  };
  // Two texts of characters below 128 without "^" are equal only when they
  // are the same bytes.
  if ((op == tok::kEqual || op == tok::kNotEqual) && plain(va) && plain(vb))
    return (va == vb) == (op == tok::kEqual);
  int c;
  if (va.find('^') == std::string_view::npos && vb.find('^') == std::string_view::npos)
    c = CompareCharsGermanExactCase(a + 1, a[0], b + 1, b[0]);
  else
    c = CompareStrGermanExactCase(CaretTurn(ShortStr::FromPascal(a)),
                                  CaretTurn(ShortStr::FromPascal(b)));
  switch (op) {
    case tok::kLess:
      return c < 0;
    case tok::kLessEqual:
      return c <= 0;
    case tok::kEqual:
      return c == 0;
    case tok::kNotEqual:
      return c != 0;
    case tok::kGreaterEqual:
      return c >= 0;
    default:
      return c > 0;
  }
}

// The caller clears the field-null flag, as the selection unit would.
inline bool RunFastTextCompare(LanguageContext& c, const TFastTextCompare& code, bool& holds) {
  uint8_t a[256], b[256];
  if (!FastStackRoom(c.eval) || !RunFastTextOps(c.vars, code.left, a) ||
      !RunFastTextOps(c.vars, code.right, b))
    return false;
  holds = FastTextsCompare(code.op, a, b);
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
