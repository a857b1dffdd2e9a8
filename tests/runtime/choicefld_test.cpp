// Choice, yes/no, link, relation, memo and picture fields: their records,
// their values over a real table and what they draw and write.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formbytes.h"
#include "include/zemcore.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/forms/elemfact.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/reports/textctx.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::ElementSpec;
using test::MemStream;
using test::Put16;
using test::Put32;
using test::PutString;

// The field tail of a plain text field on the column, current layout up to
// the input field's password flag, with the choice lines given.
Bytes InputTail(int32_t v, const std::string& column, const std::string& lines,
                uint8_t columns = 1) {
  // The version v decides which parts of the tail exist, and they must come in exactly this order.
  // At v = 32 the byte after the column is written, but neither the 32-bit numbers before the
  // strings nor the last byte; at v = 43 all of them are.
  Bytes t;
  PutString(t, column);
  if (v >= 31) t.push_back(0);
  Put16(t, 0);
  PutString(t, "");
  for (int i = 0; i < 4; i++) {
    // Below version 19 only the last of the four strings is written.
    if (i < 3 && v < 19) continue;
    if (v >= 42) Put32(t, 1);
    PutString(t, "");
  }
  Put16(t, ikText);
  t.push_back(0);
  t.push_back(columns);
  Put16(t, 0);
  PutString(t, "");
  Put16(t, 0);
  // The link kind and the string after it depend on the same test: lkNone is followed by no text,
  // so a string there would shift everything read later.
  Put16(t, lines.empty() ? lkNone : lkChoiceValues);
  if (!lines.empty()) PutString(t, lines);
  if (v >= 37) t.push_back(0);
  return t;
}

// Wraps the tail in an element record of version v and has the factory read it. The caller owns
// the result, which is null if the factory gives nothing or an element that is not a T.
template <class T>
std::unique_ptr<T> Read(int16_t tag, int32_t v, const Bytes& tail, int16_t style = 0) {
  ElementSpec e;
  e.tag = tag;
  e.style = style;
  e.tail = tail;
  Bytes b;
  test::PutElement(b, v, e);
  MemStream s(b);
  std::unique_ptr<TMaskElement> element(GetMaskElementFactory()->ReadElement(s, int16_t(v)));
  if (element) {
    // The reader must stop exactly at the end of the bytes; a tail part too many or too few for
    // the version shows up here.
    EXPECT_EQ(s.GetPos(), int32_t(b.size()));
  }
  return std::unique_ptr<T>(dynamic_cast<T*>(element.release()));
}

// Whatever version the element was read from, it is read back as version 43, so the writer has to
// produce that layout to the last byte.
template <class T>
std::unique_ptr<T> RoundTrip(T& element) {
  MemStream out;
  PutMaskElement(GetMaskElementFactory(), &element, out);
  out.Seek(0);
  std::unique_ptr<TMaskElement> back(GetMaskElementFactory()->ReadElement(out, 43));
  EXPECT_EQ(out.GetPos(), out.GetSize());
  return std::unique_ptr<T>(dynamic_cast<T*>(back.release()));
}

std::vector<std::string> Choices(const TInputField& field) {
  std::vector<std::string> items;
  char item[256];
  for (int32_t i = 0; i < field.GetChoiceCount(); i++) {
    field.GetChoiceItem(i, item, 255);
    items.emplace_back(item);
  }
  return items;
}

using Texts = std::vector<std::string>;

