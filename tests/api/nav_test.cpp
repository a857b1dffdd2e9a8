// Navigation and record editing through the exports, in one process: walks in
// every access order, positioning by number and by mark, appends of every
// kind, edits, deletes, and what other cursors of the relation see.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/base/bytes.h"
#include "engine/base/common.h"
#include "engine/context.h"
#include "engine/storage/indexkeys.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/zem00.h"
#include "storage/records_tables.h"
#include "storage/table_builders.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

class NavTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    for (int c = 1; c <= kMaxCursors; ++c) ZemTableDelete(int8_t(c));
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  // A KUNDEN table with the customers in that record order, opened through
  // the export with the given rights.
  int OpenKunden(const std::vector<std::string>& names, int16_t rights = -1,
                 const std::string& file = "KUNDEN.DAT") {
    auto layout = testing::KundenLayout();
    EXPECT_EQ(testing::CreateTestTable(*layout, dir_.File(file)), 0);
    int h = ZemRltnOpen(dir_.File(file).c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    for (const std::string& n : names) EXPECT_EQ(testing::AppendKunde(h, n), 0);
    if (rights != -1) {
      ZemRltnCloseAll();
      h = ZemRltnOpen(dir_.File(file).c_str(), "", 0, rights);
      EXPECT_GT(h, 0);
    }
    return h;
  }
  // A unique or plain index over the name; answers its slot.
  static int NameIndex(int h, bool unique, const std::string& name = "NAMEN") {
    int slot = CreateUserIndex(true, h, ShortStr("Name"), nullptr, unique, ShortStr(name));
    EXPECT_GT(slot, 0);
    return slot;
  }
  static int Cursor(int h, const char* order = "Nummer") {
    int c = ZemTableCreate(int8_t(h));
    EXPECT_GT(c, 0);
    EXPECT_EQ(ZemTableSetAccess(int8_t(c), order, 1), 0);
    return c;
  }
  static std::string Name(int c) {
    TTableCursor& k = *CursorOf(c);
    TZemTable& t = *Relation(k.relation);
    TFieldValue v;
    GetFieldTyped(2, k.recordBuffer.data(), t.Fields(), t.version, v);
    return v.text.str();
  }
  static void SetName(int c, const std::string& name) {
    TTableCursor& k = *CursorOf(c);
    TZemTable& t = *Relation(k.relation);
    TFieldValue v;
    v.text = ShortStr(name);
    PutFieldTyped(2, k.recordBuffer.data(), t.Fields(), t.version, v);
  }
  static int32_t Field32(int c, int n) {
    TTableCursor& k = *CursorOf(c);
    TZemTable& t = *Relation(k.relation);
    return LoadI32(k.recordBuffer.data() + FieldOffset(t.Fields(), n));
  }
  static std::vector<int32_t> Marks(const TMarkList& list) {
    std::vector<int32_t> out;
    for (TMarkNode* n = list.first; n; n = n->next) out.push_back(n->number);
    return out;
  }
  // The records from the first on (or the last back) by single steps.
  static std::vector<int32_t> Walk(int c, bool forward) {
    std::vector<int32_t> out;
    int32_t r = forward ? ZemTableFirst(int8_t(c)) : ZemTableLast(int8_t(c));
    while (r >= 0) {
      out.push_back(ZemTableGetRecNo(int8_t(c)));
      r = ZemTableMoveBy(int8_t(c), forward ? 1 : -1);
    }
    return out;
  }
  // The last error as "<n> <text>" (cut to the length of expected) and
  // whether it begins as expected.
  static std::string LastError(const std::string& expected) {
    char text[100] = "";
    int16_t code = ZemGetLastError(text, 99);
    return (std::to_string(-code) + " " + text).substr(0, expected.size());
  }
  int32_t Count(int h) { return Relation(h)->recordCount; }
  TempDir dir_;
};

// Names in record order 1..5 and their order in the name index.
const std::vector<std::string> kNames = {"Emil", "Berta", "Anton", "Dora", "Caesar"};

