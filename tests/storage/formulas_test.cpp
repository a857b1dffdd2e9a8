/*
 * Checks how a table's field formulas and its expression indexes are computed, mostly on small
 * tables written to a temporary directory and opened again. A formula test attaches expressions to
 * fields of one layout, fills the record buffer, runs EvaluateFieldFormulas and reads the results
 * back from that same buffer. Index tests append records and compare index walks or raw key bytes
 * with values worked out in the test. Results pass through the shared engine context, which holds
 * the primary relation, the last error and the replaceable hooks, so state must be set up before
 * the evaluation and read right after it.
 */
#include "engine/language/formulas.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/language/hostprocs.h"
#include "engine/storage/linktree.h"
#include "engine/storage/real48.h"
#include "records_tables.h"
#include "table_fixture.h"

namespace zem {
namespace {

// POSTEN: 1 Preis (F, 2 decimals), 2 Menge (I), 3 Brutto (F), 4 Summe (F),
// 5 Zaehler (I), 6 Name (S20); formulas are added per test.
std::unique_ptr<TZemTable> PostenLayout(int16_t version = 2) {
  // The order of the entries fixes the field numbers 1 to 6 that AddFormula, PutNumber and Number
  // use, while expressions refer to the fields by name. Moving an entry would silently point
  // formulas and checks at other fields.
  return testing::MakeTable(version, {{"Preis", kFieldFloat, 7, 0xA2},
                                      {"Menge", kFieldInteger, 3, 6},
                                      {"Brutto", kFieldFloat, 7, 0xA2},
                                      {"Summe", kFieldFloat, 7, 0xA2},
                                      {"Zaehler", kFieldInteger, 3, 6},
                                      {"Name", kFieldString, 20, 20}});
}

// Decodes field n from the current record buffer according to the table's version, not from the
// file. To check what was stored, read the record first.
double Number(int h, int n) {
  TZemTable& t = *Relation(h);
  TFieldValue v;
  GetFieldTyped(n, t.recordBuffer.data(), t.Fields(), t.version, v);
  return v.number;
}

class FormulaTest : public testing::TableTest {
 protected:
  // Writes the layout to disk and opens it from there, so formulas reach the engine the way they
  // do with a real table. Errors are only recorded as test failures; the handle is returned in any
  // case.
  int Open(std::unique_ptr<TZemTable> layout, const std::string& file) {
    EXPECT_EQ(testing::CreateTestTable(*layout, dir_.File(file)), 0);
    int16_t error = 0;
    int h = testing::OpenTestTable(dir_.File(file), error);
    EXPECT_EQ(error, 0) << file;
    return h;
  }
  // A record buffer with Preis and Menge.
  static void Fill(int h, double preis, int menge) {
    // Clearing first leaves the computed fields at 0, which the tests use as the sign that a
    // formula did not run.
    ClearRecordBuffer(h);
    testing::PutNumber(h, 1, preis);
    testing::PutNumber(h, 2, menge);
  }
  // The last expression error (a packed record, copied out).
  static ZemExpressionError ExprError() { return Ctx().hostProcs.expressionError; }
};

// A global, because the hook is a plain function that can carry no state of its own; a test resets
// it before use.
int primaryCalls = 0;
bool CountingPrimary(int h) {
  ++primaryCalls;
  return SetPrimaryAndBuildLinks(h);
}
// Reports failure through the link status alone: the primary has already been switched and the
// result is still true. The caller therefore has to look at the status and undo the switch.
bool FailingPrimary(int h) {
  SetPrimaryRelation(h);
  Ctx().linkTree.status = 16;
  return true;
}

TEST_F(FormulaTest, RelationWithoutFormulasIsLeftAlone) {
  int other = Open(PostenLayout(), "ANDERE.DAT");
  int h = Open(PostenLayout(), "POSTEN.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(other));
  Fill(h, 2.5, 4);
  std::vector<uint8_t> before = Relation(h)->recordBuffer;
  primaryCalls = 0;
  Ctx().zemutils.procs.SetPrimaryAndBuildLinks = CountingPrimary;
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 0);
  // The call count also rules out a switch to h and back, which the check of the primary alone
  // would not notice.
  EXPECT_EQ(primaryCalls, 0);
  EXPECT_EQ(Ctx().tables.primary, other);
  EXPECT_EQ(Relation(h)->recordBuffer, before);
}

TEST_F(FormulaTest, DependentFormulasSettleAndWritesEvaluateThem) {
  auto layout = PostenLayout();
  // Brutto reads Summe, which the later formula computes: a second pass.
  testing::AddFormula(*layout, 3, "Summe * 2");
  // With Preis 2.5 and Menge 4 the first pass computes Brutto from the empty Summe as 0 and then
  // Summe as 10; the second pass brings Brutto to 20.
  testing::AddFormula(*layout, 4, "Preis * Menge");
  int h = Open(std::move(layout), "POSTEN.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(h));
  Fill(h, 2.5, 4);
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 0);
  EXPECT_DOUBLE_EQ(Number(h, 4), 10);
  EXPECT_DOUBLE_EQ(Number(h, 3), 20);

  // Record access evaluates them before an edited record is written back.
  ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  TZemTable& t = *Relation(h);
  // The image before the edit, which the update takes along with the changed buffer. Menge 6 must
  // then give 2.5 * 6 = 15 and twice that, 30.
  std::vector<uint8_t> old = t.recordBuffer;
  testing::PutNumber(h, 2, 6);
  bool keysChanged = false;
  ASSERT_EQ(UpdateRelationRecord(h, old.data(), keysChanged, 0, true, true, true), 0);
  // Emptied so that the values checked below can only come from the file.
  ClearRecordBuffer(h);
  ASSERT_EQ(ReadRelationRecord(h, 1), 0);
  EXPECT_DOUBLE_EQ(Number(h, 4), 15);
  EXPECT_DOUBLE_EQ(Number(h, 3), 30);
}

TEST_F(FormulaTest, FormulaThatChangesItselfStopsAfterAsManyPassesAsFields) {
  auto layout = PostenLayout();
  testing::AddFormula(*layout, 5, "Zaehler + 1");
  int h = Open(std::move(layout), "POSTEN.DAT");
  Fill(h, 1, 1);
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 0);
  // Zaehler starts at 0 and grows by 1 in each pass without ever settling, so its final value is
  // the number of passes.
  EXPECT_DOUBLE_EQ(Number(h, 5), Relation(h)->fieldCount);
}

TEST_F(FormulaTest, ResultTheFieldDoesNotTakeEndsWithError44) {
  auto layout = PostenLayout();
  // The chain runs in field order.
  testing::AddFormula(*layout, 3, "Preis * Menge");
  testing::AddFormula(*layout, 4, "'abc'");
  testing::AddFormula(*layout, 5, "Menge + 1");
  int h = Open(std::move(layout), "POSTEN.DAT");
  Fill(h, 3, 2);
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 44);
  ZemExpressionError e = ExprError();
  // The casts make copies, since a member of a packed record cannot be bound to the reference that
  // EXPECT_EQ takes.
  EXPECT_EQ(int16_t(e.code), 44);
  EXPECT_EQ(int16_t(e.position), 255);
  EXPECT_EQ(std::string(e.text, e.textLength), "'abc'");
  // The formula before the failing one keeps its value; the one after did not run.
  EXPECT_DOUBLE_EQ(Number(h, 3), 6);
  // Menge + 1 would have given 3.
  EXPECT_DOUBLE_EQ(Number(h, 5), 0);
}

