/*
 * Checks the date and time arithmetic against fixed tables, an independent month-length rule and
 * the system clock. A packed date is year * 512 + month * 32 + day; the tests take it from and to
 * text and day numbers, derive weekday names and weeks, and convert DOS words and minutes
 * likewise. The formats set by SetDateTimeFormats shape the texts of later calls, so each test
 * starts with a reset engine context.
 */
#include "engine/base/datum.h"

#include <gtest/gtest.h>

#include <ctime>

#include "engine/base/common.h"
#include "engine/context.h"
#include "print_shortstr.h"

namespace zem {
namespace {

// Nothing is checked here, so the tests can build impossible dates such as 31 February. The day
// has 5 bits and the month 4, hence 1 January 0001 is 512 + 32 + 1 = 545.
constexpr TPackedDate Packed(int y, int m, int d) {
  return y * 512 + m * 32 + d;
}

class DatumTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(DatumTest, DateTextToPacked) {
  // Dots mean day first, slashes month first. A missing year is 2000, a two-digit one turns at 30
  // (29 is 2029, 30 is 1930), and 100 is taken as written. Empty text is valid and gives 0.
  struct Case {
    const char* text;
    int result;
    TPackedDate packed;
  } cases[] = {
      {"", 0, 0},
      {"29.2.2000", 0, Packed(2000, 2, 29)},
      {"29.2.1900", 1, 0},
      {"28.2.1900", 0, Packed(1900, 2, 28)},
      {"29.2.2004", 0, Packed(2004, 2, 29)},
      {"31.4.2001", 1, 0},
      {"31.5.2001", 0, Packed(2001, 5, 31)},
      {"1.2.", 0, Packed(2000, 2, 1)},
      {"1.2", 0, Packed(2000, 2, 1)},
      {"12/31/99", 0, Packed(1999, 12, 31)},
      {"1.1.29", 0, Packed(2029, 1, 1)},
      {"1.1.30", 0, Packed(1930, 1, 1)},
      {"1.1.100", 0, Packed(100, 1, 1)},
      {"1.1.9999", 0, Packed(9999, 1, 1)},
      {"1.1.10000", 1, 0},
      {"5.3.2001x", 1, 0},
      {"05.03.2001", 0, Packed(2001, 3, 5)},
      {"0.3.2001", 1, 0},
      {"32.1.2001", 1, 0},
      {"1.13.2001", 1, 0},
      {"1.0.2001", 1, 0},
      {"1/2/3", 0, Packed(2003, 1, 2)},
      {"1.2/3", 1, 0},       // the separators must match the form
      {"9999999999", 1, 0},  // a long digit run saturates
      {"1.1.99999999", 1, 0},
      {"1.1.2001 rest", 1, 0},                   // read are the first 10 characters: "1.1.2001 r"
      {"01.01.2001999", 0, Packed(2001, 1, 1)},  // cut to "01.01.2001"
      {" 1.1.2001", 1, 0},
  };
  for (const auto& c : cases) {
    TPackedDate d = -1;
    EXPECT_EQ(DateTextToPacked(ShortStr(c.text), d), c.result) << c.text;
    EXPECT_EQ(d, c.packed) << c.text;
  }
}

TEST_F(DatumTest, DateTextsInAllFormats) {
  struct Case {
    TPackedDate d;
    const char* f0;
    const char* f1;
    const char* f2;
  } cases[] = {
      {Packed(2001, 3, 5), "05.03.2001", "05.03.01", "03/05/01"},
      {Packed(1999, 12, 31), "31.12.1999", "31.12.99", "12/31/99"},
      {Packed(0, 7, 4), "04.07.0001", "04.07.01", "07/04/01"},      // year 0 shows as 1
      {Packed(2001, 2, 31), "01.01.0001", "01.01.01", "01/01/01"},  // not a real date
      {Packed(2001, 2, 0), "01.01.0001", "01.01.01", "01/01/01"},
      {Packed(2001, 13, 1), "01.01.0001", "01.01.01", "01/01/01"},
      {0, "", "", ""},
  };
  for (const auto& c : cases) {
    SetDateTimeFormats(0, 0);
    EXPECT_EQ(PackedToDateText(c.d), c.f0);
    SetDateTimeFormats(1, 0);
    EXPECT_EQ(PackedToDateText(c.d), c.f1);
    SetDateTimeFormats(2, 0);
    EXPECT_EQ(PackedToDateText(c.d), c.f2);
  }
  // Texts read back in every format.
  for (int f = 0; f < 3; ++f) {
    // In formats 1 and 2 the year is only 24, which reads back as 2024; the separator tells the
    // parser the order of day and month.
    SetDateTimeFormats(f, 0);
    TPackedDate d = 0;
    ShortStr text = PackedToDateText(Packed(2024, 2, 29));
    EXPECT_EQ(DateTextToPacked(text, d), 0);
    EXPECT_EQ(d, Packed(2024, 2, 29)) << f;
  }
}

TEST_F(DatumTest, Times) {
  // 24:00 is accepted as the end of the day, but 24:01 is not; the minutes may be left out, and so
  // may the hour, as in ":30".
  struct Case {
    const char* text;
    int result;
    uint16_t minutes;
  } cases[] = {
      {"", 0, 0},         {"8", 0, 480},         {"8:30", 0, 510},   {"08:30", 0, 510},
      {"24:00", 0, 1440}, {"24", 0, 1440},       {"23:59", 0, 1439}, {"8.30", 1, 0},
      {"24:01", 1, 0},    {"7:60", 1, 0},        {"25", 1, 0},       {"8:30x", 1, 0},
      {":30", 0, 30},     {"99999999999", 1, 0},
  };
  for (const auto& c : cases) {
    uint16_t m = 7;
    EXPECT_EQ(TimeTextToMinutes(ShortStr(c.text), m), c.result) << c.text;
    EXPECT_EQ(m, c.minutes) << c.text;
  }

  // 1440 parses but has no text, so 24:00 does not survive a round trip. In format 2, 1230 is 720
  // + 510, hence 08:30 pm.
  struct Out {
    uint16_t minutes;
    const char* f0;
    const char* f2;
  } outs[] = {
      {0, "00:00", "12:00 am"},
      {510, "08:30", "08:30 am"},
      {720, "12:00", "12:00 pm"},
      {1230, "20:30", "08:30 pm"},
      {1439, "23:59", "11:59 pm"},
      {1440, "", ""},
      {65535, "", ""},
  };
  for (const auto& o : outs) {
    SetDateTimeFormats(0, 0);
    EXPECT_EQ(MinutesToTimeText(o.minutes), o.f0) << o.minutes;
    SetDateTimeFormats(0, 1);
    EXPECT_EQ(MinutesToTimeText(o.minutes), o.f0) << o.minutes;
    SetDateTimeFormats(0, 2);
    EXPECT_EQ(MinutesToTimeText(o.minutes), o.f2) << o.minutes;
  }
}

TEST_F(DatumTest, DayNumbers) {
  // Day 1 is 1 January of year 0, a leap year of 366 days, which puts 1 January 0001 at 367.
  EXPECT_EQ(PackedToDayNumber(545), 367);  // 1 January 0001
  EXPECT_EQ(DayNameOfDayNumber(367), "Montag");
  EXPECT_EQ(DayNameOfDayNumber(368), "Dienstag");
  EXPECT_EQ(PackedToDayNumber(0), 0);
  EXPECT_EQ(DayNumberToPacked(0), 0);
  // Negative input is taken by its absolute value in both directions.
  EXPECT_EQ(PackedToDayNumber(-545), 367);
  EXPECT_EQ(DayNumberToPacked(-367), 545);
  EXPECT_EQ(PackedToDayNumber(Packed(1980, 1, 1)), 723181);
  // 2000 had a 29 February between these dates, 1900 had none.
  EXPECT_EQ(PackedToDayNumber(Packed(2000, 3, 1)) - PackedToDayNumber(Packed(2000, 2, 28)), 2);
  EXPECT_EQ(PackedToDayNumber(Packed(1900, 3, 1)) - PackedToDayNumber(Packed(1900, 2, 28)), 1);
  // Day numbers differ from days since 1970 by a constant.
  EXPECT_EQ(PackedToDayNumber(Packed(1970, 1, 1)), 719529);

  // Every date of years 1 to 2400 and a few far ones survive the round trip,
  // and consecutive dates have consecutive numbers.
  auto days = [](int y, int m) {
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int len[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return len[m - 1];
  };
  TDayNumber prev = PackedToDayNumber(Packed(0, 12, 31));
  for (int y = 1; y <= 2400; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1; d <= days(y, m); ++d) {
        TPackedDate p = Packed(y, m, d);
        TDayNumber n = PackedToDayNumber(p);
        // ASSERT stops at the first bad day; EXPECT could report some 876000 of them.
        ASSERT_EQ(n, prev + 1) << y << "-" << m << "-" << d;
        ASSERT_EQ(DayNumberToPacked(n), p) << y << "-" << m << "-" << d;
        prev = n;
      }
    }
  }
  // Year 100000 needs more than 16 bits and is divisible by 400, so it has a 29 February; times
  // 512 it still fits 32 bits.
  for (TPackedDate p : {Packed(9999, 12, 31), Packed(65535, 6, 15), Packed(100000, 2, 29)})
    EXPECT_EQ(DayNumberToPacked(PackedToDayNumber(p)), p);
  DayNumberToPacked(INT32_MIN);  // no overflow
}

TEST_F(DatumTest, WeekdayNamesFollowTheDateFormat) {
  TDayNumber sunday = PackedToDayNumber(Packed(2010, 1, 3));
  const char* german[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                           "Donnerstag", "Freitag", "Samstag"};
  const char* english[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                            "Thursday", "Friday", "Saturday"};
  for (int k = 0; k < 7; ++k) {
    SetDateTimeFormats(1, 0);
    EXPECT_EQ(DayNameOfDayNumber(sunday + k), german[k]);
    SetDateTimeFormats(2, 0);
    EXPECT_EQ(DayNameOfDayNumber(sunday + k), english[k]);
  }
  SetDateTimeFormats(2, 0);
  // Negative numbers count on backwards here instead of being mirrored: 367 mod 7 = 3 is Monday,
  // and -1 brought to the remainder 6 is Thursday.
  EXPECT_EQ(DayNameOfDayNumber(-1), "Thursday");  // no negative index
  EXPECT_THROW(SetDateTimeFormats(3, 0), EAssertionFailed);
  EXPECT_THROW(SetDateTimeFormats(0, -1), EAssertionFailed);
  try {
    SetDateTimeFormats(0, 7);
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Unknown time format (DATUM)");
  }
}

TEST_F(DatumTest, WeekOfYear) {
  // Weeks begin on Monday and stay within their year, unlike ISO weeks. Days before the first
  // Monday are week 1 when 1 January is no later than Thursday, otherwise week 0. So 29 December
  // 2008, day 364 of a year begun on a Tuesday, is (364 - 1 + 1) / 7 + 1 = 53.
  struct Case {
    TPackedDate d;
    int week;
  } cases[] = {
      {Packed(2010, 1, 1), 0},  // Friday: the days before the first Monday are week 0
      {Packed(2010, 1, 3), 0},  // Sunday
      {Packed(2010, 1, 4), 1},  // Monday
      {Packed(2010, 12, 31), 52},
      {Packed(2009, 1, 1), 1},  // Thursday: week 1
      {Packed(2009, 12, 31), 53},
      {Packed(2007, 1, 1), 1},  // Monday
      {Packed(2007, 1, 7), 1},
      {Packed(2007, 1, 8), 2},
      {Packed(2008, 12, 29), 53},  // 1 January 2008 was a Tuesday
      {Packed(2012, 1, 1), 0},     // Sunday
      {Packed(2012, 1, 2), 1},
      {Packed(2015, 12, 31), 53},  // 2015 began on a Thursday
      {Packed(2016, 1, 3), 0},     // 2016 began on a Friday
      {0, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WeekOfYear(c.d), c.week) << c.d;
}

TEST_F(DatumTest, DosDateAndTime) {
  struct Case {
    int y, m, d;
  } cases[] = {{1980, 1, 1},  {1999, 12, 31}, {2000, 2, 29}, {2079, 12, 31},
               {2080, 2, 29}, {2080, 3, 1},   {2100, 3, 1},  {2107, 12, 31}};
  for (const auto& c : cases) {
    // The DOS word has the same layout, with the year counted from 1980 in 7 bits, which ends at
    // 2107; 29 February 2000 is 10240 + 64 + 29 = 10333.
    uint16_t w = uint16_t(((c.y - 1980) << 9) | (c.m << 5) | c.d);
    EXPECT_EQ(DosDateToDayNumber(w), PackedToDayNumber(Packed(c.y, c.m, c.d))) << c.y;
  }
  // The old offset-based count (year 100 after 1980 taken as no leap year)
  // agrees up to 29 February 2080.
  EXPECT_EQ(DosDateToDayNumber(0), 723180);
  // Seconds are stored halved in the low 5 bits: 13:45:58 still gives 825, cut and not rounded up.
  EXPECT_EQ(DosTimeToMinutes(uint16_t((13 << 11) | (45 << 5) | 29)), 13 * 60 + 45);
  EXPECT_EQ(DosTimeToMinutes(0), 0);
}

TEST_F(DatumTest, TodayAndNow) {
  std::time_t t = std::time(nullptr);
  std::tm lt;
  localtime_r(&t, &lt);
  TPackedDate today = TodayPacked();
  EXPECT_EQ(today >> 9, lt.tm_year + 1900);
  double now = CurrentTimeMinutes();
  EXPECT_GE(now, 0.0);
  EXPECT_LT(now, 1440.0);
}

TEST_F(DatumTest, UnpackClampsTheMonth) {
  // UnpackDate leaves its parts in the engine context. Month 15 still fits the 4 bits (480 < 512),
  // so it does not spill into the year.
  UnpackDate(Packed(2001, 0, 5));
  EXPECT_EQ(Ctx().datum.month, 1);
  UnpackDate(Packed(2001, 15, 5));
  EXPECT_EQ(Ctx().datum.month, 12);
  EXPECT_EQ(Ctx().datum.year, 2001u);
  EXPECT_EQ(Ctx().datum.day, 5);
}

}  // namespace
}  // namespace zem
