// Cursor exports: the cursor slots, clone and delete, attach and restore,
// access orders by name with the two mark lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/export_tables.h"
#include "base/temp_dir.h"
#include "engine/api/cursors.h"
#include "engine/api/frame.h"
#include "engine/base/stacklib.h"
#include "engine/context.h"
#include "engine/storage/zem00.h"
#include "engine/storage/zemtable.h"
#include "storage/records_tables.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

class CursorTest : public testing::ExportTest {
 protected:
  // A KUNDEN table with customers named by names, in that record order,
  // opened through the export.
  int OpenKunden(const std::string& name, const std::vector<std::string>& names) {
    auto layout = testing::KundenLayout();
    EXPECT_EQ(testing::CreateTestTable(*layout, dir_.File(name)), 0);
    int h = ZemRltnOpen(dir_.File(name).c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    for (const std::string& n : names) EXPECT_EQ(testing::AppendKunde(h, n), 0);
    return h;
  }
  // A user index over the name, named name.
  static void NameIndex(int h, const std::string& name, const char* desc = "Name") {
    ASSERT_GT(CreateUserIndex(true, h, ShortStr(desc), nullptr, false, ShortStr(name)), 0);
  }
  static std::string Access(int c) {
    char text[40] = "untouched";
    int16_t r = ZemTableGetAccess(int8_t(c), text, 39);
    return r == 0 ? std::string(text) : std::to_string(r);
  }
  static std::vector<int32_t> Marks(const TMarkList& list) {
    std::vector<int32_t> out;
    for (TMarkNode* n = list.first; n; n = n->next) out.push_back(n->number);
    return out;
  }
};

TEST_F(CursorTest, SlotsAreTakenLowestFirstUpToFifty) {
  int h = OpenKunden("KUNDEN.DAT", {});
  EXPECT_EQ(ZemTableCreate(0), -17);
  EXPECT_EQ(ZemTableCreate(int8_t(h + 1)), -17);
  for (int i = 1; i <= kMaxCursors; ++i) ASSERT_EQ(ZemTableCreate(int8_t(h)), i);
  EXPECT_EQ(ZemTableCreate(int8_t(h)), -2);
  EXPECT_EQ(ZemTableClone(1), -2);
  EXPECT_EQ(ZemTableDelete(7), 0);
  EXPECT_EQ(ZemTableDelete(7), -101);
  EXPECT_EQ(ZemTableGetRltnHdl(7), -101);
  EXPECT_EQ(ZemTableDelete(0), -101);
  EXPECT_EQ(ZemTableDelete(51), -101);
  EXPECT_EQ(ZemTableCreate(int8_t(h)), 7);
  EXPECT_EQ(ZemTableGetRltnHdl(7), h);
}

TEST_F(CursorTest, CloneStandsOnTheSameRelationWithoutRecord) {
  int a = OpenKunden("A.DAT", {"x"});
  int b = OpenKunden("B.DAT", {"Berg", "Adam"});
  NameIndex(b, "NAMEN");
  int c = ZemTableCreate(int8_t(b));
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "namen.ind", 0), 0);
  EXPECT_EQ(CursorOf(c)->currentRecord, 2);  // Adam comes first
  CursorOf(c)->fieldFlags[1] ^= 0x40;
  int k = ZemTableClone(int8_t(c));
  ASSERT_GT(k, c);
  EXPECT_EQ(ZemTableGetRltnHdl(int8_t(k)), b);
  EXPECT_EQ(CursorOf(k)->currentRecord, 0);
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(k)), -1);
  EXPECT_EQ(CursorOf(k)->fieldFlags, CursorOf(c)->fieldFlags);
  EXPECT_EQ(ZemTableClone(0), -101);
  EXPECT_EQ(ZemTableGetRltnHdl(int8_t(ZemTableCreate(int8_t(a)))), a);
}

// The relation's formulas and flag bytes are what they were when the cursor
// was made, whatever was changed while it lived.
TEST_F(CursorTest, DeleteGivesBackFormulasAndFlagBytes) {
  int h = OpenKunden("KUNDEN.DAT", {"x"});
  TZemTable& t = *Relation(h);
  uint8_t flag = t.Field(3).typeByte;
  size_t formulas = t.formulas.size();
  int c = ZemTableCreate(int8_t(h));
  t.formulas.push_back(TFormulaEntry{ShortStr(), 3, ShortStr("Name")});
  t.Field(3).typeByte = uint8_t(flag ^ 0x80);
  EXPECT_EQ(ZemTableDelete(int8_t(c)), 0);
  EXPECT_EQ(t.formulas.size(), formulas);
  EXPECT_EQ(t.Field(3).typeByte, flag);
  // A cursor whose relation was closed is refused but can be freed.
  c = ZemTableCreate(int8_t(h));
  ASSERT_EQ(ZemRltnClose(int8_t(h)), 0);
  EXPECT_EQ(ZemTableGetRltnHdl(int8_t(c)), -101);
  EXPECT_EQ(ZemTableDelete(int8_t(c)), 0);
}

