// The export frame: handles and cursor records, lending cursor state to the
// relation, the catch at the boundary, nested exports on one relation, and
// the general exports.
#include "engine/api/frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include "base/temp_dir.h"
#include "engine/base/stacklib.h"
#include "engine/context.h"
#include "engine/language/hostprocs.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/btrees.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemutils.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    // The link tree is not this frame's; closing a relation only needs it to
    // be there.
    TZemutilsProcs& p = Ctx().zemutils.procs;
    if (!p.SetPrimaryAndBuildLinks) p.SetPrimaryAndBuildLinks = [](int) { return true; };
    if (!p.ResolveRelationLinks) p.ResolveRelationLinks = [](int) {};
  }
  void TearDown() override {
    int16_t error = 0;
    CloseRelationSlot(-1, error);
    ResetEngineContext();
  }
  // A KUNDEN table with customers "K1".."Kn", opened as the next relation.
  int OpenKunden(const std::string& name, int records) {
    auto layout = testing::KundenLayout();
    EXPECT_EQ(testing::CreateTestTable(*layout, dir_.File(name)), 0);
    int16_t error = 0;
    int h = testing::OpenTestTable(dir_.File(name), error);
    EXPECT_GT(h, 0) << error;
    for (int i = 1; i <= records; ++i)
      EXPECT_EQ(testing::AppendKunde(h, "K" + std::to_string(i)), 0);
    return h;
  }
  // Moves cursor c to record n the way the navigation exports do.
  static void MoveTo(int c, int32_t n) {
    TTableCursor& k = *CursorOf(c);
    PutCursorState(k);
    Relation(k.relation)->currentRecord = n;
    ASSERT_EQ(ReadRelationRecord(k.relation, n), 0);
    Relation(k.relation)->keyArea.fill(uint8_t(n));
    TakeCursorState(k);
  }
  static std::string CursorName(int c) {
    TTableCursor& k = *CursorOf(c);
    TZemTable& t = *Relation(k.relation);
    TFieldValue v;
    GetFieldTyped(2, k.recordBuffer.data(), t.Fields(), t.version, v);
    return v.text.str();
  }
  TempDir dir_;
};

TEST_F(FrameTest, HandleChecks) {
  int h = OpenKunden("KUNDEN.DAT", 1);
  int c = CreateCursor(h);
  ASSERT_EQ(c, 1);
  int gone = CreateCursor(h);
  ASSERT_EQ(DeleteCursor(gone), 0);
  for (int bad : {0, 51, -1, gone}) {
    EXPECT_TRUE(IsBadCursorHandle(int8_t(bad))) << bad;
    EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(bad)), -101) << bad;
    EXPECT_EQ(ZemTableStartProtected(int8_t(bad)), -101) << bad;
  }
  EXPECT_EQ(DeleteCursor(gone), -101);
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(c)), 1);
  for (int bad : {0, h + 1, -1}) EXPECT_EQ(CreateCursor(bad), -17) << bad;
  // Slots are taken lowest first; 50 at most.
  for (int i = 2; i <= kMaxCursors; ++i) ASSERT_EQ(CreateCursor(h), i);
  EXPECT_EQ(CreateCursor(h), -2);
  DeleteCursor(7);
  EXPECT_EQ(CreateCursor(h), 7);
}

