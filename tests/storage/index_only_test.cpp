// Index-only relations (records kept only in the keys of an index) under
// failing and stopping file calls: each append, update and delete is either
// done or not, and the reopened relation's tree is sound and counts its keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/bytes.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/btrees.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/journal.h"
#include "engine/storage/netlock.h"
#include "engine/storage/records.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/verify.h"
#include "engine/storage/zem00.h"
#include "helpers/net_tables.h"
#include "platform/osfiles.h"

namespace zem {
namespace {

using testing::TempDir;

constexpr const char* kName = "WORTE.DAT";

std::vector<std::string> Names(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back("W" + std::to_string(100 + i));
  return names;
}

class IndexOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    // Small pages: a few keys make a tree of several levels, so that the
    // operations split and merge pages.
    Ctx().indexes.pageSizeSetting = 128;
    model_ = dir_.File("model");
    std::filesystem::create_directories(model_);
    ASSERT_TRUE(testing::MakeIndexOnlyTestTable(model_, kName, Names(1, 24)));
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

 public:
  static int Open(const std::string& dir) {
    int16_t error = 0;
    int h = OpenRelationSlot(ShortStr(dir + "/" + kName), ShortStr(), 0, kAllRights, error);
    EXPECT_EQ(error, 0);
    return h;
  }
  static int16_t Append(int h, const std::string& text) {
    TZemTable& t = *Relation(h);
    ClearRecordBuffer(h);
    TFieldValue v;
    v.text = ShortStr(text);
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    AssignAutoNumber(h);
    return AppendRelationRecord(h, true, 0);
  }
  static bool Find(int h, const std::string& text) {
    // The record is rebuilt from the key found.
    bool exact = false;
    SeekRelationKey(h, 1, ShortStr(text), exact);
    return exact && ReadCurrentRecord(h) == 0;
  }
  static int16_t Rename(int h, const std::string& from, const std::string& to) {
    if (!Find(h, from)) return 1;
    TZemTable& t = *Relation(h);
    std::vector<uint8_t> old = t.recordBuffer;
    TFieldValue v;
    v.text = ShortStr(to);
    PutFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    bool changed = false;
    return UpdateRelationRecord(h, old.data(), changed, 0, false, true, false);
  }
  static int16_t Remove(int h, const std::string& text) {
    if (!Find(h, text)) return 1;
    return DeleteRelationRecord(h, true, true, 0);
  }
  // The texts in the keys of index 1, sorted.
  static std::vector<std::string> Texts(int h) {
    TZemTable& t = *Relation(h);
    std::vector<std::string> texts;
    for (uint8_t r = IndexSeekFirst(h, 1); r == 0; r = IndexStepNext(h, 1))
      texts.emplace_back(reinterpret_cast<const char*>(t.keyArea.data()) + 5, t.keyArea[4]);
    std::sort(texts.begin(), texts.end());
    return texts;
  }
  // Opens dir's relation as the next station would; it must verify.
  static int ReopenVerified(const std::string& dir) {
    CloseRelationsFrom(1);
    int h = Open(dir);
    if (h <= 0) return h;
    std::string problem;
    EXPECT_EQ(VerifyTable(h, &problem), kVerifySound) << problem;
    EXPECT_EQ(BtreeVerify(IndexSlot(h, 1)->tree), int64_t(Texts(h).size()));
    return h;
  }

 protected:
  std::string Copy(const std::string& name) {
    std::string to = dir_.File(name);
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to);
    for (const auto& e : std::filesystem::directory_iterator(model_))
      std::filesystem::copy_file(e.path(), to + "/" + e.path().filename().string());
    return to;
  }

  TempDir dir_;
  std::string model_;
};

// Appends (splitting pages), a rename (a key change) and deletes (merging
// pages), with or without a transaction around them. Answers the texts the
// answers promise, and those with the operation the first failure cut short.
struct TOutcome {
  std::vector<std::string> promised, withCut;
};

