#include "engine/language/assignments.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/language/hostprocs.h"
#include "engine/language/tokenizer.h"
#include "engine/storage/linktree.h"
#include "engine/storage/netlock.h"
#include "language/eval_code.h"
#include "platform/osfiles.h"
#include "records_tables.h"

namespace zem {
namespace {

using testing::Code;

constexpr TRelationMask kAll = ~TRelationMask(0);

// KUNDEN: 1 Nr, 2 Name (the ID key), 3 Ort. BESTELL: 1 Nr, 2 Kunde (L to
// KUNDEN), 3 Text, 4 Menge, 5 Betrag (calculated: Menge * 2). BESTELL is the
// primary relation; it holds record 1 (Meier's, "alt", 2) and record 2 (no
// customer, "ohne", 1).
class AssignmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    mkdir(dir_.File("work").c_str(), 0700);
    Ctx().indexes.workDirectory = ShortStr(dir_.File("work") + "/");
    ASSERT_EQ(testing::CreateKundenBestell(dir_.File("KUNDEN.DAT"), dir_.File("BESTELL.DAT")), 0);
    k = Open("KUNDEN.DAT");
    b = Open("BESTELL.DAT");
    ASSERT_EQ(testing::AppendKunde(k, "Meier", "Hamm"), 0);
    ASSERT_EQ(testing::AppendKunde(k, "Schulz", "Soest"), 0);
    EXPECT_TRUE(SetPrimaryAndBuildLinks(b));
    AddBestellung(1, "alt", 2);
    AddBestellung(0, "ohne", 1);
  }
  void TearDown() override {
    CloseRelationsFrom(1);
    ResetEngineContext();
  }
  int Open(const char* file, int16_t rights = kAllRights) {
    int16_t error = 0;
    int h = testing::OpenTestTable(dir_.File(file), error, "", 0, rights);
    EXPECT_EQ(error, 0) << file;
    return h;
  }
  void AddBestellung(int kunde, const std::string& text, int menge) {
    ClearRecordBuffer(b);
    testing::PutNumber(b, 2, kunde);
    testing::PutText(b, 3, text);
    testing::PutNumber(b, 4, menge);
    testing::PutNumber(b, 5, menge * 2);
    AssignAutoNumber(b);
    ASSERT_EQ(AppendRelationRecord(b, true, 0), 0);
  }
  // The list's token code, tokenized with BESTELL as the primary relation.
  static ShortStr Tok(const std::string& text) {
    ShortStr code(text);
    TRelationMask mask = 0;
    EXPECT_EQ(TokenizeExpression(code, mask), 0) << text;
    return code;
  }
  // Stands on record n of relation h.
  static void Current(int h, int32_t n) {
    Relation(h)->currentRecord = n;
    ASSERT_EQ(ReadCurrentRecord(h), 0);
  }
  // Field n of stored record r of relation h, as text.
  static std::string Stored(int h, int32_t r, int n) {
    TZemTable& t = *Relation(h);
    std::vector<uint8_t> record(size_t(t.recordLength));
    if (ReadRecordInto(h, r, record.data(), nullptr, 0, 0) != 0) return "?";
    return FormatFieldValue(t, n, record.data(), t.Fields()).str();
  }
  int16_t Append(const ShortStr& code, bool check = false) {
    int16_t status = -1;
    TRelationMask mask = kAll;
    AppendWithAssignments(code, check, mask, status);
    return status;
  }
  int16_t Replace(const ShortStr& code, bool check = false, TRelationMask writable = kAll) {
    int16_t status = -1;
    ReplaceWithAssignments(code, check, true, writable, 0, status);
    return status;
  }
  static ZemExpressionError ExprError() { return Ctx().hostProcs.expressionError; }

  testing::TempDir dir_;
  int k = 0, b = 0;
};

TEST_F(AssignmentTest, ListRelationFromTheFirstCode) {
  struct Case {
    ShortStr code;
    int relation;
    int start;
  };
  const Case cases[] = {
      {Tok("BESTELL(Text := 'x')"), b, 4}, {Tok("Text := 'x'"), b, 1},
      {Tok("KUNDEN.Ort := 'x'"), k, 1},    {Tok("BESTELL.Kunde.Ort := 'x'"), b, 1},
      {Code().num(5).str(), 0, 1},         {ShortStr(), 0, 1},
  };
  for (const Case& c : cases) {
    int start = 0;
    EXPECT_EQ(RelationOfAssignmentList(c.code, start), c.relation) << c.code.str();
    EXPECT_EQ(start, c.start) << c.code.str();
  }
}