TEST_F(NavTest, WalksEveryAccessOrderBothWays) {
  int h = OpenKunden(kNames);
  int slot = NameIndex(h, false);
  auto key = [&](const char* text, int32_t n) {
    TKeyArea k{};
    ParseSearchKey(h, slot, ShortStr(text), k.data(), n);
    return std::make_unique<TKeyArea>(k);
  };
  struct Case {
    const char* what;
    const char* order;
    std::vector<int32_t> marks;
    int32_t low, high;  // record-number bounds in number order (0: none)
    const char* lowKey;
    const char* highKey;
    std::vector<int32_t> forward, backward;
  };
  const Case cases[] = {
      {"number", "Nummer", {}, 0, 0, nullptr, nullptr, {1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}},
      {"number range", "Nummer", {}, 2, 4, nullptr, nullptr, {2, 3, 4}, {5, 4, 3, 2, 1}},
      {"index", "NAMEN.IND", {}, 0, 0, nullptr, nullptr, {3, 2, 5, 4, 1}, {1, 4, 5, 2, 3}},
      {"index range", "NAMEN.IND", {}, 0, 0, "Berta", "Dora", {2, 5, 4}, {4, 5, 2}},
      {"marks", "Markierung", {4, 1, 3}, 0, 0, nullptr, nullptr, {4, 1, 3}, {3, 1, 4}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    int c = ZemTableCreate(int8_t(h));
    TTableCursor& cur = *CursorOf(c);
    for (int32_t m : k.marks) MarkListAppend(cur.marks, m);
    ASSERT_EQ(ZemTableSetAccess(int8_t(c), k.order, 1), 0);
    if (k.low) {
      cur.lowBound = std::make_unique<TKeyArea>();
      StoreU32(cur.lowBound->data(), uint32_t(k.low));
      cur.highBound = std::make_unique<TKeyArea>();
      StoreU32(cur.highBound->data(), uint32_t(k.high));
    }
    if (k.lowKey) {
      cur.lowBound = key(k.lowKey, 0);
      cur.highBound = key(k.highKey, INT32_MAX);
    }
    EXPECT_EQ(Walk(c, true), k.forward);
    EXPECT_EQ(Walk(c, false), k.backward);
    ZemTableDelete(int8_t(c));
  }
}

TEST_F(NavTest, EndsOfTheOrder) {
  int empty = OpenKunden({}, -1, "LEER.DAT");
  int e = Cursor(empty);
  EXPECT_EQ(ZemTableFirst(int8_t(e)), -201);
  EXPECT_EQ(ZemTableLast(int8_t(e)), -201);
  EXPECT_EQ(ZemTableMoveBy(int8_t(e), 1), -11);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(e)), 0);
  EXPECT_EQ(ZemTableSetRecNo(int8_t(e), 1), -11);

  int h = OpenKunden(kNames);
  int c = Cursor(h);
  EXPECT_EQ(ZemTableLast(int8_t(c)), 1);
  EXPECT_EQ(ZemTableMoveBy(int8_t(c), 1), -11);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 5);
  EXPECT_EQ(ZemTableMoveBy(int8_t(c), 0), 1);
  // More steps than records left: the last record reached, then -11.
  EXPECT_EQ(ZemTableSetRecNo(int8_t(c), 2), 2);
  EXPECT_EQ(ZemTableMoveBy(int8_t(c), 5), -11);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 5);
  EXPECT_EQ(Name(c), "Caesar");
  EXPECT_EQ(ZemTableMoveBy(int8_t(c), INT32_MIN), -11);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 1);
  EXPECT_EQ(ZemTableMoveBy(int8_t(c), INT32_MAX), -11);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 5);
  EXPECT_EQ(ZemTableMoveBy(int8_t(c), -2), 1);
  EXPECT_EQ(Name(c), "Anton");
  for (int8_t bad : {int8_t(0), int8_t(51), int8_t(-1), int8_t(40)}) {
    EXPECT_EQ(ZemTableFirst(bad), -101);
    EXPECT_EQ(ZemTableMoveBy(bad, 1), -101);
    EXPECT_EQ(ZemTableSetRecNo(bad, 1), -101);
    EXPECT_EQ(ZemTableReadNextLinked(bad, 0), 0);
    EXPECT_EQ(ZemTableAppend(bad), -101);
    EXPECT_EQ(ZemTableDeleteRecord(bad), -101);
    EXPECT_EQ(ZemTableIsDirty(bad), -101);
  }
}

