/*
 * Runs selections as token code against small tables and checks the error, the truth value, the
 * index chosen and the records found. Most codes are built by hand with Code, turned into a
 * ShortStr and evaluated against the record buffer, so a record must be read or an image put there
 * first. The evaluator writes skip markers into the code it is given, which makes a second run of
 * the same string a different case from the first. An index choice changes the access mode and key
 * range of the relation and is paired with a restore. The last fixture holds the decoded form of a
 * selection against the evaluator, which serves as the reference.
 */
#include "engine/language/selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/common.h"
#include "engine/base/linelist.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/linktree.h"
#include "engine/storage/memo_files.h"
#include "eval_code.h"
#include "storage/records_tables.h"

namespace zem {
namespace {

using testing::Code;

// kVon takes its lower bound directly and its upper bound behind kLe. kAnd also separates the
// items inside a list.
constexpr uint8_t kAnd = 44, kOr = 92, kNot = 126, kVon = 127, kLt = 128, kLe = 129, kEq = 130,
                  kNe = 131, kGe = 132, kGt = 133, kHas = 134, kLike = 135, kIn = 138;

// SEL: 1 Nr (auto number), 2 A, 3 B (integers), 4 Name (S20); one index on
// (A, B) and one on Name.
class SelectionTest : public ::testing::Test {
 protected:
  // Engine settings come first, then the table is created, opened and made primary. The work
  // directory has to exist before its name is stored, and the stored name ends in a slash.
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
    // The ID key is on field 4. This is the name index of the tests below, and it needs no
    // CreateUserIndex call.
    SetKeyPart(t->idKeyDescription.data(), 1, {4, 21, kFieldString});
    std::string path = dir_.File("SEL.DAT");
    ASSERT_EQ(testing::CreateTestTable(*t, path), 0);
    int16_t error = 0;
    h = testing::OpenTestTable(path, error);
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(h));
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  // The buffer is cleared before the fields are put, since clearing afterwards would wipe them,
  // and the auto number is assigned last before the append. A failed ASSERT in here leaves this
  // helper only; the calling test goes on.
  void Add(int a, int b, const std::string& name) {
    ClearRecordBuffer(h);
    testing::PutNumber(h, 2, a);
    testing::PutNumber(h, 3, b);
    testing::PutText(h, 4, name);
    AssignAutoNumber(h);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }
  // Gives the number of the new index, which is above 0 on success.
  int IndexAB() { return CreateUserIndex(true, h, ShortStr("A,B"), NoProgress, false, "AB"); }
  // The evaluator takes field values from the record buffer, so setting the record number alone
  // would leave the values of the record before.
  void Current(int32_t n) {
    Relation(h)->currentRecord = n;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
  }
  struct Run {
    int16_t error;
    bool flag;
  };
  // The code is passed by reference on purpose: markers written by one call are there for the
  // next. A test that wants a first run has to build a fresh string.
  Run Eval(ShortStr& code, uint8_t mode = kSelRunMode) {
    uint8_t state = 0;
    bool flag = false;
    int16_t error = EvaluateSelectionCode(code, mode, state, flag);
    return {error, flag};
  }
  Code F(int n) { return Code().field(h, n); }
  // A selection, the error it gives and its value in a run.
  struct Case {
    Code code;
    int16_t error;
    bool flag;
  };
  template <size_t N>
  void CheckAll(Case (&cases)[N]) {
    for (Case& c : cases) {
      // A new string for each case leaves the bytes in c.code without markers, so the message
      // prints the selection as it was written.
      ShortStr code = c.code.str();
      Run r = Eval(code);
      EXPECT_EQ(r.error, c.error) << ::testing::PrintToString(c.code.bytes());
      EXPECT_EQ(r.flag, c.flag) << ::testing::PrintToString(c.code.bytes());
    }
  }