// A cursor outlives its relation: once the relation is closed it is refused
// everywhere, also when another table now has its handle, and deleting it
// touches that table in no way.
TEST_F(FrameTest, CursorOfAClosedRelation) {
  int a = OpenKunden("A.DAT", 2);
  int b = OpenKunden("B.DAT", 2);
  int onA = CreateCursor(a);
  int onB = CreateCursor(b);
  CursorOf(onA)->fieldFlags.assign(4, 0xEE);
  CursorOf(onA)->formulas.push_back(TFormulaEntry{ShortStr(), 2, ShortStr("\"x\"")});
  int16_t error = 0;
  CloseRelationSlot(int8_t(a), error);
  ASSERT_EQ(error, 0);
  // B moved down into slot 1, its cursor with it.
  ASSERT_EQ(CursorOf(onB)->relation, 1);
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(onB)), 1);
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(onA)), -101);
  EXPECT_EQ(OpenKunden("C.DAT", 0), 2);
  CloseRelationSlot(1, error);  // B closes; C moves into slot 1, where A was
  ASSERT_EQ(OpenRelationCount(), 1);
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(onA)), -101);
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(onB)), -101);
  TZemTable& now = *Relation(1);
  EXPECT_EQ(DeleteCursor(onA), 0);
  EXPECT_EQ(now.Field(1).typeByte, kFieldAutoNumber);
  EXPECT_TRUE(now.formulas.empty());
  EXPECT_EQ(DeleteCursor(onB), 0);
}

TEST_F(FrameTest, TwoCursorsOnOneRelationKeepTheirOwnState) {
  int h = OpenKunden("KUNDEN.DAT", 3);
  int c1 = CreateCursor(h);
  int c2 = CreateCursor(h);
  MoveTo(c1, 1);
  MoveTo(c2, 3);
  EXPECT_EQ(CursorOf(c1)->currentRecord, 1);
  EXPECT_EQ(CursorName(c1), "K1");
  EXPECT_EQ(CursorOf(c1)->keyArea[0], 1);
  EXPECT_EQ(CursorOf(c2)->currentRecord, 3);
  EXPECT_EQ(CursorName(c2), "K3");
  EXPECT_EQ(CursorOf(c2)->keyArea[0], 3);
  // A key range is lent to the relation only for the call.
  CursorOf(c1)->lowBound = std::make_unique<TKeyArea>();
  CursorOf(c1)->highBound = std::make_unique<TKeyArea>();
  PutCursorState(*CursorOf(c1));
  EXPECT_TRUE(Relation(h)->keyRangeLow.has_value());
  Relation(h)->keyRangeHigh->at(5) = 9;  // the routine moved a bound
  TakeCursorState(*CursorOf(c1));
  EXPECT_FALSE(Relation(h)->keyRangeLow.has_value());
  EXPECT_EQ(CursorOf(c1)->highBound->at(5), 9);
  PutCursorStateWithoutRange(*CursorOf(c1));
  EXPECT_FALSE(Relation(h)->keyRangeLow.has_value());
  EXPECT_EQ(Relation(h)->currentRecord, 1);
}

// The catch: an exception inside a storage routine becomes an engine error,
// and what the failed export left on the state stack is gone.
TEST_F(FrameTest, ExceptionsBecomeEngineErrors) {
  int32_t below = 1;
  StateStackPushVar(below);
  TStateEntry* mark = StateStackTop();
  auto failing = [](auto exception) {
    return RunExport([&]() -> int16_t {
      int32_t scratch = 7;
      StateStackPushVar(scratch);
      StateStackPushMarker(TStateKind::kProtected, 3);
      throw exception;
    });
  };
  EXPECT_EQ(failing(std::runtime_error("Platte voll")), -123);
  EXPECT_EQ(StateStackTop(), mark);
  char text[81];
  EXPECT_EQ(ZemGetLastError(text, 80), -123);
  EXPECT_EQ(ZemGetLastErrorPos(text, 80), 0);
  EXPECT_STREQ(text, "Platte voll");
  EXPECT_EQ(failing(std::bad_alloc()), -99);
  EXPECT_EQ(StateStackTop(), mark);
  EXPECT_EQ(ZemGetLastError(text, 80), -99);
  // Results that are no status answer their zero; void ones just return.
  EXPECT_EQ(RunExport([]() -> uint8_t { throw std::logic_error("x"); }), 0);
  RunExport([] { throw 5; });
  EXPECT_EQ(Ctx().frame.exportDepth, 0);
  // An assertion of a storage routine reached through an export.
  int16_t error = 0;
  int h = OpenKunden("KUNDEN.DAT", 1);
  ASSERT_GT(h, 0);
  Ctx().net.isRemoteDirectory = [](const std::string&) -> bool {
    throw EAssertionFailed("Fehler im Test", "TEST");
  };
  Ctx().net.sharedList = ShortStr("AUTO");
  Ctx().net.stationId = 5;
  CloseRelationSlot(int8_t(h), error);
  EXPECT_EQ(ZemDeleteDatFile(dir_.File("KUNDEN.DAT").c_str(), "", 0), -123);
  EXPECT_EQ(StateStackTop(), mark);
  EXPECT_EQ(ZemGetLastError(text, 80), -123);
  StateStackPopVar(below);
}

