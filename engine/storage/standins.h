// Private stand-ins for text, number and date helpers of the base units that the
// table units need before those units are in the tree. Each routine here keeps
// the name and the behaviour of the base routine it stands for, so that switching
// over is a matter of replacing this header's uses by the base unit's headers.
//
// Dates and times are formatted in date format 0 (dd.mm.yyyy) and time format 0
// (hh:mm) only; the selectable formats belong to the date unit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/base/shortstr.h"

namespace zem::standin {

// Above 2147483647 gives 2147483647, below -2147483647 gives -2147483647;
// otherwise rounded to the nearest integer, halves to the even neighbour.
inline int32_t RealToLongSaturated(double v) {
  if (std::isnan(v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483647.0) return -2147483647;
  return static_cast<int32_t>(std::nearbyint(v));
}

inline uint8_t UpperCharGerman(uint8_t c) {
  if (c >= 'a' && c <= 'z') return uint8_t(c - 32);
  switch (c) {
    case 0xE4:
      return 0xC4;  // ae
    case 0xF6:
      return 0xD6;  // oe
    case 0xFC:
      return 0xDC;  // ue
    default:
      return c;
  }
}

inline ShortStr UpperStrGerman(const ShortStr& s) {
  ShortStr r(s);
  for (int i = 1; i <= r.len(); ++i) r.at(i) = UpperCharGerman(r.at(i));
  return r;
}

inline bool IsFileNameChar(uint8_t c) {
  if (c >= 'a' && c <= 'z') c = uint8_t(c - 32);
  if (c == '-' || c == '@' || c == '_') return true;
  if (c >= '0' && c <= '9') return true;
  if (c >= 'A' && c <= 'Z') return true;
  switch (c) {
    case 196:
    case 214:
    case 220:
    case 228:
    case 246:
    case 252:
    case 223:
      return true;
    default:
      return false;
  }
}

// The longest leading run of file-name characters and ".", without trailing
// "_", at most 40 characters.
inline ShortStr LeadingNameOf(const ShortStr& s) {
  ShortStr r;
  for (int i = 1; i <= s.len() && r.len() < 40; ++i) {
    uint8_t c = s.at(i);
    if (!IsFileNameChar(c) && c != '.') break;
    r += char(c);
  }
  while (r.len() > 0 && r.at(r.len()) == '_') r.setLen(r.len() - 1);
  return r;
}

// Drops characters from the end until at most width printable characters
// remain, then appends fill characters up to width printable characters.
inline void StrPadRightVisible(ShortStr& s, int width, char fill) {
  auto visible = [&]() {
    int n = 0;
    for (int i = 1; i <= s.len(); ++i) n += s.at(i) > 31 ? 1 : 0;
    return n;
  };
  while (visible() > width && s.len() > 0) s.setLen(s.len() - 1);
  int v = visible();
  while (v < width && s.len() < ShortStr::kMax) {
    s += fill;
    ++v;
  }
}

// Splits a path at its last "\" or "/" and the name at its first ".".
inline void SplitPath(const ShortStr& path, ShortStr& dir, ShortStr& name, ShortStr& ext) {
  int cut = 0;
  for (int i = 1; i <= path.len(); ++i)
    if (path.at(i) == '\\' || path.at(i) == '/') cut = i;
  dir.assign(path.view().substr(0, size_t(cut)));
  std::string_view file = path.view().substr(size_t(cut));
  size_t dot = file.find('.');
  if (dot == std::string_view::npos) {
    name.assign(file);
    ext.clear();
  } else {
    name.assign(file.substr(0, dot));
    ext.assign(file.substr(dot, 10));
  }
}

// --- dates ---------------------------------------------------------------

inline bool IsLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline int MonthLength(int y, int m) {
  static const int kLen[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kLen[m - 1];
}

// Leap years 0..y-1, year 0 counted as one.
inline int32_t LeapDaysBefore(uint16_t y) {
  if (y == 0) return 0;
  int32_t p = y - 1;
  return p / 4 + 1 + p / 400 - p / 100;
}

inline void UnpackDate(int32_t d, int& y, int& m, int& day) {
  y = d >> 9;
  m = (d >> 5) & 15;
  day = d & 31;
  if (m == 0) m = 1;
  if (m > 12) m = 12;
}

inline int32_t PackedToDayNumber(int32_t d) {
  if (d == 0) return 0;
  if (d < 0) d = -d;
  int y, m, day;
  UnpackDate(d, y, m, day);
  int32_t n = int32_t(y) * 365 + LeapDaysBefore(uint16_t(y));
  for (int i = 1; i < m; ++i) n += MonthLength(y, i);
  return n + day;
}

inline int32_t DayNumberToPacked(int32_t n) {
  if (n == 0) return 0;
  if (n < 0) n = -n;
  int32_t y = n / 365;
  int32_t r = n % 365 - LeapDaysBefore(uint16_t(y));
  while (r <= 0) {
    --y;
    r += IsLeapYear(y) ? 366 : 365;
  }
  int m = 1;
  while (m < 12 && MonthLength(y, m) < r) {
    r -= MonthLength(y, m);
    ++m;
  }
  return y * 512 + m * 32 + r;
}

inline ShortStr PackedToDateText(int32_t d) {
  if (d == 0) return ShortStr();
  int y = d >> 9, m = (d >> 5) & 15, day = d & 31;
  if (y == 0) y = 1;
  if (m < 1 || m > 12 || day < 1 || day > MonthLength(y, m)) y = 1, m = 1, day = 1;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", day, m, y);
  return ShortStr(std::string_view(buf).substr(0, 10));
}

// 0 and the packed date, or 1 and 0.
inline int DateTextToPacked(const ShortStr& text, int32_t& out) {
  out = 0;
  if (text.empty()) return 0;
  std::string_view s = text.view().substr(0, 10);
  bool dotted = s.find('.') != std::string_view::npos;
  char sep = dotted ? '.' : '/';
  size_t pos = 0;
  auto number = [&]() {
    int32_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') v = v * 10 + (s[pos++] - '0');
    return v;
  };
  int32_t a = number(), b = 0, c = 0;
  if (pos < s.size() && s[pos] == sep) ++pos, b = number();
  if (pos < s.size() && s[pos] == sep) ++pos, c = number();
  if (pos < s.size() || c > 9999) return 1;
  int32_t day = dotted ? a : b, month = dotted ? b : a, year = c;
  if (year < 30)
    year += 2000;
  else if (year < 100)
    year += 1900;
  if (day == 0 || day > 31 || month == 0 || month > 12) return 1;
  if (day > MonthLength(year, month)) return 1;
  out = year * 512 + month * 32 + day;
  return 0;
}

inline ShortStr MinutesToTimeText(uint16_t minutes) {
  if (minutes / 60 >= 24) return ShortStr();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return ShortStr(buf);
}

// 0 and the minutes, or 1.
inline int TimeTextToMinutes(const ShortStr& text, int16_t& out) {
  out = 0;
  if (text.empty()) return 0;
  std::string_view s = text.view();
  size_t pos = 0;
  int32_t h = 0, m = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && h < 10000)
    h = h * 10 + (s[pos++] - '0');
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && m < 10000)
      m = m * 10 + (s[pos++] - '0');
  }
  if (pos < s.size()) return 1;
  if ((h <= 23 && m <= 59) || (h == 24 && m == 0)) {
    out = int16_t(h * 60 + m);
    return 0;
  }
  return 1;
}

}  // namespace zem::standin