TOutcome RunSequence(int h, bool transaction) {
  std::vector<std::string> texts = Names(1, 24);
  const std::vector<std::string> before = texts;
  std::vector<std::string> cut;
  bool failed = false;
  auto answered = [&](int16_t status, std::vector<std::string> after) {
    std::sort(after.begin(), after.end());
    if (status == 0) {
      texts = after;
    } else if (!failed) {
      failed = true;
      cut = after;
    }
  };
  auto without = [&](const std::string& text) {
    std::vector<std::string> v = texts;
    std::erase(v, text);
    return v;
  };
  if (transaction && BeginTransaction(h) != 0) return {before, before};
  for (const std::string& name : Names(25, 27)) {
    std::vector<std::string> after = texts;
    after.push_back(name);
    answered(IndexOnlyTest::Append(h, name), after);
  }
  std::vector<std::string> after = without("W105");
  after.push_back("W099");
  answered(IndexOnlyTest::Rename(h, "W105", "W099"), after);
  for (const char* name : {"W101", "W102", "W103", "W104"})
    answered(IndexOnlyTest::Remove(h, name), without(name));
  if (transaction) {
    std::vector<std::string> done = texts;
    if (CommitTransaction(h) != kNetOk) {
      RollbackTransaction(h);
      texts = before;
      failed = true;
      cut = done;
    } else if (!failed) {
      cut = done;
    }
  }
  return {texts, failed ? cut : texts};
}

TEST_F(IndexOnlyTest, OperationsKeepTheirKeysAcrossAReopen) {
  std::string dir = Copy("plain");
  int h = Open(dir);
  ASSERT_GT(h, 0);
  TOutcome outcome = RunSequence(h, false);
  EXPECT_EQ(outcome.promised.size(), 24u + 3 - 4);
  EXPECT_EQ(outcome.withCut, outcome.promised);
  EXPECT_EQ(Texts(h), outcome.promised);
  h = ReopenVerified(dir);
  ASSERT_GT(h, 0);
  EXPECT_EQ(Texts(h), outcome.promised);
  EXPECT_EQ(IndexRecordCount(IndexSlot(h, 1)->description), int32_t(outcome.promised.size()));
  const std::string undo = dir + "/WORTE.TRA";
  EXPECT_FALSE(std::filesystem::exists(undo) && std::filesystem::file_size(undo) > 0);
}

// A search by key seeks in the index that holds the records: the record of
// the key found becomes current, rebuilt from the key, and its number is the
// answer; past the last key the answer is 0. Another index slot refuses.
TEST_F(IndexOnlyTest, SearchByKeyFindsTheRecordInTheKeys) {
  std::string dir = Copy("seek");
  int h = Open(dir);
  ASSERT_GT(h, 0);
  TZemTable& t = *Relation(h);
  auto textOfBuffer = [&] {
    TFieldValue v;
    GetFieldTyped(2, t.recordBuffer.data(), t.Fields(), t.version, v);
    return v.text.str();
  };
  bool exact = false;
  int32_t n = SeekRelationKey(h, 1, ShortStr("W107"), exact);
  EXPECT_GT(n, 0);
  EXPECT_TRUE(exact);
  EXPECT_EQ(t.currentRecord, n);
  EXPECT_EQ(textOfBuffer(), "W107");
  n = SeekRelationKey(h, 1, ShortStr("W1075"), exact);
  EXPECT_GT(n, 0);
  EXPECT_FALSE(exact);
  EXPECT_EQ(textOfBuffer(), "W108");
  EXPECT_EQ(SeekRelationKey(h, 1, ShortStr("X"), exact), 0);
  EXPECT_FALSE(exact);
  // The auto-number index holds no records here.
  Ctx().common.lastErrorCode = 0;
  EXPECT_EQ(SeekRelationKey(h, 0, ShortStr("3"), exact), 0);
  EXPECT_NE(Ctx().common.lastErrorCode, 0);
}

