// Field elements: their records in every body version, binding to a real
// table, editability, and the input field's conversions, validation and
// choice lists.
#include "runtime/forms/fieldelem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formbytes.h"
#include "include/zemcore.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/forms/elemfact.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/reports/textctx.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::ElementSpec;
using test::MemStream;
using test::Put16;
using test::Put32;
using test::PutString;

// What a stored input field holds.
struct FieldRecord {
  int16_t tag = etInputField;
  std::string column = "Name";
  // Record writes this byte from version 31 on; an older record reads back as 0 although 1 stands
  // here.
  uint8_t plain = 1;
  // With 1 the field can be edited while appending but not in an existing record; 3 allows
  // neither.
  int16_t mode = 1;
  std::string condition = "Anzahl > 0";
  // In stored order: double click, enter, third, leave. Versions before 19 store the last one
  // alone.
  std::string events[4] = {"dbl", "enter", "third", "leave"};
  int16_t kind = ikText;
  uint8_t alignment = 2, lines = 3;
  // Record writes the formula text for mode 1 and for no other.
  int16_t formulaMode = 0;
  std::string formula;
  std::string init = "\"x\"";
  int16_t validation = 3;
  Bytes validationData;  // empty: rule and message below
  std::string rule = "Anzahl > 1", message = "zu klein";
  int16_t list = 1;
  // A line break parts the entries, so this makes two choices; the semicolon stays inside the
  // first.
  std::string listText = "a;1\r\nb";
  // Stored from version 37 on, as the last byte of the record.
  uint8_t password = 1;
};

// Builds the bytes of one stored field as body version v lays them out. The order of the writes is
// the format itself: the reader takes the values one after another, so a step moved or left out
// shifts what follows.
Bytes Record(int32_t v, const FieldRecord& f) {
  Bytes t;
  PutString(t, f.column);
  if (v >= 31) t.push_back(f.plain);
  Put16(t, uint32_t(f.mode));
  PutString(t, f.condition);
  for (int i = 0; i < 4; i++) {
    // For version 18 the indexes 0 to 2 are skipped and "leave" is the one text written; from 19
    // on all four are.
    if (i < 3 && v < 19) continue;
    // From version 42 a 32-bit 1 stands before each event text. The tests expect such an action to
    // read back with the kind Text.
    if (v >= 42) Put32(t, 1);
    PutString(t, f.events[i]);
  }
  Put16(t, uint32_t(f.kind));
  t.push_back(f.alignment);
  t.push_back(f.lines);
  Put16(t, uint32_t(f.formulaMode));
  if (f.formulaMode == 1) PutString(t, f.formula);
  PutString(t, f.init);
  Put16(t, uint32_t(f.validation));
  // Raw bytes take the place of rule and message. The tests use them for number ranges and for
  // kinds the reader must refuse.
  if (!f.validationData.empty()) {
    test::Append(t, f.validationData);
  } else if (f.validation == 3 || f.validation == 4) {
    PutString(t, f.rule);
    // Kind 4 has a message in every version, kind 3 only from 16 on. A version 15 record of kind 3
    // therefore goes straight from the rule to the list kind.
    if (f.validation == 4 || v >= 16) PutString(t, f.message);
  }
  Put16(t, uint32_t(f.list));
  if (f.list == 1 || f.list == 2) PutString(t, f.listText);
  if (v >= 37) t.push_back(f.password);
  Bytes b;
  ElementSpec e;
  e.tag = f.tag;
  e.tail = t;
  // The field's own data goes in as the tail of a general element record for the same version.
  test::PutElement(b, v, e);
  return b;
}

// Reads one element through the factory; the caller owns it, and a refused record gives an empty
// pointer. The cast is not checked, so the bytes must carry the tag of an input field or of a
// class derived from it.
std::unique_ptr<TInputField> Read(const Bytes& bytes, int32_t v, bool* consumed = nullptr) {
  MemStream s(bytes);
  TMaskElement* e = GetMaskElementFactory()->ReadElement(s, int16_t(v));
  // True only if the reader succeeded and stopped exactly at the end, which catches a layout read
  // too short as well as one read too long.
  if (consumed) *consumed = s.Status == 0 && s.GetPos() == s.GetSize();
  return std::unique_ptr<TInputField>(static_cast<TInputField*>(e));
}

