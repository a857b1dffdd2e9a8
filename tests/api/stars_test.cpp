// The star functions of the macro language on the marks of the host's cursors,
// and MarkRel at the export boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api_tables.h"
#include "api/run_expression.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/language/zemvars.h"
#include "engine/storage/create_table.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

int8_t gObjectTable = 0;
int8_t FakeObjectTable(int16_t object) {
  return object == 77 ? gObjectTable : 0;
}

class StarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    testing::MakeOrtAndKunden(dir_, testing::DefaultKunden());
    ZemSetInfoProcs(FakeObjectTable, nullptr);
    for (const char* declaration : {"a: REAL[3]", "k: REAL[2]", "s: STRING[3]"}) {
      int pos = 1;
      ASSERT_EQ(DeclareVariables(ShortStr(declaration), pos, 0, false), 0);
    }
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  static double Run(const std::string& text) { return testing::RunExpression(text); }
  TempDir dir_;
};

TEST_F(StarsTest, StarsOfTheCurrentCursor) {
  // Without a cursor: no stars to count, nothing to fill.
  EXPECT_EQ(Run("STARNUM"), -1);
  EXPECT_EQ(Run("a[0] := 7; GETSTARS(a); a[0]"), 7);

  int8_t current = ZemTableCreate(2);
  ASSERT_EQ(ZemSetPrimaryTable(current), 0);
  // PUTSTARS stops at the first 0.
  EXPECT_EQ(Run("a[0] := 4; a[1] := 9; a[2] := 0; a[3] := 2; PUTSTARS(a)"), 0);
  EXPECT_EQ(Run("STARNUM * 100 + ISSTAR(9) * 10 + ISSTAR(2)"), 210);
  // Five stars into three places: exactly three are filled.
  EXPECT_EQ(Run("a[0] := 1; a[1] := 2; a[2] := 3; a[3] := 5; PUTSTARS(a); ClrArray(k); "
                "GETSTARS(k); k[0] * 100 + k[1] * 10 + k[2]"),
            123);
  EXPECT_EQ(Run("ISSTAR"), 0);  // the cursor stands on no record
  ASSERT_EQ(ZemTableSetRecNo(current, 5), 5);
  EXPECT_EQ(Run("ISSTAR"), 1);
  // An array of texts is refused as a result, not an error.
  EXPECT_EQ(Run("GETSTARS(s)"), -44);
  ZemTableDelete(current);
}

TEST_F(StarsTest, MarkRelNeedsALinkTableWithItsRelationIndex) {
  // ORT is no link table: error 58 in run mode.
  EXPECT_EQ(Run("MarkRel(2, 1)"), -1058);
  // A link table whose index is still the plain link index: the exception
  // ends the export with -123 and its text.
  ASSERT_EQ(CreateLinkTable(ShortStr(dir_.File("KUNDEN.DAT")), ShortStr(dir_.File("ORT.DAT")),
                            ShortStr(dir_.File("KO.REL")), 2),
            0);
  ASSERT_EQ(ZemRltnOpen(dir_.File("KO.REL").c_str(), "", 0, -1), 3);
  int8_t kunden = ZemTableCreate(2);
  ASSERT_EQ(ZemTableSetRecNo(kunden, 1), 1);
  uint8_t code[256] = {};
  ASSERT_EQ(ZemTokenize(kunden, code, "MarkRel(2, 3)"), 0);
  char out[64] = {};
  EXPECT_EQ(ZemExecMacro(kunden, out, code, 63, 0), -123);
  char text[256] = {};
  ZemGetLastErrorPos(text, 255);
  EXPECT_STREQ(text, "Kein Relindex");
  // With the relation index built the walk runs (Albers has no links).
  ASSERT_EQ(ZemTokenize(kunden, code, "RelIndex(3, 1) * 10 + MarkRel(2, 3)"), 0);
  EXPECT_EQ(ZemExecMacro(kunden, out, code, 63, 0), 0);
  EXPECT_STREQ(out, "0");
  ZemTableDelete(kunden);
}

}  // namespace
}  // namespace zem