// Every file call of the sequence in turn fails alone, or stops the machine
// (later calls fail, unsynced writes are lost), or fails alone before the
// machine stops after the sequence: the relation opened again holds what the
// answers promised (with the operation a stop cut short, or without it).
TEST_F(IndexOnlyTest, EveryCallFailingOrStoppingTheMachineLeavesWhatTheAnswersPromised) {
  enum Mode { kFail, kStop, kFailThenStop };
  for (Mode mode : {kFail, kStop, kFailThenStop}) {
    for (bool transaction : {false, true}) {
      bool through = false;
      int runs = 0;
      for (int nth = 1; !through && nth < 3000; ++nth) {
        SCOPED_TRACE("mode " + std::to_string(int(mode)) + (transaction ? ", transaction" : "") +
                     ", call " + std::to_string(nth));
        std::string dir = Copy("run");
        ResetEngineContext();
        Ctx().net.undoSync = mode == kFail ? TUndoSync::kShared : TUndoSync::kAlways;
        int h = Open(dir);
        ASSERT_GT(h, 0);
        TOutcome outcome;
        {
          platform::FaultyOsFiles faulty;
          platform::ScopedOsFiles use(&faulty);
          if (mode == kStop)
            faulty.StopAt(nth);
          else
            faulty.FailNth(platform::FaultyOsFiles::kAny, nth, EIO);
          outcome = RunSequence(h, transaction);
          through = faulty.Calls(platform::FaultyOsFiles::kAny) < nth;
          if (mode != kFail) {
            faulty.StopAt(1);
            CloseRelationsFrom(1);
            faulty.DropUnsyncedWrites();
          }
        }
        ++runs;
        h = ReopenVerified(dir);
        ASSERT_GT(h, 0);
        std::vector<std::string> found = Texts(h);
        EXPECT_TRUE(found == outcome.promised || (mode == kStop && found == outcome.withCut))
            << ::testing::PrintToString(found) << " promised "
            << ::testing::PrintToString(outcome.promised);
        EXPECT_EQ(IndexRecordCount(IndexSlot(h, 1)->description), int32_t(found.size()));
        CloseRelationsFrom(1);
      }
      EXPECT_TRUE(through);
      EXPECT_GT(runs, 20);
    }
  }
}

// A left-over undo record of an index-only relation is outside input: one
// whose entries leave the index file or name no index is set aside, reported
// and not applied; the relation opens with its keys.
TEST_F(IndexOnlyTest, LeftOverRecordThatDoesNotFitIsSetAside) {
  auto i32 = [](int32_t v) { return std::string(reinterpret_cast<char*>(&v), 4); };
  auto entry = [&](int slot, int32_t offset, const std::string& bytes) {
    uint16_t n = uint16_t(bytes.size());
    return std::string(1, char(slot)) + i32(offset) + char(n & 0xFF) + char(n >> 8) + bytes;
  };
  const int32_t size = int32_t(std::filesystem::file_size(model_ + "/WORTE.ID"));
  struct Case {
    const char* name;
    std::string undo;
  } cases[] = {
      {"a record of table images", i32(3) + i32(0) + std::string(30, 'x')},
      {"an image past the size it names",
       i32(-1) + entry(1, size, "") + entry(1, size - 4, "12345")},
      {"an image before any size", i32(-1) + entry(1, 0, "1234")},
      {"a size beyond the file", i32(-1) + entry(1, size + 128, "")},
      {"a slot without an index", i32(-1) + entry(9, 0, "")},
      {"a negative offset", i32(-1) + entry(1, size, "") + entry(1, -2, "12")},
  };
  const std::string index = TempDir::Read(model_ + "/WORTE.ID");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = Copy("crafted");
    std::ofstream(dir + "/WORTE.TRA", std::ios::binary) << c.undo;
    int h = Open(dir);
    ASSERT_GT(h, 0);
    EXPECT_EQ(TempDir::Read(dir + "/WORTE.ID"), index);
    EXPECT_EQ(TempDir::Read(dir + "/WORTE.TRX"), c.undo);
    EXPECT_EQ(Texts(h), Names(1, 24));
    CloseRelationsFrom(1);
  }
}

}  // namespace
}  // namespace zem
