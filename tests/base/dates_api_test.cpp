/*
 * Checks the exported date and time calls, which convert between texts, packed dates and minutes
 * of the day. Text results go to a caller's buffer with a length limit; a failed parse returns 0
 * and sets the optional error variable to 1. The expected texts rely on the formats that a freshly
 * reset engine context gives.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/datum.h"
#include "engine/context.h"
#include "zemcore.h"

namespace zem {
namespace {

class DatesApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(DatesApiTest, DateTexts) {
  int16_t err = -1;
  // 5 March 2001 packs to 1024512 + 96 + 5 = 1024613.
  EXPECT_EQ(DateStrToLongInt("05.03.2001", &err), 2001 * 512 + 3 * 32 + 5);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(DateStrToLongInt("31.02.2001", &err), 0);
  EXPECT_EQ(err, 1);
  // Only the first 10 characters are read.
  EXPECT_EQ(DateStrToLongInt("05.03.20011", &err), 2001 * 512 + 3 * 32 + 5);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(DateStrToLongInt(nullptr, nullptr), 0);

  char buf[16];
  LongIntToDateStr(2001 * 512 + 3 * 32 + 5, buf, 10);
  EXPECT_STREQ(buf, "05.03.2001");
  std::memset(buf, 'x', sizeof buf);
  LongIntToDateStr(2001 * 512 + 3 * 32 + 5, buf, 9);  // too short: empty text
  EXPECT_STREQ(buf, "");
  std::memset(buf, 'x', sizeof buf);
  LongIntToDateStr(2001 * 512 + 3 * 32 + 5, buf, 0);  // nothing written
  EXPECT_EQ(buf[0], 'x');
  LongIntToDateStr(1, nullptr, 10);
}

TEST_F(DatesApiTest, TimeTexts) {
  int16_t err = -1;
  EXPECT_EQ(TimeStrToLongInt("8:30", &err), 510);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(TimeStrToLongInt("24:00", &err), 1440);
  EXPECT_EQ(TimeStrToLongInt("7:60", &err), 0);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(TimeStrToLongInt("08:301", &err), 510);  // at most 5 characters
  EXPECT_EQ(err, 0);

  char buf[16];
  LongIntToTimeStr(510, buf, 10);
  EXPECT_STREQ(buf, "08:30");
  LongIntToTimeStr(1440, buf, 10);
  EXPECT_STREQ(buf, "");
  LongIntToTimeStr(-1, buf, 10);
  EXPECT_STREQ(buf, "");
  // The sum is 65596, which cut to 16 bits would be 60.
  LongIntToTimeStr(65536 + 60, buf, 10);  // not read as 01:00
  EXPECT_STREQ(buf, "");
  SetDateTimeFormats(0, 2);
  LongIntToTimeStr(1230, buf, 10);
  EXPECT_STREQ(buf, "08:30 pm");
  LongIntToTimeStr(1230, buf, 9);
  EXPECT_STREQ(buf, "");
}

TEST_F(DatesApiTest, TodayAndNow) {
  // Room for 40 characters plus the terminating null.
  char date[41], time[41];
  ZemGetDate(date, 40);
  ZemGetTime(time, 40);
  int16_t err = -1;
  EXPECT_EQ(DateStrToLongInt(date, &err), TodayPacked());
  EXPECT_EQ(err, 0);
  TimeStrToLongInt(time, &err);
  EXPECT_EQ(err, 0) << time;
  // Here a short limit cuts the text, while LongIntToDateStr above gives an empty one.
  ZemGetDate(date, 2);
  EXPECT_EQ(std::strlen(date), 2u);
}

}  // namespace
}  // namespace zem
