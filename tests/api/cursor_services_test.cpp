// The cursor services of the macro language, reached through their
// procedure variables as the built-ins reach them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/api_tables.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/language/cursorsvc.h"
#include "engine/language/zem02.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

// Calls the cursor services through the pointers in the engine context and checks them against
// cursors built with the ZemTable exports. Each test starts with relations 1 and 2 freshly opened
// and uses those numbers as literals. Host objects reach a cursor through gObjectTable, the handle
// answered for object 77, while object 0 leads to the current cursor. gObjectTable keeps its value
// between tests, so a test sets it before using object 77.
int8_t gObjectTable = 0;
int8_t FakeObjectTable(int16_t object) {
  return object == 77 ? gObjectTable : 0;
}

class CursorServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    testing::MakeOrtAndKunden(dir_, testing::DefaultKunden());
    ZemSetInfoProcs(FakeObjectTable, nullptr);
  }
  void TearDown() override {
    // The relations are closed while the context still holds them, and before dir_ is destroyed.
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  static CursorServices& S() { return Ctx().eval.procs.cursors; }
  TempDir dir_;
};

TEST_F(CursorServicesTest, TemporaryCursorsAndReset) {
  TZemTable& t = *Relation(2);
  // ReadCurrentRecord gets only the relation number, so the record to read must be set here first.
  t.currentRecord = 4;
  ASSERT_EQ(ReadCurrentRecord(2), 0);
  int h = S().createCursorOnCurrentRecord(2);
  ASSERT_GT(h, 0);
  EXPECT_EQ(CursorOf(h)->recordBuffer, t.recordBuffer);
  EXPECT_EQ(CursorOf(h)->currentRecord, 4);
  // Relation 9 is not open; ZemTableCreate answers a bad relation with the same -17.
  EXPECT_EQ(S().createCursorOnCurrentRecord(9), -17);

  int other = ZemTableCreate(2);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(other), 2), 2);
  ASSERT_EQ(ZemTableMark(int8_t(other), "Betrag > 0", 1, nullptr), 6);
  int ort = ZemTableCreate(1);
  ASSERT_EQ(ZemTableSetRecNo(int8_t(ort), 1), 1);
  // The reset must reach both cursors on relation 2, whether made by the service or by the export.
  // They stay allocated, and their buffers are zeroed at full length, not emptied.
  S().resetRelationCursors(2);
  for (int k : {h, other}) {
    EXPECT_EQ(CursorOf(k)->currentRecord, 0);
    EXPECT_EQ(CursorOf(k)->marks.count, 0);
    EXPECT_EQ(CursorOf(k)->recordBuffer, std::vector<uint8_t>(t.recordBuffer.size(), 0));
  }
  EXPECT_EQ(CursorOf(ort)->currentRecord, 1);  // another relation's cursor stays
  EXPECT_EQ(S().deleteCursor(h), 0);
  EXPECT_EQ(S().deleteCursor(h), -101);
}

TEST_F(CursorServicesTest, MarksOfAHostObjectsCursor) {
  // No cursor at all: object 0 has no table.
  EXPECT_EQ(S().hostObjectMarkCount(0), -1);
  EXPECT_EQ(S().hostObjectIsMarked(0, 1), 0);
  double none[2] = {1, 2};
  EXPECT_EQ(S().hostObjectGetMarks(0, none, 2), 0);

  int8_t own = ZemTableCreate(2);
  int8_t current = ZemTableCreate(2);
  ASSERT_EQ(ZemSetPrimaryTable(current), 0);
  // Both cursors stand on relation 2, so only the separate mark counts show which of them a call
  // reached.
  gObjectTable = own;
  // Whole record numbers up to the first 0; the rest is skipped.
  double in[] = {3, 1.5, -2, 5, 4e10, 6, 0, 2};
  // 1.5 is not whole, -2 is negative and 4e10 exceeds int32_t, which leaves 3, 5 and 6. The 2 lies
  // behind the terminating 0.
  EXPECT_EQ(S().hostObjectSetMarks(77, in, 8), 0);
  EXPECT_EQ(S().hostObjectMarkCount(77), 3);
  EXPECT_EQ(S().hostObjectMarkCount(0), 0);  // the current cursor's marks
  // The 9s make it visible that unused places are filled with 0.
  double out[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(S().hostObjectGetMarks(77, out, 5), 0);
  EXPECT_EQ(std::vector<double>(out, out + 5), (std::vector<double>{3, 5, 6, 0, 0}));
  double two[2] = {};
  S().hostObjectGetMarks(77, two, 2);
  EXPECT_EQ(std::vector<double>(two, two + 2), (std::vector<double>{3, 5}));
  EXPECT_EQ(S().hostObjectIsMarked(77, 5), 1);
  EXPECT_EQ(S().hostObjectIsMarked(77, 4), 0);
  ASSERT_EQ(ZemTableSetRecNo(own, 6), 6);
  // Record 0 stands for the cursor's own record, here 6, which is marked.
  EXPECT_EQ(S().hostObjectIsMarked(77, 0), 1);
  double three[] = {1, 2, 0, 4};
  S().hostObjectSetMarks(77, three, 4);
  // Setting replaces the old marks: 1 and 2 remain, not five marks.
  EXPECT_EQ(S().hostObjectMarkCount(77), 2);
  // A handle that names no cursor: the object has no table.
  gObjectTable = 40;
  EXPECT_EQ(S().hostObjectMarkCount(77), -1);
  EXPECT_EQ(S().hostObjectSetMarks(77, three, 4), 0);
  // Marks for an object without a table must not land on the current cursor.
  EXPECT_EQ(S().hostObjectMarkCount(0), 0);  // the current cursor's
  ZemTableDelete(current);
  EXPECT_EQ(S().hostObjectMarkCount(0), -1);
}

TEST_F(CursorServicesTest, PositionsOfTheNewestCursor) {
  EXPECT_EQ(S().relationMarkPosition(2), -1);
  EXPECT_EQ(S().relationAccessMarkCount(2), -1);
  EXPECT_EQ(S().relationMarkPosition(5), -1);
  int8_t older = ZemTableCreate(2);
  int8_t newer = ZemTableCreate(2);
  ASSERT_EQ(ZemTableSetRecNo(older, 1), 1);
  ASSERT_EQ(ZemTableSetRecNo(newer, 4), 4);
  // In record order the position is the record number, taken from the cursor created second.
  EXPECT_EQ(S().relationMarkPosition(2), 4);
  EXPECT_EQ(S().relationAccessMarkCount(2), 0);
  ASSERT_EQ(ZemTableMark(newer, "Wohnort.Name = 'Hamburg'", 1, nullptr), 3);
  // The 1 moves the three marks into the access list, which relationAccessMarkCount counts.
  ASSERT_EQ(ZemTableSetAccess(newer, "Markierung", 1), 0);
  ASSERT_EQ(ZemTableSetRecNo(newer, 6), 6);
  // In mark order the position is the place within the access marks, so record 6 gives 3.
  EXPECT_EQ(S().relationMarkPosition(2), 3);  // 1, 4, 6
  EXPECT_EQ(S().relationAccessMarkCount(2), 3);
  ZemTableDelete(newer);
  EXPECT_EQ(S().relationMarkPosition(2), 1);
}

TEST_F(CursorServicesTest, SortMarkListForTheMacroLanguage) {
  TMarkList marks{};
  for (int32_t n : {1, 2, 3}) MarkListAppend(marks, n);
  EXPECT_EQ(S().sortMarkList(2, ShortStr("-Betrag"), marks), 0);
  std::vector<int32_t> order;
  for (TMarkNode* n = marks.first; n; n = n->next) order.push_back(n->number);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 3, 1}));
  EXPECT_EQ(S().sortMarkList(2, ShortStr("Fehlt"), marks), 98);
  // The list is local to the test, so closing relations or resetting the context does not release
  // it.
  MarkListClear(marks);
}