std::unique_ptr<TInputField> StoreAndRead(TInputField& field) {
  MemStream out;
  PutMaskElement(GetMaskElementFactory(), &field, out);
  // Storing takes no version: it writes the newest layout, which must be read as 43.
  return Read(out.Contents(), 43);
}

// Makes null and empty text equal and gives strings to compare; EXPECT_EQ on two char pointers
// would compare addresses.
std::string Str(const char* text) {
  return text ? text : "";
}

void ExpectSame(const TInputField& a, const TInputField& b) {
  EXPECT_EQ(a.TypeTag, b.TypeTag);
  EXPECT_EQ(Str(a.ColumnName), Str(b.ColumnName));
  EXPECT_EQ(a.PlainOutput, b.PlainOutput);
  EXPECT_EQ(a.ConditionMode, b.ConditionMode);
  EXPECT_EQ(Str(a.Condition), Str(b.Condition));
  // The indexes 0, 1 and 2 give double click, enter and leave. The third event has no index and is
  // compared on the next line.
  for (int i = 0; i < 3; i++) EXPECT_EQ(Str(a.GetEventText(i)), Str(b.GetEventText(i)));
  EXPECT_EQ(Str(a.Third.ActionText.c_str()), Str(b.Third.ActionText.c_str()));
  EXPECT_EQ(a.InputKind, b.InputKind);
  EXPECT_EQ(a.Alignment, b.Alignment);
  EXPECT_EQ(a.LinesOrDecimals, b.LinesOrDecimals);
  EXPECT_EQ(a.FormulaMode, b.FormulaMode);
  EXPECT_EQ(Str(a.Formula), Str(b.Formula));
  EXPECT_EQ(Str(a.InitValue), Str(b.InitValue));
  EXPECT_EQ(a.ValidationKind, b.ValidationKind);
  EXPECT_EQ(a.IntLow, b.IntLow);
  EXPECT_EQ(a.IntHigh, b.IntHigh);
  // Exact comparison of doubles is right here, as the limits are stored and read back without any
  // arithmetic.
  EXPECT_EQ(a.RealLow, b.RealLow);
  EXPECT_EQ(a.RealHigh, b.RealHigh);
  EXPECT_EQ(Str(a.Rule), Str(b.Rule));
  EXPECT_EQ(Str(a.Message), Str(b.Message));
  EXPECT_EQ(a.ListKind, b.ListKind);
  for (int i = 0; i < 3; i++) EXPECT_EQ(Str(a.List[i]), Str(b.List[i]));
  EXPECT_EQ(a.Password, b.Password);
}

TEST(FieldRecordTest, EveryVersionReadsItsLayoutAndStoresTheNewest) {
  // The versions come in pairs around the changes of the layout: 15 and 16 for the message, 18 and
  // 19 for the events, 30 and 31 for plain output, 36 and 37 for the password, 41 and 42 for the
  // event prefix.
  for (int32_t v : {15, 16, 18, 19, 30, 31, 36, 37, 41, 42, 43}) {
    SCOPED_TRACE("version " + std::to_string(v));
    FieldRecord f;
    bool consumed = false;
    auto field = Read(Record(v, f), v, &consumed);
    ASSERT_TRUE(field);
    EXPECT_TRUE(consumed);
    EXPECT_STREQ(field->ColumnName, "Name");
    EXPECT_EQ(field->PlainOutput, v >= 31 ? 1 : 0);
    EXPECT_EQ(field->ConditionMode, 1);
    EXPECT_STREQ(field->Condition, "Anzahl > 0");
    EXPECT_STREQ(field->GetEventText(0), v >= 19 ? "dbl" : "");
    EXPECT_STREQ(field->GetEventText(1), v >= 19 ? "enter" : "");
    EXPECT_STREQ(field->Third.ActionText.c_str(), v >= 19 ? "third" : "");
    EXPECT_STREQ(field->GetEventText(2), "leave");
    // Index 3 is past the last event text and gives null, not an empty text.
    EXPECT_EQ(field->GetEventText(3), nullptr);
    for (const TkrAction* a : {&field->DblClick, &field->Enter, &field->Third, &field->Leave})
      EXPECT_EQ(a->Kind, TkrAction::Text);
    EXPECT_STREQ(field->Rule, "Anzahl > 1");
    EXPECT_EQ(Str(field->Message), v >= 16 ? "zu klein" : "");
    EXPECT_EQ(field->Password, v >= 37 ? 1 : 0);
    EXPECT_EQ(field->GetChoiceCount(), 2);

    // Stored from an old version and read as the newest, the field must keep its values, including
    // the defaults for what the old record lacked.
    auto again = StoreAndRead(*field);
    ASSERT_TRUE(again);
    ExpectSame(*field, *again);
  }
}

