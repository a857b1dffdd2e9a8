// Built-in functions of the expression language: the groups that carry a
// code byte (200 to 209). A group handler performs its group's prelude (the
// arguments every function of the group shares) and runs the function of the
// code; a code without a function stops the evaluation with error 52 naming
// group and code.
//
// Argument conventions: number arguments accept object handles; integers are
// taken rounded to the nearest (ties to even) and saturated at
// +-2147483647. Functions with effects do nothing while an expression is only
// checked; functions that read changing state (the clock, random numbers)
// leave the undetermined mark while checking, so that the expression is never
// folded into a constant.
#pragma once

#include <cstdint>

#include "engine/language/builtinargs.h"

namespace zem {

struct LanguageContext;
// Installs the group handlers into the evaluator and seeds the random
// generator.
void InitBuiltinsUnit(LanguageContext& c);

// Whether the built-in (a function of group 200 to 209 by its code, or a
// special built-in of group 0 by its token byte) reads nothing but its
// arguments and has no effect.
bool IsPureBuiltin(uint8_t group, uint8_t code);

}  // namespace zem
