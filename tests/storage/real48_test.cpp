/*
 * Checks the conversion between double and a 6-byte real in both directions: exact values, a
 * reference file, rounding and values out of range. The first byte holds the exponent biased by
 * 129, the top bit of the last byte the sign, and the other 39 bits the fraction below an implied
 * leading 1. Encodings are compared as hex strings, so a failure shows all six bytes.
 */
#include "engine/storage/real48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zem {
namespace {

// Comparing bits tells -0.0 from 0.0, which == would not.
uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

std::string Hex(const uint8_t* b, int n) {
  std::string s;
  char buf[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02X", b[i]);
    s += buf;
  }
  return s;
}

TEST(Real48, KnownValuesBothWays) {
  // For example 12.5 = 1.5625 * 2^3: exponent 129 + 3 = 0x84, and the fraction .5625 = .1001b
  // gives 0x48 under a clear sign bit.
  struct Case {
    double value;
    uint8_t bytes[6];
  } cases[] = {
      {0.0, {0x00, 0, 0, 0, 0, 0x00}},
      {1.0, {0x81, 0, 0, 0, 0, 0x00}},
      {-1.0, {0x81, 0, 0, 0, 0, 0x80}},
      {12.5, {0x84, 0, 0, 0, 0, 0x48}},
      {-1.5, {0x81, 0, 0, 0, 0, 0xC0}},
      {0.5, {0x80, 0, 0, 0, 0, 0x00}},
      {100.0, {0x87, 0, 0, 0, 0, 0x48}},
      {2147483648.0, {0xA0, 0, 0, 0, 0, 0x00}},
      {std::ldexp(1.0, -128), {0x01, 0, 0, 0, 0, 0x00}},  // smallest magnitude
      {1.0 + std::ldexp(1.0, -39), {0x81, 0x01, 0, 0, 0, 0x00}},
  };
  for (const auto& c : cases) {
    uint8_t out[6];
    DoubleToReal48(c.value, out);
    EXPECT_EQ(Hex(out, 6), Hex(c.bytes, 6)) << c.value;
    EXPECT_EQ(Real48ToDouble(c.bytes), c.value) << Hex(c.bytes, 6);
  }
}

// Reference pairs (6-byte real, double bits) produced once by another
// implementation of the format; every real must read as its double and the
// double must write back to the same bytes (every 6-byte real is a double).
TEST(Real48, ReferenceTable) {
  std::ifstream in(std::string(ZEM_FIXTURES_DIR) + "/real48_reference.txt");
  ASSERT_TRUE(in.good());
  std::string r, d;
  int count = 0;
  while (in >> r >> d) {
    uint8_t bytes[6];
    for (int i = 0; i < 6; ++i)
      bytes[i] = uint8_t(std::stoul(r.substr(size_t(2 * i), 2), nullptr, 16));
    uint64_t expected = std::stoull(d, nullptr, 16);
    double value = Real48ToDouble(bytes);
    EXPECT_EQ(Bits(value), expected) << r;
    // With a zero exponent byte the value is 0 whatever the other bytes hold, so they can't be
    // recovered by writing back.
    if (bytes[0] != 0) {
      uint8_t back[6];
      DoubleToReal48(value, back);
      EXPECT_EQ(Hex(back, 6), r) << d;
    }
    ++count;
  }
  // A line that fails to parse ends the loop quietly; the count catches a shortened table.
  EXPECT_EQ(count, 220);
}

TEST(Real48, RoundsToNearest) {
  const double ulp = std::ldexp(1.0, -39);  // at 1.0
  struct Case {
    double value;
    double expected;
  } cases[] = {
      {1.0 + ulp / 4, 1.0},
      {1.0 + ulp / 2, 1.0 + ulp},  // halfway: away from zero
      {-(1.0 + ulp / 2), -(1.0 + ulp)},
      {1.0 + ulp * 0.75, 1.0 + ulp},
      {2.0 - ulp / 64, 2.0},       // the carry raises the exponent
      {0.1, 0.10000000000002274},  // 7D CD CC CC CC 4C
  };
  for (const auto& c : cases) {
    uint8_t out[6];
    DoubleToReal48(c.value, out);
    EXPECT_DOUBLE_EQ(Real48ToDouble(out), c.expected) << c.value;
    // Rounding to nearest errs by at most half a step, which stays within this relative bound.
    EXPECT_LE(std::fabs(Real48ToDouble(out) - c.value), std::fabs(c.value) * ulp) << c.value;
  }
  uint8_t tenth[6];
  DoubleToReal48(0.1, tenth);
  EXPECT_EQ(Hex(tenth, 6), "7DCDCCCCCC4C");
}

TEST(Real48, OutOfRange) {
  uint8_t out[6];
  DoubleToReal48(std::ldexp(1.0, -130), out);
  EXPECT_EQ(Hex(out, 6), "000000000000");
  // The biased exponent is 0 before rounding and 1 after the carry, so underflow must be decided
  // after rounding.
  DoubleToReal48(std::ldexp(1.0 - std::ldexp(1.0, -42), -128), out);  // rounds up to the smallest
  EXPECT_EQ(Hex(out, 6), "010000000000");
  // Too large values, infinity included, become the largest magnitude with their sign kept.
  DoubleToReal48(1e300, out);
  EXPECT_EQ(Hex(out, 6), "FFFFFFFFFF7F");
  DoubleToReal48(-INFINITY, out);
  EXPECT_EQ(Hex(out, 6), "FFFFFFFFFFFF");
  DoubleToReal48(NAN, out);
  EXPECT_EQ(Hex(out, 6), "000000000000");
  DoubleToReal48(-0.0, out);
  EXPECT_EQ(Hex(out, 6), "000000000000");
  const uint8_t zeroExponent[6] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(Real48ToDouble(zeroExponent), 0.0);
}

}  // namespace
}  // namespace zem
