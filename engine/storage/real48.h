// The 6-byte real of version-1 table files, converted to and from doubles.
//
// Offset Width Field
//      0     1 exponent, bias 129; 0 means the value 0
//      1     5 39-bit fraction, least significant byte first; the top bit of
//              byte 5 is the sign
//
// value = sign x (1 + fraction / 2^39) x 2^(exponent - 129)
#pragma once

#include <cstdint>

namespace zem {

// Every 6-byte real has an exact double; an exponent byte of 0 reads as 0
// whatever the other bytes hold.
double Real48ToDouble(const uint8_t bytes[6]);

// Rounds to the nearest 6-byte real (halfway cases away from zero). Values
// below the smallest magnitude (2^-128) become 0, values beyond the largest
// magnitude and infinities become the largest magnitude with their sign, NaN
// becomes 0.
void DoubleToReal48(double value, uint8_t bytes[6]);

}  // namespace zem