  testing::TempDir dir_;
  int h = 0;
};

// True, false and undetermined operands: 1, 0 and a field outside a run.
Code Operand(int v, int h) {
  if (v == 0) return Code().num(1);
  if (v == 1) return Code().num(0);
  // Outside a run no record value is taken, so a field stands for the undetermined value even
  // though a record has been read.
  return Code().field(h, 2);
}

TEST_F(SelectionTest, TruthTablesInCheckAndProbeModes) {
  Add(1, 1, "x");
  Current(1);
  // Value tables by [probe][a][b] as the flags of mode 2 (not false) and
  // mode 0 (undetermined) show them.
  const uint8_t andT[2][3][3] = {{{0, 1, 2}, {1, 1, 1}, {2, 1, 2}},
                                 {{1, 1, 1}, {1, 1, 1}, {1, 1, 2}}};
  // 0 is true, 1 false and 2 undetermined. In the check half a true side settles an or, while
  // false or undetermined stays undetermined. In the probe half 1 only means "not undetermined",
  // so one undetermined side is enough for 2 in an or, whereas an and needs both.
  const uint8_t orT[2][3][3] = {{{0, 0, 0}, {0, 1, 2}, {0, 2, 2}},
                                {{1, 1, 2}, {1, 1, 2}, {2, 2, 2}}};
  const uint8_t notT[2][3] = {{1, 0, 2}, {1, 1, 2}};
  for (int probe = 0; probe < 2; ++probe) {
    uint8_t mode = probe ? kSelProbeMode : kSelCheckMode;
    // The flag cannot show all three values. In check mode true and undetermined both give true;
    // in probe mode true and false both give false. For false and undetermined the check table has
    // 1 and the probe table has 1, so both flags are false.
    auto flagOf = [&](uint8_t v) { return probe ? v == 2 : v != 1; };
    for (int a = 0; a < 3; ++a) {
      ShortStr n = Code().op(kNot).add(Operand(a, h)).str();
      EXPECT_EQ(Eval(n, mode).flag, flagOf(notT[probe][a])) << "not " << a << " probe " << probe;
      for (int b = 0; b < 3; ++b) {
        for (int twice = 0; twice < 2; ++twice) {
          ShortStr x = Code().add(Operand(a, h)).op(kAnd).add(Operand(b, h)).str();
          ShortStr o = Code().add(Operand(a, h)).op(kOr).add(Operand(b, h)).str();
          if (twice) {  // the second run goes over the skip markers
            Eval(x, mode);
            Eval(o, mode);
          }
          EXPECT_EQ(Eval(x, mode).flag, flagOf(andT[probe][a][b]))
              << a << " and " << b << " probe " << probe << " twice " << twice;
          EXPECT_EQ(Eval(o, mode).flag, flagOf(orT[probe][a][b]))
              << a << " or " << b << " probe " << probe << " twice " << twice;
        }
      }
    }
  }
  // In a run every operand is known.
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      // Here 0 is the true operand, so the and holds for a = b = 0 alone, and the or fails for a =
      // b = 1 alone.
      ShortStr x = Code().add(Operand(a, h)).op(kAnd).add(Operand(b, h)).str();
      ShortStr o = Code().add(Operand(a, h)).op(kOr).add(Operand(b, h)).str();
      EXPECT_EQ(Eval(x).flag, a == 0 && b == 0);
      EXPECT_EQ(Eval(o).flag, a == 0 || b == 0);
    }
}

TEST_F(SelectionTest, ComparisonsAndTheirErrors) {
  Add(5, 7, "M\xFCller");
  Current(1);
  // The error rows separate the causes: 44 for kinds that do not fit, 48 for a range without kLe
  // before its upper bound, 49 for an operator the field does not take, 56 for a missing closing
  // parenthesis and 45 for one too many. A text standing alone is true unless it is empty. Text
  // comparison respects case, so "m" does not equal "M".
  Case cases[] = {
      {F(2).op(kEq).num(5), 0, true},
      {F(2).op(kLt).num(5), 0, false},
      {F(2).op(kLe).num(5), 0, true},
      {F(2).op(kNe).num(5), 0, false},
      {F(2).op(kGe).num(6), 0, false},
      {F(2).op(kGt).num(4), 0, true},
      {F(2).op(kVon).num(1).op(kLe).num(5), 0, true},
      {F(2).op(kVon).num(6).op(kLe).num(9), 0, false},
      {F(4).op(kVon).text("M").op(kLe).text("N"), 0, true},
      {F(4).op(kEq).text("M\xFCller"), 0, true},
      {F(4).op(kEq).text("m\xFCller"), 0, false},
      {F(4).op(kLt).text("Na"), 0, true},
      {F(4).op(kHas).text("ll"), 0, true},
      {F(4).op(kLike).text("M?ll*"), 0, true},
      {F(4).op(kLike).text("X*"), 0, false},
      {F(4), 0, true},
      {Code().text(""), 0, false},
      {F(2).op(kEq).text("5"), 44, false},
      {F(2).op(kVon).num(1).op(kEq).num(5), 48, false},
      {F(4).op(kVon).num(1).op(kLe).num(5), 44, false},
      {F(2).op(kHas).num(5), 49, false},
      {Code().op('(').add(F(2).op(kEq).num(5)), 56, false},
      {F(2).op(kEq).num(5).op(')'), 45, true},  // the value stands, the error goes back
      {Code().op(kNot).op('(').add(F(2).op(kEq).num(5)).op(kOr).num(0).op(')'), 0, false},
  };
  CheckAll(cases);
}