TEST_F(CursorServicesTest, FilesIntoBlobFields) {
  std::string bytes(70000, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 256 makes neighbouring stretches differ, so a
  // shifted block shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 256);
  // The extension alone decides the kind, in either case of letters; a name with a second dot is
  // refused.
  struct Case {
    const char* name;
    int kind;  // 0: refused
  } cases[] = {{"a.bmp", 1}, {"a.DIB", 1}, {"a.pcx", 2},   {"a.wav", 3},
               {"a.wmf", 4}, {"a.gif", 5}, {"a.jpg", 6},   {"a.Jpeg", 6},
               {"a.txt", 0}, {"a", 0},     {"a.b.bmp", 0}, {"a.jpegx", 0}};
  TZemTable& t = *Relation(2);
  t.currentRecord = 2;
  ASSERT_EQ(ReadCurrentRecord(2), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_.Write(c.name, bytes);
    std::vector<uint8_t> before = t.recordBuffer;
    int32_t loaded = S().loadFileIntoBlob(2, 5, ShortStr(path));
    if (c.kind == 0) {
      EXPECT_EQ(loaded, 0);
      EXPECT_EQ(t.recordBuffer, before);
      continue;
    }
    EXPECT_EQ(loaded, int32_t(bytes.size()));
    // The blob as a host reads it through a cursor on that record.
    int8_t k = ZemTableCreate(2);
    // The changed record was not written to the file, so the cursor is given the relation's buffer
    // by hand.
    CursorOf(k)->recordBuffer = t.recordBuffer;
    CursorOf(k)->currentRecord = 2;
    ASSERT_EQ(ZemTableInitGetBlob(k, "Bild"), int32_t(bytes.size() + 2));
    std::string got;
    char block[32767];
    // The 70002 bytes need several calls, since a block holds at most 32767, the largest count an
    // int16_t can return.
    for (int16_t n; (n = ZemTableGetBlobBlock(block, sizeof block)) > 0;)
      got.append(block, size_t(n));
    ZemTableDoneGetBlob();
    ZemTableDelete(k);
    ASSERT_EQ(got.size(), bytes.size() + 2);
    // Two bytes, low byte first, precede the file's content: a.wav has kind 3 and so starts with
    // 6, 0.
    EXPECT_EQ(uint8_t(got[0]) | uint8_t(got[1]) << 8, c.kind * 2);
    EXPECT_TRUE(got.substr(2) == bytes);
  }
  EXPECT_EQ(S().loadFileIntoBlob(2, 5, ShortStr(dir_.File("fehlt.bmp"))), 0);
  // a.bmp exists from the loop above, so the refusal comes from the relation or the field, not the
  // file.
  EXPECT_EQ(S().loadFileIntoBlob(9, 5, ShortStr(dir_.File("a.bmp"))), 0);
  EXPECT_EQ(S().loadFileIntoBlob(2, 1, ShortStr(dir_.File("a.bmp"))), 0);  // a text field
}

}  // namespace
}  // namespace zem
