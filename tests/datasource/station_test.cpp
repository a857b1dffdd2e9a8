// The data source with another station on the same table: a separate
// process (zem_station) holds the table's write lock and changes records.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "datasource/data_tables.h"
#include "engine/storage/netlock.h"
#include "helpers/net_tables.h"
#include "helpers/station_fixture.h"
#include "runtime/datasource/datasrc.h"

namespace cvn::testing {
namespace {

// Cuts a station's answer down to its leading word, so a test can compare the status and ignore
// what follows it. An empty answer gives an empty string.
std::string FirstWord(const std::string& line) {
  std::istringstream in(line);
  std::string w;
  in >> w;
  return w;
}

class StationTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    zem::testing::MakeNumberedTestTable(dir_.path(), "ZAHLEN.DAT");
    zem::testing::ShareHere(1, "hier", dir_.path(), dir_.File("work"));
    zem::SetNetTimeScale(5);
    h_ = ZemRltnOpen(dir_.File("ZAHLEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(h_, 0);
    // A fatal failure inside a helper only leaves that helper; the wrapper makes it end SetUp as
    // well.
    ASSERT_NO_FATAL_FAILURE(zem::testing::Share(other_, 2, "dort", dir_.path()));
    ASSERT_EQ(other_.Ask("relopen " + dir_.path() + " ZAHLEN.DAT"), "1 0");
  }
  void TearDown() override {
    other_.Ask("relclose 1");
    EngineTest::TearDown();
  }
  zem::testing::StationProcess other_;
  int8_t h_ = 0;
};

// Lock callback for Post: with this answer the refused post returns kDsLockGivenUp instead of
// kDsLocked.
int GiveUp(void*) {
  return 2;
}

// The refused Edit must leave the cursor in browse state, still able to notice the record the
// other station appends afterwards.
TEST_F(StationTest, EditOnAnEmptyTableLeavesTheCursorListening) {
  TZemDataSource s{uint8_t(h_)};
  EXPECT_EQ(s.Edit(), kDsDuplicate);
  EXPECT_EQ(s.GetState(), kStateBrowse);
  ASSERT_EQ(FirstWord(other_.Ask("append 1 x")), "0");
  ZemRegisterModifications();
  EXPECT_TRUE(s.IsDirty());
}

TEST_F(StationTest, PostWhileAnotherStationHoldsTheWriteLock) {
  TZemDataSource s{uint8_t(h_)};
  char msg[256];
  // Two records, so that MoveBy(1) from record 1 has a target and its refusal can only come from
  // the pending edit.
  for (const char* text : {"a", "b"}) {
    ASSERT_EQ(s.Append(), 0);
    ASSERT_EQ(s.SetStr("Text", text, msg, 255), 0);
    ASSERT_EQ(s.Post(), 0);
  }
  RecordingView v;
  s.AttachView(&v);
  ASSERT_GE(s.MoveTo(1), 0);
  ASSERT_EQ(s.Edit(), 0);
  ASSERT_EQ(s.SetStr("Text", "A", msg, 255), 0);
  ASSERT_EQ(FirstWord(other_.Ask("lockwrite 1")), "1");
  EXPECT_EQ(s.Post(), kDsLocked);
  EXPECT_EQ(s.GetState(), kStateEdit);
  EXPECT_EQ(s.Post(GiveUp, nullptr), kDsLockGivenUp);
  EXPECT_EQ(s.MoveBy(1), kDsLocked);  // the move waits for the edit
  EXPECT_EQ(s.GetRecNo(), 1);
  ASSERT_EQ(other_.Ask("unlockwrite 1"), "ok");
  EXPECT_EQ(s.Post(), 0);
  // Each attempt announces BeforePost, refused or not: the plain Post, the one given up, the one
  // MoveBy starts and the final one make four, with a single Posted.
  EXPECT_EQ(v.Take(), (Log{"MovedTo(1)", "EditStarted(1)", "FieldChanged(2)", "BeforePost(1)",
                           "BeforePost(1)", "BeforePost(1)", "BeforePost(1)", "Posted(1)"}));
  EXPECT_EQ(other_.Ask("texts 1"), "2 A b");
}

}  // namespace
}  // namespace cvn::testing