// A table FARBEN with an enumeration, a yes/no, a memo and a picture column,
// one record, and a form over it.
class ChoiceTableTest : public ::testing::Test {
 protected:
  void SetUp() override { Open("x,y,z"); }
  void TearDown() override {
    // Released from the top down: the mask was given a raw pointer to the source, and the source
    // works on the cursor.
    mask.reset();
    source.reset();
    if (cursor > 0) ZemTableDelete(cursor);
    ZemRltnCloseAll();
  }
  void Open(const char* enumeration) {
    // Static, so that the lambda below can reach it without a capture.
    static std::string values;
    values = enumeration;
    auto fill = [](int16_t n, ZemFieldSpec* spec, int32_t) -> int16_t {
      static const char* names[] = {"Name", "Farbe", "Aktiv", "Notiz", "Bild"};
      static const int16_t types[] = {1, 8, 5, 7, 11};
      std::strcpy(spec->name, names[n - 1]);
      spec->type = types[n - 1];
      spec->size = n == 1 ? 20 : 0;
      // Columns count from 1, so this is Farbe, the one column that carries an enumeration.
      if (n == 2) std::strcpy(spec->typeText, values.c_str());
      return 0;
    };
    ASSERT_EQ(ZemRltnCreate(dir.File("FARBEN.DAT").c_str(), "", 0, 2, 5, fill, 0, 0), 0);
    relation = ZemRltnOpen(dir.File("FARBEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    cursor = ZemTableCreate(relation);
    ASSERT_GT(cursor, 0);
    // Append, fill, then confirm. Farbe is left empty here, and a later test relies on that.
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Name", "Albers"), 0);
    ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    ASSERT_GT(ZemTableFirst(cursor), -1);
    source = std::make_unique<TZemDataSource>(cursor, true);
    mask = std::make_unique<TZemMask>(1, source.get());
  }
  // Puts the field into the mask and gives up ownership; the returned pointer is for use until the
  // mask goes. AttachDataSource takes no argument and the source was handed to the mask, so
  // inserting comes first.
  template <class T>
  T* Bind(std::unique_ptr<T> field) {
    T* f = field.release();
    mask->InsertElement(0, -1, f);
    f->AttachDataSource();
    return f;
  }
  // The text the field shows, as opposed to Stored, which asks the table and bypasses the field.
  std::string Value(TInputField* field) {
    char text[256];
    field->GetValueText(text, 255);
    return text;
  }
  std::string Stored(const char* column) {
    char text[256];
    ZemTableGetStr(cursor, column, text, 255);
    return text;
  }

  // Declared first and so destroyed last, after the source and the mask over the table in it.
  test::TempDir dir;
  int8_t relation = 0, cursor = 0;
  std::unique_ptr<TZemDataSource> source;
  std::unique_ptr<TZemMask> mask;
};

TEST_F(ChoiceTableTest, OldChoiceRecordsTakeTheColumnsValuesWhenBound) {
  // Before version 33 a choice field stores no values: its texts cannot be
  // paired with any, and the column's values come with their own texts.
  auto old = Read<TSelectionField>(etChoiceField, 32, InputTail(32, "Farbe", "Eins\r\nZwei"));
  // The old tag is accepted, but the element reports the current one. Its two texts are dropped,
  // leaving no selections until it is bound.
  ASSERT_TRUE(old);
  EXPECT_EQ(old->TypeTag, etChoiceList);
  EXPECT_EQ(old->GetCountSelections(), 0);
  TSelectionField* field = Bind(std::move(old));
  EXPECT_EQ(field->Values, (Texts{"x", "y", "z"}));
  EXPECT_EQ(Choices(*field), (Texts{"x", "y", "z"}));
}

TEST_F(ChoiceTableTest, BindingFollowsTheColumnsEnumeration) {
  // Stored values a, b, c with texts A, B, C; the column now has a, c, d.
  TearDown();
  Open("a,c,d");
  Bytes tail = InputTail(43, "Farbe", "A\r\nB\r\nC");
  // The number of values, then the values themselves, matched to the text lines by position: a
  // with A, b with B, c with C.
  Put32(tail, 3);
  for (const char* v : {"a", "b", "c"}) PutString(tail, v);
  TSelectionField* field = Bind(Read<TSelectionField>(etChoiceList, 43, tail));
  ASSERT_TRUE(field);
  // The column decides which values exist and in what order: b goes together with its text, a and
  // c keep theirs, and d, which has no stored text, shows itself.
  EXPECT_EQ(field->Values, (Texts{"a", "c", "d"}));
  EXPECT_EQ(Choices(*field), (Texts{"A", "C", "d"}));
  auto back = RoundTrip(*field);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Values, field->Values);
}

TEST_F(ChoiceTableTest, TextsStandForTheirValues) {
  TearDown();
  Open("x,y");
  Bytes tail = InputTail(43, "Farbe", "Ex\r\nWy");
  Put32(tail, 2);
  PutString(tail, "x");
  PutString(tail, "y");
  TSelectionField* field = Bind(Read<TSelectionField>(etChoiceList, 43, tail));
  ASSERT_TRUE(field);
  // The source must be in edit mode before the field can store anything. Cancel below drops the y
  // again, which brings back the empty Farbe.
  ASSERT_EQ(source->Edit(), 0);
  EXPECT_EQ(field->SetValueText("Wy"), 0);
  EXPECT_EQ(Stored("Farbe"), "y");
  EXPECT_EQ(Value(field), "Wy");
  EXPECT_EQ(field->GetSelectionIndex(), 1);
  EXPECT_STREQ(field->GetSelectionValue(1), "y");
  source->Cancel();
  // The record's empty value is none of the values.
  EXPECT_EQ(Value(field), "");
  EXPECT_EQ(field->GetSelectionIndex(), -1);
}

TEST_F(ChoiceTableTest, RadioGroupsLayOutByColumns) {
  // Rows are the three choices divided by the columns, rounded up: two columns need 2 rows. Zero
  // columns lay out like one.
  struct Case {
    uint8_t columns;
    int32_t rows;
  } cases[] = {{0, 3}, {1, 3}, {2, 2}, {3, 1}};
  int32_t line = mask->GetFormatLineHeight(0, true);
  for (const Case& c : cases) {
    auto read = Read<TSelectionField>(
        etChoiceList, 43,
        [&] {
          Bytes t = InputTail(43, "Farbe", "a\r\nb\r\nc", c.columns);
          // No stored values. Binding supplies the column's three, so the number of choices stays
          // at 3.
          Put32(t, 0);
          return t;
        }(),
        4);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->LinesOrDecimals, c.columns);
    TSelectionField* field = Bind(std::move(read));
    // With frame style 0 the expected height is the rows alone, with nothing added for a frame.
    field->FrameStyle = 0;
    TRect rect{0, 0, 100, 10};
    field->AdjustRect(rect);
    EXPECT_EQ(rect.bottom, c.rows * line) << int(c.columns);
    // Any style but the radio group takes one column.
    field->SetStyle(1);
    EXPECT_EQ(field->LinesOrDecimals, 1);
  }
}

