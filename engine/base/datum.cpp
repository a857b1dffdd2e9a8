/*
 * Converts dates between text, a packed integer (year * 512 + month * 32 + day) and a running day
 * number, and times between text and minutes since midnight. Day numbers serve for weekdays and
 * weeks, packed values for display. Results also pass through the shared DatumState: unpacking
 * leaves year, month and day there, and every text answer is a reference to the one dateText
 * buffer, so a caller must copy a text before asking for the next.
 */
#include "engine/base/datum.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "engine/base/base_context.h"
#include "engine/base/common.h"

namespace zem {

namespace {

// Index 0 is Sunday, the order that DayNameOfDayNumber computes.
const char* const kGermanDays[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                    "Donnerstag", "Freitag", "Samstag"};
const char* const kEnglishDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

DatumState& State() {
  return BaseCtx().datum;
}

bool IsLeapYear(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int MonthLength(int64_t year, int month) {
  return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month - 1];
}

// Leap years 0 .. y-1 (year 0 included).
int64_t LeapDaysBefore(int64_t y) {
  if (y <= 0) return 0;
  // The + 1 counts year 0. For y = 2001: 500 + 1 + 5 - 20 = 486.
  return (y - 1) / 4 + 1 + (y - 1) / 400 - (y - 1) / 100;
}

const ShortStr& Text(const std::string& t) {
  // Ten characters hold the longest regular form, "dd.mm.yyyy"; anything beyond is cut.
  State().dateText.assign(std::string_view(t).substr(0, 10));
  return State().dateText;
}

// A run of digits from pos, saturating far above every valid value.
int64_t DigitRun(const ShortStr& s, int& pos) {
  int64_t v = 0;
  while (pos <= s.len() && s.at(pos) >= '0' && s.at(pos) <= '9') {
    v = v * 10 + (s.at(pos) - '0');
    // Saturating at each digit keeps the next multiplication by 10 far inside 64 bits, however
    // long the run is.
    if (v > 2147483647) v = 2147483647;
    ++pos;
  }
  return v;
}

// A number behind its separator; 0 (position unchanged) without the separator.
int64_t NumberAfter(const ShortStr& s, int& pos, char sep) {
  if (pos > s.len() || s.at(pos) != uint8_t(sep)) return 0;
  ++pos;
  return DigitRun(s, pos);
}

std::string TwoDigits(int64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%02lld", static_cast<long long>(v));
  return b;
}

TDayNumber DayNumberOf(int64_t year, int month, int64_t day) {
  // 1 March 2024: 2024 * 365 + 491 leap days = 739251, plus 60 days for January and February, plus
  // 1, gives 739312.
  int64_t n = year * 365 + LeapDaysBefore(year);
  for (int m = 1; m < month; ++m) n += MonthLength(year, m);
  return TDayNumber(n + day);
}

struct tm LocalNow(long* micros) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm lt;
  localtime_r(&t, &lt);
  if (micros) *micros = tv.tv_usec;
  return lt;
}

}  // namespace

void InitDatumUnit(DatumState& s) {
  s.dateFormat = 0;
  s.timeFormat = 0;
  s.dayNames = kGermanDays;
  s.dateText.clear();
}

void SetDateTimeFormats(int dateFormat, int timeFormat) {
  // Both checks come before the first assignment, so a rejected call leaves the old formats in
  // force.
  if (dateFormat < 0 || dateFormat > 2) AssertionFailure("Unknown date format", "DATUM");
  if (timeFormat < 0 || timeFormat > 2) AssertionFailure("Unknown time format", "DATUM");
  DatumState& s = State();
  s.dateFormat = dateFormat;
  s.timeFormat = timeFormat;
  s.dayNames = dateFormat == 2 ? kEnglishDays : kGermanDays;
}

