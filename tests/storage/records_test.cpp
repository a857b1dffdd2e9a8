#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "../base/temp_dir.h"
#include "engine/base/lowfiles.h"
#include "engine/storage/journal.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/netlock.h"
#include "engine/storage/verify.h"
#include "platform/osfiles.h"
#include "records_tables.h"
#include "table_fixture.h"

namespace zem {
namespace {

using testing::TempDir;

class RecordsTest : public testing::TableTest {
 protected:
  // KUNDEN with the given names appended (auto numbers 1..n).
  int Kunden(const std::vector<std::string>& names, int16_t rights = kAllRights) {
    auto t = testing::KundenLayout();
    path_ = dir_.File("KUNDEN.DAT");
    EXPECT_EQ(testing::CreateTestTable(*t, path_), 0);
    int16_t error = 0;
    int h = testing::OpenTestTable(path_, error, "", 0, kAllRights);
    EXPECT_EQ(error, 0);
    for (const std::string& n : names) EXPECT_EQ(testing::AppendKunde(h, n, "Ort " + n), 0);
    Relation(h)->rights = rights;
    return h;
  }
  // KUNDEN with the given names, each with the memo "Notiz <name>".
  int KundenWithMemos(const std::vector<std::string>& names) {
    int h = Kunden({});
    TZemTable& t = *Relation(h);
    for (const std::string& name : names) {
      ClearRecordBuffer(h);
      testing::PutText(h, 2, name);
      EXPECT_EQ(MemoWriteBegin(h), 0);
      std::string text = "Notiz " + name;
      MemoWriteChunk(int32_t(text.size()), text.data());
      PutMemoFieldBlock(t, 4, MemoWriteEnd(h, 0));
      AssignAutoNumber(h);
      EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
    }
    return h;
  }
  static std::string MemoOf(int h, int32_t n) {
    ReadRelationRecord(h, n);
    int32_t b = MemoFieldBlock(*Relation(h), 4);
    std::string text(size_t(std::max(MemoReadBegin(h, b), 0)), '\0');
    MemoReadChunk(int32_t(text.size()), text.data());
    MemoReadEnd();
    return text;
  }
  // Closes every relation and opens the table again; it must verify.
  int ReopenVerified() {
    CloseRelationsFrom(1);
    int16_t error = 0;
    int h = testing::OpenTestTable(path_, error, "", 0, kAllRights);
    EXPECT_EQ(error, 0);
    std::string problem;
    if (h > 0) EXPECT_EQ(VerifyTable(h, &problem), kVerifySound) << problem;
    return h;
  }
  // Empties the directory for the next round of a loop.
  void Fresh() {
    CloseRelationsFrom(1);
    std::filesystem::remove_all(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    mkdir(dir_.File("work").c_str(), 0700);
  }
  int32_t HeaderCounter(int h) {
    std::string bytes = TempDir::Read(path_);
    return LoadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + Relation(h)->headerLength - 4);
  }
  int64_t FileSize() {
    struct stat st;
    return stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
  }
  // Every key of the index names a record that builds the same key (or the
  // index is marked for rebuilding).
  bool IndexMatchesRecords(int h, int slot) {
    TZemTable& t = *Relation(h);
    TIndexSlot* s = IndexSlot(h, slot);
    if (IndexRecordCount(s->description) < 0) return true;
    int keys = 0;
    for (uint8_t r = IndexSeekFirst(h, slot); r == 0; r = IndexStepNext(h, slot)) {
      ++keys;
      auto key = t.keyArea;
      std::vector<uint8_t> record(size_t(t.recordLength));
      uint8_t built[kMaxKeyBytes];
      if (ReadRecordInto(h, LoadI32(key.data()), record.data(), built, slot, 2) != 0) return false;
      if (std::memcmp(built, key.data(), kMaxKeyBytes) != 0) return false;
    }
    return keys == t.recordCount;
  }

  std::string path_;
};

TEST_F(RecordsTest, AppendsGiveAutoNumbersAndKeepTheCounterInTheHeader) {
  int h = Kunden({"Anna", "Bernd", "Clara"});
  TZemTable& t = *Relation(h);
  EXPECT_EQ(t.recordCount, 3);
  EXPECT_EQ(t.currentRecord, 3);
  EXPECT_EQ(testing::GetInt(h, 1), 3);
  EXPECT_EQ(HeaderCounter(h), 4);
  EXPECT_EQ(FileSize(), t.headerLength + 3 * t.recordLength);
  // A record that carries a number above the counter keeps it.
  ClearRecordBuffer(h);
  testing::PutText(h, 2, "Dora");
  StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), 1), 500);
  AssignAutoNumber(h);
  ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  EXPECT_EQ(AutoNumberOfCurrent(h), 500);
  EXPECT_EQ(HeaderCounter(h), 501);
  CloseRelationsFrom(1);
  int16_t error = 0;
  h = testing::OpenTestTable(path_, error);
  ASSERT_EQ(testing::AppendKunde(h, "Emil"), 0);
  EXPECT_EQ(AutoNumberOfCurrent(h), 501);
  EXPECT_EQ(testing::NamesInRecordOrder(h),
            (std::vector<std::string>{"Anna", "Bernd", "Clara", "Dora", "Emil"}));
  EXPECT_EQ(testing::WalkIndex(h, 0), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

TEST_F(RecordsTest, UniqueIndexRefusesADuplicateWith30) {
  int h = Kunden({"Anna", "Bernd"});
  int slot = CreateUserIndex(true, h, ShortStr("Name"), NoProgress, true, ShortStr("NAMEN"));
  ASSERT_GT(slot, 0);
  int64_t size = FileSize();
  EXPECT_EQ(testing::AppendKunde(h, "Bernd"), 30);
  std::string text = testing::LastErrorText();
  EXPECT_NE(text.find("Doppelter Eintrag"), std::string::npos);
  EXPECT_NE(text.find("NAMEN.IND"), std::string::npos) << text;
  EXPECT_EQ(Ctx().records.failedUniqueIndex, slot);
  EXPECT_EQ(Relation(h)->recordCount, 2);
  EXPECT_EQ(FileSize(), size);
  EXPECT_EQ(testing::WalkIndex(h, slot), (std::vector<int32_t>{1, 2}));

  // An update into the same key is refused too; the record stays.
  TZemTable& t = *Relation(h);
  t.accessMode = kAccessRecordOrder;
  t.currentRecord = 1;
  ASSERT_EQ(ReadCurrentRecord(h), 0);
  std::vector<uint8_t> old = t.recordBuffer;
  testing::PutText(h, 2, "Bernd");
  bool changed = false;
  EXPECT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, true, true, false), 30);
  ASSERT_EQ(ReadRelationRecord(h, 1), 0);
  EXPECT_EQ(testing::GetText(h, 2), "Anna");
}

