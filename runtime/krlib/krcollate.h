// The order in which the class library compares texts where the system uses
// the locale's case-sensitive compare: the engine's German collation (letter
// case ignored, umlauts and accents next to their base letters, "ß" next to
// "ss"), then letter case as the tie-break ("Apfel" before "apfel"), and the
// bytes as the last one, so that only identical texts are equal.
#pragma once

#include <cstdint>

namespace cvn {

// Negative, 0 or positive; a null text counts as "".
int32_t CompareStringsLocale(const char* a, const char* b);

}  // namespace cvn