TEST_F(AssignmentTest, AppendFillsANewRecordAndRunsItsFormulas) {
  Current(b, 2);
  TRelationMask mask = kAll;
  int16_t status = -1;
  // A calculated field may be assigned on append; its formula then runs over it.
  AppendWithAssignments(Tok("Text := 'neu', Menge := 3, Kunde := 'Schulz', Betrag := 100"), false,
                        mask, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mask, kAll & ~(TRelationMask(1) << b));
  TZemTable& t = *Relation(b);
  ASSERT_EQ(t.recordCount, 3);
  EXPECT_EQ(Stored(b, 3, 1), "3");
  EXPECT_EQ(Stored(b, 3, 3), "neu");
  EXPECT_EQ(Stored(b, 3, 4), "3");
  EXPECT_EQ(Stored(b, 3, 5), "6.00");
  EXPECT_EQ(testing::GetText(b, 3), "ohne");  // the record buffer is back...
  EXPECT_EQ(t.currentRecord, 2);              // ...and the current record
  ClearRecordBuffer(b);
  ASSERT_EQ(ReadRelationRecord(b, 3), 0);
  EXPECT_EQ(testing::GetInt(b, 2), 2);  // Schulz's number
  // The relation named in front of the list, "=" as the operator.
  EXPECT_EQ(Append(Tok("BESTELL(Text = 'vorn', Menge := 1)")), 0);
  EXPECT_EQ(Stored(b, 4, 3), "vorn");
}

TEST_F(AssignmentTest, CheckOnlyWritesNothingAndUsesNoAutoNumber) {
  TZemTable& t = *Relation(b);
  const int32_t counter = t.autoNumberCounter;
  Current(b, 2);  // no customer: the path reaches no record
  ShortStr list = Tok("Text := 'x', BESTELL.Kunde.Ort := 'Bonn', Menge := 5");
  EXPECT_EQ(Append(list, true), 0);
  EXPECT_EQ(Replace(list, true), 0);
  EXPECT_EQ(t.recordCount, 2);
  EXPECT_EQ(t.autoNumberCounter, counter);
  EXPECT_EQ(Stored(b, 2, 3), "ohne");
  EXPECT_EQ(Stored(k, 1, 3), "Hamm");
  // Without check only the path must reach a record.
  EXPECT_EQ(Replace(list), 52);
  EXPECT_EQ(Stored(b, 2, 3), "ohne");
}

TEST_F(AssignmentTest, PathTargetWritesTheLinkedRecordAtOnce) {
  Current(b, 1);
  EXPECT_EQ(Replace(Tok("Text := 'neu', BESTELL.Kunde.Ort := 'K\xF6ln', Menge := 7")), 0);
  EXPECT_EQ(Stored(k, 1, 3), "K\xF6ln");
  EXPECT_EQ(Stored(b, 1, 3), "neu");
  EXPECT_EQ(Stored(b, 1, 5), "14.00");       // formulas ran for the existing record
  EXPECT_EQ(Relation(k)->currentRecord, 2);  // KUNDEN's state is back
  // A later item fails: the linked record is written, the list's own is not.
  EXPECT_EQ(Append(Tok("Kunde := 'Schulz', BESTELL.Kunde.Ort := 'Bonn', Menge := 'viel'")), 44);
  EXPECT_EQ(Stored(k, 2, 3), "Bonn");
  EXPECT_EQ(Relation(b)->recordCount, 2);
}