TEST_F(SelectionTest, InWithListsPatternsAndAll) {
  Add(2, 0, "abc");
  Current(1);
  // A list is the byte 91, one length byte and the items with kAnd between them. The length counts
  // the separators too, so three items add two bytes, and the whole nested part has to stay within
  // 255 bytes.
  auto list = [](std::initializer_list<Code> items) {
    std::string nested;
    for (const Code& c : items) {
      if (!nested.empty()) nested += char(kAnd);
      nested += c.bytes();
    }
    Code out;
    out.op(91).op(uint8_t(nested.size()));
    for (char ch : nested) out.op(uint8_t(ch));
    return out;
  };
  // Patterns work from either side: "a*" in the list matches the field, and "a*" on the left
  // matches an item "abc". The token 211 in place of a list looks among the stored names, so "ab*"
  // is found and "zz*" is not; a number in front of it gives 44.
  Case cases[] = {
      {F(2).op(kIn).add(list({Code().num(1), Code().num(2), Code().num(3)})), 0, true},
      {F(2).op(kIn).add(list({Code().num(1), Code().num(4)})), 0, false},
      {F(4).op(kIn).add(list({Code().text("x"), Code().text("a*")})), 0, true},
      {Code().text("a*").op(kIn).add(list({Code().text("abc")})), 0, true},
      {Code().text("").op(kIn).add(list({Code().text("")})), 0, true},
      {F(4).op(kIn).add(list({Code().num(1)})), 44, false},
      {F(4).op(kIn).op(211), 0, true},
      {Code().text("ab*").op(kIn).op(211), 0, true},
      {Code().text("zz*").op(kIn).op(211), 0, false},
      {F(2).op(kIn).op(211), 44, false},
      {F(2).op(kIn).num(2), 44, false},
  };
  CheckAll(cases);
}

TEST_F(SelectionTest, MemoFieldsWithContainsAndLike) {
  auto layout = testing::KundenLayout();
  std::string path = dir_.File("KUNDEN.DAT");
  ASSERT_EQ(testing::CreateTestTable(*layout, path), 0);
  int16_t error = 0;
  int k = testing::OpenTestTable(path, error);
  ASSERT_EQ(error, 0);
  ASSERT_EQ(testing::AppendKunde(k, "Anna"), 0);
  TZemTable& t = *Relation(k);
  t.currentRecord = 1;
  // The record is read before the memo block is put into the buffer, since reading afterwards
  // would replace the block number with the stored one.
  ASSERT_EQ(ReadCurrentRecord(k), 0);
  TLineNode* lines = nullptr;
  AppendLineNode(lines, "erste Zeile", 0);
  AppendLineNode(lines, "Rechnung offen", 0);
  // WriteMemo sets b to the block it wrote. The block number then goes into the record buffer
  // only, which is enough because the evaluator reads the field from there.
  int32_t b = 0;
  ASSERT_EQ(WriteMemo(k, 4, b, lines), 0);  // takes the lines
  PutMemoFieldBlock(t, 4, b);
  auto memo = [&] { return Code().field(k, 4); };
  auto list = [](const std::string& item) {
    Code out;
    // The single item is a text: the letter A, its length and its characters. Those two leading
    // bytes are the + 2, so "*offen" with 6 characters has a nested length of 8.
    out.op(91).op(uint8_t(item.size() + 2)).op('A').op(uint8_t(item.size()));
    for (char ch : item) out.op(uint8_t(ch));
    return out;
  };
  // Like and in compare line by line: "Rech*" matches the second line although the memo begins
  // with "erste". Equality is not offered for memos and gives 49, while a memo standing alone is
  // true when it has text.
  Case cases[] = {
      {memo().op(kHas).text("offen"), 0, true},      {memo().op(kHas).text("zu"), 0, false},
      {memo().op(kLike).text("Rech*"), 0, true},     {memo().op(kLike).text("*x"), 0, false},
      {memo().op(kIn).add(list("*offen")), 0, true}, {memo().op(kIn).add(list("zu*")), 0, false},
      {memo().op(kEq).text("x"), 49, false},         {memo(), 0, true},
  };
  CheckAll(cases);
}

TEST_F(SelectionTest, TokenizedSelectionTexts) {
  Add(5, 7, "M\xFCller");
  Current(1);
  struct Case {
    const char* text;
    bool flag;
  } cases[] = {{"A = 5 und B = 7", true},
               {"A = 5, B = 8", false},
               {"A = 4 oder B = 7", true},
               {"Nicht A = 5", false},
               {"A von 1 bis 5", true},
               {"Name wie 'M*'", true},
               {"(A = 4 oder A = 5) und Name | 'll'", true},
               {"A in [1, 5, 9]", true}};
  // The texts go through the tokenizer first, so operators and field names are tested together
  // with the evaluator. A comma joins conditions like und: "A = 5, B = 8" is false because B is 7.
  for (const Case& c : cases) {
    ShortStr code;
    int stop = 0;
    TRelationMask mask = 0;
    ASSERT_EQ(TokenizeText(ShortStr(c.text), code, stop, mask), 0) << c.text;
    Run r = Eval(code);
    EXPECT_EQ(r.error, 0) << c.text;
    EXPECT_EQ(r.flag, c.flag) << c.text;
  }
}

