#include "engine/language/fastcode.h"

#include <cmath>
#include <cstring>

#include "engine/context.h"
#include "engine/language/tokens.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"

namespace zem {

namespace {

// The postfix operations.
enum : uint8_t {
  kPushNumber,
  kPushVariable,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kDivideWhole,
  kNegate,
  kRound,    // arg: decimals
  kCompare,  // arg: the comparison token; pushes 1 (holds) or 0
  kRange,    // value, low, high: low <= value <= high
  kTruth,    // a number alone holds when it is not 0
  kNot,
  kAnd,
  kOr,
};

constexpr uint8_t kModToken = 153, kDivToken = 154;
constexpr uint8_t kAndToken = 44, kOrToken = 92, kNotToken = 126, kNoOperatorToken = 139;
constexpr int kMaxNesting = 40;
constexpr int kMaxStack = 48;
// The part of the evaluator's stack allowance that a declined run leaves to
// the evaluator's own frames: beyond it the evaluator may stop with error 60.
constexpr uintptr_t kStackReserve = 256 * 1024;

// Recursive descent over token code in the evaluator's own order, so that
// precedence, signs and the rounding suffix bind as they do there.
class Decoder {
 public:
  Decoder(const uint8_t* code, TFastCode& out) : code_(code), len_(code[0]), out_(out) {
    out_.ops.clear();
    out_.assigns = false;
    out_.target = 0;
  }

  bool Expression() {
    if (!Term()) return false;
    while (Peek() == '+' || Peek() == '-') {
      uint8_t op = code_[pos_++];
      if (!Term()) return false;
      Emit(op == '+' ? kAdd : kSubtract);
    }
    if (Peek() == ';' && PeekAt(1) == tok::kByte && pos_ + 2 <= len_) {
      Emit(kRound, code_[pos_ + 2]);
      pos_ += 3;
    }
    return true;
  }

  // "v := expression" as a whole statement, or an expression.
  bool Statement() {
    if (len_ >= 4 && code_[1] == tok::kVariable && code_[4] == tok::kAssign) {
      out_.assigns = true;
      out_.target = uint16_t(code_[2] | (code_[3] << 8));
      pos_ = 5;
    }
    return Expression() && AtEnd();
  }

  bool Condition() { return len_ > 0 && Or() && AtEnd(); }

 private:
  uint8_t Peek() const { return pos_ <= len_ ? code_[pos_] : 0; }
  uint8_t PeekAt(int offset) const { return pos_ + offset <= len_ ? code_[pos_ + offset] : 0; }
  bool AtEnd() const { return pos_ == len_ + 1; }

  void Emit(uint8_t op, uint8_t arg = 0, uint16_t variable = 0, double number = 0) {
    out_.ops.push_back(TFastOp{op, arg, variable, number});
    if (op == kPushNumber || op == kPushVariable) {
      if (++height_ > maxHeight_) maxHeight_ = height_;
    } else if (op == kRange) {
      height_ -= 2;
    } else if (op != kNegate && op != kRound && op != kTruth && op != kNot) {
      --height_;
    }
  }

  bool Term() {
    if (!Factor()) return false;
    for (;;) {
      uint8_t op = Peek();
      if (op != '*' && op != '/' && op != kModToken && op != kDivToken) return true;
      ++pos_;
      if (!Factor()) return false;
      Emit(op == '*' ? kMultiply : op == '/' ? kDivide : op == kModToken ? kModulo : kDivideWhole);
    }
  }

