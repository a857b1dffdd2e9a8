// Numeric expressions and conditions of statement code, decoded once from
// their token code into a postfix form that the statement interpreter runs
// without the general evaluator (zem02.h) and the selection unit
// (selection.h). The stored token code stays as it is; the decoded form is a
// cache beside it.
//
// The form covers number constants, variables, '+', '-', '*', '/', Mod, Div,
// signs, parentheses and the rounding suffix ';' 'C' n. An expression
// statement may assign its value to a variable ("v := ..."); a condition
// compares such expressions (<, <=, =, <>, >=, > and "von ... bis") and joins
// the comparisons with and, or and not. Anything else is not decoded.
//
// A run gives exactly what the general evaluator gives for the same code, or
// it declines: when a variable holds no number, an operation would fail (a
// product or quotient that is no finite number, a divisor of 0), the target
// of the assignment could refuse the value, or the machine stack is nearly
// used up. A run that declines has changed nothing, and the caller runs the
// token code through the general evaluator, which then gives the result or
// reports the error as always.
#pragma once

#include <cstdint>
#include <vector>

namespace zem {

struct EngineContext;

struct TFastOp {
  uint8_t op = 0;
  uint8_t arg = 0;        // a comparison's token, the rounding's decimals
  uint16_t variable = 0;  // as the token code numbers it
  double number = 0;
};

struct TFastCode {
  std::vector<TFastOp> ops;
  bool assigns = false;  // the value goes into variable target
  uint16_t target = 0;
};

// Decode the token code in stored form (length byte first). False when the
// code lies outside the form; out is then to be ignored.
bool DecodeFastExpression(const uint8_t* code, TFastCode& out);
bool DecodeFastCondition(const uint8_t* code, TFastCode& out);

// Run mode. An expression leaves its number at value's start (the 256-byte
// result buffer); a condition answers whether it holds. False: declined.
bool RunFastExpression(EngineContext& c, const TFastCode& code, uint8_t* value);
bool RunFastCondition(EngineContext& c, const TFastCode& code, bool& holds);

}  // namespace zem
