/*
 * Reports errors with ReportEngineError or ReportEngineErrorArg and reads them back through
 * ZemGetLastError, which returns the negated code and copies out the text. Reading also clears the
 * pending error, so a check has to report again before it reads again. The state sits in the
 * engine context, which the fixture resets before each test. Further tests cover the host's text
 * provider, the break and idle hooks and the assertion exception.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/base/common.h"
#include "engine/context.h"
#include "zemcore.h"

// Tables of CP1252 texts keep their hand layout ("\xF6" "ffnet").
// clang-format off
namespace zem {
namespace {

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  // Fetching consumes the pending error. The size is 255 for a 256-byte array because the call
  // puts its terminating zero behind that many characters.
  std::string Take(int16_t* code = nullptr) {
    char buf[256];
    buf[0] = 0;
    int16_t c = ZemGetLastError(buf, 255);
    if (code) *code = c;
    return buf;
  }
};

TEST_F(ErrorsTest, FileNameSuffixes) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {"C:\\DATEN\\KUNDEN.DAT", "Datei nicht gefunden oder Zugriff verweigert: KUNDEN.DAT C:\\DATEN\\"},
      {"/srv/daten/KUNDEN.DAT", "Datei nicht gefunden oder Zugriff verweigert: KUNDEN.DAT /srv/daten/"},
      {"KUNDEN.DAT", "Datei nicht gefunden oder Zugriff verweigert: KUNDEN.DAT"},
      {"", "Datei nicht gefunden oder Zugriff verweigert"},
  };
  // The name after the last separator comes first, then the directory with its separator; slash
  // and backslash both count. An empty name drops the colon as well.
  for (const auto& c : cases) {
    ReportEngineError(37, ShortStr(c.file));
    int16_t code;
    EXPECT_EQ(Take(&code), c.expected) << c.file;
    EXPECT_EQ(code, -37);
  }
}

TEST_F(ErrorsTest, ArgumentAndPlaceholders) {
  SetErrorArgument(")");
  ReportEngineError(56);
  EXPECT_EQ(Take(), ") erwartet");
  ReportEngineErrorArg(50, ShortStr("Kunde%s"));  // the argument is never a format
  EXPECT_EQ(Take(), "Unbekannter Bezeichner: Kunde%s");
  ReportEngineError(63);
  EXPECT_EQ(Take(),
            "Tabelle kann nicht ge\xF6" "ffnet werden");
}

TEST_F(ErrorsTest, HostDefinedAndTextlessCodes) {
  int16_t code;
  ReportEngineError(1001);
  EXPECT_EQ(Take(&code), "Error -1001 (GetUserErrMsg callback not available).");
  EXPECT_EQ(code, -1001);

  ReportEngineError(300);
  EXPECT_EQ(Take(&code), "");
  EXPECT_EQ(code, -300);

  ReportEngineError(2);
  ReportEngineError(0);  // only the code changes
  EXPECT_EQ(Take(&code), "Lesefehler");
  EXPECT_EQ(code, 0);
}

TEST_F(ErrorsTest, TextIsCutAt80AndLongMessageDropsTheFileName) {
  // The message index is 999 plus the error code. The text already fills the 80 characters, so the
  // file name is dropped and the text stays whole.
  SetEngineMessage(Ctx().common, 999 + 52, std::string(80, 'x'));
  ReportEngineError(52, ShortStr("C:\\A\\B.DAT"));
  EXPECT_EQ(Take(), std::string(80, 'x'));
}

TEST_F(ErrorsTest, CallerBufferRule) {
  ReportEngineError(2);
  // The size leaves out the terminating zero: size 3 yields "Les" plus a zero, which needs all 4
  // bytes.
  char small[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(ZemGetLastError(small, 3), -2);
  EXPECT_STREQ(small, "Les");
  ReportEngineError(2);
  char none[2] = {'?', '?'};
  // With size 0 not even a zero is written, yet the error counts as fetched, as the next call
  // shows.
  ZemGetLastError(none, 0);
  EXPECT_EQ(none[0], '?');
  EXPECT_EQ(ZemGetLastError(nullptr, 10), 0);  // already cleared
}

TEST_F(ErrorsTest, HostProviderGetsTheCodeAnd255AndItsAnswerIsCut) {
  static int16_t seenCode;
  static int32_t seenSize;
  // A provider that fills the whole buffer without a terminating zero.
  Ctx().common.getUserErrMsg = [](int16_t code, char* buffer, int32_t size) -> int16_t {
    seenCode = code;
    seenSize = size;
    // Fills indexes 0 to 255, so the buffer behind the pointer must hold one byte more than the
    // size passed.
    std::memset(buffer, 'h', size_t(size) + 1);
    return 0;
  };
  ReportEngineError(1001, ShortStr("C:\\A\\B.DAT"));  // no file name for host codes
  int16_t code;
  EXPECT_EQ(Take(&code), std::string(80, 'h'));
  EXPECT_EQ(code, -1001);
  EXPECT_EQ(seenCode, -1001);
  EXPECT_EQ(seenSize, 255);
  // The provider runs during the report itself: seenCode is checked without a fetch in between.
  ReportEngineError(-5);  // read as unsigned: a host code as well
  EXPECT_EQ(seenCode, 5);
}

TEST_F(ErrorsTest, BreakPollAndIdleHooks) {
  EXPECT_FALSE(UserBreakRequested());  // no host: no key
  static int polls;
  polls = 0;
  ZemIdleProcs procs{};
  procs.PollBreak = []() -> uint8_t { return ++polls == 2; };
  SetIdleProcs(&procs);
  EXPECT_FALSE(UserBreakRequested());
  EXPECT_TRUE(UserBreakRequested());
  Ctx().common.breakFlag = 1;
  EXPECT_TRUE(UserBreakRequested());
  EXPECT_EQ(polls, 2);  // the flag answers without polling

  static int idles;
  idles = 0;
  procs.PollBreak = nullptr;
  procs.Idle = [](int32_t ms) {
    // The delay is cut into slices of at most 10 ms, so the host gets control several times during
    // a longer wait.
    EXPECT_LE(ms, 10);
    ++idles;
  };
  SetIdleProcs(&procs);
  uint32_t start = TickCount();
  DelayMilliseconds(30);
  // Unsigned subtraction gives the right distance even if the tick counter wraps between the two
  // readings.
  EXPECT_GE(TickCount() - start, 30u);
  EXPECT_GT(idles, 0);
  DelayMilliseconds(-1);  // returns at once
}

TEST_F(ErrorsTest, AssertionFailureIsAnException) {
  EXPECT_THROW(AssertionFailure("Assertion failure", "STACKLIB"), EAssertionFailed);
  try {
    AssertionFailure("Unknown date format", "DATUM");
  } catch (const EAssertionFailed& e) {
    EXPECT_STREQ(e.what(), "Unknown date format (DATUM)");
    EXPECT_EQ(e.unit(), "DATUM");
  }
}

}  // namespace
}  // namespace zem
// clang-format on
