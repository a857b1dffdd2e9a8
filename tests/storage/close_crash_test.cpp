// The close of a table whose writes are not synced as they happen (the
// durability setting off, or an exclusive table by default): the machine stops at each file call of
// the close in turn and loses what was not synced. The next open finds a sound table that holds
// either the records from before the writes or the ones after.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/verify.h"
#include "platform/osfiles.h"
#include "records_tables.h"
#include "table_fixture.h"

namespace zem {
namespace {

using Faulty = platform::FaultyOsFiles;

class CloseCrashTest : public testing::TableTest {
 protected:
  std::string Path() const { return dir_.File("KUNDEN.DAT"); }

  void Params(bool shared, TUndoSync sync = TUndoSync::kNever) {
    Ctx().net.undoSync = sync;
    if (shared) ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  }

  int Open() {
    int16_t error = 0;
    int h = testing::OpenTestTable(Path(), error);
    EXPECT_EQ(error, 0);
    return h;
  }

  int32_t WriteMemo(int h, const std::string& name, int32_t old) {
    if (MemoWriteBegin(h) != 0) return 0;
    std::string text = "Notiz " + name;
    MemoWriteChunk(int32_t(text.size()), text.data());
    return MemoWriteEnd(h, old);
  }

  void Append(int h, const std::string& name) {
    TZemTable& t = *Relation(h);
    ClearRecordBuffer(h);
    testing::PutText(h, 2, name);
    PutMemoFieldBlock(t, 4, WriteMemo(h, name, 0));
    AssignAutoNumber(h);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0) << name;
  }

  int32_t Find(int h, const std::string& name) {
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= t.recordCount; ++n)
      if (ReadRelationRecord(h, n) == 0 && testing::GetText(h, 2) == name) return n;
    return 0;
  }

  // Appends, an update with a new memo and a new key, and two deletions (one
  // moving the last record into the gap).
  void Work(int h) {
    TZemTable& t = *Relation(h);
    Append(h, "Emil");
    Append(h, "Frieda");
    t.currentRecord = Find(h, "Bernd");
    ASSERT_NE(t.currentRecord, 0);
    ASSERT_EQ(ReadCurrentRecord(h), 0);
    std::vector<uint8_t> old = t.recordBuffer;
    PutMemoFieldBlock(t, 4, WriteMemo(h, "Berta", MemoFieldBlock(t, 4)));
    testing::PutText(h, 2, "Berta");
    bool changed = false;
    ASSERT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, false, true, false), 0);
    t.accessMode = kAccessRecordOrder;
    for (const char* name : {"Anna", "Frieda"}) {
      t.currentRecord = Find(h, name);
      ASSERT_NE(t.currentRecord, 0) << name;
      ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0) << name;
    }
  }

  // The records' names, sorted, each checked against its memo; the table
  // must verify.
  std::vector<std::string> OpenVerified(std::string& problem) {
    std::vector<std::string> names;
    int h = Open();
    if (h <= 0) {
      problem = "the open fails";
      return names;
    }
    if (VerifyTable(h, &problem) != kVerifySound) return names;
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      if (ReadRelationRecord(h, n) != 0) {
        problem = "record " + std::to_string(n) + " does not read";
        break;
      }
      std::string name = testing::GetText(h, 2);
      std::string memo(size_t(std::max(MemoReadBegin(h, MemoFieldBlock(t, 4)), 0)), '\0');
      MemoReadChunk(int32_t(memo.size()), memo.data());
      MemoReadEnd();
      if (memo != "Notiz " + name) problem = name + " has the memo '" + memo + "'";
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    CloseRelationsFrom(1);
    return names;
  }

  void Fresh() {
    CloseRelationsFrom(1);
    ResetEngineContext();
    std::filesystem::remove_all(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    mkdir(dir_.File("work").c_str(), 0700);
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
  }

  void ChainsFreedAtTheClose();
};

TEST_F(CloseCrashTest, MachineStoppingAtEveryCallOfTheCloseLeavesTheOldOrTheNewTable) {
  const std::vector<std::string> before = {"Anna", "Bernd", "Clara", "Dora"};
  const std::vector<std::string> after = {"Berta", "Clara", "Dora", "Emil"};
  // With the default setting an exclusive table is written without syncs
  // as well; a shared one syncs each write.
  const std::vector<std::pair<bool, TUndoSync>> cases = {
      {false, TUndoSync::kNever}, {true, TUndoSync::kNever}, {false, TUndoSync::kShared}};
  for (auto [shared, sync] : cases) {
    bool through = false;
    int old = 0, changed = 0;
    for (int nth = 1; !through && nth < 2000; ++nth) {
      SCOPED_TRACE(std::string(shared ? "shared" : "exclusive") +
                   (sync == TUndoSync::kShared ? ", default setting" : "") + ", call " +
                   std::to_string(nth) + " of the close");
      Fresh();
      Params(shared, sync);
      {
        auto layout = testing::KundenLayout();
        ASSERT_EQ(testing::CreateTestTable(*layout, Path()), 0);
        int h = Open();
        ASSERT_GT(h, 0);
        for (const std::string& name : before) Append(h, name);
        CloseRelationsFrom(1);
      }
      {
        Faulty faulty;
        platform::ScopedOsFiles use(&faulty);
        int h = Open();
        ASSERT_GT(h, 0);
        Work(h);
        faulty.StopAt(nth);
        const int calls = faulty.Calls(Faulty::kAny);
        CloseRelationsFrom(1);
        through = faulty.Calls(Faulty::kAny) - calls < nth;
        faulty.DropUnsyncedWrites();
      }
      ResetEngineContext();
      Params(shared, sync);
      Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
      std::string problem;
      std::vector<std::string> found = OpenVerified(problem);
      EXPECT_EQ(problem, "");
      EXPECT_TRUE(found == before || found == after) << ::testing::PrintToString(found);
      (found == before ? old : changed)++;
    }
    EXPECT_TRUE(through);
    // The close reaches the disk: the crash points after its last sync find
    // the new records.
    EXPECT_GT(changed, 0);
    EXPECT_GT(old, 0);
  }
}