TEST_F(RecordsTest, ReadsOfRecordZeroOutOfRangeAndFailedReads) {
  int h = Kunden({"Anna", "Bernd"});
  TZemTable& t = *Relation(h);
  EXPECT_EQ(ReadRelationRecord(h, 0), 0);
  EXPECT_TRUE(
      std::all_of(t.recordBuffer.begin(), t.recordBuffer.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(ReadRelationRecord(h, 3), 2);
  EXPECT_EQ(ReadRelationRecord(h, -1), 2);

  // A read that fails is not remembered.
  ClearRecordCache(h);
  platform::FaultyOsFiles faulty;
  platform::ScopedOsFiles use(&faulty);
  faulty.FailNth(platform::FaultyOsFiles::kPread, 1, EIO);
  std::fill(t.recordBuffer.begin(), t.recordBuffer.end(), 'X');
  EXPECT_NE(ReadRelationRecord(h, 2), 0);
  faulty.ClearFaults();
  ASSERT_EQ(ReadRelationRecord(h, 2), 0);
  EXPECT_EQ(testing::GetText(h, 2), "Bernd");
}

TEST_F(RecordsTest, UpdatesRewriteTheRecordAndItsChangedKeys) {
  int h = Kunden({"Anna", "Bernd", "Clara"});
  TZemTable& t = *Relation(h);
  t.currentRecord = 1;
  ASSERT_EQ(ReadCurrentRecord(h), 0);
  std::vector<uint8_t> old = t.recordBuffer;
  bool changed = true;
  {
    // An unchanged buffer writes nothing.
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles use(&faulty);
    EXPECT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, true, true, false), 0);
    EXPECT_EQ(faulty.Calls(platform::FaultyOsFiles::kPwrite), 0);
    EXPECT_FALSE(changed);
  }
  testing::PutText(h, 2, "Zora");
  t.accessMode = kAccessIndex;
  t.currentIndex = 1;
  EXPECT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, true, true, false), 0);
  EXPECT_TRUE(changed);
  EXPECT_EQ(testing::WalkIndex(h, 1), (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(testing::NamesInRecordOrder(h), (std::vector<std::string>{"Zora", "Bernd", "Clara"}));
}

// An update that has no record to write back (none current, one past the
// end) or whose index does not open answers 3 and reports "Schreibfehler"
// with the table's name; nothing is written.
TEST_F(RecordsTest, UpdatesThatCannotWriteReportTheWriteError) {
  int h = Kunden({"Anna", "Bernd"});
  TZemTable& t = *Relation(h);
  const int64_t size = FileSize();
  for (int32_t current : {1, 0, 3, -1}) {
    SCOPED_TRACE(current);
    t.currentRecord = 1;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
    std::vector<uint8_t> old = t.recordBuffer;
    testing::PutText(h, 2, "Zora");
    t.currentRecord = current;
    // The name index closed, and its file does not open again.
    if (current == 1) ASSERT_TRUE(CloseIndexSlot(h, 1, true));
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles use(&faulty);
    if (current == 1) faulty.FailNth(platform::FaultyOsFiles::kOpen, 1, EACCES);
    testing::LastErrorText();  // none before
    bool changed = false;
    EXPECT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, false, true, false), 3);
    std::string text = testing::LastErrorText();
    EXPECT_NE(text.find("Schreibfehler"), std::string::npos) << text;
    EXPECT_NE(text.find("KUNDEN.DAT"), std::string::npos) << text;
    EXPECT_EQ(faulty.Calls(platform::FaultyOsFiles::kPwrite), 0);
  }
  ClearRecordCache(h);
  EXPECT_EQ(testing::NamesInRecordOrder(h), (std::vector<std::string>{"Anna", "Bernd"}));
  EXPECT_EQ(FileSize(), size);
}

// An append and an update open every index the record changes before they
// write, from the relation's first slot on: the auto-number index as much as
// the name index. One whose file does not open refuses the record with 3,
// and nothing is written.
TEST_F(RecordsTest, AppendsAndUpdatesRefuseTheRecordWhenAnyIndexDoesNotOpen) {
  for (int slot : {0, 1}) {
    for (bool update : {false, true}) {
      SCOPED_TRACE(std::to_string(slot) + (update ? " update" : " append"));
      Fresh();
      int h = Kunden({"Anna", "Bernd"});
      TZemTable& t = *Relation(h);
      const int64_t size = FileSize();
      t.currentRecord = 1;
      ASSERT_EQ(ReadCurrentRecord(h), 0);
      std::vector<uint8_t> old = t.recordBuffer;
      if (update) {
        testing::PutText(h, 2, "Zora");
      } else {
        ClearRecordBuffer(h);
        testing::PutText(h, 2, "Clara");
        AssignAutoNumber(h);
      }
      ASSERT_TRUE(CloseIndexSlot(h, slot, true));
      char text[81] = {};
      TakeLastError(text, 80);
      int16_t status;
      {
        platform::FaultyOsFiles faulty;
        platform::ScopedOsFiles use(&faulty);
        faulty.FailNth(platform::FaultyOsFiles::kOpen, 1, EACCES);
        bool changed = false;
        status = update ? UpdateRelationRecord(h, old.data(), changed, 0, false, true, false)
                        : AppendRelationRecord(h, true, 0);
        EXPECT_EQ(faulty.Calls(platform::FaultyOsFiles::kPwrite), 0);
      }
      EXPECT_EQ(status, 3);
      // Either write reports its failure with its text.
      EXPECT_EQ(TakeLastError(text, 80), -3);
      EXPECT_EQ(std::string(text).rfind("Schreibfehler", 0), 0u) << text;
      EXPECT_EQ(t.recordCount, 2);
      EXPECT_EQ(FileSize(), size);
      ClearRecordCache(h);
      EXPECT_EQ(testing::NamesInRecordOrder(h), (std::vector<std::string>{"Anna", "Bernd"}));
    }
  }
}