// An export called from a callback of another export on the same relation
// (a progress or paint callback) leaves the outer walk where it was.
TEST_F(FrameTest, NestedExportOnTheSameRelation) {
  int h = OpenKunden("KUNDEN.DAT", 3);
  int walker = CreateCursor(h);
  int painter = CreateCursor(h);
  static int paintCursor;
  paintCursor = painter;
  auto progress = [](int32_t, int32_t) -> int16_t {
    // The host repaints: another export moves its own cursor.
    return RunCursorExport(paintCursor, [](TTableCursor& k) -> int16_t {
      PutCursorState(k);
      Relation(k.relation)->currentRecord = 3;
      ReadRelationRecord(k.relation, 3);
      TakeCursorState(k);
      return 0;
    });
  };
  int16_t r = RunCursorExport(walker, [&](TTableCursor& k) -> int16_t {
    PutCursorState(k);
    TZemTable& t = *Relation(h);
    t.currentRecord = 1;
    ReadRelationRecord(h, 1);
    t.keyArea[0] = 42;
    progress(1, 3);
    // The walk goes on from where it was.
    EXPECT_EQ(t.currentRecord, 1);
    EXPECT_EQ(testing::GetText(h, 2), "K1");
    EXPECT_EQ(t.keyArea[0], 42);
    TakeCursorState(k);
    return 0;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(CursorOf(painter)->currentRecord, 3);
  EXPECT_EQ(CursorOf(walker)->currentRecord, 1);
  EXPECT_EQ(Ctx().frame.relationDepth[size_t(h)], 0);
}

TEST_F(FrameTest, TextOutIsCutAtTheStatedLength) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {1234.5, 2, "1234,50"}, {-0.005, 2, "-0,01"},           {2.5, 0, "3"},
      {2.4, -3, "2"},         {1.0 / 3, 20, "0,33333333333"}, {1e6, 1, "1000000,0"},
  };
  for (const Case& c : cases) {
    char buffer[40];
    RealToStr(c.value, c.decimals, buffer, 39);
    EXPECT_STREQ(buffer, c.text) << c.value;
  }
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  RealToStr(1234.5678, 4, buffer, 5);
  EXPECT_EQ(std::string(buffer, 7), std::string("1234,\0#", 7));
  std::memset(buffer, '#', sizeof buffer);
  RealToStr(1, 0, buffer, 0);  // no room: nothing written
  EXPECT_EQ(buffer[0], '#');

  SetExpressionErrorText("Name + \t1");
  ExpressionErrorRecord().position = 8;
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(ZemGetLastErrorPos(buffer, 6), 7);
  EXPECT_EQ(std::string(buffer, 8), std::string("Name +\0#", 8));
}

