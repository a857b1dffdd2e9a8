// The first run of a selection decides and and or as every later run does:
// where the left side decides, the right side is passed over (the first run
// writes its skip markers, later runs jump by them), so an error in it is
// never met; where the right side decides, its error is met every time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/language/selection.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/linktree.h"
#include "storage/records_tables.h"

namespace zem {
namespace {

// RUN: 1 Nr (auto number), 2 A, 3 B (integers), 4 Name (S20); one record
// A 5, B 0, Name "x".
class SelectionFirstRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    Ctx().hostProcs.sideEffectsAllowed = 1;
    mkdir(dir_.File("work").c_str(), 0700);
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
    auto t = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                    {"A", kFieldInteger, 3, 6},
                                    {"B", kFieldInteger, 3, 6},
                                    {"Name", kFieldString, 20, 20}});
    t->hasAutoNumber = 1;
    t->autoNumberField = 1;
    t->autoNumberCounter = 1;
    SetKeyPart(t->idKeyDescription.data(), 1, {4, 21, kFieldString});
    std::string path = dir_.File("RUN.DAT");
    ASSERT_EQ(testing::CreateTestTable(*t, path), 0);
    int16_t error = 0;
    h_ = testing::OpenTestTable(path, error);
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(h_));
    ClearRecordBuffer(h_);
    testing::PutNumber(h_, 2, 5);
    testing::PutNumber(h_, 3, 0);
    testing::PutText(h_, 4, "x");
    AssignAutoNumber(h_);
    ASSERT_EQ(AppendRelationRecord(h_, true, 0), 0);
    Relation(h_)->currentRecord = 1;
    ASSERT_EQ(ReadCurrentRecord(h_), 0);
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }

  testing::TempDir dir_;
  int h_ = 0;
};

TEST_F(SelectionFirstRunTest, EveryRunAnswersAsTheFirst) {
  // "1 / B > 1" fails when it runs (B is 0), "A = 'x'" compares a number
  // with a text.
  struct Case {
    const char* text;
    int16_t error;
    bool flag;
  } cases[] = {
      // The left side decides: the right side is never met.
      {"A = 4 und 1 / B > 1", 0, false},
      {"A = 5 oder 1 / B > 1", 0, true},
      {"A = 4 und A = 'x'", 0, false},
      {"A = 5 oder A = 'x'", 0, true},
      {"Nicht A = 5 und Name in [1 / B, 'x']", 0, false},
      {"A = 4 und (1 / B > 1 oder A = 'x')", 0, false},
      {"A = 5 oder 1 / B > 1 und A = 'x'", 0, true},
      {"A = 4 und 1 / B > 1 oder A = 5", 0, true},
      {"A = 4 und 1 / B > 1 oder A = 4 und A = 'x'", 0, false},
      {"(A = 4 und 1 / B > 1) oder Name = 'x'", 0, true},
      {"(A = 5 oder 1 / B > 1) und (A = 4 und A = 'x' oder Name = 'x')", 0, true},
      {"A = 4 und Pos('x', Name) / B > 1", 0, false},
      // The right side decides: its error is met on every run.
      {"A = 5 und 1 / B > 1", 43, false},
      {"A = 4 oder 1 / B > 1", 43, false},
      {"A = 5 und A = 'x'", 44, false},
      // So is the error of a left side.
      {"1 / B > 1 oder A = 5", 43, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ShortStr code;
    int stop = 0;
    TRelationMask mask = 0;
    ASSERT_EQ(TokenizeText(ShortStr(c.text), code, stop, mask), 0);
    for (int run = 1; run <= 3; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      uint8_t state = 0;
      bool flag = false;
      EXPECT_EQ(EvaluateSelectionCode(code, kSelRunMode, state, flag), c.error);
      EXPECT_EQ(flag, c.flag);
    }
  }
}

// The markers a first run writes over a side it passes over are the ones a
// run that evaluates the side writes: a record on which the side decides
// later reads the same selection code.
TEST_F(SelectionFirstRunTest, PassedOverSidesGetTheMarkersOfARun) {
  for (const char* text :
       {"A = 4 und (B = 1 oder B = 2 und Name = 'y') oder A = 5",
        "A = 5 oder (B = 1 und Nicht (B = 2 oder Name = 'y')) oder A von 1 bis 9",
        "A = 4 und Name in ['a', 'b'] und B = 0 oder Pos('x', Name) = 1 und A = 5"}) {
    SCOPED_TRACE(text);
    ShortStr passed;
    int stop = 0;
    TRelationMask mask = 0;
    ASSERT_EQ(TokenizeText(ShortStr(text), passed, stop, mask), 0);
    ShortStr evaluated = passed;
    uint8_t state = 0;
    bool flag = false;
    ASSERT_EQ(EvaluateSelectionCode(passed, kSelRunMode, state, flag), 0);
    // A check evaluates every side and writes every marker.
    ASSERT_EQ(EvaluateSelectionCode(evaluated, kSelCheckMode, state, flag), 0);
    EXPECT_EQ(std::string(passed.view()), std::string(evaluated.view()));
    // And later runs read them on every record.
    for (int32_t a : {4, 5}) {
      Relation(h_)->currentRecord = 1;
      ASSERT_EQ(ReadCurrentRecord(h_), 0);
      testing::PutNumber(h_, 2, a);
      ShortStr again = passed;
      bool later = false, fresh = false;
      ASSERT_EQ(EvaluateSelectionCode(again, kSelRunMode, state, later), 0);
      ShortStr tokenized;
      ASSERT_EQ(TokenizeText(ShortStr(text), tokenized, stop, mask), 0);
      ASSERT_EQ(EvaluateSelectionCode(tokenized, kSelRunMode, state, fresh), 0);
      EXPECT_EQ(later, fresh) << "A " << a;
    }
  }
}

}  // namespace
}  // namespace zem