// A table written without syncs (the durability setting off, as for
// exclusive tables) syncs each file it wrote at its close, however often it
// wrote it, and no other file: a power failure right after the close loses
// nothing.
TEST_F(RecordsTest, CloseSyncsEachWrittenFile) {
  Kunden({"Anna"});
  CloseRelationsFrom(1);
  struct Counting : platform::FaultyOsFiles {
    std::map<int, std::string> open;
    std::set<std::string> written;
    std::map<std::string, int> synced;
    int Open(const std::string& path, int flags, mode_t mode) override {
      int fd = FaultyOsFiles::Open(path, flags, mode);
      if (fd >= 0) open[fd] = path;
      return fd;
    }
    int Close(int fd) override {
      open.erase(fd);
      return FaultyOsFiles::Close(fd);
    }
    ssize_t Pwrite(int fd, const void* buf, size_t n, off_t offset) override {
      written.insert(open[fd]);
      return FaultyOsFiles::Pwrite(fd, buf, n, offset);
    }
    int Ftruncate(int fd, off_t size) override {
      written.insert(open[fd]);
      return FaultyOsFiles::Ftruncate(fd, size);
    }
    int Fsync(int fd) override {
      ++synced[open[fd]];
      return FaultyOsFiles::Fsync(fd);
    }
    int Fdatasync(int fd) override {
      ++synced[open[fd]];
      return FaultyOsFiles::Fdatasync(fd);
    }
  } os;
  {
    platform::ScopedOsFiles use(&os);
    int16_t error = 0;
    int h = testing::OpenTestTable(path_, error);
    ASSERT_EQ(error, 0);
    for (const char* name : {"Bernd", "Clara", "Dora"}) ASSERT_EQ(testing::AppendKunde(h, name), 0);
    TZemTable& t = *Relation(h);
    t.currentRecord = 1;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
    std::vector<uint8_t> old = t.recordBuffer;
    testing::PutText(h, 2, "Alma");
    ASSERT_EQ(MemoWriteBegin(h), 0);
    MemoWriteChunk(5, "Notiz");
    PutMemoFieldBlock(t, 4, MemoWriteEnd(h, 0));
    bool changed = false;
    ASSERT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, false, true, false), 0);
    EXPECT_TRUE(os.synced.empty()) << "synced before the close";
    CloseRelationsFrom(1);
  }
  // Syncs by file: the indexes (ID and auto number) twice, marked for
  // rebuilding before the table is synced and with their pages and counts
  // after; the table, its memos (no chain was given up) and the undo file
  // once.
  const std::map<std::string, int> expected = {
      {"KUNDEN.DAT", 1}, {"KUNDEN.MMO", 1}, {"KUNDEN.ID", 2}, {"KUNDEN.INR", 2}, {"KUNDEN.TRA", 1}};
  std::map<std::string, int> synced;
  for (const auto& [path, count] : os.synced)
    synced[std::filesystem::path(path).filename().string()] = count;
  EXPECT_EQ(synced, expected);
  std::set<std::string> written, kinds;
  for (const std::string& path : os.written)
    written.insert(std::filesystem::path(path).filename().string());
  for (const auto& [name, count] : expected) kinds.insert(name);
  EXPECT_EQ(written, kinds);
  os.DropUnsyncedWrites();
  int16_t error = 0;
  int h = testing::OpenTestTable(path_, error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(testing::NamesInRecordOrder(h),
            (std::vector<std::string>{"Alma", "Bernd", "Clara", "Dora"}));
  EXPECT_TRUE(IndexMatchesRecords(h, 1));
  EXPECT_EQ(testing::WalkIndex(h, 0), (std::vector<int32_t>{1, 2, 3, 4}));
}

// Whatever write fails during an update, no index keeps the new key over the
// old record.
TEST_F(RecordsTest, FailedUpdateLeavesNoNewKeysOverTheOldRecord) {
  for (int nth = 1; nth <= 6; ++nth) {
    int h = Kunden({"Anna", "Bernd", "Clara"});
    TZemTable& t = *Relation(h);
    t.currentRecord = 2;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
    std::vector<uint8_t> old = t.recordBuffer;
    testing::PutText(h, 2, "Aaron");
    int16_t status;
    {
      platform::FaultyOsFiles faulty;
      platform::ScopedOsFiles use(&faulty);
      faulty.FailNth(platform::FaultyOsFiles::kPwrite, nth, EIO);
      bool changed = false;
      status = UpdateRelationRecord(h, old.data(), changed, 0, false, true, false);
    }
    ClearRecordCache(h);
    ASSERT_EQ(ReadRelationRecord(h, 2), 0);
    std::string stored = testing::GetText(h, 2);
    if (status != 0) {
      EXPECT_EQ(stored, "Bernd") << nth;
    }
    EXPECT_TRUE(IndexMatchesRecords(h, 1)) << nth << " " << status << " " << stored;
    CloseRelationsFrom(1);
    std::filesystem::remove_all(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    mkdir(dir_.File("work").c_str(), 0700);
  }
}

// Whatever write or truncation fails during an append, the append is
// complete, or it leaves no record and no key in any index; reopened, the
// table holds what the answers said.
TEST_F(RecordsTest, FailedAppendLeavesNoKeyInAnyIndex) {
  for (auto kind : {platform::FaultyOsFiles::kPwrite, platform::FaultyOsFiles::kFtruncate}) {
    for (int nth = 1; nth <= 12; ++nth) {
      SCOPED_TRACE(std::to_string(int(kind)) + " " + std::to_string(nth));
      int h = Kunden({"Anna", "Bernd"});
      int16_t status;
      {
        platform::FaultyOsFiles faulty;
        platform::ScopedOsFiles use(&faulty);
        faulty.FailNth(kind, nth, EIO);
        status = testing::AppendKunde(h, "Clara");
      }
      ClearRecordCache(h);
      EXPECT_EQ(Relation(h)->recordCount, status == 0 ? 3 : 2);
      for (int slot = 0; slot <= 1; ++slot) EXPECT_TRUE(IndexMatchesRecords(h, slot)) << slot;
      h = ReopenVerified();
      ASSERT_GT(h, 0);
      std::vector<std::string> expected = {"Anna", "Bernd"};
      if (status == 0) expected.push_back("Clara");
      EXPECT_EQ(testing::NamesInRecordOrder(h), expected);
      CloseRelationsFrom(1);
      std::filesystem::remove_all(dir_.path());
      mkdir(dir_.path().c_str(), 0700);
      mkdir(dir_.File("work").c_str(), 0700);
    }
  }
}

// A memo rewritten for an update that then fails stays the record's: the old
// chain is freed only once the record that drops it is stored, and a commit
// after the failed update frees nothing the unchanged record names.
TEST_F(RecordsTest, OldMemoIsFreedOnlyWhenTheRecordIsStored) {
  auto memoOf = &MemoOf;
  for (bool transaction : {false, true}) {
    for (int nth = 1; nth <= 8; ++nth) {
      SCOPED_TRACE(std::to_string(transaction) + " " + std::to_string(nth));
      int h = Kunden({"Anna"});
      TZemTable& t = *Relation(h);
      t.currentRecord = 1;
      ASSERT_EQ(ReadCurrentRecord(h), 0);
      std::vector<uint8_t> old = t.recordBuffer;
      ASSERT_EQ(MemoWriteBegin(h), 0);
      MemoWriteChunk(3, "Alt");
      PutMemoFieldBlock(t, 4, MemoWriteEnd(h, 0));
      bool changed = false;
      ASSERT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, false, true, false), 0);
      old = t.recordBuffer;

      if (transaction) ASSERT_EQ(BeginTransaction(h), 0);
      ASSERT_EQ(MemoWriteBegin(h), 0);
      MemoWriteChunk(3, "Neu");
      PutMemoFieldBlock(t, 4, MemoWriteEnd(h, MemoFieldBlock(t, 4)));
      int16_t status;
      {
        platform::FaultyOsFiles faulty;
        platform::ScopedOsFiles use(&faulty);
        faulty.FailNth(platform::FaultyOsFiles::kPwrite, nth, EIO);
        status = UpdateRelationRecord(h, old.data(), changed, 0, false, true, false);
      }
      if (transaction) ASSERT_EQ(CommitTransaction(h), kNetOk);
      ClearRecordCache(h);
      EXPECT_EQ(memoOf(h, 1), status == 0 ? "Neu" : "Alt");
      EXPECT_GE(CheckMemoFile(h), 0);
      CloseRelationsFrom(1);
      std::filesystem::remove_all(dir_.path());
      mkdir(dir_.path().c_str(), 0700);
      mkdir(dir_.File("work").c_str(), 0700);
    }
  }
}

