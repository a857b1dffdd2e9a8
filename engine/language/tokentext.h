// Token code back to text: the renderer that turns token code into readable
// text for messages and finds the character position of a failing token in
// it, the recording of the evaluator's errors with that position, and the
// definition of expression variables from "name = expression".
//
// Rendering never fails: whatever cannot be named shows as "!undef!", and the
// text is cut at 255 characters. Fields show as "$FILE.FIELD" (the relation's
// file name without directory and extension, upper-cased); a field reached
// over links shows as its last field.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"
#include "engine/storage/zemtable.h"

namespace zem {

// Renders the tokens from start to the end of the code. When the position
// reaches stop (or passes it) the text's length at that point becomes the
// render stop length, once per outermost rendering.
ShortStr RenderTokenCode(const ShortStr& code, int start, int stop);

// Renders from start with stop as the failing position and records the error
// with its 1-based position in the rendered text.
void ReportExpressionError(int16_t error, const ShortStr& code, int start, bool force, int stop);
// The same, forced, but only while no compiler error is recorded.
void ReportJobExpressionError(int16_t error, const ShortStr& code, int start, int stop);

}  // namespace zem
