// Marks, search and find on a cursor over customers linked to their places.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/api_tables.h"
#include "base/temp_dir.h"
#include "engine/api/frame.h"
#include "engine/context.h"
#include "engine/storage/zem00.h"
#include "zemcore.h"

namespace zem {
namespace {

using testing::TempDir;

// Albers 10.5 Hamburg, Berger 200 Berlin, Claus 30 Köln, Dietz 45.25 Hamburg,
// Ernst 5 Berlin, Franke 120 Hamburg.
class MarksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    testing::MakeOrtAndKunden(dir_, testing::DefaultKunden());
    ASSERT_GT(CreateUserIndex(true, 2, ShortStr("Name"), nullptr, false, ShortStr("NAMEN")), 0);
    c_ = ZemTableCreate(2);
    ASSERT_GT(c_, 0);
  }
  void TearDown() override {
    ZemRltnCloseAll();
    ResetEngineContext();
  }
  std::vector<int32_t> Marks() const {
    std::vector<int32_t> out;
    for (TMarkNode* n = CursorOf(c_)->marks.first; n; n = n->next) out.push_back(n->number);
    return out;
  }
  TempDir dir_;
  int8_t c_ = 0;
};

using V = std::vector<int32_t>;
const char* const kHamburg = "Wohnort.Name = 'Hamburg'";

TEST_F(MarksTest, MarkBySelection) {
  // Counting only marks nothing.
  EXPECT_EQ(ZemTableMark(c_, kHamburg, 0, nullptr), 3);
  EXPECT_EQ(ZemTableGetNumMarks(c_), 0);
  // Marking twice marks each record once.
  EXPECT_EQ(ZemTableMark(c_, kHamburg, 1, nullptr), 3);
  EXPECT_EQ(ZemTableMark(c_, kHamburg, 1, nullptr), 3);
  EXPECT_EQ(Marks(), (V{1, 4, 6}));
  // A selection over the linked relation and the cursor's own.
  EXPECT_EQ(ZemTableMark(c_, "Betrag > 100", 1, nullptr), 2);
  EXPECT_EQ(Marks(), (V{1, 4, 6, 2}));
  // Removing, toggling.
  EXPECT_EQ(ZemTableMark(c_, "Betrag > 100", 3, nullptr), 2);
  EXPECT_EQ(Marks(), (V{1, 4}));
  EXPECT_EQ(ZemTableMark(c_, kHamburg, 2, nullptr), 3);
  EXPECT_EQ(Marks(), (V{6}));
  EXPECT_EQ(ZemTableMark(c_, "Betrag > 1000", 1, nullptr), 0);
  // The cursor did not move.
  EXPECT_EQ(ZemTableGetRecNo(c_), 0);

  // The same with the name index as the access order, and in mark order the
  // marks are the records walked.
  ASSERT_EQ(ZemTableUnmark(c_), 0);
  ASSERT_EQ(ZemTableSetAccess(c_, "namen.ind", 0), 0);
  EXPECT_EQ(ZemTableMark(c_, "Name >= 'D'", 1, nullptr), 3);
  EXPECT_EQ(Marks(), (V{4, 5, 6}));
  ASSERT_EQ(ZemTableSetAccess(c_, "Markierung", 1), 0);
  EXPECT_EQ(ZemTableMark(c_, kHamburg, 0, nullptr), 2);

  // Errors.
  EXPECT_EQ(ZemTableMark(c_, "Fehlt > 1", 1, nullptr), -7);
  EXPECT_GT(int(ExpressionErrorRecord().position), 0);
  EXPECT_EQ(ZemTableMark(9, kHamburg, 1, nullptr), -101);
}

TEST_F(MarksTest, MarksOneAtATime) {
  ASSERT_EQ(ZemTableSetRecNo(c_, 3), 3);
  EXPECT_EQ(ZemTableIsMarked(c_, -1), 0);
  EXPECT_EQ(ZemTableToggleMark(c_), 0);
  EXPECT_EQ(ZemTableIsMarked(c_, -1), 1);
  EXPECT_EQ(ZemTableIsMarked(c_, 3), 1);
  EXPECT_EQ(ZemTableIsMarked(c_, 2), 0);
  EXPECT_EQ(ZemTableToggleMark(c_), 0);
  EXPECT_EQ(ZemTableGetNumMarks(c_), 0);
  ZemTableToggleMark(c_);
  EXPECT_EQ(ZemTableUnmark(c_), 0);
  EXPECT_EQ(ZemTableGetNumMarks(c_), 0);
  for (int8_t bad : {int8_t(0), int8_t(9), int8_t(-1)}) {
    EXPECT_EQ(ZemTableToggleMark(bad), -101);
    EXPECT_EQ(ZemTableUnmark(bad), -101);
    EXPECT_EQ(ZemTableIsMarked(bad, 1), 0);
    EXPECT_EQ(ZemTableGetNumMarks(bad), -101);
    EXPECT_EQ(ZemTableSortMarkedRecs(bad, "Name"), -101);
    EXPECT_EQ(ZemTableSearch(bad, "1 = 1", nullptr), -101);
    EXPECT_EQ(ZemTableSearchContinue(bad, nullptr), -101);
    EXPECT_EQ(ZemTableFindRec(bad, "NAMEN.IND", "A", nullptr), -101);
    EXPECT_EQ(ZemTableGetRltnVersion(bad), -101);
  }
}