TEST_F(SelectionTest, SkipMarkersAreWrittenOnceAndNeverPast255) {
  Add(5, 7, "x");
  Current(1);
  // The and binds tighter, so this is A = 5 or (B = 1 and B = 7). The left side is true and
  // decides the whole.
  Code c = F(2).op(kEq).num(5).op(kOr).add(F(3).op(kEq).num(1)).op(kAnd).add(F(3).op(kEq).num(7));
  ShortStr code = c.str();
  int before = code.len();
  EXPECT_TRUE(Eval(code).flag);
  // A marker is two bytes, and both the or and the and get one. The second run must find them and
  // add nothing.
  EXPECT_EQ(code.len(), before + 4);
  ShortStr once = code;
  EXPECT_TRUE(Eval(code).flag);
  EXPECT_EQ(code, once);
  // The or's marker sits right behind it and spans the and chain.
  int orAt = int(c.bytes().find(char(kOr))) + 1;
  EXPECT_EQ(code.at(orAt + 1), 252);
  // The second marker byte is the distance to jump, counted from behind itself. Here it reaches
  // the end of the code, past the marker of the inner and as well.
  EXPECT_EQ(code.at(orAt + 2), code.len() - (orAt + 2));
  // The right operand of a true or is passed over from the first run on:
  // its error is never met, and its marker is written all the same.
  ShortStr bad = F(2).op(kEq).num(5).op(kOr).add(F(2).op(kEq).text("x")).str();
  const int badLength = bad.len();
  Run r = Eval(bad);
  EXPECT_EQ(r.error, 0);
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(bad.len(), badLength + 2);
  // A code of 254 bytes gets no marker.
  Code longCode = Code().num(1);
  while (longCode.bytes().size() + 3 <= 254) longCode.op(kAnd).num(1);
  while (longCode.bytes().size() < 254) longCode.op(kAnd).num(1);
  // Two more bytes would make 254 + 2 = 256, more than the single length byte of a ShortStr can
  // count. The run has to go on without the marker and must not cut the code.
  ShortStr full = longCode.str();
  ASSERT_LE(full.len(), 255);
  int fullLen = full.len();
  Eval(full);
  EXPECT_LE(full.len(), 255);
  EXPECT_GE(full.len(), fullLen);
}

TEST_F(SelectionTest, HostCodeStaysUntouched) {
  Add(5, 7, "x");
  Current(1);
  std::string bytes = F(2).op(kEq).num(5).op(kAnd).add(F(3).op(kEq).num(7)).bytes();
  // Host code is a length byte followed by the tokens, and the buffer ends with the last token, so
  // there is no room in it for markers.
  std::vector<uint8_t> host(bytes.size() + 1);
  host[0] = uint8_t(bytes.size());
  std::memcpy(host.data() + 1, bytes.data(), bytes.size());
  std::vector<uint8_t> copy = host;
  // The second pass shows that evaluating host code repeatedly works without markers left by the
  // pass before.
  for (int i = 0; i < 2; ++i) {
    uint8_t state = 0;
    bool flag = false;
    EXPECT_EQ(EvaluateHostSelection(host.data(), kSelRunMode, state, flag), 0);
    EXPECT_TRUE(flag);
  }
  EXPECT_EQ(host, copy);
}