TEST(FieldRecordTest, RangesFormulasAndListsRoundTrip) {
  FieldRecord ints;
  ints.kind = ikByte, ints.validation = 1, ints.list = 0;
  // Two 32-bit numbers with the low byte first: 5 and 200, the limits checked at the end of this
  // test.
  ints.validationData = {5, 0, 0, 0, 200, 0, 0, 0};
  FieldRecord reals;
  reals.kind = ikFloat, reals.validation = 2, reals.list = 3, reals.formulaMode = 1;
  reals.formula = "Anzahl * 2";
  double low = -1.25, high = 99.5;
  reals.validationData.resize(16);
  // The limits are two doubles of eight bytes, the lower one first.
  std::memcpy(reals.validationData.data(), &low, 8);
  std::memcpy(reals.validationData.data() + 8, &high, 8);
  FieldRecord picture;
  picture.validation = 4, picture.rule = "###", picture.list = 2;
  FieldRecord autoNo;
  autoNo.tag = etAutoNoField, autoNo.mode = 3, autoNo.validation = 0, autoNo.list = 0;

  for (const FieldRecord* f : {&ints, &reals, &picture, &autoNo}) {
    Bytes bytes = Record(43, *f);
    if (f->list == 3) {
      // Three strings after a lookup kind, before the password byte.
      bytes.pop_back();
      for (const char* s : {"ORT", "Orte", "Ort"}) PutString(bytes, s);
      // Puts back the password byte taken off above, with the 1 that FieldRecord has as its
      // default.
      bytes.push_back(1);
    }
    bool consumed = false;
    auto field = Read(bytes, 43, &consumed);
    ASSERT_TRUE(field);
    EXPECT_TRUE(consumed);
    auto again = StoreAndRead(*field);
    ASSERT_TRUE(again);
    ExpectSame(*field, *again);
  }
  auto i = Read(Record(43, ints), 43);
  EXPECT_EQ(i->IntLow, 5);
  EXPECT_EQ(i->IntHigh, 200);
  auto a = Read(Record(43, autoNo), 43);
  EXPECT_EQ(a->TypeTag, etAutoNoField);
  EXPECT_FALSE(a->IsEditable(kStateAppend));
}

TEST(FieldRecordTest, AnUnknownValidationKindIsNoElement) {
  // One kind above the known ones and one below, so both ends of the check are tried.
  for (int16_t kind : {5, -1}) {
    FieldRecord f;
    f.validation = kind;
    f.validationData = {0};
    EXPECT_FALSE(Read(Record(43, f), 43)) << kind;
  }
  FieldRecord shortRecord;
  Bytes bytes = Record(43, shortRecord);
  // Four bytes off the end remove the password byte and reach into the list text, so the record
  // breaks off inside a string.
  bytes.resize(bytes.size() - 4);
  EXPECT_FALSE(Read(bytes, 43));
}