void UnpackDate(TPackedDate d) {
  DatumState& s = State();
  // Negating as unsigned keeps the smallest negative value from overflowing.
  uint32_t u = d < 0 ? uint32_t(0) - uint32_t(d) : uint32_t(d);
  s.year = u >> 9;
  s.month = int((u >> 5) & 15);
  s.day = int(u & 31);
  // The month field has 4 bits and can hold 0 to 15; it is forced into 1 to 12 because it later
  // indexes the month table.
  if (s.month == 0) s.month = 1;
  if (s.month > 12) s.month = 12;
  s.february = IsLeapYear(s.year) ? 29 : 28;
}

// Answers 0 for success and 1 for a bad date, with packed left at 0. An empty text is a valid
// empty date. Any dot selects day.month.year, otherwise the order is month/day/year.
int DateTextToPacked(const ShortStr& text, TPackedDate& packed) {
  packed = 0;
  if (text.empty()) return 0;
  DatumState& st = State();
  st.dateText.assign(text.view().substr(0, 10));
  const ShortStr s = st.dateText;
  bool dotted = s.view().find('.') != std::string_view::npos;
  char sep = dotted ? '.' : '/';
  int pos = 1;
  int64_t first = DigitRun(s, pos);
  int64_t second = NumberAfter(s, pos, sep);
  int64_t year = NumberAfter(s, pos, sep);
  int64_t day = dotted ? first : second;
  int64_t month = dotted ? second : first;
  // Characters left over after the third number make the text invalid.
  if (pos <= s.len() || year > 9999) return 1;
  // Two-digit years pivot at 30: 29 becomes 2029, 30 becomes 1930. A missing year reads as 0 and
  // becomes 2000.
  if (year < 30)
    year += 2000;
  else if (year < 100)
    year += 1900;
  if (day < 1 || day > 31 || month < 1 || month > 12) return 1;
  // Runs after the range check on month, which MonthLength uses as an index, and after the century
  // is known, which decides 29 February.
  if (day > MonthLength(year, int(month))) return 1;
  packed = TPackedDate(year * 512 + month * 32 + day);
  return 0;
}

const ShortStr& PackedToDateText(TPackedDate d) {
  if (d == 0) return Text("");
  DatumState& s = State();
  uint32_t u = uint32_t(d);
  int64_t year = d < 0 ? 0 : int64_t(u >> 9);
  int month = int((u >> 5) & 15);
  int day = int(u & 31);
  if (year == 0) year = 1;
  // An impossible date is shown as 1 January of year 1 rather than refused.
  if (month < 1 || month > 12 || day < 1 || day > MonthLength(year, month)) {
    year = 1, month = 1, day = 1;
  }
  s.year = uint32_t(year), s.month = month, s.day = day;
  switch (s.dateFormat) {
    case 0: {
      char b[32];
      std::snprintf(b, sizeof b, "%02d.%02d.%04lld", day, month, static_cast<long long>(year));
      return Text(b);
    }
    case 1:
      return Text(TwoDigits(day) + "." + TwoDigits(month) + "." + TwoDigits(year % 100));
    default:
      return Text(TwoDigits(month) + "/" + TwoDigits(day) + "/" + TwoDigits(year % 100));
  }
}

int TimeTextToMinutes(const ShortStr& text, uint16_t& minutes) {
  minutes = 0;
  if (text.empty()) return 0;
  int pos = 1;
  int64_t hours = DigitRun(text, pos);
  int64_t mins = NumberAfter(text, pos, ':');
  if (pos <= text.len()) return 1;
  // 24:00 is accepted as the end of the day; 24:01 fails the next check.
  if (hours == 24 && mins == 0) {
    minutes = 1440;
    return 0;
  }
  if (hours > 23 || mins > 59) return 1;
  minutes = uint16_t(hours * 60 + mins);
  return 0;
}