TEST_F(NavTest, SetRecNoAndGotoMark) {
  int h = OpenKunden(kNames);
  NameIndex(h, false);
  int c = Cursor(h);
  EXPECT_EQ(ZemTableSetRecNo(int8_t(c), 1000), 5);
  EXPECT_EQ(ZemTableSetRecNo(int8_t(c), 0), -11);
  // In index order the key is rebuilt from the record reached.
  int i = Cursor(h, "NAMEN.IND");
  EXPECT_EQ(ZemTableSetRecNo(int8_t(i), 2), 2);  // Berta
  EXPECT_EQ(ZemTableMoveBy(int8_t(i), 1), 1);
  EXPECT_EQ(Name(i), "Caesar");

  // Marks walked in mark order: an unmarked record cannot be reached.
  int m = ZemTableCreate(int8_t(h));
  MarkListAppend(CursorOf(m)->marks, 4);
  MarkListAppend(CursorOf(m)->marks, 2);
  ASSERT_EQ(ZemTableSetAccess(int8_t(m), "Markierung", 1), 0);
  EXPECT_EQ(ZemTableSetRecNo(int8_t(m), 3), -11);
  EXPECT_EQ(ZemTableSetRecNo(int8_t(m), 2), 2);

  // To the next marked record of the access order, both ways.
  EXPECT_EQ(ZemTableGotoMark(int8_t(c), 1), -11);  // no marks
  MarkListAppend(CursorOf(c)->marks, 4);
  MarkListAppend(CursorOf(c)->marks, 2);
  ASSERT_EQ(ZemTableFirst(int8_t(c)), 1);
  EXPECT_EQ(ZemTableGotoMark(int8_t(c), 1), 1);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 2);
  EXPECT_EQ(ZemTableGotoMark(int8_t(c), 1), 1);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 4);
  EXPECT_EQ(ZemTableGotoMark(int8_t(c), 1), -11);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 4);
  EXPECT_EQ(Name(c), "Dora");
  EXPECT_EQ(ZemTableGotoMark(int8_t(c), -1), 1);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 2);
  // In index order the walk goes by key: from Emil back to Anton.
  MarkListAppend(CursorOf(i)->marks, 1);
  MarkListAppend(CursorOf(i)->marks, 3);
  ASSERT_EQ(ZemTableLast(int8_t(i)), 1);  // Emil
  EXPECT_EQ(ZemTableGotoMark(int8_t(i), -1), 1);
  EXPECT_EQ(Name(i), "Anton");
}

TEST_F(NavTest, AppendsOfEveryKind) {
  int h = OpenKunden({"Emil", "Berta"});
  int c = Cursor(h);
  ASSERT_EQ(ZemTableFirst(int8_t(c)), 1);

  // Nothing set: cancelled with -33, the cursor back on its record.
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 0);
  EXPECT_EQ(Field32(c, 1), 3);  // the next auto number
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), -33);
  EXPECT_EQ(Count(h), 2);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 1);
  EXPECT_EQ(Name(c), "Emil");
  EXPECT_EQ(CursorOf(c)->appending, 0);

  // The number given back is given again.
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  EXPECT_EQ(Field32(c, 1), 3);
  SetName(c, "Xaver");
  ASSERT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  EXPECT_EQ(Count(h), 3);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 3);
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  EXPECT_EQ(Field32(c, 1), 4);
  EXPECT_EQ(ZemTableAppendCancel(int8_t(c)), 0);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 3);
  EXPECT_EQ(Name(c), "Xaver");
  ASSERT_EQ(ZemTableAppendWithIDInfo(int8_t(c), "Zeppelin"), 0);
  EXPECT_EQ(Field32(c, 1), 4);
  EXPECT_EQ(Name(c), "Zeppelin");
  ASSERT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  EXPECT_EQ(Count(h), 4);
  // Cancel and confirm without an append in progress change nothing.
  EXPECT_EQ(ZemTableAppendCancel(int8_t(c)), 0);
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  EXPECT_EQ(Count(h), 4);
  EXPECT_EQ(Name(c), "Zeppelin");

  // A duplicate gets a memo of its own with the same text.
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 2), 2);
  ASSERT_EQ(MemoWriteBegin(h), 0);
  MemoWriteChunk(5, "Hallo");
  int32_t block = MemoWriteEnd(h, 0);
  ASSERT_GT(block, 0);
  ASSERT_EQ(ZemTableEdit(int8_t(c)), 0);
  TTableCursor& k = *CursorOf(c);
  TZemTable& t = *Relation(h);
  StoreU32(k.recordBuffer.data() + FieldOffset(t.Fields(), 4), uint32_t(block));
  ASSERT_EQ(ZemTableEditConfirm(int8_t(c)), 0);
  ASSERT_EQ(ZemTableAppendDuplicate(int8_t(c)), 0);
  EXPECT_EQ(Name(c), "Berta");
  EXPECT_EQ(Field32(c, 1), 5);
  int32_t copy = Field32(c, 4);
  EXPECT_NE(copy, block);
  EXPECT_GT(copy, 0);
  ASSERT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 5);
  ShortStr memo;
  t.currentRecord = 5;
  ASSERT_EQ(ReadCurrentRecord(h), 0);
  MemoAsOneLine(h, 4, memo);
  EXPECT_EQ(memo.str(), "Hallo");

  // A duplicate needs a current record.
  int fresh = ZemTableCreate(int8_t(h));
  EXPECT_EQ(ZemTableAppendDuplicate(int8_t(fresh)), -11);
}

