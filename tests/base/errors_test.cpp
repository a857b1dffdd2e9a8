#include <gtest/gtest.h>

#include "engine/base/common.h"
#include "engine/context.h"
#include "zemcore.h"

namespace zem {
namespace {

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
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
      {"C:\\DATEN\\KUNDEN.DAT",
       "Datei nicht gefunden oder Zugriff verweigert: KUNDEN.DAT C:\\DATEN\\"},
      {"/srv/daten/KUNDEN.DAT",
       "Datei nicht gefunden oder Zugriff verweigert: KUNDEN.DAT /srv/daten/"},
      {"KUNDEN.DAT", "Datei nicht gefunden oder Zugriff verweigert: KUNDEN.DAT"},
      {"", "Datei nicht gefunden oder Zugriff verweigert"},
  };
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
            "Tabelle kann nicht ge\xF6"
            "ffnet werden");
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
  SetEngineMessage(Ctx().common, 999 + 52, std::string(80, 'x'));
  ReportEngineError(52, ShortStr("C:\\A\\B.DAT"));
  EXPECT_EQ(Take(), std::string(80, 'x'));
}

TEST_F(ErrorsTest, CallerBufferRule) {
  ReportEngineError(2);
  char small[4] = {'?', '?', '?', '?'};
  EXPECT_EQ(ZemGetLastError(small, 3), -2);
  EXPECT_STREQ(small, "Les");
  ReportEngineError(2);
  char none[2] = {'?', '?'};
  ZemGetLastError(none, 0);
  EXPECT_EQ(none[0], '?');
  EXPECT_EQ(ZemGetLastError(nullptr, 10), 0);  // already cleared
}

}  // namespace
}  // namespace zem