TEST_F(SelectionTest, ProbeQualitiesAndKeyBounds) {
  Add(5, 7, "M\xFCller");
  int ab = IndexAB();
  ASSERT_GT(ab, 0);
  TZemTable& t = *Relation(h);
  int byName = t.idIndex;  // the ID index is the name
  struct Case {
    Code code;
    int slot;  // index chosen, -1 none
    // The rows show how the quality adds up along the key: two equalities give 8, an equality and
    // a one-sided bound 5, a closed range 2 and a single bound 1. An or or a not prevents the
    // choice, and so does a condition on B alone, because B is the second part of its index. A
    // like needs a fixed beginning, so "*er" finds no index.
    uint8_t quality;
  } cases[] = {
      {F(2).op(kEq).num(5).op(kAnd).add(F(3).op(kEq).num(7)), ab, 8},
      {F(2).op(kEq).num(5).op(kAnd).add(F(3).op(kGe).num(7)), ab, 5},
      {F(2).op(kVon).num(1).op(kLe).num(5), ab, 2},
      {F(2).op(kLt).num(5), ab, 1},
      {F(2).op(kEq).num(5).op(kOr).add(F(3).op(kEq).num(7)), -1, 0},
      {Code().op(kNot).add(F(2).op(kEq).num(5)), -1, 0},
      {F(3).op(kEq).num(7), -1, 0},
      {F(4).op(kLike).text("M\xFC*"), byName, 3},
      {F(4).op(kLike).text("*er"), -1, 0},
      {F(4).op(kEq).text("M\xFCller").op(kAnd).add(F(2).op(kEq).num(5)), byName, 4},
  };
  for (auto& c : cases) {
    ShortStr code = c.code.str();
    // Every case starts from record order, which makes an untouched access mode recognisable when
    // no index is chosen.
    t.accessMode = kAccessRecordOrder;
    uint8_t savedIndex = 0, savedMode = 0;
    ChooseIndexForSelection(code, savedIndex, savedMode);
    std::string where = ::testing::PrintToString(c.code.bytes());
    if (c.slot < 0) {
      EXPECT_FALSE(Ctx().selection.choiceActive) << where;
      EXPECT_EQ(t.accessMode, kAccessRecordOrder) << where;
      EXPECT_FALSE(t.keyRangeLow || t.keyRangeHigh) << where;
    } else {
      EXPECT_TRUE(Ctx().selection.choiceActive) << where;
      EXPECT_EQ(t.currentIndex, c.slot) << where;
      EXPECT_EQ(Ctx().selection.quality, c.quality) << where;
    }
    // The restore is called whether or not an index was chosen. It has to bring back the access
    // mode and drop both key bounds, or the next case would walk a narrowed range.
    RestoreAccessAfterIndexChoice(savedIndex, savedMode);
    EXPECT_EQ(t.accessMode, kAccessRecordOrder);
    EXPECT_FALSE(t.keyRangeLow || t.keyRangeHigh);
  }
  // Both bounds of A = 5, B = 7 hold the key of 5 followed by 7.
  ShortStr code = F(2).op(kEq).num(5).op(kAnd).add(F(3).op(kEq).num(7)).str();
  t.accessMode = kAccessRecordOrder;
  uint8_t savedIndex = 0, savedMode = 0;
  ChooseIndexForSelection(code, savedIndex, savedMode);
  ASSERT_TRUE(t.keyRangeLow && t.keyRangeHigh);
  // Record 1 is the one with A 5 and B 7, so the key built from its buffer is the key that both
  // bounds should hold.
  Current(1);
  std::array<uint8_t, kMaxKeyBytes> key{};
  BuildIndexKey(h, ab, t.recordBuffer.data(), key.data(), 0, IndexSlot(h, ab)->description.data());
  // The comparison takes bytes 4 to 11 of the key and leaves the first four out.
  EXPECT_EQ(std::memcmp(t.keyRangeLow->data() + 4, key.data() + 4, 8), 0);
  EXPECT_EQ(std::memcmp(t.keyRangeHigh->data() + 4, key.data() + 4, 8), 0);
  RestoreAccessAfterIndexChoice(savedIndex, savedMode);
}

TEST_F(SelectionTest, EmptySelectionAndScan) {
  ShortStr empty;
  // A selection without any code accepts every record.
  EXPECT_TRUE(Eval(empty).flag);
  int result = 0;
  ShortStr none = F(2).op(kEq).num(9).str();
  // An empty table is no error: the scan returns 0 and reports record 0, meaning nothing found.
  EXPECT_EQ(ScanRelationWithSelection(none, result), 0);
  EXPECT_EQ(result, 0);
  Add(1, 1, "a");
  Add(9, 2, "b");
  IndexAB();
  EXPECT_EQ(ScanRelationWithSelection(none, result), 0);
  // The result is 1 because of the record with A 9. With the index on A and B in place the scan
  // can use a key range, and the access mode must be back in record order afterwards.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Relation(h)->accessMode, kAccessRecordOrder);
}

