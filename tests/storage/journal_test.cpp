// Transactions and move entries at their own level: record images written
// through the file pool into a table file, rolled back from the undo file.
#include "engine/storage/journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/context.h"
#include "helpers/net_tables.h"
#include "platform/osfiles.h"

namespace zem {
namespace {

using testing::PutTestRecord;
using testing::TempDir;
using testing::TestRecordText;

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    testing::MakeTestTable(dir_.path(), "KUNDEN.DAT", 10);
    h_ = testing::OpenTestRelation(dir_.path(), "KUNDEN.DAT");
    ASSERT_GT(h_, 0);
  }
  void TearDown() override {
    testing::CloseTestRelation(h_);
    ResetEngineContext();
  }
  TZemTable& T() { return *Relation(h_); }
  bool UndoExists() { return std::ifstream(dir_.File("KUNDEN.TRA")).good(); }
  int64_t UndoSize() { return int64_t(TempDir::Read(dir_.File("KUNDEN.TRA")).size()); }
  std::string TableBytes() { return TempDir::Read(dir_.File("KUNDEN.DAT")); }

  TempDir dir_;
  int h_ = 0;
};

TEST_F(JournalTest, RollbackRestoresTheFirstImageAndCommitErasesTheUndoFile) {
  std::string before = TableBytes();
  ASSERT_EQ(BeginTransaction(h_), 0);
  EXPECT_TRUE(T().transactionActive);
  EXPECT_EQ(UndoSize(), 4);
  ASSERT_EQ(PutTestRecord(h_, 5, "Eins"), 0);
  ASSERT_EQ(PutTestRecord(h_, 5, "Zwei"), 0);
  EXPECT_EQ(UndoSize(), 4 + 2 * (T().recordLength + 4)) << "two entries for record 5";

  ASSERT_EQ(RollbackTransaction(h_), 0);
  EXPECT_EQ(TableBytes(), before);
  EXPECT_TRUE(T().transactionActive) << "a rollback leaves the transaction open";
  ASSERT_EQ(PutTestRecord(h_, 5, "Drei"), 0);
  ASSERT_EQ(RollbackTransaction(h_), 0) << "and may be repeated";
  EXPECT_EQ(TableBytes(), before);

  ASSERT_EQ(PutTestRecord(h_, 2, "Bleibt"), 0);
  EXPECT_EQ(CommitTransaction(h_), 0);
  EXPECT_FALSE(T().transactionActive);
  EXPECT_FALSE(UndoExists());
  EXPECT_EQ(TestRecordText(h_, 2), "Bleibt");
  EXPECT_EQ(TestRecordText(h_, 5), "R5");
}

TEST_F(JournalTest, RollbackDropsAppendedRecordsAndRestoresDeletedOnes) {
  std::string before = TableBytes();
  ASSERT_EQ(BeginTransaction(h_), 0);
  EXPECT_EQ(BeginTransaction(h_), 0) << "a second begin joins the transaction";
  ASSERT_EQ(PutTestRecord(h_, 11, "Neu11"), 0);  // appends are not recorded
  ASSERT_EQ(PutTestRecord(h_, 12, "Neu12"), 0);
  EXPECT_EQ(T().recordCount, 12);
  EXPECT_EQ(UndoSize(), 4);
  // The last record moves into the gap and is cut from the file.
  ASSERT_EQ(testing::DeleteTestRecord(h_, 3), 0);
  EXPECT_EQ(TestRecordText(h_, 3), "Neu12");
  ASSERT_EQ(testing::DeleteTestRecord(h_, 11), 0);  // the last one itself
  EXPECT_EQ(T().recordCount, 10);

  ASSERT_EQ(RollbackTransaction(h_), 0);
  EXPECT_EQ(T().recordCount, 10);
  EXPECT_EQ(TableBytes(), before) << "every record back, appended ones gone, header count restored";
  CommitTransaction(h_);
}