const ShortStr& MinutesToTimeText(uint16_t minutes) {
  int hour = minutes / 60, minute = minutes % 60;
  // This includes 1440, so the end of day that TimeTextToMinutes accepts is shown as an empty
  // text.
  if (hour >= 24) return Text("");
  if (State().timeFormat == 2) {
    // Hour 0 shows as 12 am, 12 as 12 pm and 13 as 01 pm.
    int h12 = hour % 12 == 0 ? 12 : hour % 12;
    return Text(TwoDigits(h12) + ":" + TwoDigits(minute) + (hour < 12 ? " am" : " pm"));
  }
  return Text(TwoDigits(hour) + ":" + TwoDigits(minute));
}

TPackedDate TodayPacked() {
  struct tm lt = LocalNow(nullptr);
  return TPackedDate((lt.tm_year + 1900) * 512 + (lt.tm_mon + 1) * 32 + lt.tm_mday);
}

double CurrentTimeMinutes() {
  long micros = 0;
  struct tm lt = LocalNow(&micros);
  return lt.tm_hour * 60.0 + lt.tm_min + (lt.tm_sec + micros / 1e6) / 60.0;
}

TDayNumber PackedToDayNumber(TPackedDate d) {
  if (d == 0) return 0;
  // Leaves the parts in the shared state, where the next lines and WeekOfYear read them.
  UnpackDate(d);
  const DatumState& s = State();
  return DayNumberOf(s.year, s.month, s.day);
}

TPackedDate DayNumberToPacked(TDayNumber n) {
  if (n == 0) return 0;
  int64_t v = n < 0 ? -int64_t(n) : int64_t(n);
  int64_t year = v / 365;
  // Dividing by 365 guesses the year too high, and the loop steps back. For 739312 the guess is
  // 2025 with r = 187 - 492 = -305; one step back to 2024 adds 366, giving day 61, which is 1
  // March.
  int64_t r = v % 365 - LeapDaysBefore(year);
  while (r <= 0) {
    --year;
    r += IsLeapYear(year) ? 366 : 365;
  }
  int month = 1;
  while (month < 12 && MonthLength(year, month) < r) r -= MonthLength(year, month++);
  DatumState& s = State();
  s.year = uint32_t(year), s.month = month, s.day = int(r);
  s.february = IsLeapYear(year) ? 29 : 28;
  return TPackedDate(uint32_t(year) * 512u + uint32_t(month) * 32u + uint32_t(r));
}

const ShortStr& DayNameOfDayNumber(TDayNumber n) {
  // The second modulo brings negative remainders into 0 to 6. Day 739312 gives 5, Friday.
  int64_t k = ((int64_t(n) + 5) % 7 + 7) % 7;
  return Text(State().dayNames[k]);
}

uint8_t WeekOfYear(TPackedDate d) {
  if (d == 0) return 0;
  TDayNumber n = PackedToDayNumber(d);
  int64_t year = State().year;
  TDayNumber jan1 = DayNumberOf(year, 1, 1);
  int64_t doy = int64_t(n) - jan1 + 1;
  int64_t w = (int64_t(jan1) + 4) % 7;  // Monday 0 .. Sunday 6
  // Week 1 holds 1 January if that falls on Monday to Thursday; otherwise it starts at the first
  // Monday and earlier days get week 0. Thus 1 January 2023, a Sunday, gives 6 / 7 = 0 and the
  // next day 1. Late December can reach 53.
  int64_t week = w < 4 ? (doy + w + 6) / 7 : (doy + w - 1) / 7;
  return uint8_t(week);
}

TDayNumber DosDateToDayNumber(uint16_t dosDate) {
  // Through the full year, so that the leap rule of 2100 and the days before
  // count right from 1 March 2080 on.
  int32_t year = 1980 + (dosDate >> 9);
  // The low 9 bits hold month and day in the same layout as a packed date, so only the year needs
  // converting.
  return PackedToDayNumber(year * 512 + (dosDate & 511));
}

uint16_t DosTimeToMinutes(uint16_t dosTime) {
  // Hours are the top 5 bits and minutes the next 6; the low 5 bits, the seconds, are dropped.
  return uint16_t((dosTime >> 11) * 60 + ((dosTime >> 5) & 63));
}

}  // namespace zem