TEST_F(RecordsTest, RightsAreChecked) {
  int h = Kunden({"Anna"}, kRightEdit);
  EXPECT_EQ(testing::AppendKunde(h, "Bernd"), 36);
  Relation(h)->currentRecord = 1;
  EXPECT_EQ(DeleteRelationRecord(h, true, true, 0), 36);
  EXPECT_EQ(Relation(h)->recordCount, 1);
}

TEST_F(RecordsTest, DeleteMovesTheLastRecordIntoTheGapAndJournalsIt) {
  ApplyNetParams(3, ShortStr("anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) names.push_back("K" + std::to_string(i));
  int h = Kunden(names);
  TZemTable& t = *Relation(h);
  ASSERT_TRUE(t.net.shared);
  int64_t size = FileSize();
  t.accessMode = kAccessRecordOrder;
  t.currentRecord = 3;
  ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0);
  EXPECT_EQ(t.recordCount, 9);
  EXPECT_EQ(FileSize(), size - t.recordLength);
  EXPECT_EQ(t.currentRecord, 3);
  EXPECT_EQ(Ctx().records.noSuccessor, 0);
  EXPECT_EQ(testing::GetText(h, 2), "K10");
  EXPECT_EQ(testing::NamesInRecordOrder(h),
            (std::vector<std::string>{"K1", "K2", "K10", "K4", "K5", "K6", "K7", "K8", "K9"}));
  for (int slot = 0; slot <= t.indexCount; ++slot)
    EXPECT_TRUE(IndexMatchesRecords(h, slot)) << slot;
  // The last record: journaled as {n, n}.
  t.currentRecord = 9;
  ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0);
  EXPECT_EQ(t.recordCount, 8);
  EXPECT_EQ(t.currentRecord, 8);
  EXPECT_EQ(Ctx().records.noSuccessor, 1);
  std::string journal = TempDir::Read(dir_.File("KUNDEN.MOV"));
  ASSERT_EQ(journal.size(), 16u);
  const uint8_t* j = reinterpret_cast<const uint8_t*>(journal.data());
  EXPECT_EQ(LoadI32(j), 3);
  EXPECT_EQ(LoadI32(j + 4), 10);
  EXPECT_EQ(LoadI32(j + 8), 9);
  EXPECT_EQ(LoadI32(j + 12), 9);
  // The header's count follows.
  std::string bytes = TempDir::Read(path_);
  EXPECT_EQ(LoadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + 6), 8);
}

TEST_F(RecordsTest, DeleteInIndexOrderMakesTheNextKeyCurrent) {
  int h = Kunden({"Dora", "Anna", "Clara", "Bernd"});
  TZemTable& t = *Relation(h);
  RelationMarkAdd(h, 3);
  RelationMarkAdd(h, 4);
  // Anna, Bernd, Clara, Dora: Bernd (record 4) is deleted, Clara follows.
  t.accessMode = kAccessIndex;
  t.currentIndex = 1;
  t.currentRecord = 4;
  ASSERT_EQ(ReadCurrentRecord(h), 0);
  ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0);
  EXPECT_EQ(testing::GetText(h, 2), "Clara");
  EXPECT_EQ(t.currentRecord, 3);
  // Dora (record 1) is deleted: the record before was Clara, nothing follows
  // Dora, so the record before stays current.
  t.currentRecord = 1;
  ASSERT_EQ(ReadCurrentRecord(h), 0);
  ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0);
  EXPECT_EQ(testing::GetText(h, 2), "Clara");
  EXPECT_EQ(Ctx().records.noSuccessor, 1);
  EXPECT_EQ(testing::WalkIndex(h, 1), (std::vector<int32_t>{2, 1}));
  // The mark on the moved record (3 -> 1) follows it; the deleted one's went.
  EXPECT_EQ(RelationMarkCount(h), 1);
  EXPECT_TRUE(RelationMarkContains(h, 1));
}