TEST(FieldElementTest, EditabilityEventsAndCopies) {
  TRect r{0, 0, 100, 30};
  // Mode 0 allows changes in edit and append, 1 in append only, 3 in neither; browsing never
  // allows them. A condition that cannot be compiled leaves the decision to the mode.
  struct Case {
    int16_t mode;
    const char* condition;
    bool browse, edit, append;
  } cases[] = {
      {0, nullptr, false, true, true},
      {1, nullptr, false, false, true},
      {3, nullptr, false, false, false},
      {0, "Fehler ((", false, true, true},  // no form table: does not compile
  };
  for (const Case& c : cases) {
    TInputField f(nullptr, 0, ikText, r, "Name");
    f.ConditionMode = c.mode;
    ReplaceNewString(&f.Condition, c.condition);
    EXPECT_EQ(f.IsEditable(kStateBrowse), c.browse) << c.mode;
    EXPECT_EQ(f.IsEditable(kStateEdit), c.edit) << c.mode;
    EXPECT_EQ(f.IsEditable(kStateAppend), c.append) << c.mode;
  }
  TInputField calculated(nullptr, 0, ikInt16, r, "Anzahl");
  EXPECT_EQ(calculated.SetFormula(1, "1 + 1"), 0);
  // The mode would allow input while appending, but a field with a formula is calculated and takes
  // none.
  EXPECT_FALSE(calculated.IsEditable(kStateAppend));
  EXPECT_TRUE(calculated.IsCalculated());
  // Formula mode 2 is refused with -1.
  EXPECT_EQ(calculated.SetFormula(2, "x"), -1);
  TAutoNoField autoNo(nullptr, r, "Nr");
  EXPECT_FALSE(autoNo.IsEditable(kStateAppend));
  EXPECT_EQ(autoNo.GetDataType(), 9);

  auto* original = new TInputField(nullptr, 0, ikText, r, "Name");
  ReplaceNewString(&original->Condition, "Anzahl > 1");
  original->Leave.ActionText.Assign("weg");
  // With 'A' the entries are parted by line breaks, so "x;y" stays one entry and "z" is the
  // second.
  original->SetChoiceList("x;y\r\nz", 'A', true);
  auto copy = std::unique_ptr<TInputField>(static_cast<TInputField*>(original->Clone()));
  // The original goes before the copy is looked at. A copy that shared its texts would now read
  // freed memory.
  delete original;
  EXPECT_STREQ(copy->Condition, "Anzahl > 1");
  EXPECT_STREQ(copy->GetEventText(2), "weg");
  EXPECT_EQ(copy->GetEventText(3), nullptr);
  ASSERT_EQ(copy->GetChoiceCount(), 2);
  char item[32];
  copy->GetChoiceItem(0, item, 31);
  EXPECT_STREQ(item, "x;y");
}

TEST(FieldElementTest, ChoiceLists) {
  TInputField f(nullptr, 0, ikText, {0, 0, 100, 30}, "Name");
  char text[64];
  // Starts as true so that the false expected further down must have been written by
  // GetChoiceList.
  bool freeText = true;
  EXPECT_FALSE(f.GetChoiceList(text, ';', 63, freeText));
  EXPECT_EQ(f.FindChoice("a"), -1);
  f.SetChoiceList("a,b,c", ',', false);
  EXPECT_EQ(f.GetChoiceCount(), 3);
  // The separator for reading is chosen anew: 'A' joins the entries with line breaks, any other
  // character here stands between them.
  ASSERT_TRUE(f.GetChoiceList(text, 'A', 63, freeText));
  EXPECT_STREQ(text, "a\r\nb\r\nc");
  ASSERT_TRUE(f.GetChoiceList(text, ';', 63, freeText));
  EXPECT_STREQ(text, "a;b;c");
  EXPECT_FALSE(freeText);
  EXPECT_EQ(f.FindChoice("b"), 1);
  // 3 is one past the last entry; the old text in the buffer must be replaced by an empty one.
  f.GetChoiceItem(3, text, 63);
  EXPECT_STREQ(text, "");
  TRect button;
  f.GetButtonRect(button);
  EXPECT_GT(button.right - button.left, 0);
  // A lookup list takes the place of the typed entries, so the field has no choices of its own any
  // more.
  f.SetLookupList("ORT", "Orte", "Ort", true);
  EXPECT_EQ(f.GetChoiceCount(), 0);
  EXPECT_FALSE(f.GetChoiceList(text, ';', 63, freeText));
}

// ---- Over a real table ----

using test::Column;

