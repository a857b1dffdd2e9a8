#include "engine/storage/real48.h"

#include <cmath>
#include <cstring>

namespace zem {

namespace {

constexpr uint64_t kFractionMask = (uint64_t(1) << 39) - 1;

void Store(uint8_t exponent, uint64_t fraction, bool negative, uint8_t bytes[6]) {
  bytes[0] = exponent;
  for (int i = 1; i <= 5; ++i) bytes[i] = uint8_t(fraction >> (8 * (i - 1)));
  if (negative) bytes[5] |= 0x80;
}

}  // namespace

double Real48ToDouble(const uint8_t bytes[6]) {
  if (bytes[0] == 0) return 0.0;
  uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | bytes[i];
  fraction &= kFractionMask;
  // Exact: the 39-bit fraction fits a double's 52 bits and the exponent range
  // 2^-128..2^126 lies well inside a double's.
  uint64_t bits = (uint64_t(bytes[0] - 129 + 1023) << 52) | (fraction << 13);
  if (bytes[5] & 0x80) bits |= uint64_t(1) << 63;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

void DoubleToReal48(double value, uint8_t bytes[6]) {
  bool negative = std::signbit(value);
  if (std::isnan(value) || value == 0.0) {
    Store(0, 0, false, bytes);
    return;
  }
  if (std::isinf(value)) {
    Store(255, kFractionMask, negative, bytes);
    return;
  }
  int exp2;  // |value| = m x 2^exp2, 0.5 <= m < 1
  double m = std::frexp(std::fabs(value), &exp2);
  // 40 significant bits: the hidden one and the fraction. m x 2^40 is exact
  // up to the bits that are rounded away.
  double scaled = std::ldexp(m, 40);  // 2^39 <= scaled < 2^40
  double whole = std::floor(scaled);
  uint64_t mant = uint64_t(whole);
  if (scaled - whole >= 0.5) ++mant;
  int exponent = exp2 - 1 + 129;  // value = mant / 2^39 x 2^(exp2 - 1)
  if (mant == (uint64_t(1) << 40)) {
    mant >>= 1;
    ++exponent;
  }
  if (exponent < 1) {
    Store(0, 0, false, bytes);
    return;
  }
  if (exponent > 255) {
    Store(255, kFractionMask, negative, bytes);
    return;
  }
  Store(uint8_t(exponent), mant & kFractionMask, negative, bytes);
}

}  // namespace zem