TEST_F(FormulaTest, FormulaForNewRecordsOnlyIsLeftOutForExistingOnes) {
  auto layout = PostenLayout();
  testing::AddFormula(*layout, 5, "Menge + 100", kFlagFormulaNewOnly);
  testing::AddFormula(*layout, 4, "Preis * Menge");
  int h = Open(std::move(layout), "POSTEN.DAT");
  Fill(h, 2, 3);
  // With true the record counts as an existing one and the flagged formula is passed over, so
  // Zaehler stays 0. The later call with false runs it: 3 + 100 = 103.
  EXPECT_EQ(EvaluateFieldFormulas(h, true), 0);
  EXPECT_DOUBLE_EQ(Number(h, 5), 0);
  EXPECT_DOUBLE_EQ(Number(h, 4), 6);
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 0);
  EXPECT_DOUBLE_EQ(Number(h, 5), 103);
}

TEST_F(FormulaTest, PreviousPrimaryAndItsRecordComeBack) {
  int other = Open(PostenLayout(), "ANDERE.DAT");
  auto layout = PostenLayout();
  // Names without a relation are the evaluated relation's own.
  testing::AddFormula(*layout, 4, "Preis * Menge");
  int h = Open(std::move(layout), "POSTEN.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(other));
  TZemTable& o = *Relation(other);
  ClearRecordBuffer(other);
  testing::PutText(other, 6, "bleibt");
  // Record 7 does not exist in this empty table; the number and the access mode are just
  // recognisable values that must survive the evaluation.
  o.currentRecord = 7;
  o.accessMode = kAccessMarks;
  std::vector<uint8_t> saved = o.recordBuffer;
  Fill(h, 1.5, 4);
  Ctx().tokenizer.currentRelation = other;  // the caller's names stand in another relation
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 0);
  EXPECT_EQ(Ctx().tokenizer.currentRelation, other);
  EXPECT_DOUBLE_EQ(Number(h, 4), 6);
  EXPECT_EQ(Ctx().tables.primary, other);
  EXPECT_EQ(o.recordBuffer, saved);
  EXPECT_EQ(o.currentRecord, 7);
  EXPECT_EQ(o.accessMode, kAccessMarks);
}