// Random tables and selections: the records an index choice visits and keeps
// are the records a test of every record keeps.
TEST_F(SelectionTest, IndexedScanEqualsBruteForce) {
  // The fixed seed gives the same tables and selections in each run of a build, so a failing round
  // can be repeated. Values from 0 to 9 in 150 records make sure that keys occur more than once.
  std::mt19937 rng(17);
  for (int i = 0; i < 150; ++i)
    Add(int(rng() % 10), int(rng() % 10), std::string(1, char('a' + rng() % 5)));
  ASSERT_GT(IndexAB(), 0);
  // The second index lets a condition on B alone get a key range too, which the index on A and B
  // cannot give.
  ASSERT_GT(CreateUserIndex(true, h, ShortStr("B"), NoProgress, false, "BB"), 0);
  TZemTable& t = *Relation(h);
  const uint8_t ops[] = {kLt, kLe, kEq, kNe, kGe, kGt};
  auto comparison = [&]() {
    int field = 2 + int(rng() % 2);
    // The bounds are drawn separately, so the lower one may exceed the upper one. Such an empty
    // range must find nothing on both ways.
    if (rng() % 5 == 0) return F(field).op(kVon).num(rng() % 10).op(kLe).num(rng() % 10);
    return F(field).op(ops[rng() % 6]).num(rng() % 10);
  };
  for (int round = 0; round < 300; ++round) {
    Code c = comparison();
    // Up to two further comparisons follow the first. The mix of or and not also yields selections
    // for which no index can be chosen, and those have to walk all records.
    int parts = int(rng() % 3);
    for (int p = 0; p < parts; ++p) {
      c.op(rng() % 3 == 0 ? kOr : kAnd);
      if (rng() % 4 == 0) c.op(kNot);
      c.add(comparison());
    }
    ShortStr code = c.str();
    std::set<int32_t> brute, indexed;
    t.accessMode = kAccessRecordOrder;
    // This pass reads records by number and uses no index. It also leaves skip markers in the
    // code, so the index choice below gets the code as a later run would see it.
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      Current(n);
      if (Eval(code).flag) brute.insert(n);
    }
    uint8_t savedIndex = 0, savedMode = 0;
    ChooseIndexForSelection(code, savedIndex, savedMode);
    bool end = false;
    for (int32_t n = FirstRecordNo(h, true, end); !end; n = NextRecordNo(h, true, end)) {
      Current(n);
      // The key range may hold records that the selection rejects, as it need not cover every
      // condition. Each visited record is therefore still tested; what the range must never do is
      // leave out a match.
      if (Eval(code).flag) indexed.insert(n);
    }
    RestoreAccessAfterIndexChoice(savedIndex, savedMode);
    // Sets are compared because an index gives the records in key order, not in record order.
    ASSERT_EQ(indexed, brute) << ::testing::PrintToString(c.bytes());
  }
}

// The decoded form of selections against the evaluator: every selection of
// the table, on every record image of edge values, gives what a run gives;
// what the form does not cover is not decoded.
class FastSelectionTest : public ::testing::Test {
 protected:
  // Fields: 1 Name (S20), 2 Ch (C), 3 N (integer, may be empty), 4 F (float),
  // 5 D (date), 6 J (yes/no), 7 By (byte), 8 Z (time), 9 Notiz (memo).
  void SetUp() override {
    ResetEngineContext();
    Ctx().hostProcs.sideEffectsAllowed = 1;
    auto t = testing::MakeTable(2, {{"Name", kFieldString, 20, 20},
                                    {"Ch", kFieldChar, 0, 1},
                                    {"N", kFieldInteger | kFlagNullable, 2, 6},
                                    {"F", kFieldFloat, 7, 0x92},
                                    {"D", kFieldDate, 3, 10},
                                    {"J", kFieldYesNo, 0, 1},
                                    {"By", kFieldByte, 0, 3},
                                    {"Z", kFieldTime, 1, 5},
                                    {"Notiz", kFieldMemo, 3, 10}});
    t->hasMemos = 1;
    t->longMemoLinks = 1;
    std::string path = dir_.File("FAST.DAT");
    ASSERT_EQ(testing::CreateTestTable(*t, path), 0);
    // The second relation exists only to supply fields that do not belong to the scanned one. It
    // stays open but is not made primary.
    auto other = testing::MakeTable(2, {{"Name", kFieldString, 20, 20}});
    ASSERT_EQ(testing::CreateTestTable(*other, dir_.File("OTHER.DAT")), 0);
    int16_t error = 0;
    h = testing::OpenTestTable(path, error);
    ASSERT_EQ(error, 0);
    h2 = testing::OpenTestTable(dir_.File("OTHER.DAT"), error);
    ASSERT_EQ(error, 0);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(h));
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  Code F(int n) { return Code().field(h, n); }
  // Puts an image into the record buffer: text fields first, then numbers
  // (n empty when null).
  void Image(const std::string& name, const std::string& ch, double n, bool null, double f,
             double d, double j, double by, double z) {
    ClearRecordBuffer(h);
    testing::PutText(h, 1, name);
    testing::PutText(h, 2, ch);
    // PutNumber stores an empty value while this flag is set. It is cleared right after field 3,
    // or the numbers that follow would be put as empty too.
    Ctx().fieldAccess.lastFieldValueIsNull = null;
    testing::PutNumber(h, 3, n);
    Ctx().fieldAccess.lastFieldValueIsNull = false;
    testing::PutNumber(h, 4, f);
    testing::PutNumber(h, 5, d);
    testing::PutNumber(h, 6, j);
    testing::PutNumber(h, 7, by);
    testing::PutNumber(h, 8, z);
  }
  testing::TempDir dir_;
  int h = 0, h2 = 0;
};