TEST_F(NavTest, AppendedRecordJoinsTheMarkOrder) {
  int h = OpenKunden(kNames);
  int c = ZemTableCreate(int8_t(h));
  int other = Cursor(h);
  MarkListAppend(CursorOf(c)->marks, 2);
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "Markierung", 1), 0);
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  SetName(c, "Fritz");
  ASSERT_EQ(ZemTableAppendConfirm(int8_t(c)), 0);
  EXPECT_EQ(ZemTableIsDirty(int8_t(other)), 1);
  EXPECT_EQ(ZemTableIsDirty(int8_t(other)), 0);
  EXPECT_EQ(ZemTableIsDirty(int8_t(c)), 0);
  EXPECT_EQ(Marks(CursorOf(c)->accessMarks), (std::vector<int32_t>{2, 6}));
  EXPECT_EQ(Walk(c, true), (std::vector<int32_t>{2, 6}));
}

TEST_F(NavTest, ConfirmResultsAndRights) {
  int h = OpenKunden(kNames);
  NameIndex(h, true);
  int c = Cursor(h);
  int other = Cursor(h);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 2), 2);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(other), 2), 2);

  // Unchanged: -38 and the edit ends.
  ASSERT_EQ(ZemTableEdit(int8_t(c)), 0);
  EXPECT_EQ(ZemTableEditConfirm(int8_t(c)), -38);
  EXPECT_EQ(CursorOf(c)->editing, 0);

  // Another cursor edits the record: -1 with error 105.
  ASSERT_EQ(ZemTableEdit(int8_t(c)), 0);
  EXPECT_EQ(ZemTableEdit(int8_t(other)), -1);
  EXPECT_EQ(LastError("105 Datensatz wird bereits editiert"),
            "105 Datensatz wird bereits editiert");
  // A duplicate key: -26, error 30, the edit goes on.
  SetName(c, "Anton");
  EXPECT_EQ(ZemTableEditConfirm(int8_t(c)), -26);
  EXPECT_EQ(LastError("30 Doppelter Eintrag"), "30 Doppelter Eintrag");
  EXPECT_EQ(CursorOf(c)->editing, 1);
  SetName(c, "Bertha");
  EXPECT_EQ(ZemTableEditConfirm(int8_t(c)), 0);
  EXPECT_EQ(CursorOf(c)->editing, 0);
  EXPECT_EQ(Name(other), "Bertha");  // the other cursor re-read it
  EXPECT_EQ(ZemTableIsDirty(int8_t(other)), 1);
  EXPECT_EQ(ZemTableIsDirty(int8_t(other)), 0);
  EXPECT_EQ(ZemTableIsDirty(int8_t(c)), 0);

  // Cancel puts back the record as it was.
  ASSERT_EQ(ZemTableEdit(int8_t(c)), 0);
  SetName(c, "Nobody");
  EXPECT_EQ(ZemTableEditCancel(int8_t(c)), 0);
  EXPECT_EQ(Name(c), "Bertha");
  EXPECT_EQ(ZemTableEdit(int8_t(other)), 0);  // no longer edited elsewhere
  EXPECT_EQ(ZemTableEditCancel(int8_t(other)), 0);

  // A duplicate append: -26, the new record stays in the buffer.
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  SetName(c, "Emil");
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), -26);
  EXPECT_EQ(Count(h), 5);
  EXPECT_EQ(CursorOf(c)->appending, 1);
  EXPECT_EQ(ZemTableIsDirty(int8_t(c)), 0);
  EXPECT_EQ(ZemTableAppendCancel(int8_t(c)), 0);

  // Without the edit, append and delete rights.
  ZemTableDelete(int8_t(c));
  ZemTableDelete(int8_t(other));
  ZemRltnCloseAll();
  h = ZemRltnOpen(dir_.File("KUNDEN.DAT").c_str(), "", 0, 0);
  ASSERT_GT(h, 0);
  c = Cursor(h);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 1), 1);
  ASSERT_EQ(ZemTableEdit(int8_t(c)), 0);
  SetName(c, "Changed");
  EXPECT_EQ(ZemTableEditConfirm(int8_t(c)), -38);
  EXPECT_EQ(Name(c), "Emil");  // the unsaved edit is not kept
  EXPECT_EQ(LastError("36 Zugriff nicht erlaubt"), "36 Zugriff nicht erlaubt");
  EXPECT_EQ(CursorOf(c)->editing, 0);
  ASSERT_EQ(ZemTableAppend(int8_t(c)), 0);
  SetName(c, "New");
  EXPECT_EQ(ZemTableAppendConfirm(int8_t(c)), -25);
  EXPECT_EQ(LastError("36 Zugriff nicht erlaubt"), "36 Zugriff nicht erlaubt");
  EXPECT_EQ(ZemTableAppendCancel(int8_t(c)), 0);
  EXPECT_EQ(ZemTableDeleteRecord(int8_t(c)), -5);
  EXPECT_EQ(Count(h), 5);
}