TEST_F(FormulaTest, FormulaThatDoesNotTokenizeIsSkipped) {
  // Wherever the broken formula stands in the chain (field order), the others
  // run and the result is theirs.
  for (int place : {3, 5}) {
    SCOPED_TRACE(place);
    auto layout = PostenLayout();
    if (place == 3) testing::AddFormula(*layout, 3, "Preis * Unbekannt");
    testing::AddFormula(*layout, 4, "Preis * Menge");
    if (place == 5) testing::AddFormula(*layout, 5, "Preis * Unbekannt");
    int h = Open(std::move(layout), "P" + std::to_string(place) + ".DAT");
    Fill(h, 2, 5);
    // The pending error is taken before the evaluation, so that the -25 below belongs to this
    // round and not to the previous one.
    TakeLastError(nullptr, 0);
    EXPECT_EQ(EvaluateFieldFormulas(h, false), 0);
    // The evaluation itself answers 0; the broken formula shows only in the last error, and its
    // field keeps 0.
    EXPECT_EQ(Ctx().common.lastErrorCode, -25);
    EXPECT_DOUBLE_EQ(Number(h, 4), 10);
    EXPECT_DOUBLE_EQ(Number(h, place), 0);
    CloseRelationsFrom(1);
  }
}

TEST_F(FormulaTest, RelationThatCannotBeMadePrimaryReports16) {
  int other = Open(PostenLayout(), "ANDERE.DAT");
  auto layout = PostenLayout();
  testing::AddFormula(*layout, 4, "Preis * Menge");
  int h = Open(std::move(layout), "POSTEN.DAT");
  EXPECT_TRUE(SetPrimaryAndBuildLinks(other));
  Ctx().zemutils.procs.SetPrimaryAndBuildLinks = FailingPrimary;
  Fill(h, 2, 5);
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 16);
  EXPECT_DOUBLE_EQ(Number(h, 4), 0);
  EXPECT_EQ(Ctx().tables.primary, other);
  // The 16 is handed over as the result and must not linger as the link status.
  EXPECT_EQ(LinkStatus(), 0);
}