TEST_F(FrameTest, GeneralExports) {
  EXPECT_EQ(ZemGetVersion(), 4005);
  char data[33] = "Vertrauliche Kundendaten 1234567";
  char copy[33];
  std::memcpy(copy, data, sizeof copy);
  ZemEncrypt(copy, 32, 4711);
  EXPECT_NE(std::memcmp(copy, data, 32), 0);
  ZemDecrypt(copy, 32, 4711);
  EXPECT_EQ(std::memcmp(copy, data, 32), 0);
  ZemEncrypt(nullptr, 32, 1);
  ZemEncrypt(copy, -1, 1);
  EXPECT_EQ(std::memcmp(copy, data, 32), 0);

  // Relation handles by file.
  int a = OpenKunden("KUNDEN.DAT", 0);
  int b = OpenKunden("ORTE.DAT", 0);
  EXPECT_EQ(ZemGetRltnHdl("KUNDEN.DAT"), a);
  EXPECT_EQ(ZemGetRltnHdl("orte"), b);
  EXPECT_EQ(ZemGetRltnHdl((dir_.path() + "/Kunden").c_str()), a);
  EXPECT_EQ(ZemGetRltnHdl("FEHLT"), 0);
  EXPECT_EQ(ZemGetRltnHdl(nullptr), 0);
}

TEST_F(FrameTest, DeleteDatFile) {
  auto layout = testing::KundenLayout();
  ASSERT_EQ(testing::CreateTestTable(*layout, dir_.File("GEHEIM.DAT"), "Sesam"), 0);
  EXPECT_EQ(ZemDeleteDatFile(dir_.File("GEHEIM.DAT").c_str(), "falsch", 0), -12);
  EXPECT_TRUE(std::ifstream(dir_.File("GEHEIM.DAT")).good());
  EXPECT_EQ(ZemDeleteDatFile(dir_.File("GEHEIM.DAT").c_str(), "Sesam", 0), 0);
  EXPECT_FALSE(std::ifstream(dir_.File("GEHEIM.DAT")).good());
  EXPECT_EQ(ZemDeleteDatFile(dir_.File("GEHEIM.DAT").c_str(), "Sesam", 0), -20);
  EXPECT_EQ(OpenRelationCount(), 0);
}

TEST_F(FrameTest, PushAndPopState) {
  int h = OpenKunden("KUNDEN.DAT", 2);
  int c = CreateCursor(h);
  SetPrimaryRelation(h);
  Relation(h)->currentRecord = 2;
  EXPECT_EQ(ZemPushState(), 0);
  Relation(h)->currentRecord = 1;
  EXPECT_EQ(ZemPopState(), 0);
  EXPECT_EQ(Relation(h)->currentRecord, 2);
  // A pop whose push is not on top changes nothing.
  char text[81];
  EXPECT_EQ(ZemPopState(), -123);
  EXPECT_EQ(ZemGetLastError(text, 80), -123);
  ASSERT_EQ(ZemPushState(), 0);
  ASSERT_EQ(ZemTableStartProtected(int8_t(c)), 0);
  TStateEntry* top = StateStackTop();
  EXPECT_EQ(ZemPopState(), -123);
  EXPECT_EQ(StateStackTop(), top);
  ZemGetLastErrorPos(text, 80);
  EXPECT_STREQ(text, "PushState erwartet, oben liegt StartProtected");
  EXPECT_EQ(ZemTableEndProtected(int8_t(c)), 0);
  EXPECT_EQ(ZemPopState(), 0);
  EXPECT_EQ(StateStackTop(), nullptr);
}

TEST_F(FrameTest, SystemSettingsApplyToFilesCreatedAfterwards) {
  struct Case {
    int16_t page, block;
    int32_t wantPage, wantBlock;
  } cases[] = {
      {2048, 1024, 2048, 1024},  // the Part's example
      {0, 0, 2048, 1024},        // 0 keeps the setting
      {-32768, -1, 2048, 1024},  // negative: sign-extended, kept
      {8192, 16, 8192, 1024},    // a block size blob files cannot have is kept out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZemSetSystemSettings(c.page, c.block), c.page);
    EXPECT_EQ(Ctx().indexes.pageSizeSetting, c.wantPage);
    EXPECT_EQ(DefaultBlobBlockSize(), c.wantBlock);
  }
  ZemSetSystemSettings(2048, 1024);
  int h = OpenKunden("KUNDEN.DAT", 3);
  int slot = CreateUserIndex(true, h, "Name", nullptr, false, "NAMEN");
  ASSERT_GT(slot, 0);
  ASSERT_TRUE(IndexSlot(h, slot) && IndexSlot(h, slot)->tree);
  EXPECT_EQ(IndexSlot(h, slot)->tree->h.pageSize, 2048);
}