// A delete frees the deleted record's memo only once the last record sits in
// its place; a failing step leaves the record and its memo alone.
TEST_F(RecordsTest, DeleteFreesTheMemoAfterTheMoveAndNotOnFailure) {
  auto withMemos = [&]() { return KundenWithMemos({"Anna", "Bernd", "Clara"}); };
  auto memoOf = &MemoOf;

  int h = withMemos();
  ReadRelationRecord(h, 1);
  int32_t annaChain = MemoFieldBlock(*Relation(h), 4);
  Relation(h)->currentRecord = 1;
  ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0);
  EXPECT_EQ(memoOf(h, 1), "Notiz Clara");
  EXPECT_EQ(memoOf(h, 2), "Notiz Bernd");
  int32_t next = 0, last = 0;
  ASSERT_EQ(ReadMemoHeader(h, next, last), 0);
  EXPECT_EQ(next, annaChain);
  CloseRelationsFrom(1);

  // The n-th write of a delete fails: either nothing happened (an error is
  // returned, every record and memo is there) or the deletion is complete.
  for (int nth = 1; nth <= 8; ++nth) {
    std::filesystem::remove_all(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    mkdir(dir_.File("work").c_str(), 0700);
    h = withMemos();
    ASSERT_EQ(ReadMemoHeader(h, next, last), 0);
    int32_t nextBefore = next;
    Relation(h)->accessMode = kAccessRecordOrder;
    Relation(h)->currentRecord = 1;
    int16_t status;
    {
      platform::FaultyOsFiles faulty;
      platform::ScopedOsFiles use(&faulty);
      faulty.FailNth(platform::FaultyOsFiles::kPwrite, nth, EIO);
      status = DeleteRelationRecord(h, true, true, 0);
    }
    ClearRecordCache(h);
    TZemTable& t = *Relation(h);
    ASSERT_EQ(ReadMemoHeader(h, next, last), 0);
    if (t.recordCount == 3) {
      EXPECT_NE(status, 0) << nth;
      EXPECT_EQ(next, nextBefore) << nth;
      EXPECT_EQ(testing::NamesInRecordOrder(h),
                (std::vector<std::string>{"Anna", "Bernd", "Clara"}));
      EXPECT_EQ(memoOf(h, 1), "Notiz Anna");
    } else {
      ASSERT_EQ(t.recordCount, 2) << nth;
      EXPECT_EQ(testing::NamesInRecordOrder(h), (std::vector<std::string>{"Clara", "Bernd"}));
      EXPECT_EQ(memoOf(h, 1), "Notiz Clara");
      EXPECT_EQ(memoOf(h, 2), "Notiz Bernd");
    }
    // Opened again (a count the file cannot hold is repaired at open), the
    // table, its indexes and its memo file agree.
    CloseRelationsFrom(1);
    int16_t error = 0;
    h = testing::OpenTestTable(path_, error, "", 0, kAllRights);
    ASSERT_EQ(error, 0) << nth;
    std::string problem;
    EXPECT_EQ(VerifyTable(h, &problem), kVerifySound) << nth << " " << problem;
    CloseRelationsFrom(1);
  }
}

// The sequence the I/O-fault loops run on KUNDEN with Anna, Bernd, Clara and
// Dora (memos "Notiz <name>"): append Emil with a memo, rename Bernd to Berta
// with a new memo (a key change), delete Anna (Dora moves into the gap) and
// delete the last record; with or without an explicit transaction around
// it. Answers the names the answers promise, and the names that follow when
// the operation in progress at the first failure went through as well.
struct TSequenceResult {
  std::vector<std::string> promised, withCutOperation;
};

TSequenceResult RunFaultSequence(int h, bool transaction) {
  TZemTable& t = *Relation(h);
  std::vector<std::string> names = {"Anna", "Bernd", "Clara", "Dora"};
  TSequenceResult result;
  std::vector<std::string> cut;  // names with the first failed operation
  bool failed = false;
  auto answered = [&](bool ok, const std::vector<std::string>& after) {
    if (ok) {
      names = after;
    } else if (!failed) {
      failed = true;
      cut = after;
    }
  };
  auto find = [&](const std::string& name) {
    for (int32_t n = 1; n <= t.recordCount; ++n)
      if (ReadRelationRecord(h, n) == 0 && testing::GetText(h, 2) == name) return n;
    return int32_t(0);
  };
  auto without = [&](const std::string& name) {
    std::vector<std::string> v = names;
    std::erase(v, name);
    return v;
  };
  auto writeMemo = [&](const std::string& name, int32_t old) {
    if (MemoWriteBegin(h) != 0) return int32_t(0);
    std::string text = "Notiz " + name;
    MemoWriteChunk(int32_t(text.size()), text.data());
    // A chain that cannot be written leaves the old one.
    int32_t b = MemoWriteEnd(h, old);
    return b != old ? b : int32_t(0);
  };
  const std::vector<std::string> before = names;
  if (transaction && BeginTransaction(h) != 0) return {before, before};

  ClearRecordBuffer(h);
  testing::PutText(h, 2, "Emil");
  int32_t memo = writeMemo("Emil", 0);
  PutMemoFieldBlock(t, 4, memo);
  AssignAutoNumber(h);
  std::vector<std::string> after = names;
  after.push_back("Emil");
  answered(memo != 0 && AppendRelationRecord(h, true, 0) == 0, after);

  after = without("Bernd");
  after.push_back("Berta");
  int32_t n = find("Bernd");
  t.currentRecord = n;
  bool ok = n != 0 && ReadCurrentRecord(h) == 0;
  if (ok) {
    std::vector<uint8_t> old = t.recordBuffer;
    memo = writeMemo("Berta", MemoFieldBlock(t, 4));
    PutMemoFieldBlock(t, 4, memo);
    testing::PutText(h, 2, "Berta");
    bool changed = false;
    ok = memo != 0 && UpdateRelationRecord(h, old.data(), changed, 0, false, true, false) == 0;
  }
  answered(ok, after);

  t.accessMode = kAccessRecordOrder;
  n = find("Anna");
  t.currentRecord = n;
  after = without("Anna");
  answered(n != 0 && DeleteRelationRecord(h, true, true, 0) == 0, after);

  n = t.recordCount;
  ok = ReadRelationRecord(h, n) == 0;
  after = without(ok ? testing::GetText(h, 2) : "");
  t.currentRecord = n;
  answered(ok && DeleteRelationRecord(h, true, true, 0) == 0, after);

  if (transaction) {
    std::vector<std::string> done = names;
    if (CommitTransaction(h) == kNetOk) {
      if (!failed) cut = done;
    } else {
      // What the transaction did goes; a crash in the commit may keep it.
      RollbackTransaction(h);
      names = before;
      if (!failed) cut = done;
      failed = true;
    }
  }
  result.promised = names;
  result.withCutOperation = failed ? cut : names;
  std::sort(result.promised.begin(), result.promised.end());
  std::sort(result.withCutOperation.begin(), result.withCutOperation.end());
  return result;
}