TEST_F(ChoiceTableTest, YesNoFieldsShowAndStoreJaAndNein) {
  // The same column in two styles: with style 5 the caption stays empty, with style 1 it is the
  // column name.
  TYesNoField* list =
      Bind(std::make_unique<TYesNoField>(nullptr, 5, TRect{0, 0, 100, 30}, "Aktiv"));
  TYesNoField* box = Bind(std::make_unique<TYesNoField>(nullptr, 1, TRect{0, 0, 100, 30}, "Aktiv"));
  char caption[64];
  list->GetCaption(caption, 63);
  EXPECT_STREQ(caption, "");
  box->GetCaption(caption, 63);
  EXPECT_STREQ(caption, "Aktiv");
  char lines[64];
  // Starts as true so that the check below proves the call has cleared it.
  bool freeText = true;
  EXPECT_TRUE(box->GetChoiceList(lines, ';', 63, freeText));
  EXPECT_STREQ(lines, "Nein;Ja");
  EXPECT_FALSE(freeText);

  ASSERT_EQ(source->Edit(), 0);
  EXPECT_EQ(list->SetValueText("Ja"), 0);
  // Just the first letter is compared, so the length of the stored text does not matter here.
  EXPECT_EQ(Stored("Aktiv").substr(0, 1), "J");
  EXPECT_EQ(Value(list), "Ja");
  EXPECT_EQ(list->SetValueText("Nein"), 0);
  EXPECT_EQ(Stored("Aktiv").substr(0, 1), "N");
  EXPECT_EQ(Value(list), "Nein");
  source->Cancel();

  auto back = RoundTrip(*box);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Caption, "Aktiv");
}

TEST(RelationFieldTest, LinesCopiesAndValuesWithoutASource) {
  TRelationField field(nullptr, 1, TRect{0, 0, 400, 30}, "Bezug");
  EXPECT_EQ(field.GetLineCount(), 3);
  // One line is too few and becomes two.
  field.SetLineCount(1);
  EXPECT_EQ(field.GetLineCount(), 2);
  field.SetLinkColumn("X");
  field.PanelForm = "Panel";
  // The copy gets neither the link column set above nor a source.
  std::unique_ptr<TRelationField> copy(static_cast<TRelationField*>(field.Clone()));
  EXPECT_EQ(copy->LinkColumn, "2");
  EXPECT_EQ(copy->Source, nullptr);
  auto back = RoundTrip(field);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PanelForm, "Panel");
  // The panel form survives writing and reading, the link column does not.
  EXPECT_EQ(back->LinkColumn, "");
  char text[64];
  int32_t record = -1;
  // Without a source the field's own name stands in as the single related text, and asking for the
  // next one reports the end with -1.
  EXPECT_EQ(field.GetFirstRelatedText(text, 63, record), 0);
  EXPECT_STREQ(text, "Bezug");
  EXPECT_EQ(field.GetNextRelatedText(text, 63, record), -1);
}

}  // namespace
}  // namespace cvn