TEST_F(JournalTest, BadUndoOffsetStopsTheRollbackAndSetsTheFileAside) {
  ASSERT_EQ(BeginTransaction(h_), 0);
  ASSERT_EQ(PutTestRecord(h_, 4, "Vier"), 0);
  ASSERT_EQ(PutTestRecord(h_, 6, "Sechs"), 0);
  // The first entry's offset lies inside a record.
  std::string undo = TempDir::Read(dir_.File("KUNDEN.TRA"));
  int32_t bad = T().headerLength + 3;
  undo.replace(4, 4, std::string(reinterpret_cast<char*>(&bad), 4));
  dir_.Write("KUNDEN.TRA", undo);
  EXPECT_EQ(RollbackTransaction(h_), 117);
  EXPECT_EQ(TestRecordText(h_, 4), "Vier");
  EXPECT_EQ(TestRecordText(h_, 6), "Sechs") << "nothing written back from a bad file";
  EXPECT_TRUE(UndoExists()) << "kept for a later attempt";
  RecoverTransaction(h_);
  EXPECT_FALSE(UndoExists());
  EXPECT_EQ(TempDir::Read(dir_.File("KUNDEN.TRX")), undo) << "set aside, not applied";
  EXPECT_EQ(TestRecordText(h_, 4), "Vier");
  EXPECT_FALSE(T().transactionActive);
}

TEST_F(JournalTest, LeftOverUndoFileIsRolledBackAtTheNextOpen) {
  std::string before = TableBytes();
  ASSERT_EQ(BeginTransaction(h_), 0);
  ASSERT_EQ(PutTestRecord(h_, 1, "Halb"), 0);
  ASSERT_EQ(PutTestRecord(h_, 10, "Fertig"), 0);
  // Switched off here: a torn last entry follows.
  std::string undo = TempDir::Read(dir_.File("KUNDEN.TRA"));
  dir_.Write("KUNDEN.TRA", undo + std::string(7, 'x'));
  testing::CloseTestRelation(h_);
  ResetEngineContext();

  h_ = testing::OpenTestRelation(dir_.path(), "KUNDEN.DAT");
  RecoverTransaction(h_);
  EXPECT_FALSE(UndoExists());
  EXPECT_EQ(TableBytes(), before);
  RecoverTransaction(h_);  // nothing left: nothing happens
}

// A commit empties the undo file (or erases it) before it answers; when it
// can do neither it answers the failure, and the transaction stays open: a
// transaction that answered success is never rolled back later.
TEST_F(JournalTest, CommitThatCannotRetireTheUndoFileAnswersTheFailure) {
  struct Case {
    bool failTruncate, failUnlink, committed;
  } cases[] = {{true, false, true}, {false, true, true}, {true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failTruncate) + std::to_string(c.failUnlink));
    ASSERT_EQ(BeginTransaction(h_), 0);
    ASSERT_EQ(PutTestRecord(h_, 3, "Neu"), 0);
    int16_t status;
    {
      platform::FaultyOsFiles faulty;
      platform::ScopedOsFiles scope(&faulty);
      if (c.failTruncate) faulty.FailNth(platform::FaultyOsFiles::kFtruncate, 1, EIO);
      if (c.failUnlink) faulty.FailNth(platform::FaultyOsFiles::kUnlink, 1, EIO);
      status = CommitTransaction(h_);
    }
    EXPECT_EQ(status == 0, c.committed);
    EXPECT_EQ(T().transactionActive == 0, c.committed);
    // Whatever is left is what a later open finds.
    RecoverTransaction(h_);
    EXPECT_EQ(TestRecordText(h_, 3), c.committed ? "Neu" : "R3");
    EXPECT_FALSE(UndoExists() && UndoSize() > 0);
    ASSERT_EQ(PutTestRecord(h_, 3, "R3"), 0);
  }
}

// A left-over undo file is outside input: its count and offsets are checked
// against the table file; one that does not fit is set aside under another
// name, reported and not applied.
TEST_F(JournalTest, LeftOverUndoFileThatDoesNotFitTheTableIsSetAside) {
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  std::string image(size_t(T().recordLength), 'Z');
  struct Case {
    const char* name;
    std::string undo;
  } cases[] = {
      {"a count far beyond the file", i32(1409286144) + std::string(22, '\x01')},
      {"an offset far past the end",
       i32(10) + i32(T().headerLength + 1000 * T().recordLength) + image},
      {"a negative count", i32(-5)},
      {"an offset inside the header", i32(10) + i32(4) + image},
  };
  std::string before = TableBytes();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.Write("KUNDEN.TRA", c.undo);
    RecoverTransaction(h_);
    EXPECT_EQ(TableBytes(), before);
    EXPECT_EQ(T().recordCount, 10);
    EXPECT_FALSE(UndoExists());
    EXPECT_EQ(TempDir::Read(dir_.File("KUNDEN.TRX")), c.undo);
    char text[128];
    EXPECT_EQ(TakeLastError(text, 127), -117);
  }
}