  bool Factor() {
    if (++depth_ > kMaxNesting || pos_ > len_ || maxHeight_ >= kMaxStack) return false;
    uint8_t token = code_[pos_++];
    switch (token) {
      case '(':
        if (!Expression() || Peek() != ')') return false;
        ++pos_;
        break;
      case '+':
      case '-':
        if (!Factor()) return false;
        if (token == '-') Emit(kNegate);
        break;
      case tok::kReal: {
        if (pos_ + 7 > len_) return false;
        double d;
        std::memcpy(&d, code_ + pos_, sizeof d);
        pos_ += 8;
        Emit(kPushNumber, 0, 0, d);
        break;
      }
      case tok::kWord:
        if (pos_ + 1 > len_) return false;
        Emit(kPushNumber, 0, 0, double(uint16_t(code_[pos_] | (code_[pos_ + 1] << 8))));
        pos_ += 2;
        break;
      case tok::kByte:
        if (pos_ > len_) return false;
        Emit(kPushNumber, 0, 0, double(code_[pos_++]));
        break;
      case tok::kVariable: {
        if (pos_ + 1 > len_) return false;
        uint16_t number = uint16_t(code_[pos_] | (code_[pos_ + 1] << 8));
        pos_ += 2;
        // An assignment inside an expression is left to the evaluator.
        if (Peek() == tok::kAssign) return false;
        Emit(kPushVariable, 0, number);
        break;
      }
      default:
        return false;
    }
    // A member chain on a number fails in the evaluator; a '[' after a
    // number is no substring and ends the operand there as it does here.
    if (Peek() == '.') return false;
    --depth_;
    return true;
  }

  bool Or() {
    if (!And()) return false;
    while (Peek() == kOrToken) {
      if (!RightOperand(&Decoder::And)) return false;
      Emit(kOr);
    }
    return true;
  }

  bool And() {
    if (!Not()) return false;
    while (Peek() == kAndToken) {
      if (!RightOperand(&Decoder::Not)) return false;
      Emit(kAnd);
    }
    return true;
  }

  // The right operand behind an and/or. A skip marker that an earlier run
  // put there must span the operand exactly: the selection unit jumps over
  // it when the left side decides, which then comes to the same.
  bool RightOperand(bool (Decoder::*level)()) {
    int opPos = pos_;
    bool marked = opPos + 2 <= len_ && code_[opPos + 1] == tok::kSkip;
    pos_ = marked ? opPos + 3 : opPos + 1;
    int start = pos_;
    if (!(this->*level)()) return false;
    return !marked || pos_ - start == code_[opPos + 2];
  }

  bool Not() {
    if (++depth_ > kMaxNesting) return false;
    bool ok;
    if (Peek() == kNotToken) {
      ++pos_;
      ok = Not();
      if (ok) Emit(kNot);
    } else {
      ok = ParenthesisedOrComparison();
    }
    --depth_;
    return ok;
  }

  // A parenthesised condition; a parenthesis followed by a comparison is the
  // left operand of that comparison instead.
  bool ParenthesisedOrComparison() {
    if (Peek() == '(') {
      int start = pos_;
      size_t emitted = out_.ops.size();
      int height = height_, maxHeight = maxHeight_;
      ++pos_;
      if (!Or() || Peek() != ')') return false;
      ++pos_;
      uint8_t next = Peek();
      if (next < tok::kFrom || next > kNoOperatorToken) return true;
      pos_ = start;
      out_.ops.resize(emitted);
      height_ = height;
      maxHeight_ = maxHeight;
    }
    return Comparison();
  }

  bool Comparison() {
    if (!Expression()) return false;
    uint8_t op = Peek();
    if (op < tok::kFrom || op > kNoOperatorToken) {
      Emit(kTruth);
      return true;
    }
    ++pos_;
    // 'in', a written "no operator" and the text comparisons (an error on
    // numbers) stay with the selection unit.
    if (op == tok::kIn || op == kNoOperatorToken || op > tok::kGreater) return false;
    if (!Expression()) return false;
    if (op == tok::kFrom) {
      if (Peek() != tok::kLessEqual) return false;
      ++pos_;
      if (!Expression()) return false;
      Emit(kRange);
      return true;
    }
    Emit(kCompare, op);
    return true;
  }