// Gives each test a fresh table with one record, "Albers" with 12.5, and a cursor standing on it.
// The data source works on that cursor and the mask on the data source.
class FieldTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Column> columns = {{1, "Name", 30},  {4, "Stufe", 0}, {2, "Anzahl", 0},
                                   {3, "Betrag", 3}, {6, "Datum", 0}, {13, "Zeit", 0}};
    ASSERT_EQ(test::CreateTable(dir.File("KUNDEN.DAT"), columns), 0);
    kunden = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(kunden, 0);
    cursor = ZemTableCreate(kunden);
    ASSERT_GT(cursor, 0);
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Name", "Albers"), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Betrag", "12.5"), 0);
    ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    ASSERT_GT(ZemTableFirst(cursor), -1);
    source = std::make_unique<TZemDataSource>(cursor, true);
    mask = std::make_unique<TZemMask>(1, source.get());
    // The separator is global and some tests set a comma. It is kept here and put back in
    // TearDown, so that later tests do not inherit it.
    separator = DecimalSeparator;
  }
  void TearDown() override {
    SetDecimalSeparator(separator);
    // Taken down against the order of building: the mask uses the data source, and the data source
    // uses the cursor.
    mask.reset();
    source.reset();
    // TearDown also runs after a failed SetUp, when there may be no cursor yet.
    if (cursor > 0) ZemTableDelete(cursor);
    ZemGetLastError(nullptr, 0);
  }
  // The field goes to the mask, and no test deletes it. The returned pointer is good until
  // TearDown resets the mask.
  TInputField* Add(int16_t kind, const char* column) {
    auto* f = new TInputField(nullptr, 0, kind, {0, 0, 200, 40}, column);
    mask->InsertElement(0, -1, f);
    return f;
  }

  test::TempDir dir;
  int8_t kunden = 0, cursor = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemMask> mask;
  // The value TearDown sets if SetUp fails before it has kept the real one.
  char separator = '.';
};

TEST_F(FieldTableTest, BindingChecksTheColumnType) {
  struct Case {
    int16_t kind;
    const char* column;
    int32_t result;
  } cases[] = {
      {ikText, "Name", 0},  {ikByte, "Stufe", 0},  {ikInt16, "Anzahl", 0}, {ikFloat, "Betrag", 0},
      {ikDate, "Datum", 0}, {ikTime, "Zeit", 0},   {ikText, "Stufe", -2},  {ikFloat, "Anzahl", -2},
      {ikText, "", -6},     {ikText, "Fehlt", -6}, {4, "Betrag", -2},
  };
  for (const Case& c : cases) {
    TInputField* f = Add(c.kind, c.column);
    // 0 means the column fits the kind, -2 that its type does not, -6 that the name is empty or
    // not in the table.
    EXPECT_EQ(f->BindToTable(source.get()), c.result) << c.kind << " " << c.column;
  }
  TAutoNoField autoNo(nullptr, {0, 0, 1, 1}, "Name");
  EXPECT_EQ(autoNo.BindToTable(source.get()), -2);
}

// The cursor stands on "Albers", so the first condition holds and the second fails. A failed
// condition also forbids appending, which mode 0 alone would allow.
TEST_F(FieldTableTest, ConditionsDecideOnTheCurrentRecord) {
  TInputField* holds = Add(ikText, "Name");
  ReplaceNewString(&holds->Condition, "Name = \"Albers\"");
  TInputField* fails = Add(ikText, "Name");
  ReplaceNewString(&fails->Condition, "Name = \"Berger\"");
  EXPECT_TRUE(holds->IsEditable(kStateEdit));
  EXPECT_FALSE(fails->IsEditable(kStateEdit));
  EXPECT_FALSE(fails->IsEditable(kStateAppend));
  char text[64];
  EXPECT_EQ(holds->GetValueText(text, 63), 0);
  EXPECT_STREQ(text, "Albers");
  mask->SetDataSource(nullptr);
  // Without a data source the text field reports -1 and shows its column name instead of a value.
  EXPECT_EQ(holds->GetValueText(text, 63), -1);
  EXPECT_STREQ(text, "Name");
}