TEST_F(JournalTest, UndoImagesAreSyncedBeforeTheRecordIsOverwritten) {
  platform::FaultyOsFiles faulty;
  platform::ScopedOsFiles scope(&faulty);
  struct Case {
    TUndoSync mode;
    bool syncs;
  } cases[] = {{TUndoSync::kNever, false}, {TUndoSync::kShared, false}, {TUndoSync::kAlways, true}};
  for (const Case& c : cases) {
    Ctx().net.undoSync = c.mode;
    ASSERT_EQ(BeginTransaction(h_), 0);
    int before = faulty.Calls(platform::FaultyOsFiles::kFsync);
    ASSERT_EQ(PutTestRecord(h_, 2, "X"), 0);
    EXPECT_EQ(faulty.Calls(platform::FaultyOsFiles::kFsync) > before, c.syncs) << int(c.mode);
    CommitTransaction(h_);
  }

  // An image that cannot be written stops the overwrite.
  ASSERT_EQ(BeginTransaction(h_), 0);
  faulty.FailNth(platform::FaultyOsFiles::kPwrite, 1, EIO);
  EXPECT_NE(PutTestRecord(h_, 3, "Verloren"), 0);
  EXPECT_EQ(TestRecordText(h_, 3), "R3");
  CommitTransaction(h_);
}

std::vector<std::pair<uint8_t, int32_t>> released;

void RecordRelease(int, uint8_t file, int32_t start) {
  released.emplace_back(file, start);
}

TEST_F(JournalTest, ChainsAreFreedOnlyAtTheCommit) {
  released.clear();
  Ctx().net.releaseBlockChain = RecordRelease;
  Ctx().net.undoSync = TUndoSync::kAlways;  // without syncs the close frees them
  EXPECT_FALSE(DeferBlockRelease(h_, 1, 100)) << "no transaction: free at once";
  ASSERT_EQ(BeginTransaction(h_), 0);
  EXPECT_TRUE(DeferBlockRelease(h_, 1, 100));
  RollbackTransaction(h_);  // the restored records own their chains again
  EXPECT_TRUE(DeferBlockRelease(h_, 2, 7));
  EXPECT_TRUE(released.empty());
  CommitTransaction(h_);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], std::make_pair(uint8_t(2), int32_t(7)));
}

TEST_F(JournalTest, MoveEntriesMoveTheCurrentRecordAndTheMarks) {
  struct Case {
    int32_t current;
    TMoveEntry entry;
    int32_t countAfter;
    int32_t expected;
    bool deleted;
  } cases[] = {
      {10, {3, 10}, 9, 3, false},  // the moved record follows
      {3, {3, 10}, 9, 4, true},    // the deleted record: the next number
      {10, {10, 10}, 9, 9, true},  // the last record deleted: the one before
      {5, {3, 10}, 9, 5, false},
  };
  for (const Case& c : cases) {
    T().currentRecord = c.current;
    T().recordCount = c.countAfter;
    EXPECT_EQ(ApplyMoveEntry(h_, c.entry), c.deleted);
    EXPECT_EQ(T().currentRecord, c.expected)
        << c.current << " after {" << c.entry.deleted << ", " << c.entry.moved << "}";
  }
  RelationMarkAdd(h_, 3);
  RelationMarkAdd(h_, 10);
  RelationMarkAdd(h_, 5);
  ApplyMoveEntry(h_, {3, 10});
  EXPECT_FALSE(RelationMarkContains(h_, 10));
  EXPECT_TRUE(RelationMarkContains(h_, 3)) << "the mark of 10 moved to 3";
  EXPECT_TRUE(RelationMarkContains(h_, 5));
  EXPECT_EQ(RelationMarkCount(h_), 2);
}

}  // namespace
}  // namespace zem