TEST_F(MarksTest, SortMarks) {
  ASSERT_EQ(ZemTableMark(c_, "Betrag > 0", 1, nullptr), 6);
  EXPECT_EQ(ZemTableSortMarkedRecs(c_, "-Betrag"), 0);
  EXPECT_EQ(Marks(), (V{2, 6, 4, 3, 1, 5}));
  // Equal keys in record order; a second part decides between them.
  EXPECT_EQ(ZemTableSortMarkedRecs(c_, "Wohnort"), 0);
  EXPECT_EQ(Marks(), (V{2, 5, 1, 4, 6, 3}));
  EXPECT_EQ(ZemTableSortMarkedRecs(c_, "Wohnort, -Name"), 0);
  EXPECT_EQ(Marks(), (V{5, 2, 6, 4, 1, 3}));
  EXPECT_EQ(ZemTableSortMarkedRecs(c_, "Gibtsnicht"), 98);
  EXPECT_EQ(Marks(), (V{5, 2, 6, 4, 1, 3}));
}

int16_t gStopAt = 0;
int16_t StopProgress(int32_t done, int32_t) {
  return gStopAt != 0 && done >= gStopAt ? 1 : 0;
}

TEST_F(MarksTest, SearchAndContinue) {
  ASSERT_EQ(ZemTableSearchContinue(c_, nullptr), -19);
  // From the first record whatever the cursor stands on.
  ASSERT_EQ(ZemTableSetRecNo(c_, 6), 6);
  EXPECT_EQ(ZemTableSearch(c_, kHamburg, nullptr), 1);
  EXPECT_EQ(ZemTableGetRecNo(c_), 1);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), 4);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), 6);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), -11);
  EXPECT_EQ(ZemTableGetRecNo(c_), 6);
  // Only the current record matches: found, since the scan starts at the top.
  EXPECT_EQ(ZemTableSearch(c_, "Name = 'Franke'", nullptr), 6);
  EXPECT_EQ(ZemTableSearch(c_, "Name = 'Niemand'", nullptr), 0);
  EXPECT_EQ(ZemTableGetRecNo(c_), 6);
  // A stop through the progress procedure leaves the cursor where it was.
  ASSERT_EQ(ZemTableSetRecNo(c_, 2), 2);
  gStopAt = 1;
  EXPECT_EQ(ZemTableSearch(c_, "Name = 'Franke'", StopProgress), 0);
  EXPECT_EQ(ZemTableGetRecNo(c_), 2);
  gStopAt = 0;
  EXPECT_EQ(ZemTableSearch(c_, "Name = 'Franke'", StopProgress), 6);
  // In index order the order of the names.
  ASSERT_EQ(ZemTableSetAccess(c_, "NAMEN.IND", 0), 0);
  EXPECT_EQ(ZemTableSearch(c_, "Betrag < 50", nullptr), 1);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), 3);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), 4);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), 5);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), -11);
  EXPECT_EQ(ZemTableSearch(c_, "Betrag <", nullptr), -7);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), -19);
}

TEST_F(MarksTest, FindByKeyThenContinue) {
  int8_t exact = -1;
  EXPECT_EQ(ZemTableFindRec(c_, "namen.IND", "Claus", &exact), 3);
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(ZemTableGetRecNo(c_), 0);  // the cursor did not move
  // Between two keys: the higher one, not exact; then the next key.
  EXPECT_EQ(ZemTableFindRec(c_, "NAMEN.IND", "Bz", &exact), 3);
  EXPECT_EQ(exact, 0);
  ASSERT_EQ(ZemTableSetRecNo(c_, 3), 3);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), 4);
  EXPECT_EQ(ZemTableGetRecNo(c_), 4);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), 5);
  EXPECT_EQ(ZemTableFindRec(c_, "NAMEN.IND", "Franke", nullptr), 6);
  ASSERT_EQ(ZemTableSetRecNo(c_, 6), 6);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), -11);
  EXPECT_EQ(ZemTableFindRec(c_, "NAMEN.IND", "Z", &exact), -11);
  exact = -1;
  EXPECT_EQ(ZemTableFindRec(c_, "Gibtsnicht", "Z", &exact), -16);
  EXPECT_EQ(exact, 1);
  EXPECT_EQ(ZemTableSearchContinue(c_, nullptr), -19);
  // In mark order only marked records count.
  ASSERT_EQ(ZemTableMark(c_, kHamburg, 1, nullptr), 3);
  ASSERT_EQ(ZemTableSetAccess(c_, "Markierung", 1), 0);
  EXPECT_EQ(ZemTableFindRec(c_, "NAMEN.IND", "B", &exact), 4);
  EXPECT_EQ(exact, 0);
}

TEST_F(MarksTest, RelationNameVersionAndScrambledPasswords) {
  char name[40];
  EXPECT_EQ(ZemTableGetRltnName(c_, name, 39, 1), 0);
  EXPECT_STREQ(name, "KUNDEN.DAT");
  EXPECT_EQ(ZemTableGetRltnName(9, name, 39, 1), -101);
  EXPECT_EQ(ZemTableGetRltnVersion(c_), 2);

  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "\x9C\x9D\x9E"},
      {"0123456789X", "\xC6\xC7\xC8\xC9\xCA\xCB\xCC\xCD\xCE\xCF"},
      {"", ""},
      {"a\xFF"
       "b",
       "\x9D"},  // 255 becomes 0 and ends the text
  };
  for (const Case& c : cases) {
    char text[32] = {};
    std::strcpy(text, c.in.c_str());
    ZemScrambleString(text);
    EXPECT_EQ(std::string(text), c.out) << c.in;
    EXPECT_EQ(text[c.out.size()], 0);
  }
  char text[32] = "Geheim-Wort!";
  ZemScrambleString(text);
  ZemScrambleString(text);
  EXPECT_STREQ(text, "Geheim-Wor");
  ZemScrambleString(nullptr);
}

}  // namespace
}  // namespace zem
