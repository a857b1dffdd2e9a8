// Wildcard match of texts against patterns with "*" (any run, also an empty
// one) and "?" (exactly one character); letters compare after the engine's
// upper-casing, without accent folding.
#pragma once

#include "engine/base/shortstr.h"

namespace zem {

bool WildcardMatch(const ShortStr& text, const ShortStr& pattern);
// The entry point of the full-text index; the same match.
bool WildcardMatchFullText(const ShortStr& text, const ShortStr& pattern);

}  // namespace zem