// Every file call of the sequence in turn, with and without a transaction:
// - fails alone: the table opened again holds exactly what the answers
//   promised;
// - stops the machine, which loses what was written but not synced (the
//   durability setting on): the table holds what the answers before the stop
//   promised, perhaps with the operation the stop cut short;
// - fails alone, and the machine stops after the sequence: the table holds
//   what the answers promised (a sync that failed is never answered as
//   success).
// Every record keeps its memo, and the table verifies.
TEST_F(RecordsTest, EveryCallFailingOrStoppingTheMachineLeavesWhatTheAnswersPromised) {
  enum Mode { kFail, kStop, kFailThenStop };
  for (Mode mode : {kFail, kStop, kFailThenStop}) {
    for (bool transaction : {false, true}) {
      bool through = false;
      for (int nth = 1; !through && nth < 2000; ++nth) {
        SCOPED_TRACE("mode " + std::to_string(int(mode)) + (transaction ? ", transaction" : "") +
                     ", call " + std::to_string(nth));
        Ctx().net.undoSync = mode == kFail ? TUndoSync::kShared : TUndoSync::kAlways;
        int h = KundenWithMemos({"Anna", "Bernd", "Clara", "Dora"});
        TSequenceResult expected;
        {
          platform::FaultyOsFiles faulty;
          platform::ScopedOsFiles use(&faulty);
          if (mode == kStop)
            faulty.StopAt(nth);
          else
            faulty.FailNth(platform::FaultyOsFiles::kAny, nth, EIO);
          expected = RunFaultSequence(h, transaction);
          through = faulty.Calls(platform::FaultyOsFiles::kAny) < nth;
          if (mode != kFail) {
            // The process goes down with the machine: nothing more is written.
            faulty.StopAt(1);
            CloseRelationsFrom(1);
            faulty.DropUnsyncedWrites();
          }
        }
        h = ReopenVerified();
        ASSERT_GT(h, 0);
        std::vector<std::string> found = testing::NamesInRecordOrder(h);
        std::sort(found.begin(), found.end());
        EXPECT_TRUE(found == expected.promised ||
                    (mode == kStop && found == expected.withCutOperation))
            << ::testing::PrintToString(found) << " promised "
            << ::testing::PrintToString(expected.promised);
        for (int32_t r = 1; r <= Relation(h)->recordCount; ++r) {
          ReadRelationRecord(h, r);
          std::string name = testing::GetText(h, 2);
          EXPECT_EQ(MemoOf(h, r), "Notiz " + name);
        }
        Fresh();
      }
      EXPECT_TRUE(through);
    }
  }
}

// An exclusive table keeps its record count and its index pages and key
// counts in memory until a flush or the close; meanwhile each index file's
// key count reads -1, so that an open after a crash rebuilds the index.
TEST_F(RecordsTest, ExclusiveTableWritesItsCountsAtTheFlushAndTheClose) {
  int h = Kunden({"Anna", "Bernd"});
  auto stored = [&](const std::string& path, size_t at) {
    std::string bytes = TempDir::Read(path);
    return bytes.size() >= at + 4 ? LoadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + at)
                                  : int32_t(-99);
  };
  const size_t countAt = size_t(RecordCountOffset(h));
  const size_t keysAt = size_t(kBtreeHeaderSize) + 51;
  const std::string ids = IndexFilePath(h, 1).str();
  ASSERT_EQ(FlushDeferredHeaders(h), 0);
  EXPECT_EQ(stored(path_, countAt), 2);
  EXPECT_EQ(stored(ids, keysAt), 2);

  ASSERT_EQ(testing::AppendKunde(h, "Clara", "Ort Clara"), 0);
  EXPECT_EQ(stored(path_, countAt), 2);
  EXPECT_EQ(stored(ids, keysAt), -1);
  EXPECT_EQ(TableRecordCount(h), 3);  // the relations on the file see the count
  std::string problem;
  EXPECT_EQ(VerifyTable(h, &problem), kVerifySound) << problem;
  FlushDeferredHeaders();
  EXPECT_EQ(stored(path_, countAt), 3);
  EXPECT_EQ(stored(ids, keysAt), 3);

  Relation(h)->currentRecord = 1;
  ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0);
  EXPECT_EQ(stored(ids, keysAt), -1);
  CloseRelationsFrom(1);
  EXPECT_EQ(stored(path_, countAt), 2);
  EXPECT_EQ(stored(ids, keysAt), 2);
  h = ReopenVerified();
  EXPECT_EQ(testing::NamesInRecordOrder(h), (std::vector<std::string>{"Clara", "Bernd"}));
}

// The fault sequence on an exclusive table with deferred header writes, the
// process ending at each of its file calls in turn (nothing more is written):
// the next open raises the count to the records in the file and rebuilds
// the indexes marked -1, so that every answered operation is there. When the
// machine loses its unsynced writes as well, the table is as it was at some
// point between the operations. Every record keeps its memo, and the table
// verifies.
TEST_F(RecordsTest, EndingAtEveryCallWithDeferredHeadersLeavesAVerifiedTable) {
  for (bool drop : {false, true}) {
    for (bool transaction : {false, true}) {
      bool through = false;
      for (int nth = 1; !through && nth < 2000; ++nth) {
        SCOPED_TRACE(std::string(drop ? "unsynced writes lost" : "process ended") +
                     (transaction ? ", transaction" : "") + ", call " + std::to_string(nth));
        Ctx().net.undoSync = TUndoSync::kShared;
        int h = KundenWithMemos({"Anna", "Bernd", "Clara", "Dora"});
        const std::vector<std::string> before = {"Anna", "Bernd", "Clara", "Dora"};
        TSequenceResult expected;
        {
          platform::FaultyOsFiles faulty;
          platform::ScopedOsFiles use(&faulty);
          faulty.StopAt(nth);
          expected = RunFaultSequence(h, transaction);
          through = faulty.Calls(platform::FaultyOsFiles::kAny) < nth;
          faulty.StopAt(1);
          CloseRelationsFrom(1);
          if (drop) faulty.DropUnsyncedWrites();
        }
        h = ReopenVerified();
        ASSERT_GT(h, 0);
        std::vector<std::string> found = testing::NamesInRecordOrder(h);
        std::sort(found.begin(), found.end());
        EXPECT_TRUE(found == expected.promised || found == expected.withCutOperation ||
                    (drop && found == before))
            << ::testing::PrintToString(found) << " promised "
            << ::testing::PrintToString(expected.promised);
        for (int32_t r = 1; r <= Relation(h)->recordCount; ++r) {
          ReadRelationRecord(h, r);
          EXPECT_EQ(MemoOf(h, r), "Notiz " + testing::GetText(h, 2));
        }
        Fresh();
      }
      EXPECT_TRUE(through);
    }
  }
}