TEST_F(FrameTest, IndexCacheSizeIsKeptUntilSetAgain) {
  struct Case {
    int32_t kilobytes, before, after;
  } cases[] = {
      {0, 4096, 4096},       // 0 keeps the default
      {65536, 4096, 65536},  // larger
      {-1, 65536, 65536},    // negative: kept
      {16, 65536, 16},       // smaller
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZemSetIndexCacheSize(c.kilobytes), c.before) << c.kilobytes;
    EXPECT_EQ(Ctx().btrees.pageCacheLimit, size_t(c.after) << 10) << c.kilobytes;
  }
}

TEST_F(FrameTest, DirtyRecordAndEmbeddedRelations) {
  int h = OpenKunden("KUNDEN.DAT", 1);
  int c = CreateCursor(h);
  TTableCursor& k = *CursorOf(c);
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(c)), 1);  // not editing
  k.editing = 1;
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(c)), 0);
  k.recordBuffer[3] ^= 1;
  EXPECT_EQ(ZemTableIsDirtyRecord(int8_t(c)), 1);

  int child = OpenKunden("ORTE.DAT", 0);
  int grandchild = OpenKunden("STRASSEN.DAT", 0);
  Relation(grandchild)->parent = uint8_t(child);
  Relation(child)->parent = uint8_t(h);
  ZemTableRegisterEmbeddedRltn(int8_t(c), int8_t(grandchild));
  EXPECT_EQ(k.embeddedRelations, (TRelationMask(1) << child) | (TRelationMask(1) << grandchild));
  ZemTableRegisterEmbeddedRltn(int8_t(c), 9);  // not open: nothing
  ZemTableRegisterEmbeddedRltn(9, int8_t(h));
  EXPECT_EQ(k.embeddedRelations, (TRelationMask(1) << child) | (TRelationMask(1) << grandchild));
}

TEST_F(FrameTest, ProtectedSectionsRestoreEveryRelation) {
  int a = OpenKunden("A.DAT", 3);
  int b = OpenKunden("B.DAT", 3);
  int c = CreateCursor(a);
  int other = CreateCursor(b);
  SetPrimaryRelation(b);
  Relation(a)->currentRecord = 2;
  Relation(b)->currentRecord = 3;
  ReadRelationRecord(b, 3);
  ASSERT_EQ(ZemTableStartProtected(int8_t(c)), 0);
  ASSERT_EQ(ZemTableStartProtected(int8_t(c)), 0);  // sections nest
  Relation(a)->currentRecord = 1;
  Relation(b)->currentRecord = 1;
  ReadRelationRecord(b, 1);
  SetPrimaryRelation(a);
  EXPECT_EQ(ZemTableEndProtected(int8_t(c)), 0);
  EXPECT_EQ(ZemTableEndProtected(int8_t(other)), -123);  // not its section
  EXPECT_EQ(ZemTableEndProtected(int8_t(c)), 0);
  EXPECT_EQ(Relation(a)->currentRecord, 2);
  EXPECT_EQ(Relation(b)->currentRecord, 3);
  EXPECT_EQ(testing::GetText(b, 2), "K3");
  EXPECT_EQ(Ctx().tables.primary, b);
  EXPECT_EQ(ZemTableEndProtected(int8_t(c)), -123);
  // A relation closed inside a section has nothing to take back.
  ASSERT_EQ(ZemTableStartProtected(int8_t(c)), 0);
  int16_t error = 0;
  CloseRelationSlot(int8_t(b), error);
  EXPECT_EQ(ZemTableEndProtected(int8_t(c)), 0);
  EXPECT_EQ(StateStackTop(), nullptr);
}

}  // namespace
}  // namespace zem
