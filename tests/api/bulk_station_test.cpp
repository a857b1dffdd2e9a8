// Bulk work in a transaction (text import, replacement, deleting marked
// records) that stops before its end, with another station (a separate
// zem_station process) on the same shared table: whichever way it stops, what
// it did is undone, its transaction ends with it, the other station gets the
// write lock at once, and the host's next append is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/read_faults.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/base/marklist.h"
#include "engine/context.h"
#include "engine/storage/netlock.h"
#include "engine/storage/zem00.h"
#include "helpers/net_tables.h"
#include "helpers/station_fixture.h"
#include "platform/osfiles.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::AskWithin;
using testing::FirstWord;
using testing::StationProcess;
using testing::TempDir;

struct TStop {
  static inline int calls = 0;
  static inline int stopAt = 0;
  static int16_t Proc(int32_t, int32_t) { return ++calls == stopAt ? 1 : 0; }
};

class BulkStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    testing::ShareHere(1, "hier", dir_.path(), dir_.File("work"));
    SetNetTimeScale(5);
    ASSERT_NO_FATAL_FAILURE(testing::Share(other_, 2, "dort", dir_.path()));
  }
  void TearDown() override {
    for (int c = 1; c <= kMaxCursors; ++c) ZemTableDelete(int8_t(c));
    ZemRltnCloseAll();
    ResetEngineContext();
  }

  // A folder with ZAHLEN.DAT (auto number, text a..e, a unique index on the
  // text) open here through a cursor and at the other station. Answers the
  // cursor.
  int Open(const std::string& folder) {
    std::filesystem::create_directories(folder);
    testing::MakeNumberedTestTable(folder, "ZAHLEN.DAT");
    int h = ZemRltnOpen((folder + "/ZAHLEN.DAT").c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    EXPECT_TRUE(IsSharedTable(h));
    EXPECT_GT(CreateUserIndex(true, h, ShortStr("Text"), nullptr, true, ShortStr("TEXTE")), 0);
    int c = ZemTableCreate(int8_t(h));
    EXPECT_EQ(ZemSetPrimaryTable(int8_t(c)), 0);
    for (const char* text : {"a", "b", "c", "d", "e"}) Append(c, text);
    EXPECT_EQ(other_.Ask("relopen " + folder + " ZAHLEN.DAT"), "1 0");
    return c;
  }
  static int16_t Append(int c, const std::string& text) {
    if (int16_t e = ZemTableAppend(int8_t(c)); e != 0) return e;
    TTableCursor& k = *CursorOf(c);
    TFieldValue v;
    v.text = ShortStr(text);
    PutFieldTyped(2, k.recordBuffer.data(), Relation(k.relation)->Fields(),
                  Relation(k.relation)->version, v);
    return ZemTableAppendConfirm(int8_t(c));
  }

  TempDir dir_;
  StationProcess other_;
};

TEST_F(BulkStationTest, StoppedInATransactionItIsUndoneAndEnded) {
  enum Work { kImport, kReplace, kDeleteMarked };
  struct TCase {
    const char* what;
    Work work;
    int stopAt;         // the progress call that answers 1 (0: none)
    const char* input;  // the import file or the assignments
    int failingRead;    // the import file's read that fails (0: none)
    bool negative;      // the answer is an error (else 0)
  } cases[] = {
      {"import stopped by the host", kImport, 2, "x\r\ny\r\nz\r\n", 0, true},
      {"import of a doubled key", kImport, 0, "x\r\ny\r\na\r\n", 0, true},
      {"import whose file cannot be read to its end", kImport, 0, nullptr, 2, true},
      {"replacement stopped by the host", kReplace, 3, "Text := Text + \"1\"", 0, false},
      {"replacement that doubles a key", kReplace, 0, "Text := \"a\"", 0, true},
      {"deleting marked records stopped by the host", kDeleteMarked, 2, nullptr, 0, false},
  };
  // Three 8 KiB reads' worth of lines, the second read failing.
  std::string large;
  for (int i = 0; i < 3000; ++i) large += "t" + std::to_string(i) + "\r\n";
  int n = 0;
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string folder = dir_.File("case" + std::to_string(++n));
    const int c = Open(folder);
    TStop::calls = 0;
    TStop::stopAt = k.stopAt;
    int32_t answer = 0;
    switch (k.work) {
      case kImport: {
        const std::string file =
            dir_.Write("in" + std::to_string(n) + ".txt", k.input ? std::string(k.input) : large);
        int16_t map[1000] = {};
        map[1] = 1;
        testing::TReadFaults faults(file, k.failingRead);
        {
          platform::ScopedOsFiles seam(&faults);
          answer = ZemTableImport(int8_t(c), "", file.c_str(), "", 0, 0, map, 0, 1, TStop::Proc, 1);
        }
        if (k.failingRead) {
          EXPECT_TRUE(faults.fired);
          EXPECT_EQ(answer, -2);
        }
        if (k.stopAt) EXPECT_EQ(answer, -114);
        break;
      }
      case kReplace:
        answer = ZemTableReplace(int8_t(c), "", k.input, TStop::Proc, 1);
        break;
      case kDeleteMarked:
        for (int32_t r : {2, 3, 4}) MarkListAppend(CursorOf(c)->marks, r);
        answer = ZemTableDeleteMarkedRecs(int8_t(c), TStop::Proc, 1);
        break;
    }
    if (k.stopAt) EXPECT_EQ(TStop::calls, k.stopAt) << "the host never stopped it";
    if (k.negative)
      EXPECT_LT(answer, 0);
    else
      EXPECT_EQ(answer, 0);
    int32_t imported = -1;
    ZemGetImportCounts(&imported, nullptr, nullptr);
    if (k.work == kImport) EXPECT_EQ(imported, 0);

    // Nothing of it stays, and the other station writes at once.
    EXPECT_EQ(AskWithin(other_, "texts 1"), "5 a b c d e");
    ASSERT_EQ(FirstWord(AskWithin(other_, "trylockwrite 1")), "1")
        << "the transaction still holds the write lock";
    EXPECT_EQ(other_.Ask("unlockwrite 1"), "ok");
    // The host's next append stays after its close.
    EXPECT_EQ(Append(c, "neu"), 0);
    ZemTableDelete(int8_t(c));
    ZemRltnCloseAll();
    EXPECT_EQ(AskWithin(other_, "texts 1"), "6 a b c d e neu");
    EXPECT_EQ(other_.Ask("relclose 1"), "ok");
  }
}

}  // namespace
}  // namespace zem