// Formulas and index expressions come with the table file: whatever the
// side-effect setting, built-ins that delete or write files answer error 93
// there and the file stays.
TEST_F(FormulaTest, FormulasAndKeyExpressionsDeleteNoFiles) {
  std::string victim = dir_.Write("X", "x");
  // The setting is switched on deliberately: error 93 must come from where the expression stands,
  // not from this value.
  Ctx().hostProcs.sideEffectsAllowed = 1;
  auto layout = PostenLayout();
  testing::AddFormula(*layout, 5, ("DelFile('" + victim + "')").c_str());
  int h = Open(std::move(layout), "POSTEN.DAT");
  Fill(h, 2, 5);
  EXPECT_EQ(EvaluateFieldFormulas(h, false), 93);
  EXPECT_TRUE(testing::TempDir::Read(victim) == "x");

  // Such an index is not created; one that comes with its file (here its
  // expression put into the description) computes its keys without writing.
  int k = Open(PostenLayout(), "KEYS.DAT");
  EXPECT_EQ(CreateUserIndex(true, k, ShortStr("(Rewrite('" + victim + "'))"), nullptr, false,
                            ShortStr("KEYS1")),
            0);
  EXPECT_EQ(Ctx().common.lastErrorCode, -93);
  struct stat st {};
  EXPECT_NE(stat(dir_.File("KEYS1.IND").c_str(), &st), 0);
  // A harmless index is created first because the engine refuses the writing one. Its stored
  // expression is then replaced in memory, as a length byte at offset 10 followed by the text.
  int slot = CreateUserIndex(true, k, ShortStr("(Name)"), nullptr, false, ShortStr("KEYS2"));
  ASSERT_GT(slot, 0) << testing::LastErrorText();
  std::string expression = "Rewrite('" + victim + "')";
  uint8_t* desc = IndexSlot(k, slot)->description.data();
  // Must precede the copy, which takes any length. The call adds 11 characters around the path, so
  // the path may have at most 28.
  ASSERT_LT(expression.size(), 40u);
  desc[10] = uint8_t(expression.size());
  std::memcpy(desc + 11, expression.data(), expression.size());
  Fill(k, 1, 1);
  // The result is not checked, as only the file's survival matters here.
  AppendRelationRecord(k, true, 0);
  uint8_t key[kMaxKeyBytes];
  BuildIndexKey(k, slot, Relation(k)->recordBuffer.data(), key, 1, desc);
  EXPECT_TRUE(testing::TempDir::Read(victim) == "x");
}