TEST_F(CursorTest, AccessOrdersByName) {
  int h = OpenKunden("KUNDEN.DAT", {"Cäsar", "Anna", "Bert"});
  NameIndex(h, "KUNDENNAMENINDEX1234");  // 20 characters
  NameIndex(h, "ORTE", "Ort");
  int c = ZemTableCreate(int8_t(h));
  struct Case {
    const char* name;
    int8_t moveMarks;
    int16_t result;
    int16_t index;  // afterwards
    const char* access;
  };
  const Case cases[] = {
      {"kundennamenindex1234.ind", 0, 0, 2, "KUNDENNAMENI"},
      {"NUMMER", 0, 0, -1, "Nummer"},
      {"markierung", 0, -15, -1, "Nummer"},
      {"markierung", 1, 0, -2, "Markierung"},
      {"unbekannt", 1, -15, -2, "Markierung"},
      {"Orte.Ind", 1, 0, 3, "ORTE.IND"},
      {"Nummer", 1, 0, -1, "Nummer"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ZemTableSetAccess(int8_t(c), k.name, k.moveMarks), k.result);
    EXPECT_EQ(ZemTableGetAccessIndex(int8_t(c)), k.index);
    EXPECT_EQ(Access(c), k.access);
  }
  // A cursor without a record moves to the first record of the new order.
  int d = ZemTableCreate(int8_t(h));
  ASSERT_EQ(ZemTableSetAccess(int8_t(d), "KUNDENNAMENINDEX1234.IND", 0), 0);
  EXPECT_EQ(CursorOf(d)->currentRecord, 2);
  EXPECT_EQ(testing::GetText(h, 2), "Anna");
  // Bad handles answer -101 and leave the destination alone.
  char text[20] = "alt";
  EXPECT_EQ(ZemTableGetAccess(0, text, 19), -101);
  EXPECT_STREQ(text, "alt");
  EXPECT_EQ(ZemTableSetAccess(60, "Nummer", 0), -101);
  EXPECT_EQ(ZemTableGetAccessIndex(-3), -101);
  CursorOf(d)->accessMode = 7;
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(d)), -99);
}

// A relation whose data lives in its index is read through index 1 whatever
// the host asks for.
TEST_F(CursorTest, IndexOnlyRelationIsReadThroughSlotOne) {
  int h = OpenKunden("KUNDEN.DAT", {"a"});
  Relation(h)->recordCount = -1;
  int c = ZemTableCreate(int8_t(h));
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(c)), 1);
  for (const char* name : {"Nummer", "Markierung", "unbekannt"}) {
    EXPECT_EQ(ZemTableSetAccess(int8_t(c), name, 0), 0) << name;
    EXPECT_EQ(ZemTableGetAccessIndex(int8_t(c)), 1) << name;
  }
  Relation(h)->recordCount = 1;
}

TEST_F(CursorTest, MarkOrderTakesTheMarksAndGivesThemBack) {
  int h = OpenKunden("KUNDEN.DAT", {"a", "b", "c", "d", "e"});
  int c = ZemTableCreate(int8_t(h));
  TTableCursor& k = *CursorOf(c);
  for (int32_t n : {4, 2, 5}) MarkListAppend(k.marks, n);
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "Markierung", 1), 0);
  EXPECT_EQ(Marks(k.accessMarks), (std::vector<int32_t>{4, 2, 5}));
  EXPECT_EQ(k.marks.count, 0);
  EXPECT_EQ(k.currentRecord, 4);  // the first access mark
  // Switching again without marks keeps the access marks.
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "Markierung", 1), 0);
  EXPECT_EQ(k.accessMarks.count, 3);
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "Nummer", 1), 0);
  EXPECT_EQ(Marks(k.marks), (std::vector<int32_t>{4, 2, 5}));
  EXPECT_EQ(k.accessMarks.count, 0);
  EXPECT_EQ(k.currentRecord, 4);  // re-read where it stood
  // Without moveMarks leaving mark order keeps both lists.
  MarkListAppend(k.accessMarks, 1);
  k.accessMode = kAccessMarks;
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "Nummer", 0), 0);
  EXPECT_EQ(k.accessMarks.count, 1);
  EXPECT_EQ(k.marks.count, 3);
}

