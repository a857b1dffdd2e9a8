// Reading a macro call's argument block: entry 0 the result, entry 1 the
// object, entries 2 onward the parameters in order. A parameter the macro
// left out has a null pointer; numbers come as 64-bit floating point ('R')
// or 32-bit integers ('I'), texts zero-terminated ('S').
#pragma once

#include <cstdint>

#include "zemcore.h"

namespace cvn {

// Whether parameter n (0 = the first) was passed.
bool MacroArgPresent(const ZemArgEntry* args, int n);
// Parameter n as a number truncated to an integer; 0 when left out or not
// a number (values beyond the 32-bit range are clamped).
int32_t MacroArgInt(const ZemArgEntry* args, int n);
// Parameter n as a text; "" when left out or not a text.
const char* MacroArgText(const ZemArgEntry* args, int n);
// The result as a number (nothing when entry 0 takes no number).
void SetMacroNumberResult(ZemArgEntry* args, double value);
// The result as a text of at most 255 characters (nothing when entry 0
// takes no text).
void SetMacroTextResult(ZemArgEntry* args, const char* text);

}  // namespace cvn