TEST_F(FastSelectionTest, DecodedFormGivesWhatARunGives) {
  const char* const texts[] = {"",
                               "M\xFCller",
                               "m\xFCller",
                               "Mueller",
                               "Stra\xDF"
                               "e",
                               "Strasse",
                               "a^b",
                               "b a",
                               "\xC4rger",
                               "Zoo",
                               "M",
                               "12345678901234567890"};
  const char* const chars[] = {"", "x", "\xC4"};
  // The last two are the ends of the signed 16-bit range, where a comparison in too narrow a type
  // would go wrong.
  const double numbers[] = {0, -5, 7, 32767, -32768};
  const double floats[] = {-1.5, 0, 2.25, 1e300};
  const double dates[] = {0, 730000, 730001};
  std::vector<Code> selections;
  const uint8_t ops[] = {kLt, kLe, kEq, kNe, kGe, kGt};
  for (uint8_t op : ops) {
    for (const char* t : texts) selections.push_back(F(1).op(op).text(t));
    for (const char* t : chars) selections.push_back(F(2).op(op).text(t));
    for (double n : numbers) {
      selections.push_back(F(3).op(op).num(std::abs(n)));
      // The minus is a token of its own in front of an unsigned number, so each value is tried
      // with both signs. From -32768 comes the constant 32768, one more than the largest 16-bit
      // value.
      selections.push_back(F(3).op(op).op('-').num(std::abs(n)));
    }
    for (double f : floats) selections.push_back(F(4).op(op).num(f));
    for (double d : dates) selections.push_back(F(5).op(op).num(d));
    selections.push_back(F(6).op(op).num(1));
    selections.push_back(F(7).op(op).num(255));
    selections.push_back(F(8).op(op).num(600));
  }
  for (int n = 1; n <= 8; ++n) {
    selections.push_back(F(n));
    selections.push_back(F(n).op(139));
    selections.push_back(Code().op(kNot).add(F(n)));
  }
  for (const char* pattern : {"M*", "*er", "m?ller", "", "a^*", "^"}) {
    selections.push_back(F(1).op(kLike).text(pattern));
    selections.push_back(F(1).op(kHas).text(pattern));
  }
  selections.push_back(F(1).op(kVon).text("M").op(kLe).text("N"));
  // The lower bound lies above the upper one, so no name fits; the decoded form has to agree
  // instead of swapping them.
  selections.push_back(F(1).op(kVon).text("b").op(kLe).text("a"));
  selections.push_back(F(1).op(kVon).text("").op(kLe).text("\xC4rger"));
  selections.push_back(F(3).op(kVon).op('-').num(5).op(kLe).num(7));
  selections.push_back(F(5).op(kVon).num(730000).op(kLe).num(730000));
  selections.push_back(F(1).op(kEq).text("M\xFCller").op(kAnd).add(F(3).op(kGt).num(0)));
  // Without parentheses the and is taken first: Name = "Zoo" or (J and F < 0). The next two put
  // parentheses around an or, where a decoder that ignored them would give another answer.
  selections.push_back(
      F(1).op(kEq).text("Zoo").op(kOr).add(F(6)).op(kAnd).add(F(4).op(kLt).num(0)));
  selections.push_back(
      Code().op(kNot).op('(').add(F(3)).op(kOr).add(F(1)).op(')').op(kAnd).add(F(7)));
  selections.push_back(Code()
                           .op('(')
                           .add(F(1).op(kLike).text("M*"))
                           .op(kOr)
                           .add(F(2).op(kEq).text("x"))
                           .op(')')
                           .op(kAnd)
                           .op(kNot)
                           .add(F(5).op(kEq).num(0)));
  Image("", "", 0, false, 0, 0, 0, 0, 0);
  // Every selection is tried once with EXPECT, so one run lists all that fail to decode. The
  // comparison below uses ASSERT and would stop at the first.
  for (const Code& c : selections) {
    TFastSelection fast;
    EXPECT_TRUE(CompileFastSelection(c.str(), h, fast)) << ::testing::PrintToString(c.bytes());
  }
  TZemTable& t = *Relation(h);
  int images = 0;
  auto check = [&](const char* what) {
    ++images;
    for (const Code& c : selections) {
      // Once as given, once with the skip markers of a first run.
      ShortStr code = c.str();
      // The form is decoded before the evaluator runs. In round 0 the code is plain; that
      // evaluation writes the markers, and round 1 decodes the same string with them, so the
      // decoder must step over them without changing the meaning.
      for (int round = 0; round < 2; ++round) {
        TFastSelection fast;
        ASSERT_TRUE(CompileFastSelection(code, h, fast));
        uint8_t state = 0;
        bool flag = false;
        ASSERT_EQ(EvaluateSelectionCode(code, kSelRunMode, state, flag), 0);
        // The decoded form gets the raw record bytes and no relation, while the evaluator reads
        // the same buffer through the relation.
        EXPECT_EQ(FastSelectionHolds(fast, t.recordBuffer.data()), flag)
            << what << " " << ::testing::PrintToString(c.bytes()) << " round " << round;
      }
    }
  };
  for (const char* name : texts) {
    Image(name, "x", 7, false, 2.25, 730000, 1, 255, 600);
    check(name);
  }
  for (const char* ch : chars)
    for (double n : numbers)
      for (bool null : {false, true})
        for (double f : floats)
          for (double d : dates) {
            // The remaining fields follow the loop values: J is 0 for a null, and By and Z are 0
            // for a negative n. This gives both states of each without more loops.
            Image("M\xFCller", ch, n, null, f, d, null ? 0 : 1, n < 0 ? 0 : 255, n < 0 ? 0 : 600);
            check("numbers");
          }
  // A length byte beyond the field reads zeros past the field's part.
  Image("Zoo", "x", 7, false, 2.25, 730000, 1, 255, 600);
  // Name starts the record, so byte 0 is its length. 25 is five more than the 20 characters the
  // field can hold.
  t.recordBuffer[0] = 25;
  check("long length byte");
  // The nested loops make 3 * 5 * 2 * 4 * 3 = 360 images, and 12 names and the long length byte
  // bring it to 373. The bound notices when the loops stop covering the values.
  EXPECT_GT(images, 300);
}

