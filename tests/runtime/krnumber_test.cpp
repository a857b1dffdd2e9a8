/*
 * Checks the conversion of text to integers and doubles and back, using fixed inputs and expected
 * results. The parsers hand back a value and an error position, and the two are tested apart,
 * because some parsers leave the value alone on an error while others still write it. The process
 * locale and the decimal separator are shared state, so the tests that change them set them back
 * before they end.
 */
#include "runtime/krlib/krnumber.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

namespace cvn {
namespace {

TEST(KrNumberTest, ParseLongChecked) {
  struct Case {
    const char* text;
    // 0 means success, otherwise the 1-based place where reading stopped. "12x" gives 3 for the x,
    // a number out of range gives its length plus one (ten digits: 11), and "1e+" gives 2 because
    // an incomplete exponent is rejected from its e onwards.
    int32_t errorPos;
    int32_t value;  // 77 when the result stays unchanged
  } cases[] = {
      {"12", 0, 12},
      {"12x", 3, 77},
      {"3000000000", 11, 77},
      {"", 0, 0},
      {"12.7", 0, 12},
      {"-12.7", 0, -12},
      {"  42", 0, 42},
      {"+5", 0, 5},
      {"1e3", 0, 1000},
      {"-2147483648", 0, INT32_MIN},
      {"2147483647", 0, INT32_MAX},
      {"2147483648", 11, 77},
      {"x", 1, 77},
      {"1,5", 2, 77},
      // Decimal texts only: no hexadecimal, infinity or NaN.
      {"0x10", 2, 77},
      {"inf", 1, 77},
      {"-nan", 1, 77},
      {".5", 0, 0},
      {"5.", 0, 5},
      {".", 1, 77},
      {"1e+", 2, 77},
  };
  for (const Case& c : cases) {
    int32_t value = 77, pos = -9;
    ParseLongChecked(c.text, &value, &pos);
    EXPECT_EQ(pos, c.errorPos) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(KrNumberTest, ParseShortAndUnchecked) {
  int16_t s = 77;
  int32_t pos;
  ParseShortChecked("32767", &s, &pos);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(s, 32767);
  s = 77;
  ParseShortChecked("32768", &s, &pos);
  EXPECT_EQ(pos, 6);
  EXPECT_EQ(s, 77);
  ParseShortChecked("-3.9", &s, &pos);
  EXPECT_EQ(s, -3);

  int32_t v = 77;
  // The unchecked form reports no range error: 3000000000 turns into INT32_MIN with position 0.
  ParseLongUnchecked("3000000000", &v, &pos);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(v, INT32_MIN);
  ParseLongUnchecked("99.9x", &v, &pos);
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(v, 99);

  double d = 0;
  ParseDoubleChecked("2.5e", &d, &pos);  // the value is written even on an error
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(d, 2.5);
  ParseDoubleChecked("1e999", &d, &pos);
  EXPECT_EQ(pos, 6);
  ParseDoubleChecked("NaN", &d, &pos);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(d, 0.0);
  ParseDoubleChecked("0x1p3", &d, &pos);
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(d, 0.0);
}

// A German process locale must not change what a number text means.
TEST(KrNumberTest, IndependentOfTheProcessLocale) {
  // Copied at once, since a later setlocale call may overwrite the text behind the returned
  // pointer.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  double d = 0;
  int32_t pos;
  ParseDoubleChecked("3.25", &d, &pos);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(d, 3.25);
  char out[64];
  EXPECT_STREQ(FormatDouble(out, 3.25, 3, 63), "3.250");
  char formatted[260];
  EXPECT_STREQ(FormatIntoBuffer(formatted, "%.2f;%g", 3.25, 0.5), "3.25;0.5");
  // Must come before the skip below, which leaves the function.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!german) GTEST_SKIP() << "no German locale installed; checked under the current one";
}

TEST(KrNumberTest, Formatting) {
  char out[64];
  EXPECT_STREQ(FormatDouble(out, 3.14159, 2, 63), "3.14");
  // The half rounds to the even neighbour 0, and the minus sign survives.
  EXPECT_STREQ(FormatDouble(out, -0.5, 0, 63), "-0");
  EXPECT_STREQ(FormatDouble(out, 1234.5, 1, 4), "1234");  // bounded
  char big[260];
  EXPECT_STREQ(FormatIntoBuffer(big, "%d-%s", 7, "x"), "7-x");
  std::string longText(400, 'y');
  FormatIntoBuffer(big, "%s", longText.c_str());
  EXPECT_EQ(std::strlen(big), 259u);
}

TEST(KrNumberTest, LocaleDecimalSeparator) {
  SetDecimalSeparator(',');
  double d = 0;
  int32_t pos = -1;
  ParseLocaleDouble("3,5", &d, &pos);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(d, 3.5);
  // Grouping is not understood: reading takes "1.234" and stops at the comma, the sixth character.
  ParseLocaleDouble("1.234,5", &d, &pos);
  EXPECT_EQ(pos, 6);
  ParseLocaleDouble("123456789012345678901", &d, &pos);  // at most 19 characters read
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(d, 1234567890123456789.0);
  char out[32];
  EXPECT_STREQ(FormatLocaleDouble(out, 3.5, 2, 31), "3,50");
  SetDecimalSeparator(0);  // an empty setting keeps the full stop
  EXPECT_EQ(DecimalSeparator, '.');
  EXPECT_STREQ(FormatLocaleDouble(out, 3.5, 2, 31), "3.50");
}

}  // namespace
}  // namespace cvn