// Without syncs the chains that records give up, in a transaction or not, are
// freed at the close, once the records that drop them are on the disk; a
// chain written since the memo file was last synced goes at once.
TEST_F(CloseCrashTest, ChainsGivenUpAreFreedAtTheClose) {
  for (TUndoSync sync : {TUndoSync::kNever, TUndoSync::kShared}) {
    SCOPED_TRACE(sync == TUndoSync::kShared ? "default setting" : "setting off");
    Fresh();
    Params(false, sync);
    ChainsFreedAtTheClose();
  }
}

void CloseCrashTest::ChainsFreedAtTheClose() {
  auto layout = testing::KundenLayout();
  ASSERT_EQ(testing::CreateTestTable(*layout, Path()), 0);
  int h = Open();
  ASSERT_GT(h, 0);
  for (const char* name : {"Anna", "Bernd"}) Append(h, name);
  CloseRelationsFrom(1);
  h = Open();
  ASSERT_GT(h, 0);
  EXPECT_EQ(CheckMemoFile(h), 0);
  // Each record gets a new memo: Anna's outside a transaction, Bernd's in
  // one. Their old chains stay allocated, named by no record.
  auto renew = [&](const std::string& name, const std::string& renamed) {
    TZemTable& t = *Relation(h);
    t.currentRecord = Find(h, name);
    ASSERT_NE(t.currentRecord, 0) << name;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
    std::vector<uint8_t> old = t.recordBuffer;
    PutMemoFieldBlock(t, 4, WriteMemo(h, renamed, MemoFieldBlock(t, 4)));
    testing::PutText(h, 2, renamed);
    bool changed = false;
    ASSERT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, false, true, false), 0);
  };
  renew("Anna", "Anke");
  ASSERT_EQ(BeginTransaction(h), 0);
  renew("Bernd", "Berta");
  ASSERT_EQ(CommitTransaction(h), 0);
  EXPECT_FALSE(DeferBlockRelease(h, 1, 100000))
      << "a chain the disk never saw goes at once, yet it was held back for the close";
  EXPECT_EQ(CheckMemoFile(h), 1) << "freed before the records reached the disk";
  CloseRelationsFrom(1);

  // The next open finds them free, and new memos take their blocks.
  h = Open();
  ASSERT_GT(h, 0);
  EXPECT_EQ(CheckMemoFile(h), 0) << "the chains given up stay allocated";
  const auto size = std::filesystem::file_size(dir_.File("KUNDEN.MMO"));
  renew("Anke", "Anja");
  renew("Berta", "Berit");
  EXPECT_EQ(std::filesystem::file_size(dir_.File("KUNDEN.MMO")), size);
  CloseRelationsFrom(1);
}

// A step of the close that fails (a sync refused) ends the ordered sequence
// there; what the close wrote still reaches the disk as its files close, so
// that a power failure after the close loses nothing.
TEST_F(CloseCrashTest, FailedStepStillSyncsWhatTheCloseWrote) {
  const std::vector<std::string> before = {"Anna", "Bernd", "Clara", "Dora"};
  const std::vector<std::string> after = {"Berta", "Clara", "Dora", "Emil"};
  for (bool shared : {true, false}) {
    bool through = false;
    for (int nth = 1; !through && nth < 100; ++nth) {
      SCOPED_TRACE(std::string(shared ? "shared" : "exclusive") + ", sync " + std::to_string(nth) +
                   " of the close fails");
      Fresh();
      Params(shared);
      {
        auto layout = testing::KundenLayout();
        ASSERT_EQ(testing::CreateTestTable(*layout, Path()), 0);
        int h = Open();
        ASSERT_GT(h, 0);
        for (const std::string& name : before) Append(h, name);
        CloseRelationsFrom(1);
      }
      {
        Faulty faulty;
        platform::ScopedOsFiles use(&faulty);
        int h = Open();
        ASSERT_GT(h, 0);
        Work(h);
        const int syncs = faulty.Calls(Faulty::kFsync);
        faulty.FailNth(Faulty::kFsync, nth, EIO);
        CloseRelationsFrom(1);
        through = faulty.Calls(Faulty::kFsync) - syncs < nth;
        faulty.DropUnsyncedWrites();
      }
      ResetEngineContext();
      Params(shared);
      Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
      std::string problem;
      EXPECT_EQ(OpenVerified(problem), after);
      EXPECT_EQ(problem, "");
    }
    EXPECT_TRUE(through);
  }
}

}  // namespace
}  // namespace zem