// Two cursors of one relation stepping in turn: each step leaves its record
// in its cursor and in the relation, so a field read without an image (the
// relation's record) answers the last record stepped to by either cursor,
// while each cursor keeps its own position and record. The steps from the
// second record on come from the record cache.
TEST_F(NavTest, TwoCursorsSteppingInTurnShareTheRelationsRecord) {
  int h = OpenKunden(kNames);
  int a = Cursor(h), b = Cursor(h);  // both on the first record
  auto relationName = [](int c) {
    char text[31] = "";
    int32_t length = -1;
    EXPECT_EQ(ZemTableGetRecordField(int8_t(c), nullptr, 2, 3, text, sizeof text, &length), 0);
    EXPECT_EQ(length, int32_t(std::strlen(text)));
    return std::string(text);
  };
  struct Step {
    int cursor;  // 0: a, 1: b
    int32_t by;
    int32_t answer;
    const char* relation;  // the name a field read without image answers
    int32_t atA, atB;
  };
  const Step steps[] = {
      {0, 0, 1, "Emil", 1, 1},     {1, 0, 1, "Emil", 1, 1},   {0, 1, 1, "Berta", 2, 1},
      {1, 1, 1, "Berta", 2, 2},    {1, 1, 1, "Anton", 2, 3},  {0, 1, 1, "Anton", 3, 3},
      {0, 1, 1, "Dora", 4, 3},     {1, -1, 1, "Berta", 4, 2}, {0, 1, 1, "Caesar", 5, 2},
      {0, 1, -11, "Caesar", 5, 2}, {1, -1, 1, "Emil", 5, 1},  {1, -1, -11, "Emil", 5, 1},
      {0, -1, 1, "Dora", 4, 1},
  };
  for (const Step& s : steps) {
    const int c = s.cursor == 0 ? a : b;
    SCOPED_TRACE(std::to_string(s.cursor) + " by " + std::to_string(s.by) + " to " + s.relation);
    if (s.by == 0)
      ASSERT_EQ(ZemTableFirst(int8_t(c)), s.answer);
    else
      ASSERT_EQ(ZemTableMoveBy(int8_t(c), s.by), s.answer);
    EXPECT_EQ(relationName(a), s.relation);
    EXPECT_EQ(relationName(b), s.relation);
    EXPECT_EQ(ZemTableGetRecNo(int8_t(a)), s.atA);
    EXPECT_EQ(ZemTableGetRecNo(int8_t(b)), s.atB);
    EXPECT_EQ(Name(a), kNames[size_t(s.atA - 1)]);
    EXPECT_EQ(Name(b), kNames[size_t(s.atB - 1)]);
    // The relation's record as a whole image, and the field read from it.
    std::vector<uint8_t> image(static_cast<size_t>(ZemTableGetRecordSize(int8_t(c))));
    ASSERT_EQ(ZemTableGetRecord(int8_t(c), image.data()), 0);
    char text[31] = "";
    ASSERT_EQ(ZemTableGetRecordField(int8_t(c), image.data(), 2, 3, text, sizeof text, nullptr), 0);
    EXPECT_STREQ(text, s.relation);
  }
}