TEST_F(FieldTableTest, ValidationOfTypedTexts) {
  SetDecimalSeparator(',');
  TInputField* text = Add(ikText, "Name");
  text->SetValidation(4, "###", "drei Ziffern");
  TInputField* byte = Add(ikByte, "Stufe");
  TInputField* ranged = Add(ikInt16, "Anzahl");
  // The limits are given as two lines, lower then upper, and both belong to the range: 10 passes,
  // 11 does not.
  ranged->SetValidation(1, "1\r\n10", "");
  TInputField* real = Add(ikFloat, "Betrag");
  TInputField* date = Add(ikDate, "Datum");
  TInputField* time = Add(ikTime, "Zeit");
  // The results tell the reasons apart: -1 for a text that cannot be read as the kind, -2 for a
  // value out of range, -5 for one that does not fit the picture. An empty text passes the
  // picture.
  struct Case {
    TInputField* field;
    const char* text;
    int32_t result;
  } cases[] = {
      {text, "12a", -5},
      {text, "123", 0},
      {text, "", 0},
      {byte, "300", -2},
      {byte, "abc", -1},
      {byte, "255", 0},
      {byte, "-1", -2},
      {ranged, "11", -2},
      {ranged, "10", 0},
      {ranged, "1x", -1},
      {real, "1e39", -2},
      {real, "12,5", 0},
      {real, "12.5", 0},
      {real, "zwölf", -1},
      {date, "1.2.2000", 0},
      {date, "1,2,2000", 0},
      {date, "kein", -1},
      {time, "8:30", 0},
      {time, "25:99", -1},
      // A whole-number field takes no fraction, in or out of its range.
      {ranged, "1.5", -1},
      {ranged, "-0.5", -1},
      {ranged, "5.0", 0},
      {byte, "2.75", -1},
      {ranged, "1e1", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.field->ValidateText(c.text), c.result) << c.field->ColumnName << " " << c.text;

  char low[64], high[64];
  real->GetRangeLimitTexts(low, high, 63);
  EXPECT_STRNE(low, "");
  EXPECT_STRNE(high, "");
  // A byte field without a rule reports the range of its type, 0 to 255, which is why "300" gave
  // -2 above.
  byte->GetRangeLimitTexts(low, high, 63);
  EXPECT_STREQ(low, "0");
  EXPECT_STREQ(high, "255");
  ranged->GetRangeLimitTexts(low, high, 63);
  EXPECT_STREQ(low, "1");
  EXPECT_STREQ(high, "10");
}

TEST_F(FieldTableTest, TypedValuesReachTheTableWithPoints) {
  SetDecimalSeparator(',');
  TInputField* real = Add(ikFloat, "Betrag");
  TInputField* date = Add(ikDate, "Datum");
  // The record must be in edit state before values can be set; Cancel at the end drops them again.
  ASSERT_EQ(source->Edit(), 0);
  EXPECT_EQ(real->SetValueText("7,25"), 0);
  EXPECT_EQ(date->SetValueText("1,2,2000"), 0);
  // A refused text must leave the value alone: the table still gives 7.25 below.
  EXPECT_EQ(real->SetValueText("abc"), -1);
  double value = 0;
  ASSERT_EQ(ZemTableGetReal(cursor, "Betrag", &value), 0);
  EXPECT_DOUBLE_EQ(value, 7.25);
  char text[64], expected[64];
  source->GetStr("Datum", text, 63);
  // The expected text goes through the same conversion functions, so the test does not depend on
  // how dates are written out.
  LongIntToDateStr(DateStrToLongInt("1.2.2000", nullptr), expected, 63);
  EXPECT_STREQ(text, expected);
  source->Cancel();
}

TEST_F(FieldTableTest, FloatFieldsShowTheirDecimals) {
  TInputField* real = Add(ikFloat, "Betrag");
  real->LinesOrDecimals = 3;
  char text[64];
  EXPECT_EQ(real->GetValueText(text, 63), 0);
  EXPECT_EQ(std::string(text).size(), 6u) << text;  // 12 and 3 decimals
  // 12.5 with three decimals is "12", a separator and "500", six characters. The separator at
  // position 2 is left out of the comparison.
  EXPECT_EQ(std::string(text).substr(3), "500");
  // With 255 no number of decimals is applied: the field shows the text of the data source
  // unchanged.
  real->LinesOrDecimals = 255;
  char engine[64];
  source->GetStr("Betrag", engine, 63);
  EXPECT_EQ(real->GetValueText(text, 63), 0);
  EXPECT_STREQ(text, engine);

  // This field belongs to no mask, so there is no value: -1 and an empty text.
  TInputField loose(nullptr, 0, ikFloat, {0, 0, 1, 1}, "Betrag");
  EXPECT_EQ(loose.GetValueText(text, 63), -1);
  EXPECT_STREQ(text, "");
}

TEST_F(FieldTableTest, RulesGoToTheDataSourceAndBack) {
  TInputField* ranged = Add(ikFloat, "Betrag");
  ranged->SetValidation(2, "1,5\r\n20", "");
  char rule[128], message[128];
  EXPECT_EQ(ranged->GetValidation(rule, 127, message, 127), 2);
  EXPECT_NE(std::string(rule).find(','), std::string::npos) << rule;
  // 1,4 lies just below the lower limit of 1,5, while 20 is the upper limit itself and still
  // passes.
  EXPECT_EQ(ranged->ValidateText("1,4"), -2);
  EXPECT_EQ(ranged->ValidateText("20"), 0);
  ASSERT_EQ(source->Edit(), 0);
  char text[256];
  // The call goes past the field, so the refusal of 30 shows that the data source has the range as
  // well.
  EXPECT_EQ(source->SetStr("Betrag", "30", text, 255), kFieldOutOfRange);
  source->Cancel();

  // The copy takes the data source's rule over.
  std::unique_ptr<TInputField> copy(static_cast<TInputField*>(ranged->Clone()));
  EXPECT_EQ(copy->ValidationKind, 2);
  EXPECT_DOUBLE_EQ(copy->RealLow, 1.5);
  EXPECT_DOUBLE_EQ(copy->RealHigh, 20);
}

// Input fields in plain output and a label over three records: the text
// context writes the painted texts; a field without the plain-output flag
// writes a form control, which the text context leaves out.
TEST_F(FieldTableTest, OutputOverThreeRecords) {
  for (const char* name : {"Berger", "Claasen"}) {
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Name", name), 0);
    // The number is the length of the name, 6 for "Berger" and 7 for "Claasen". The first record
    // has no number and no date, and the two new ones have no amount, so empty values are put out
    // too.
    ASSERT_EQ(ZemTableSetStr(cursor, "Anzahl", std::to_string(std::strlen(name)).c_str()), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Datum", "24.12.2001"), 0);
    ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
  }
  auto* label = new TLabelElement(nullptr, 0, 0, 300, 40, "Kunde:");
  mask->InsertElement(0, -1, label);
  TInputField* name = Add(ikText, "Name");
  name->SetRect(300, 0, 900, 40);
  name->PlainOutput = 1;
  TInputField* count = Add(ikInt16, "Anzahl");
  count->SetRect(900, 0, 1200, 40);
  count->PlainOutput = 1;
  count->Alignment = 2;
  TInputField* real = Add(ikFloat, "Betrag");
  real->SetRect(0, 50, 400, 90);
  real->PlainOutput = 1;
  TInputField* date = Add(ikDate, "Datum");
  date->SetRect(400, 50, 900, 90);
  date->PlainOutput = 1;
  // PlainOutput is not set here, so this name must not appear a second time in the text.
  TInputField* control = Add(ikText, "Name");
  control->SetRect(900, 50, 1200, 90);

  MemStream out;
  // Appending moved the cursor, so the output starts again from the first record.
  ASSERT_GT(ZemTableFirst(cursor), -1);
  for (int record = 0; record < 3; record++) {
    if (record > 0) {
      ASSERT_GT(ZemTableMoveBy(cursor, 1), -1);
      // A form feed goes between the pages, not before the first: three records give two of them.
      out.Write("\f", 1);
    }
    // Each record gets a context of its own, and all write on into the same stream.
    TTextualContext context("seite", &out, false);
    context.BeginPage();
    for (TMaskElement* e : std::vector<TMaskElement*>{label, name, count, real, date, control}) {
      TPrintParams params(0, 0, 2000, 2970, false);
      e->Output(context, params);
    }
    context.EndPage();
  }
  Bytes bytes = out.Contents();
  // The whole output is compared with a stored file, so a change to the rectangles, the values or
  // the order of the elements calls for a matching change there.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            test::ReadFile(ZEM_FIXTURES_DIR "/forms/input_fields.txt"));
}

}  // namespace
}  // namespace cvn