// Records read in record order come in blocks through the cache: every
// record of a ciphered table reads as written, the last one of the file too,
// and a record rewritten since reads in its new form.
TEST_F(RecordsTest, RecordOrderReadsInBlocksGiveEveryRecordAsWritten) {
  for (int32_t key : {0, 0x5EC2E7}) {
    SCOPED_TRACE(key);
    auto layout = testing::KundenLayout();
    path_ = dir_.File("BLOCK.DAT");
    ASSERT_EQ(testing::CreateTestTable(*layout, path_, "", key), 0);
    int16_t error = 0;
    int h = testing::OpenTestTable(path_, error, "", key);
    ASSERT_EQ(error, 0);
    std::vector<std::string> names;
    for (int i = 1; i <= 700; ++i) {
      names.push_back("Name " + std::to_string(i));
      ASSERT_EQ(testing::AppendKunde(h, names.back()), 0);
    }
    CloseRelationsFrom(1);
    h = testing::OpenTestTable(path_, error, "", key);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(testing::NamesInRecordOrder(h), names);
    TZemTable& t = *Relation(h);
    ASSERT_EQ(ReadRelationRecord(h, 400), 0);
    std::vector<uint8_t> old = t.recordBuffer;
    testing::PutText(h, 2, "Neu");
    t.currentRecord = 400;
    bool changed = false;
    ASSERT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, false, true, false), 0);
    names[399] = "Neu";
    EXPECT_EQ(testing::NamesInRecordOrder(h), names);
    CloseRelationsFrom(1);
    std::filesystem::remove(path_);
  }
}

// A walk in record order reads the file once per cache full of records (the
// first record alone, then blocks up to the cache's last entry, each after
// the first filling the whole cache), and every record reads as written.
TEST_F(RecordsTest, RecordOrderWalkReadsOncePerCacheFull) {
  auto layout = testing::KundenLayout();
  path_ = dir_.File("WALK.DAT");
  ASSERT_EQ(testing::CreateTestTable(*layout, path_), 0);
  int16_t error = 0;
  int h = testing::OpenTestTable(path_, error);
  ASSERT_EQ(error, 0);
  std::vector<std::string> names;
  for (int i = 1; i <= 2000; ++i) {
    names.push_back("Name " + std::to_string(i));
    ASSERT_EQ(testing::AppendKunde(h, names.back()), 0);
  }
  CloseRelationsFrom(1);
  h = testing::OpenTestTable(path_, error);
  ASSERT_EQ(error, 0);
  const int32_t block = Relation(h)->cacheSlots - 1;
  ASSERT_GT(block, 1);
  ASSERT_LT(block, 1000);
  const uint64_t before = PoolReadCount();
  EXPECT_EQ(testing::NamesInRecordOrder(h), names);
  EXPECT_LE(PoolReadCount() - before, uint64_t(1 + (2000 - 1 + block - 1) / block));
}

// The B-tree pages of both indexes together stay within the page cache's
// bound, set to a few pages, through appends, lookups and a walk of many
// records; and what is read through the small cache is right.
TEST_F(RecordsTest, PageCacheKeepsItsBoundOverManyRecords) {
  int h = Kunden({});
  int slot = CreateUserIndex(true, h, ShortStr("Name"), NoProgress, false, ShortStr("NAMEN"));
  ASSERT_GT(slot, 0);
  ASSERT_TRUE(IndexSlot(h, slot) && IndexSlot(h, slot)->tree);
  const size_t limit = 5 * size_t(IndexSlot(h, slot)->tree->h.pageSize);
  SetBtreePageCacheLimit(limit);
  size_t peak = 0;
  auto note = [&] { peak = std::max(peak, Ctx().btrees.pageCacheBytes); };
  auto name = [](int i) { return "Name " + std::to_string(i * 7919 % 3000); };
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(testing::AppendKunde(h, name(i)), 0);
    note();
  }
  for (int i = 0; i < 3000; i += 7) {
    bool exact = false;
    ASSERT_NE(SeekRelationKey(h, slot, ShortStr(name(i)), exact), 0);
    EXPECT_TRUE(exact);
    EXPECT_EQ(testing::GetText(h, 2), name(i));
    note();
  }
  TZemTable& t = *Relation(h);
  t.accessMode = kAccessIndex;
  t.currentIndex = uint8_t(slot);
  bool end = false;
  int16_t status = 0;
  int walked = 0;
  std::string previous;
  for (int32_t n = FirstRecordNo(h, true, end); !end; n = StepAndReadRecord(h, true, end, status)) {
    t.currentRecord = n;
    if (walked == 0) ASSERT_EQ(ReadCurrentRecord(h), 0);
    ASSERT_EQ(status, 0);
    std::string text = testing::GetText(h, 2);
    EXPECT_LE(previous, text);
    previous = text;
    ++walked;
    note();
  }
  EXPECT_EQ(walked, 3000);
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, limit);
}

TEST_F(RecordsTest, VerifierFindsCountsKeysAndChainsThatDisagree) {
  int h = KundenWithMemos({"Anna", "Bernd", "Clara"});
  TZemTable& t = *Relation(h);
  t.currentRecord = 2;
  ASSERT_EQ(ReadRelationRecord(h, 2), 0);
  std::string problem;
  EXPECT_EQ(VerifyTable(h, &problem), kVerifySound) << problem;
  EXPECT_EQ(t.currentRecord, 2);  // the relation's state is kept
  EXPECT_EQ(testing::GetText(h, 2), "Bernd");

  // A key missing from the ID index.
  ReadRelationRecord(h, 3);
  uint8_t key[kMaxKeyBytes];
  BuildIndexKey(h, 1, t.recordBuffer.data(), key, 3, IndexSlot(h, 1)->description.data());
  ASSERT_EQ(BtreeDelete(IndexSlot(h, 1)->tree, key), 0);
  EXPECT_EQ(VerifyTable(h, &problem), kVerifyIndexKeys);
  ASSERT_EQ(BtreeInsert(IndexSlot(h, 1)->tree, key), 0);
  EXPECT_EQ(VerifyTable(h), kVerifySound);

  // Two records sharing one memo chain.
  ReadRelationRecord(h, 1);
  int32_t annaChain = MemoFieldBlock(t, 4);
  ReadRelationRecord(h, 2);
  std::vector<uint8_t> old = t.recordBuffer;
  PutMemoFieldBlock(t, 4, annaChain);
  ASSERT_EQ(WriteRelationRecord(h, 2), 0);
  EXPECT_EQ(VerifyTable(h, &problem), kVerifyMemoFile) << problem;
  t.recordBuffer = old;
  ASSERT_EQ(WriteRelationRecord(h, 2), 0);
  EXPECT_EQ(VerifyTable(h), kVerifySound);

  // A header that counts more records than the file holds.
  t.recordCount = 4;
  ASSERT_EQ(WriteRecordCount(t), 0);
  EXPECT_EQ(VerifyTable(h, &problem), kVerifyRecordCount) << problem;
  t.recordCount = 3;
  ASSERT_EQ(WriteRecordCount(t), 0);
}