TEST_F(NavTest, DeleteInTheMiddleMovesOtherCursorsAndMarks) {
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) names.push_back("K" + std::to_string(i));
  int h = OpenKunden(names);
  int deleting = Cursor(h);
  int on3 = Cursor(h);
  int on10 = Cursor(h);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(deleting), 3), 3);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(on3), 3), 3);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(on10), 10), 10);
  MarkListAppend(CursorOf(on3)->marks, 10);
  MarkListAppend(CursorOf(on3)->marks, 3);
  MarkListAppend(CursorOf(on3)->marks, 5);

  EXPECT_EQ(ZemTableDeleteRecord(int8_t(deleting)), 0);
  EXPECT_EQ(Count(h), 9);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(on3)), 4);
  EXPECT_EQ(Name(on3), "K4");
  EXPECT_EQ(ZemTableGetRecNo(int8_t(on10)), 3);
  EXPECT_EQ(Name(on10), "K10");
  EXPECT_EQ(Marks(CursorOf(on3)->marks), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(ZemTableIsDirty(int8_t(on3)), 1);
  EXPECT_EQ(ZemTableIsDirty(int8_t(deleting)), 0);

  // The last record of the order: result 1.
  ASSERT_EQ(ZemTableLast(int8_t(deleting)), 1);
  EXPECT_EQ(ZemTableDeleteRecord(int8_t(deleting)), 1);
  EXPECT_EQ(Count(h), 8);
  // Another cursor editing the record: -31.
  ASSERT_EQ(ZemTableSetRecNo(int8_t(on10), 2), 2);
  ASSERT_EQ(ZemTableEdit(int8_t(on10)), 0);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(deleting), 2), 2);
  EXPECT_EQ(ZemTableDeleteRecord(int8_t(deleting)), -31);
  EXPECT_EQ(Count(h), 8);
}

TEST_F(NavTest, DeleteInMarkOrderWalksTheAccessMarks) {
  int h = OpenKunden(kNames);
  int c = ZemTableCreate(int8_t(h));
  for (int32_t m : {4, 2, 5}) MarkListAppend(CursorOf(c)->marks, m);
  ASSERT_EQ(ZemTableSetAccess(int8_t(c), "Markierung", 1), 0);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(c), 2), 2);
  // Record 5 (Caesar) moves into 2's place and keeps its place in the order.
  EXPECT_EQ(ZemTableDeleteRecord(int8_t(c)), 0);
  EXPECT_EQ(Marks(CursorOf(c)->accessMarks), (std::vector<int32_t>{4, 2}));
  EXPECT_EQ(ZemTableGetRecNo(int8_t(c)), 2);
  EXPECT_EQ(Name(c), "Caesar");
  EXPECT_EQ(ZemTableMoveBy(int8_t(c), -1), 1);
  EXPECT_EQ(Name(c), "Dora");
}

