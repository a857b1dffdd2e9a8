#include "runtime/krlib/krnumber.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/krlib/krstring.h"

namespace cvn {

char DecimalSeparator = '.';

namespace {

// The C locale, whatever the process locale is (the GUI sets the user's).
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// How many characters of text form a decimal number: white space, a sign,
// digits with a full stop, an exponent. 0 when there is no number at all.
size_t DecimalNumberLength(const char* text) {
  size_t i = 0;
  while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')) i++;
  if (text[i] == '+' || text[i] == '-') i++;
  size_t digits = 0;
  for (; IsDigit(text[i]); i++) digits++;
  if (text[i] == '.')
    for (i++; IsDigit(text[i]); i++) digits++;
  if (digits == 0) return 0;
  if (text[i] == 'e' || text[i] == 'E') {
    size_t k = i + 1;
    if (text[k] == '+' || text[k] == '-') k++;
    if (IsDigit(text[k])) {
      while (IsDigit(text[k])) k++;
      i = k;
    }
  }
  return i;
}

// Reads a double; answers the error position as the parsers define it. Only
// decimal texts are read (the C library would also take hexadecimal numbers,
// infinity and NaN).
int32_t ReadDouble(const char* text, double* value) {
  if (!text) text = "";
  size_t read = DecimalNumberLength(text);
  std::string number(text, read);
  errno = 0;
  *value = read ? strtod_l(number.c_str(), nullptr, CLocale()) : 0.0;
  bool overflow = errno == ERANGE && std::isinf(*value);
  size_t len = std::strlen(text);
  if (read < len) return int32_t(read) + 1;
  return overflow ? int32_t(len) + 1 : 0;
}

int32_t TruncateToLong(double d) {
  // What the processor's conversion gives for values it cannot hold.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return int32_t(d);
}

}  // namespace

void ParseLongChecked(const char* text, int32_t* value, int32_t* errorPos) {
  if (!text) text = "";
  double d;
  int32_t pos = ReadDouble(text, &d);
  if (pos == 0 && !(d >= -2147483648.0 && d <= 2147483647.0)) pos = int32_t(std::strlen(text)) + 1;
  *errorPos = pos;
  if (pos == 0) *value = int32_t(d);
}

void ParseShortChecked(const char* text, int16_t* value, int32_t* errorPos) {
  if (!text) text = "";
  double d;
  int32_t pos = ReadDouble(text, &d);
  if (pos == 0 && !(d >= -32768.0 && d <= 32767.0)) pos = int32_t(std::strlen(text)) + 1;
  *errorPos = pos;
  if (pos == 0) *value = int16_t(d);
}

void ParseDoubleChecked(const char* text, double* value, int32_t* errorPos) {
  *errorPos = ReadDouble(text, value);
}

void ParseLongUnchecked(const char* text, int32_t* value, int32_t* errorPos) {
  double d;
  *errorPos = ReadDouble(text, &d);
  *value = TruncateToLong(d);
}

char* FormatDouble(char* destination, double value, int precision, int n) {
  char work[400];
  if (precision < 0) precision = 6;
  if (precision > 60) precision = 60;
  auto r = std::to_chars(work, work + sizeof work - 1, value, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) r.ptr = work;
  *r.ptr = 0;
  return CopyStringBounded(destination, work, n);
}

char* FormatIntoBuffer(char* destination, const char* format, ...) {
  char work[260];
  va_list args;
  va_start(args, format);
  locale_t previous = uselocale(CLocale());  // "%f" writes a full stop whatever the user's locale
  std::vsnprintf(work, sizeof work, format, args);
  uselocale(previous);
  va_end(args);
  std::memcpy(destination, work, std::strlen(work) + 1);
  return destination;
}

void SetDecimalSeparator(char c) {
  DecimalSeparator = c ? c : '.';
}

void ParseLocaleDouble(const char* text, double* value, int32_t* errorPos) {
  char copy[20];
  CopyStringOrEmpty(copy, text, 19);
  for (char* p = copy; *p; ++p)
    if (*p == DecimalSeparator) *p = '.';
  ParseDoubleChecked(copy, value, errorPos);
}

char* FormatLocaleDouble(char* destination, double value, int32_t precision, int n) {
  FormatDouble(destination, value, precision, n);
  for (char* p = destination; *p; ++p)
    if (*p == '.') *p = DecimalSeparator;
  return destination;
}

}  // namespace cvn
