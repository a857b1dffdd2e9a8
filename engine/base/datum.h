// Dates and times (unit DATUM): packed dates, day numbers, minutes since
// midnight, and their texts in the date and time formats that the macro
// language selects; today's date, the current time, weekday names, the week of
// the year and the date and time words of DOS file time stamps.
//
// TPackedDate (int32): year * 512 + month * 32 + day; 0 = no date.
//   bits 0..4 day, 5..8 month, 9.. year
// TDayNumber (int32): days of the proleptic Gregorian calendar, 1 January of
//   the year 1 being day 367 (the count starts at a year 0 taken as a leap
//   year); (n + 5) mod 7 is the weekday, 0 = Sunday. 0 = no date.
// Minutes: 0..1439 since midnight, 1440 for 24:00.
//
// Text results share one buffer of at most 10 characters, valid until the
// next call.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

using TPackedDate = int32_t;
using TDayNumber = int32_t;

struct DatumState {
  int dateFormat = 0;                     // 0 dd.mm.yyyy, 1 dd.mm.yy, 2 mm/dd/yy
  int timeFormat = 0;                     // 0, 1 hh:mm on 24 hours; 2 hh:mm am/pm
  const char* const* dayNames = nullptr;  // Sunday first
  ShortStr dateText;                      // the shared text buffer
  // Work variables of the last conversion.
  uint32_t year = 0;
  int month = 0, day = 0;
  int february = 28;
};

void InitDatumUnit(DatumState& s);

// Selects the formats (0, 1 or 2 each) and the weekday names (German for date
// formats 0 and 1, English for 2). Any other value is an internal error.
void SetDateTimeFormats(int dateFormat, int timeFormat);

// 0 and the date, or 1 and 0 for a text that is no date. "d.m.y" or "m/d/y";
// a missing year is 2000, years below 30 are 20xx, 30..99 are 19xx.
int DateTextToPacked(const ShortStr& text, TPackedDate& packed);
// Empty for 0; a date that does not exist shows as 1 January of the year 1.
const ShortStr& PackedToDateText(TPackedDate d);
// 0 and the minutes, or 1 for a text that is no time ("8", "8:30", "24:00").
int TimeTextToMinutes(const ShortStr& text, uint16_t& minutes);
// Empty when the hour would be 24 or more.
const ShortStr& MinutesToTimeText(uint16_t minutes);

TPackedDate TodayPacked();
// Minutes since midnight of the local clock, seconds as the fraction.
double CurrentTimeMinutes();

// 0 gives 0; a negative value is taken as its absolute value.
TDayNumber PackedToDayNumber(TPackedDate d);
TPackedDate DayNumberToPacked(TDayNumber n);
// The weekday name in the current format's language.
const ShortStr& DayNameOfDayNumber(TDayNumber n);
// Week 1 holds 1 January when that is a Monday to Thursday; days before the
// first Monday of other years are week 0; late December may give 53.
uint8_t WeekOfYear(TPackedDate d);
// Splits into the work variables year, month (0 -> 1, above 12 -> 12), day.
void UnpackDate(TPackedDate d);

// A DOS date word (year since 1980 in bits 9..15) as a day number.
TDayNumber DosDateToDayNumber(uint16_t dosDate);
// A DOS time word: hours * 60 + minutes (the two-second count is dropped).
uint16_t DosTimeToMinutes(uint16_t dosTime);

}  // namespace zem