struct ProgressLog {
  static inline std::vector<std::pair<int32_t, int32_t>> calls;
  static inline int32_t stopAt = -1;
  static int16_t Proc(int32_t done, int32_t total) {
    calls.emplace_back(done, total);
    return done == stopAt ? 1 : 0;
  }
};

TEST_F(NavTest, DeleteMarkedRecords) {
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) names.push_back("K" + std::to_string(i));
  int h = OpenKunden(names);
  int c = Cursor(h);
  int watcher = Cursor(h);
  auto mark = [&](std::vector<int32_t> records) {
    for (int32_t m : records) MarkListAppend(CursorOf(c)->marks, m);
  };

  // Stopped inside a transaction: what was deleted comes back.
  mark({2, 4, 6});
  ProgressLog::calls.clear();
  ProgressLog::stopAt = 2;
  EXPECT_EQ(ZemTableDeleteMarkedRecs(int8_t(c), &ProgressLog::Proc, 1), 0);
  EXPECT_EQ(Count(h), 10);
  EXPECT_EQ(ProgressLog::calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}, {1, 3}, {2, 3}}));
  EXPECT_EQ(testing::NamesInRecordOrder(h).size(), 10u);

  // Stopped without one: the deletes stay.
  MarkListClear(CursorOf(c)->marks);
  mark({2, 4, 6});
  ProgressLog::calls.clear();
  ProgressLog::stopAt = 1;
  EXPECT_EQ(ZemTableDeleteMarkedRecs(int8_t(c), &ProgressLog::Proc, 0), 0);
  EXPECT_EQ(Count(h), 9);
  EXPECT_EQ(Marks(CursorOf(c)->marks).size(), 2u);

  // To the end: every marked record goes, the watcher follows its record.
  ASSERT_EQ(ZemTableSetRecNo(int8_t(watcher), 9), 9);
  ASSERT_EQ(Name(watcher), "K9");
  ProgressLog::stopAt = -1;
  EXPECT_EQ(ZemTableDeleteMarkedRecs(int8_t(c), &ProgressLog::Proc, 1), 0);
  EXPECT_EQ(Count(h), 7);
  EXPECT_EQ(CursorOf(c)->marks.count, 0);
  std::vector<std::string> left = testing::NamesInRecordOrder(h);
  for (const char* gone : {"K2", "K4", "K6"})
    EXPECT_EQ(std::count(left.begin(), left.end(), gone), 0) << gone;
  EXPECT_EQ(Name(watcher), "K9");
  EXPECT_EQ(Ctx().frame.engineBusy, 0);

  // A record marked twice goes once: the record moved into its place stays.
  std::string moved = left.back();
  mark({2, 2});
  EXPECT_EQ(ZemTableDeleteMarkedRecs(int8_t(c), nullptr, 0), 0);
  EXPECT_EQ(Count(h), 6);
  left = testing::NamesInRecordOrder(h);
  EXPECT_EQ(std::count(left.begin(), left.end(), moved), 1) << moved;
}

// The progress procedure may work on the same relation through the exports.
TEST_F(NavTest, ProgressMayCallTheEngine) {
  std::vector<std::string> names;
  for (int i = 1; i <= 5; ++i) names.push_back("K" + std::to_string(i));
  int h = OpenKunden(names);
  static int reader = 0;
  reader = Cursor(h);
  int c = Cursor(h);
  for (int32_t m : {1, 2}) MarkListAppend(CursorOf(c)->marks, m);
  auto proc = [](int32_t, int32_t) -> int16_t {
    ZemTableFirst(int8_t(reader));
    ZemTableMoveBy(int8_t(reader), 1);
    return 0;
  };
  EXPECT_EQ(ZemTableDeleteMarkedRecs(int8_t(c), proc, 0), 0);
  EXPECT_EQ(Count(h), 3);
  EXPECT_EQ(ZemTableFirst(int8_t(reader)), 1);
}