TEST_F(AssignmentTest, Errors) {
  int menge = CreateUserIndex(true, b, ShortStr("Menge"), nullptr, false, ShortStr("MENGE"));
  ASSERT_GT(menge, 0);
  struct Case {
    const char* label;
    ShortStr code;
    bool replace;
    int16_t error;
    const char* name;
  };
  int text = 3;
  const Case cases[] = {
      {"calculated field on replace", Tok("Text := 'a', Betrag := 5"), true, 44, nullptr},
      {"text into a number", Tok("Menge := 'abc'"), false, 44, nullptr},
      {"field of another relation", Tok("Text := 'a', KUNDEN.Name := 'b'"), false, 52, nullptr},
      {"no operator", Code().field(b, text).text("a").str(), false, 54, nullptr},
      {"no comma", Code().field(b, text).op(253).text("a").field(b, text).op(253).text("b").str(),
       true, 56, ","},
      {"no relation", Code().num(5).op(253).num(1).str(), false, 58, nullptr},
      {"no relation on replace", ShortStr(), true, 58, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Current(b, 1);
    EXPECT_EQ(c.replace ? Replace(c.code) : Append(c.code), c.error);
    ZemExpressionError e = ExprError();
    EXPECT_EQ(int16_t(e.code), c.error);
    if (c.name) EXPECT_EQ(std::string(e.name, e.nameLength), c.name);
    // Nothing of the list's own record was written.
    EXPECT_EQ(Relation(b)->recordCount, 2);
    EXPECT_EQ(Stored(b, 1, 3), "alt");
  }

  // Illegal access: a relation outside the writable mask (unless the host
  // evaluates directly), a key field of the index being read, a linked
  // record without the edit right.
  Current(b, 1);
  EXPECT_EQ(Replace(Tok("Text := 'a'"), false, 0), 87);
  EXPECT_EQ(Replace(Tok("Text := 'a'"), true, 0), 0);
  Ctx().hostProcs.sideEffectsAllowed = 1;
  EXPECT_EQ(Replace(Tok("Text := 'a'"), false, 0), 0);
  Ctx().hostProcs.sideEffectsAllowed = 0;
  TZemTable& t = *Relation(b);
  t.accessMode = kAccessIndex;
  t.currentIndex = uint8_t(menge);
  Current(b, 1);
  EXPECT_EQ(Replace(Tok("Text := 'b', Menge := 9")), 87);
  EXPECT_EQ(int16_t(ExprError().code), 87);
  EXPECT_GT(int16_t(ExprError().position), 1);
  EXPECT_EQ(Stored(b, 1, 4), "2");
  EXPECT_EQ(Replace(Tok("Menge := 9"), true), 0);  // checking reads no key
  t.accessMode = kAccessRecordOrder;
  Current(b, 1);
  Relation(k)->rights &= ~kRightEdit;
  EXPECT_EQ(Replace(Tok("BESTELL.Kunde.Ort := 'Bonn'")), 87);
  EXPECT_EQ(Stored(k, 1, 3), "Hamm");
}

TEST_F(AssignmentTest, ReadOnlyRelationTakesNoAssignments) {
  auto layout = testing::MakeTable(2, {{"Name", kFieldString, 20, 20}});
  ASSERT_EQ(testing::CreateTestTable(*layout, dir_.File("LESEN.DAT")), 0);
  int r = Open("LESEN.DAT", 0);
  ASSERT_GT(r, 0);
  ShortStr list = Code().field(r, 1).op(253).text("x").str();
  EXPECT_EQ(Append(list, true), 58);
  EXPECT_EQ(Append(list), 58);
  EXPECT_EQ(Relation(r)->recordCount, 0);
}

TEST_F(AssignmentTest, AppendReportsAFailedWriteLock) {
  CloseRelationsFrom(1);
  ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  auto layout = testing::MakeTable(2, {{"Text", kFieldString, 20, 20}});
  ASSERT_EQ(testing::CreateTestTable(*layout, dir_.File("NETZ.DAT")), 0);
  int h = Open("NETZ.DAT");
  ASSERT_TRUE(IsSharedTable(h));
  ShortStr list = Code().field(h, 1).op(253).text("x").str();
  {
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles scope(&faulty);
    faulty.FailNth(platform::FaultyOsFiles::kLock, 1, ENOLCK);
    EXPECT_EQ(Append(list), 110);
    EXPECT_GE(faulty.Calls(platform::FaultyOsFiles::kLock), 1);
  }
  EXPECT_EQ(Relation(h)->recordCount, 0);
  EXPECT_EQ(Append(list), 0);
  EXPECT_EQ(Relation(h)->recordCount, 1);
}

}  // namespace
}  // namespace zem
