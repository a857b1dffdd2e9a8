// Expressions and conditions of statement code, decoded once from
// their token code into a postfix form that the statement interpreter runs
// without the general evaluator (zem02.h) and the selection unit
// (selection.h). The stored token code stays as it is; the decoded form is a
// cache beside it.
//
// The form covers number constants, variables, '+', '-', '*', '/', Mod, Div,
// signs, parentheses and the rounding suffix ';' 'C' n. An expression
// statement may assign its value to a variable ("v := ..."); a condition
// compares such expressions (<, <=, =, <>, >=, > and "von ... bis") and joins
// the comparisons with and, or and not. Text statements and comparisons of
// two texts have a form of their own (below). Anything else is not decoded.
//
// A run gives exactly what the general evaluator gives for the same code, or
// it declines: when a variable holds no number, an operation would fail (a
// product or quotient that is no finite number, a divisor of 0), the target
// of the assignment could refuse the value, or the machine stack is nearly
// used up. A run that declines has changed nothing, and the caller runs the
// token code through the general evaluator, which then gives the result or
// reports the error as always. The runs are in fastrun.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zem {

struct TVariable;

// The operations of the decoded form, run on an accumulator (fastrun.h).
namespace fastop {
// Binary families, one for each comparison.
inline constexpr uint8_t kAdd = 0, kSubtract = 1, kMultiply = 2, kDivide = 3, kModulo = 4,
                         kDivideWhole = 5, kLess = 6, kLessEqual = 7, kEqual = 8, kNotEqual = 9,
                         kGreaterEqual = 10, kGreater = 11, kAnd = 12, kOr = 13, kFamilies = 14;

// The operations run on an accumulator. A binary operation takes its right
// operand from a constant (K), a variable (V) or the stack (S), or applies a
// constant or variable on the left to the accumulator (KR, VR), or takes both
// operands from variables and constants (VK, KV, VV) and sets the
// accumulator; its code is family * kModes + mode.
inline constexpr uint8_t kModeK = 0, kModeV = 1, kModeKR = 2, kModeVR = 3, kModeS = 4, kModeVK = 5,
                         kModeKV = 6, kModeVV = 7, kModes = 8;
inline constexpr uint8_t kLoadNumber = kFamilies * kModes, kLoadVariable = kLoadNumber + 1,
                         kPush = kLoadNumber + 2, kNegate = kLoadNumber + 3,
                         kRound = kLoadNumber + 4, kTruth = kLoadNumber + 5, kNot = kLoadNumber + 6,
                         kRange = kLoadNumber + 7;
// The last operation: the accumulator is the result.
inline constexpr uint8_t kStop = kLoadNumber + 8;

// The values the operations keep on their stack at most.
inline constexpr int kMaxStack = 48;
}  // namespace fastop

struct TFastOp {
  uint8_t op = 0;
  uint8_t arg = 0;        // the rounding's decimals
  uint16_t variable = 0;  // as the token code numbers it
  uint16_t variable2 = 0;
  double number = 0;
  // The records the two variable numbers address (null: none), as resolved
  // for the variable table's state TFastCode::resolvedAt.
  mutable const TVariable* var = nullptr;
  mutable const TVariable* var2 = nullptr;
};

struct TFastCode {
  std::vector<TFastOp> ops;
  bool assigns = false;  // the value goes into variable target
  uint16_t target = 0;
  // The variable numbers resolved once for a state of the variable table
  // (its change stamp, VarsState::changes; 0: never): while the table keeps
  // that state, every run uses the records found then. Decoding (again, into
  // the same code) sets it back to 0: the stamp says nothing about new
  // operations or a new target.
  mutable uint64_t resolvedAt = 0;
  mutable int targetEntry = 0;  // the target's table entry, 0 when it refuses a value
};

// Text expressions: text constants and variables joined by '+', and the
// built-ins LeftStr and RightStr on such an expression with a count that is
// a number constant or a variable. The operations run on a stack of text
// buffers (fastrun.h). A run declines when a variable holds no text, or a
// count's variable no number; a run that declines has changed nothing.
namespace fasttext {
inline constexpr uint8_t kConstant = 0, kVariable = 1, kJoin = 2, kLeft = 3, kRight = 4;
// The texts the operations keep on their stack at most.
inline constexpr int kMaxStack = 6;
}  // namespace fasttext

struct TFastTextOp {
  uint8_t op = 0;
  // kVariable: the variable; kLeft, kRight: the count's variable (0: the
  // count is the constant), as the token code numbers it.
  uint16_t number = 0;
  double count = 0;  // kLeft, kRight
  std::string text;  // kConstant
};

// A text statement "v := text expression".
struct TFastText {
  std::vector<TFastTextOp> ops;
  uint16_t target = 0;
};

// A condition that compares two text expressions (<, <=, =, <>, >=, >).
struct TFastTextCompare {
  std::vector<TFastTextOp> left, right;
  uint8_t op = 0;  // the comparison's token
};

// Decode the token code in stored form (length byte first). False when the
// code lies outside the form; out is then to be ignored.
bool DecodeFastExpression(const uint8_t* code, TFastCode& out);
bool DecodeFastCondition(const uint8_t* code, TFastCode& out);
bool DecodeFastText(const uint8_t* code, TFastText& out);
bool DecodeFastTextCompare(const uint8_t* code, TFastTextCompare& out);

}  // namespace zem