// Customers and their orders, linked through the orders' L field.
TEST_F(NavTest, LinkedReadsAndAppendsThroughTheMaster) {
  auto create = [&](const char* file, const char* linkField) {
    auto t = linkField ? testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                                {linkField, kFieldLink, 3, 10},
                                                {"Text", kFieldString, 20, 20}})
                       : testing::MakeTable(
                             2, {{"Nr", kFieldAutoNumber, 3, 8}, {"Text", kFieldString, 20, 20}});
    t->hasAutoNumber = 1;
    t->autoNumberField = 1;
    t->autoNumberCounter = 1;
    SetKeyPart(t->idKeyDescription.data(), 1, {uint16_t(linkField ? 3 : 2), 21, kFieldString});
    EXPECT_EQ(testing::CreateTestTable(*t, dir_.File(file)), 0);
    int h = ZemRltnOpen(dir_.File(file).c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    return h;
  };
  int kunden = create("KUNDEN.DAT", nullptr);
  int bestell = create("BESTELL.DAT", "Kunde(KUNDEN)");
  auto add = [](int h, const std::string& text, int32_t link) {
    ClearRecordBuffer(h);
    testing::PutText(h, link < 0 ? 2 : 3, text);
    if (link >= 0) testing::PutNumber(h, 2, link);
    AssignAutoNumber(h);
    EXPECT_EQ(AppendRelationRecord(h, true, 0), 0);
  };
  add(kunden, "Anna", -1);
  add(kunden, "Carl", -1);
  add(bestell, "A1", 1);
  add(bestell, "A2", 1);

  int k = Cursor(kunden);
  CursorOf(k)->relationSet = TRelationMask(1) << bestell;
  EXPECT_EQ(ZemTableFirst(int8_t(k)), 1);  // Anna has orders
  EXPECT_EQ(testing::GetText(bestell, 3), "A1");
  EXPECT_EQ(ZemTableReadNextLinked(int8_t(k), 0), 1);
  EXPECT_EQ(testing::GetText(bestell, 3), "A2");
  EXPECT_EQ(ZemTableReadNextLinked(int8_t(k), 0), 0);
  EXPECT_EQ(ZemTableMoveBy(int8_t(k), 1), 0);  // Carl has none
  EXPECT_EQ(Name(k), "Carl");

  // An order appended through the customer's cursor carries its number.
  int o = Cursor(bestell);
  ASSERT_EQ(ZemTableFirst(int8_t(k)), 1);
  ASSERT_EQ(ZemTableAppendLinked(int8_t(o), int8_t(k)), 0);
  EXPECT_EQ(Field32(o, 2), 1);
  TTableCursor& order = *CursorOf(o);
  TFieldValue v;
  v.text = ShortStr("A3");
  PutFieldTyped(3, order.recordBuffer.data(), Relation(bestell)->Fields(), 2, v);
  ASSERT_EQ(ZemTableAppendConfirm(int8_t(o)), 0);
  EXPECT_EQ(Count(bestell), 3);
  // A master that is not the parent: refused, nothing begun.
  ASSERT_EQ(ZemTableSetRecNo(int8_t(o), 1), 1);
  EXPECT_EQ(ZemTableAppendLinked(int8_t(k), int8_t(o)), -16);
  EXPECT_EQ(LastError("16 Illegale Tabellen-Verkn\xFCpfung"),
            "16 Illegale Tabellen-Verkn\xFCpfung");
  EXPECT_EQ(CursorOf(k)->appending, 0);
  EXPECT_EQ(ZemTableGetRecNo(int8_t(k)), 1);
  EXPECT_EQ(Name(k), "Anna");
  EXPECT_EQ(ZemTableAppendLinked(int8_t(o), 44), -101);
}

TEST_F(NavTest, ExportsThatDoNothing) {
  char text[8] = "keep";
  EXPECT_EQ(ZemTableCalcFileSet(1, 2, 3, 4), 0);
  EXPECT_EQ(ZemTableGetFormat(99, text, 7), 0);
  EXPECT_EQ(ZemTableSetFormat(-3, nullptr), 0);
  EXPECT_EQ(ZemTableGetMaxStrLen(0, 1), 0);
  EXPECT_EQ(ZemTableGetLine(1, text, 7), 0);
  EXPECT_EQ(ZemTableIsInvalidStr(1, 1, "x"), 0);
  EXPECT_STREQ(text, "keep");
}

}  // namespace
}  // namespace zem