TEST_F(CursorTest, AttachAndRestoreExchangeTheState) {
  int h = OpenKunden("KUNDEN.DAT", {"Cäsar", "Anna", "Bert"});
  NameIndex(h, "NAMEN");
  TZemTable& t = *Relation(h);
  int c = ZemTableCreate(int8_t(h));
  t.currentRecord = 3;
  ASSERT_EQ(ReadRelationRecord(h, 3), 0);
  t.accessMode = kAccessIndex;
  t.currentIndex = 2;
  t.keyArea.fill(9);
  t.keyRangeLow.emplace();
  t.keyRangeLow->fill(1);
  RelationMarkAdd(h, 3);
  ZemTableAttach(int8_t(c));
  TTableCursor& k = *CursorOf(c);
  EXPECT_EQ(Ctx().tables.primary, h);
  EXPECT_EQ(k.currentRecord, 3);
  EXPECT_EQ(ZemTableGetAccessIndex(int8_t(c)), 2);
  EXPECT_EQ(k.keyArea[5], 9);
  ASSERT_TRUE(k.lowBound);
  EXPECT_FALSE(k.highBound);
  EXPECT_EQ(Marks(k.accessMarks), std::vector<int32_t>{3});
  // Restore puts the cursor's state back into a changed relation.
  t.currentRecord = 1;
  t.accessMode = kAccessRecordOrder;
  t.keyRangeLow.reset();
  RelationMarksClear(h);
  MarkListAppend(k.accessMarks, 1);
  ZemTableRestore(int8_t(c));
  EXPECT_EQ(t.currentRecord, 3);
  EXPECT_EQ(t.accessMode, kAccessIndex);
  EXPECT_EQ(t.currentIndex, 2);
  EXPECT_TRUE(t.keyRangeLow);
  EXPECT_EQ(RelationMarkCount(h), 2);
  EXPECT_EQ(testing::GetText(h, 2), "Bert");
  ZemTableAttach(0);  // bad handles do nothing
  ZemTableRestore(40);
  EXPECT_EQ(ZemSetPrimaryTable(0), -101);
  EXPECT_EQ(ZemSetPrimaryTable(int8_t(c)), 0);
  EXPECT_EQ(Ctx().frame.currentCursor, c);
}

TEST_F(CursorTest, JobServices) {
  int h = OpenKunden("KUNDEN.DAT", {"a", "b", "c"});
  TZemTable& t = *Relation(h);
  int job = ZemTableCreate(int8_t(h));
  int follower = ZemTableCreate(int8_t(h));
  int other = ZemTableCreate(int8_t(h));
  CursorOf(job)->currentRecord = 1;
  CursorOf(follower)->currentRecord = 2;
  CursorOf(follower)->masterCursor = uint8_t(job);
  CursorOf(other)->currentRecord = 3;
  // The follower is restored after the job's cursor, so its record wins;
  // the other cursor is not touched.
  RestoreCursorAndFollowers(job);
  EXPECT_EQ(t.currentRecord, 2);
  RestoreCursorAndFollowers(0);
  EXPECT_EQ(t.currentRecord, 2);
  // Marks come back only to the current cursor.
  RelationMarkAdd(h, 3);
  HandBackMarksAfterJob(job);
  EXPECT_EQ(CursorOf(job)->accessMarks.count, 0);
  ASSERT_EQ(ZemSetPrimaryTable(int8_t(job)), 0);
  HandBackMarksAfterJob(job);
  EXPECT_EQ(Marks(CursorOf(job)->accessMarks), std::vector<int32_t>{3});
}

TEST_F(CursorTest, SolveCursorLendsAndGivesBack) {
  int h = OpenKunden("KUNDEN.DAT", {"a", "b", "c"});
  TZemTable& t = *Relation(h);
  int c = ZemTableCreate(int8_t(h));
  TTableCursor& k = *CursorOf(c);
  k.currentRecord = 2;
  k.accessMode = kAccessMarks;
  MarkListAppend(k.accessMarks, 2);
  t.currentRecord = 1;
  RelationMarkAdd(h, 1);
  TStateEntry* top = StateStackTop();
  SaveSolveCursor(c);
  EXPECT_EQ(t.currentRecord, 2);
  EXPECT_EQ(t.accessMode, kAccessMarks);
  EXPECT_EQ(Marks(t.marks), std::vector<int32_t>{2});
  RelationMarkAdd(h, 3);  // the evaluation marks a record
  RestoreSolveCursor();
  EXPECT_EQ(StateStackTop(), top);
  EXPECT_EQ(t.currentRecord, 1);
  EXPECT_EQ(t.accessMode, kAccessRecordOrder);
  EXPECT_EQ(Marks(t.marks), std::vector<int32_t>{1});
  EXPECT_EQ(Marks(k.accessMarks), (std::vector<int32_t>{2, 3}));
  // A bad handle lends nothing; a cursor deleted and a relation closed
  // during the evaluation leave the stack as it was.
  SaveSolveCursor(9);
  RestoreSolveCursor();
  EXPECT_EQ(StateStackTop(), top);
  SaveSolveCursor(c);
  ZemTableDelete(int8_t(c));
  ZemRltnClose(int8_t(h));
  RestoreSolveCursor();
  EXPECT_EQ(StateStackTop(), top);
}

}  // namespace
}  // namespace zem