TEST_F(FastSelectionTest, WhatTheFormDoesNotCoverIsNotDecoded) {
  Code other = Code().field(h2, 1);
  Code declined[] = {
      F(9).op(kHas).text("x"),  // memo
      other.op(kEq).text("x"),  // another relation
      F(1).op(kEq).text("a").op(kAnd).add(Code().field(h2, 1).op(kEq).text("x")),
      F(3).op('+').num(1).op(kGt).num(2),  // an expression
      F(3).op(kGt).num(1).op('+').num(2),
      Code().num(1).op(kEq).add(F(3)),  // the field on the right
      F(3).op(kEq).text("5"),           // kinds that do not fit
      F(1).op(kLt).num(5),
      F(3).op(kHas).num(5),
      F(1).op(136).text("Mueller"),  // sounds like
      F(3).op(kIn).op('[').text(""),
      F(1).op(kVon).text("a").op(kEq).text("b"),
      Code().op('(').add(F(3)).op(')').op(kGt).num(1),  // a parenthesised expression
      Code().op('(').add(F(3)),
      F(3).op(kEq).num(5).op(')'),
      Code().field(h, 10).op(kEq).num(1),  // no such field
      Code().num(1),
      Code(),
  };
  for (Code& c : declined) {
    TFastSelection fast;
    // A false here does not call the selection wrong, only not covered: the memo search is valid
    // and stays with the evaluator, while the open parenthesis is an error for the evaluator to
    // report. One part that is not covered declines the whole, as the third row with its decodable
    // first half shows.
    EXPECT_FALSE(CompileFastSelection(c.str(), h, fast)) << ::testing::PrintToString(c.bytes());
  }
}

// Scans and marks decide with the decoded form where there is one, and with the
// evaluator elsewhere: both find the same records.
TEST_F(FastSelectionTest, ScanFindsWithAndWithoutTheDecodedForm) {
  for (int i = 0; i < 20; ++i) {
    // Every third record is "Bonn", and N grows by 50 from -200. The Bonn records with N above 500
    // are i = 15 with 550 and i = 18 with 700. Record i = 19 has 750 but is "Berlin", so a scan
    // that dropped the name condition would wrongly find something above 700.
    Image(i % 3 ? "Berlin" : "Bonn", "x", i * 50 - 200, i == 4, i, 730000 + i, i % 2, i, i);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }
  struct Case {
    Code code;
    bool decoded, found;
  } cases[] = {
      {F(1).op(kEq).text("Bonn").op(kAnd).add(F(3).op(kGt).num(500)), true, true},
      {F(1).op(kEq).text("Bonn").op(kAnd).add(F(3).op(kGt).num(700)), true, false},
      {F(1).op(kEq).text("Bonn").op(kAnd).add(F(3).op('+').num(0).op(kGt).num(500)), false, true},
      {F(1).op(kEq).text("Bonn").op(kAnd).add(F(3).op('+').num(0).op(kGt).num(700)), false, false},
  };
  for (Case& c : cases) {
    // Adding 0 leaves the value of N as it is but turns the field into an expression, which the
    // decoded form declines. Rows 1 and 3, and rows 2 and 4, therefore ask the same question on
    // the two ways and must get the same answer.
    ShortStr code = c.code.str();
    TFastSelection fast;
    EXPECT_EQ(CompileFastSelection(code, h, fast), c.decoded);
    // Starting from -1 shows that the scan sets the result itself, also when nothing is found.
    int result = -1;
    EXPECT_EQ(ScanRelationWithSelection(code, result), 0);
    EXPECT_EQ(result, c.found ? 1 : 0) << ::testing::PrintToString(c.code.bytes());
  }
}

}  // namespace
}  // namespace zem
