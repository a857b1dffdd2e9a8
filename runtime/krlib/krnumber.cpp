#include "runtime/krlib/krnumber.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/krlib/krstring.h"

namespace cvn {

char DecimalSeparator = '.';

namespace {

// The C locale, whatever the process locale is (the GUI sets the user's).
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return c;
}

// Reads a double; answers the error position as the parsers define it.
int32_t ReadDouble(const char* text, double* value) {
  if (!text) text = "";
  char* end = nullptr;
  errno = 0;
  *value = strtod_l(text, &end, CLocale());
  bool overflow = errno == ERANGE && std::isinf(*value);
  size_t len = std::strlen(text);
  if (size_t(end - text) < len) return int32_t(end - text) + 1;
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