// Expression indexes, in both file versions: the keys come from the
// expression evaluated on each record.
TEST_F(FormulaTest, ExpressionIndexWalksInTheOrderOfItsComputedKeys) {
  for (int16_t version : {2, 1}) {
    SCOPED_TRACE(version);
    int h = Open(PostenLayout(version), "V" + std::to_string(version) + ".DAT");
    // The fixed seed gives both file versions the same records.
    std::mt19937 rng(11);
    std::vector<double> products;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
      int menge = int(rng() % 50) + 1;
      double preis = double(rng() % 10000) / 100 + 0.001 * i;  // all products differ
      std::string name = std::string(1, char('A' + rng() % 26)) + std::to_string(1000 + i);
      Fill(h, preis, menge);
      testing::PutText(h, 6, name);
      ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
      // Read back so that the expected product uses Preis as stored; any rounding by the file
      // format then affects expectation and key alike.
      ReadRelationRecord(h, i + 1);
      products.push_back(Number(h, 1) * menge);
      names.push_back(name + "x");
    }
    int byProduct = CreateUserIndex(true, h, ShortStr("(Preis * Menge)"), nullptr, false,
                                    ShortStr("PROD" + std::to_string(version)));
    int byName = CreateUserIndex(true, h, ShortStr("(Name + 'x')"), nullptr, false,
                                 ShortStr("NAME" + std::to_string(version)));
    ASSERT_GT(byProduct, 0) << testing::LastErrorText();
    ASSERT_GT(byName, 0) << testing::LastErrorText();
    std::vector<int32_t> expected(products.size());
    // Record numbers start at 1, hence the a - 1 when the comparisons look into the vectors.
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = int32_t(i + 1);
    auto sorted = [&](auto less) {
      std::vector<int32_t> v = expected;
      std::sort(v.begin(), v.end(), less);
      return v;
    };
    EXPECT_EQ(testing::WalkIndex(h, byProduct),
              sorted([&](int32_t a, int32_t b) { return products[a - 1] < products[b - 1]; }));
    EXPECT_EQ(testing::WalkIndex(h, byName),
              sorted([&](int32_t a, int32_t b) { return names[a - 1] < names[b - 1]; }));

    // A new record and an edited one are placed by their computed keys too.
    TZemTable& t = *Relation(h);
    t.accessMode = kAccessRecordOrder;
    Fill(h, 0.5, 1);
    testing::PutText(h, 6, "AAA");
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
    t.currentRecord = 1;
    ASSERT_EQ(ReadRelationRecord(h, 1), 0);
    std::vector<uint8_t> old = t.recordBuffer;
    // The other products stay near 5001 at most (about 100.03 * 50), so 9999 moves record 1 to the
    // end, while the new record's 0.5 * 1 goes to the front.
    testing::PutNumber(h, 2, 9999);
    bool keysChanged = false;
    ASSERT_EQ(UpdateRelationRecord(h, old.data(), keysChanged, 0, true, true, false), 0);
    std::vector<int32_t> walk = testing::WalkIndex(h, byProduct);
    ASSERT_EQ(walk.size(), 41u);
    EXPECT_EQ(walk.front(), 41);
    EXPECT_EQ(walk.back(), 1);
    CloseRelationsFrom(1);
  }
}

TEST_F(FormulaTest, KeyExpressionsGiveTheStorageFormOfTheFileVersion) {
  for (int16_t version : {2, 1}) {
    SCOPED_TRACE(version);
    int h = Open(PostenLayout(version), "K" + std::to_string(version) + ".DAT");
    int number = CreateUserIndex(true, h, ShortStr("(Preis * 2)"), nullptr, false,
                                 ShortStr("N" + std::to_string(version)));
    int text = CreateUserIndex(true, h, ShortStr("(Name + '\xE4')"), nullptr, false,
                               ShortStr("T" + std::to_string(version)));
    ASSERT_GT(number, 0);
    ASSERT_GT(text, 0);
    Fill(h, 1.25, 1);
    testing::PutText(h, 6, "M\xFC");
    uint8_t key[kMaxKeyBytes];
    BuildIndexKey(h, number, Relation(h)->recordBuffer.data(), key, 3,
                  IndexSlot(h, number)->description.data());
    // A key starts with the four-byte record number, here simply the 3 passed in; the computed
    // part follows at offset 4. For 1.25 * 2 that is 2.5, as a six-byte real in version 1 and an
    // eight-byte double in version 2.
    EXPECT_EQ(LoadI32(key), 3);
    if (version == 1) {
      uint8_t real[6];
      DoubleToReal48(2.5, real);
      EXPECT_EQ(std::memcmp(key + 4, real, 6), 0);
    } else {
      EXPECT_DOUBLE_EQ(LoadDouble(key + 4), 2.5);
    }
    BuildIndexKey(h, text, Relation(h)->recordBuffer.data(), key, 3,
                  IndexSlot(h, text)->description.data());
    // A text part is a length byte and then its characters. In version 1 both the field's
    // character and the expression's constant appear in the DOS code page: FC becomes 81 and E4
    // becomes 84.
    std::string part(reinterpret_cast<char*>(key + 5), key[4]);
    EXPECT_EQ(part, version == 1 ? "M\x81\x84" : "M\xFC\xE4");
    CloseRelationsFrom(1);
  }
}

}  // namespace
}  // namespace zem