  const uint8_t* code_;
  int len_;
  int pos_ = 1;
  int depth_ = 0;
  int height_ = 0;
  int maxHeight_ = 0;
  TFastCode& out_;
};

bool Holds(uint8_t comparison, double a, double b) {
  // The selection unit's order: a NaN compares as equal.
  int c = a < b ? -1 : (a > b ? 1 : 0);
  switch (comparison) {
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

// Whether the machine stack leaves the evaluator room for this code, as the
// evaluator counts it inside a nested evaluation.
bool StackRoom(const EvalState& eval) {
  if (eval.depth == 0) return true;
  uint8_t here = 0;
  uintptr_t used = eval.stackBase - reinterpret_cast<uintptr_t>(&here);
  return used <= kEvalStackLimit - kStackReserve;
}

// Runs the operations; false when a value is no number or an operation
// would fail.
bool Run(const VarsState& vars, const TFastCode& code, double& result) {
  double stack[kMaxStack];
  int top = -1;
  for (const TFastOp& o : code.ops) {
    switch (o.op) {
      case kPushNumber:
        stack[++top] = o.number;
        break;
      case kPushVariable: {
        const TVariable* v = VariableRecordIn(vars, o.variable);
        if (!v) return false;
        if (v->kind == kVarKindReal || v->kind == kVarKindNone)
          stack[++top] = v->number;
        else if (v->kind == kVarKindSmallInt)
          stack[++top] = v->smallInt;
        else
          return false;
        break;
      }
      case kAdd:
        --top;
        stack[top] = stack[top] + stack[top + 1];
        break;
      case kSubtract:
        --top;
        stack[top] = stack[top] - stack[top + 1];
        break;
      case kMultiply: {
        --top;
        double r = stack[top] * stack[top + 1];
        if (!std::isfinite(r)) return false;
        stack[top] = r;
        break;
      }
      case kDivide:
      case kModulo:
      case kDivideWhole: {
        --top;
        double r = 0;
        bool ok = o.op == kDivide   ? DivideNumbers(stack[top], stack[top + 1], r)
                  : o.op == kModulo ? ModNumbers(stack[top], stack[top + 1], r)
                                    : DivNumbers(stack[top], stack[top + 1], r);
        if (!ok) return false;
        stack[top] = r;
        break;
      }
      case kNegate:
        stack[top] = -stack[top];
        break;
      case kRound:
        stack[top] = RoundToDecimals(stack[top], o.arg);
        break;
      case kCompare:
        --top;
        stack[top] = Holds(o.arg, stack[top], stack[top + 1]) ? 1 : 0;
        break;
      case kRange:
        top -= 2;
        stack[top] = stack[top + 1] <= stack[top] && stack[top] <= stack[top + 2] ? 1 : 0;
        break;
      case kTruth:
        stack[top] = stack[top] != 0 ? 1 : 0;
        break;
      case kNot:
        stack[top] = stack[top] != 0 ? 0 : 1;
        break;
      case kAnd:
        --top;
        stack[top] = stack[top] != 0 && stack[top + 1] != 0 ? 1 : 0;
        break;
      case kOr:
        --top;
        stack[top] = stack[top] != 0 || stack[top + 1] != 0 ? 1 : 0;
        break;
    }
  }
  result = stack[0];
  return true;
}

}  // namespace

bool DecodeFastExpression(const uint8_t* code, TFastCode& out) {
  return Decoder(code, out).Statement();
}

bool DecodeFastCondition(const uint8_t* code, TFastCode& out) {
  return Decoder(code, out).Condition();
}

bool RunFastExpression(EngineContext& c, const TFastCode& code, uint8_t* value) {
  VarsState& vars = c.vars;
  if (code.assigns) {
    // What would make the evaluator refuse the assignment or skip the store.
    int i = VariableEntryIndex(vars, code.target);
    if (!i || !vars.entries[size_t(i)].var || SystemVariableRecord(vars, code.target) ||
        (vars.entries[size_t(i)].flags & (kVarFlagArray | kVarFlagConstant)) ||
        !c.hostProcs.sideEffectsAllowed)
      return false;
  }
  double result = 0;
  if (!StackRoom(c.eval) || !Run(vars, code, result)) return false;
  if (code.assigns) SetVariableNumber(code.target, result);
  SetValueNumber(value, result);
  c.fieldAccess.lastFieldValueIsNull = false;
  return true;
}

bool RunFastCondition(EngineContext& c, const TFastCode& code, bool& holds) {
  double result = 0;
  if (!StackRoom(c.eval) || !Run(c.vars, code, result)) return false;
  holds = result != 0;
  c.fieldAccess.lastFieldValueIsNull = false;
  return true;
}

}  // namespace zem