TEST_F(RecordsTest, AccessOrdersWithTheirRanges) {
  std::vector<std::string> names = {"Hans", "Anna",  "Fritz", "Clara",
                                    "Emil", "Bernd", "Gerd",  "Dora"};
  int h = Kunden(names);
  TZemTable& t = *Relation(h);
  bool end = false;

  // Record order: the low bound's record number starts, the high bound does
  // not cut the last record.
  t.accessMode = kAccessRecordOrder;
  t.keyRangeLow.emplace();
  t.keyRangeLow->fill(0);
  StoreU32(t.keyRangeLow->data(), 5);
  t.keyRangeHigh.emplace();
  t.keyRangeHigh->fill(0);
  StoreU32(t.keyRangeHigh->data(), 6);
  EXPECT_EQ(FirstRecordNo(h, true, end), 5);
  EXPECT_FALSE(end);
  EXPECT_EQ(FirstRecordNo(h, false, end), 8);
  t.currentRecord = 5;
  EXPECT_EQ(NextRecordNo(h, true, end), 6);
  t.currentRecord = 6;
  EXPECT_EQ(NextRecordNo(h, true, end), 6);
  EXPECT_TRUE(end);
  t.currentRecord = 2;
  EXPECT_EQ(NextRecordNo(h, false, end), 1);
  t.currentRecord = 1;
  NextRecordNo(h, false, end);
  EXPECT_TRUE(end);
  FreeKeyRangeBuffers(h);

  // Index order within a key range.
  t.accessMode = kAccessIndex;
  t.currentIndex = 1;
  SetKeyRangeLowFromText(h, ShortStr("Bernd"));
  SetKeyRangeHighFromText(h, ShortStr("Emil"));
  std::vector<std::string> seen;
  for (int32_t n = FirstRecordNo(h, true, end); !end; n = NextRecordNo(h, true, end)) {
    t.currentRecord = n;
    ReadRelationRecord(h, n);
    seen.push_back(testing::GetText(h, 2));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Bernd", "Clara", "Dora", "Emil"}));
  seen.clear();
  for (int32_t n = FirstRecordNo(h, false, end); !end; n = NextRecordNo(h, false, end)) {
    t.currentRecord = n;
    ReadRelationRecord(h, n);
    seen.push_back(testing::GetText(h, 2));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Emil", "Dora", "Clara", "Bernd"}));
  FreeKeyRangeBuffers(h);
  EXPECT_EQ(testing::WalkIndex(h, 1), (std::vector<int32_t>{2, 6, 4, 8, 5, 3, 7, 1}));

  // Marks in the order marked.
  t.accessMode = kAccessMarks;
  RelationMarkAdd(h, 7);
  RelationMarkAdd(h, 2);
  EXPECT_EQ(FirstRecordNo(h, true, end), 7);
  t.currentRecord = 7;
  EXPECT_EQ(NextRecordNo(h, true, end), 2);
  t.currentRecord = 2;
  NextRecordNo(h, true, end);
  EXPECT_TRUE(end);
  t.currentRecord = 5;
  NextRecordNo(h, true, end);
  EXPECT_TRUE(end);

  // Search by key.
  bool exact = false;
  EXPECT_EQ(SeekRelationKey(h, 1, ShortStr("Emil"), exact), 5);
  EXPECT_TRUE(exact);
  EXPECT_EQ(testing::GetText(h, 3), "Ort Emil");
  EXPECT_EQ(SeekRelationKey(h, 1, ShortStr("Eva"), exact), 3);
  EXPECT_FALSE(exact);
  EXPECT_EQ(SeekRelationKey(h, 1, ShortStr("Zack"), exact), 0);
}

TEST_F(RecordsTest, LinkFieldSetFromTextFindsOrAppendsTheTarget) {
  auto orte =
      testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8}, {"Ort", kFieldString, 20, 20}});
  orte->hasAutoNumber = 1;
  orte->autoNumberField = 1;
  orte->autoNumberCounter = 1;
  SetKeyPart(orte->idKeyDescription.data(), 1, {2, 21, kFieldString});
  ASSERT_EQ(testing::CreateTestTable(*orte, dir_.File("ORTE.DAT")), 0);
  auto kunden =
      testing::MakeTable(2, {{"Name", kFieldString, 20, 20}, {"Wohnort(ORTE)", kFieldLink, 3, 10}});
  ASSERT_EQ(testing::CreateTestTable(*kunden, dir_.File("KUNDEN.DAT")), 0);
  int16_t error = 0;
  int o = testing::OpenTestTable(dir_.File("ORTE.DAT"), error);
  int k = testing::OpenTestTable(dir_.File("KUNDEN.DAT"), error);
  ASSERT_EQ(error, 0);
  EXPECT_EQ(TargetRelationOfField(k, 2), o);
  EXPECT_EQ(ResolvedLinkTarget(k, 2), o);
  EXPECT_EQ(ResolvedLinkIndex(k, 2), 1);

  auto linkFor = [&](const std::string& ort) {
    ClearRecordBuffer(k);
    TFieldValue v;
    v.text = ShortStr(ort);
    SetFieldFromText(k, 2, v, 1);
    return testing::GetInt(k, 2);
  };
  EXPECT_EQ(linkFor("Bonn"), 1);
  EXPECT_EQ(linkFor("K\xF6ln"), 2);
  EXPECT_EQ(linkFor("Bonn"), 1);
  EXPECT_EQ(Relation(o)->recordCount, 2);
  EXPECT_EQ(testing::NamesInRecordOrder(o), (std::vector<std::string>{"Bonn", "K\xF6ln"}));
  EXPECT_EQ(linkFor(""), 0);
  // Other modes store the number as given.
  TFieldValue n;
  n.number = 7;
  SetFieldFromText(k, 2, n, 0);
  EXPECT_EQ(testing::GetInt(k, 2), 7);
}

}  // namespace
}  // namespace zem
