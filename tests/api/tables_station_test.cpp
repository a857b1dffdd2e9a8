// The table built-ins of the macro language with another station on the same
// table: a separate process (zem_station) uses the table, edits a record and
// holds the write lock while this process runs expressions.
#include <gtest/gtest.h>

#include <string>

#include "api/run_expression.h"
#include "base/temp_dir.h"
#include "engine/context.h"
#include "engine/language/tokenizer.h"
#include "engine/language/zem02.h"
#include "engine/storage/netlock.h"
#include "helpers/net_tables.h"
#include "helpers/station_fixture.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::StationProcess;
using testing::TempDir;

class TablesStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    testing::MakeNumberedTestTable(dir_.path(), "ZAHLEN.DAT");
    testing::ShareHere(1, "hier", dir_.path(), dir_.File("work"));
    SetNetTimeScale(5);
    h_ = ZemRltnOpen(dir_.File("ZAHLEN.DAT").c_str(), "", 0, -1);
    ASSERT_EQ(h_, 1);
    ASSERT_TRUE(IsSharedTable(h_));
    ASSERT_NO_FATAL_FAILURE(testing::Share(other_, 2, "dort", dir_.path()));
    ASSERT_EQ(other_.Ask("relopen " + dir_.path() + " ZAHLEN.DAT"), "1 0");
    for (const char* text : {"a", "b", "c"})
      ASSERT_EQ(other_.Ask("append 1 " + std::string(text)).substr(0, 2), "0 ");
  }
  void TearDown() override {
    other_.Ask("relclose 1");
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  static double Run(const std::string& text) { return testing::RunExpression(text); }
  TempDir dir_;
  StationProcess other_;
  int h_ = 0;
};

TEST_F(TablesStationTest, AnotherStationCountsEditsLocksAndKeepsTheTableFromBeingCleared) {
  EXPECT_EQ(Run("NetUsers(1)"), 2);
  EXPECT_EQ(Run("FileSize(1)"), 3);

  // The other station edits record 2: this one cannot, record 1 it can.
  ASSERT_EQ(other_.Ask("current 1 2"), "ok");
  ASSERT_EQ(other_.Ask("lockrecord 1"), "0");
  EXPECT_EQ(Run("ReadRec(1, 2); EditOn(1)"), 0);
  EXPECT_EQ(Run("ReadRec(1, 1); EditOn(1) * 10 + EditOff(1)"), 10);
  ASSERT_EQ(other_.Ask("unlockrecord 1"), "ok");

  // Under the other station's write lock mode 1 gives up at once.
  ASSERT_EQ(other_.Ask("lockwrite 1").substr(0, 1), "1");
  EXPECT_EQ(Run("Lock(1, 1, 1)"), 0);
  EXPECT_EQ(Run("Lock(1, 0, 1)"), 0);
  ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(Run("Lock(1, 1, 1) * 10 + Unlock(1, 1)"), 11);

  // While the other station uses the table nothing is cleared.
  EXPECT_EQ(Run("ClearDat(1)"), 103);
  EXPECT_EQ(Run("FileSize(1)"), 3);
  EXPECT_EQ(other_.Ask("count 1"), "3");

  // Alone, the table is emptied.
  ASSERT_EQ(other_.Ask("relclose 1"), "ok");
  EXPECT_EQ(Run("NetUsers(1)"), 1);
  EXPECT_EQ(Run("ClearDat(1) * 10 + FileSize(1)"), 0);
}

}  // namespace
}  // namespace zem
