// Forms over tables: the field element of a column, the default layout, the
// binding check, the sub-form (list layout and legacy conversion), the
// sub-form element with its records and data sources, and the browse format
// with its columns.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formbytes.h"
#include "include/zemcore.h"
#include "platform/ui/clipboard.h"
#include "runtime/datasource/browsfmt.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/forms/connfld.h"
#include "runtime/forms/elemfact.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/multimask.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krfont.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::MemStream;
using test::Put16;
using test::PutString;

// The struct starts zeroed, so members not set here stay 0. strncpy writes no terminator for a
// text that fills its limit of 40 or 255, so such a text relies on the zero byte behind it.
ZemFieldSpec Spec(int16_t type, const char* name, int16_t size = 0, uint8_t flags = 0,
                  const char* extra = "", const char* typeText = "") {
  ZemFieldSpec s{};
  std::strncpy(s.name, name, 40);
  s.type = type;
  s.size = size;
  s.flags = flags;
  std::strncpy(s.extra, extra, 255);
  std::strncpy(s.typeText, typeText, 255);
  return s;
}

// Turns a null pointer into an empty string, because building a std::string from null is
// undefined. Tests use it for members such as Link that may be null.
std::string Text(const char* s) {
  return s ? s : "";
}

// ---- Tables made through the engine's exports ----

struct Column {
  int16_t type;
  const char* name;
  int16_t size = 0;
  uint8_t flags = 0;
  const char* typeText = "";
};
// Hands the column list to FillColumn, which receives just a column number from the engine. It
// points at the by-value parameter of Table, so it is valid only while that call runs; each call
// sets it again before creating the relation.
const std::vector<Column>* gColumns = nullptr;

// Callback of ZemRltnCreate, asked for one column at a time. Column numbers start at 1, so n = 1
// reads index 0 of the list. The extra text is passed empty, so tables made this way carry no
// range.
int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = (*gColumns)[size_t(n - 1)];
  *spec = Spec(c.type, c.name, c.size, c.flags, "", c.typeText);
  return 0;
}

// Gives each test its own directory, the relations it opened and the data sources over them. Tests
// may keep the raw handles and pointers they get from it until TearDown.
class TableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The sources work on the handles closed below, so they have to be destroyed first.
    sources.clear();
    // Relations close from the last down.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) ZemRltnClose(*it);
    ZemGetLastError(nullptr, 0);
  }
  // Creates and opens SF<name>.DAT; its relation handle.
  int8_t Table(const std::string& name, std::vector<Column> columns) {
    gColumns = &columns;
    std::string file = dir.File(name + ".DAT");
    // EXPECT stands here instead of ASSERT, since the ASSERT macros leave with a plain return and
    // do not compile in a function that returns a value.
    EXPECT_EQ(ZemRltnCreate(file.c_str(), "", 0, 2, int16_t(columns.size()), FillColumn, 0, 0), 0);
    int8_t h = ZemRltnOpen(file.c_str(), "", 0, -1);
    EXPECT_GT(h, 0);
    // Handles above 0 are open relations. A failed open is still returned to the test but not
    // recorded, so TearDown does not try to close it.
    if (h > 0) opened.push_back(h);
    return h;
  }
  // The fixture keeps ownership. Growing the vector moves the unique_ptrs and not the sources
  // themselves, so pointers returned earlier stay valid.
  TZemDataSource* Source(int8_t h) {
    sources.push_back(std::make_unique<TZemDataSource>(uint8_t(h)));
    return sources.back().get();
  }
  // Tests ask the source for the relation's name instead of assuming it equals the file name. The
  // limit of 255 leaves the last byte of the zeroed buffer as terminator.
  std::string RelationName(TDataSource* s) {
    char name[256] = {};
    s->GetRltnName(name, 255, false);
    return name;
  }
  // Adds one record: open it, set each column by name, then post it. A failing ASSERT leaves only
  // this helper, so the calling test still runs on after the failure is recorded.
  static void Append(TDataSource* s, const std::vector<std::pair<const char*, const char*>>& v) {
    char message[256];
    ASSERT_EQ(s->Append(), 0);
    for (const auto& [column, value] : v) ASSERT_EQ(s->SetStr(column, value, message, 255), 0);
    ASSERT_EQ(s->Post(), 0);
  }

  // Declared first and therefore destroyed last, after TearDown has closed the relations whose
  // files lie in the directory.
  test::TempDir dir;
  std::vector<int8_t> opened;
  std::vector<std::unique_ptr<TZemDataSource>> sources;
};

// ---- Field element of a column ----

TEST(FieldElementForColumnTest, TypesGiveTheirClassWidthAndAlignment) {
  // The first argument is the number of pages, the second the data source. CreateFieldElement
  // needs no source here because the column description is passed in directly.
  TZemMask mask(1, nullptr);
  struct Case {
    int16_t type, size;
    int32_t width;
    uint8_t alignment;
    bool autoNumber;
  } cases[] = {{0, 1, 100, 2, false}, {1, 10, 200, 0, false}, {1, 40, 500, 0, false},
               {2, 0, 100, 2, false}, {3, 2, 200, 2, false},  {4, 0, 100, 2, false},
               {6, 0, 200, 2, false}, {9, 1, 100, 2, true},   {13, 0, 100, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " size " + std::to_string(c.size));
    // The new element belongs to the caller and is not put on a page, which is why Page is
    // expected to be null below.
    std::unique_ptr<TMaskElement> e(mask.CreateFieldElement(Spec(c.type, "Spalte", c.size), false));
    auto* field = dynamic_cast<TInputField*>(e.get());
    ASSERT_NE(field, nullptr);
    // The auto-number class derives from TInputField, so the cast above succeeds for it too. This
    // line tells the two apart: type 9 alone must give the derived class.
    EXPECT_EQ(dynamic_cast<TAutoNoField*>(field) != nullptr, c.autoNumber);
    EXPECT_EQ(field->Rect.left, 0);
    EXPECT_EQ(field->Rect.right, c.width);
    // The height is fitted to the text and not a fixed number, so it is only checked to be
    // positive.
    EXPECT_GT(field->Rect.bottom, 0);
    EXPECT_EQ(field->Style, 1);
    EXPECT_EQ(field->Alignment, c.alignment);
    EXPECT_EQ(field->Page, nullptr);
    EXPECT_STREQ(field->ColumnName, "Spalte");
  }
  // Types the engine does not have.
  for (int16_t type : {14, -1})
    EXPECT_EQ(mask.CreateFieldElement(Spec(type, "X"), false), nullptr) << type;
}

// Together with the test above this covers column types 0 to 13. Here each type also has its own
// element tag, and GetDataType must lead back from the element to the column type it was made for.
TEST(FieldElementForColumnTest, ColumnsBeyondTextGetTheirOwnClasses) {
  TZemMask mask(1, nullptr);
  struct Case {
    int16_t type, tag;
    int32_t width, height;
    int16_t style, frame;
  } cases[] = {{5, etYesNoField, 100, 30, 5, 1},     {7, etMemoField, 200, 200, 2, 0},
               {8, etChoiceList, 200, 30, 5, 1},     {10, etLinkField, 300, 30, 1, 1},
               {11, etPictureField, 200, 200, 2, 0}, {12, etRelationField, 400, 30, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    std::unique_ptr<TMaskElement> e(mask.CreateFieldElement(Spec(c.type, "Spalte", 0), false));
    auto* field = dynamic_cast<TMaskField*>(e.get());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->TypeTag, c.tag);
    EXPECT_EQ(field->GetDataType(), c.type);
    EXPECT_EQ(field->Rect.right, c.width);
    EXPECT_EQ(field->Style, c.style);
    EXPECT_EQ(field->FrameStyle, c.frame);
    EXPECT_STREQ(field->ColumnName, "Spalte");
    // Memo and picture fields keep their size; the others fit their lines.
    if (c.height == 200) EXPECT_EQ(field->Rect.bottom, 200);
    // Text-like columns stay left aligned.
    if (auto* input = dynamic_cast<TInputField*>(field)) EXPECT_EQ(input->Alignment, 0);
  }
}

TEST(FieldElementForColumnTest, TheFlagDropsTheRange) {
  TZemMask mask(1, nullptr);
  // The extra text holds the lower and upper bound on two lines, here 1 and 9. Both elements are
  // made from this same description, so any difference between them comes from the flag.
  ZemFieldSpec ranged = Spec(2, "Menge", 0, 2, "1\r\n9");
  std::unique_ptr<TMaskElement> with(mask.CreateFieldElement(ranged, false));
  std::unique_ptr<TMaskElement> without(mask.CreateFieldElement(ranged, true));
  // The static_cast relies on type 2 giving a TInputField, which the first test of this group
  // checks.
  EXPECT_EQ(static_cast<TInputField*>(with.get())->ValidationKind, 1);
  EXPECT_EQ(static_cast<TInputField*>(without.get())->ValidationKind, 0);
  EXPECT_EQ(static_cast<TInputField*>(without.get())->Rule, nullptr);
}

// ---- Default layout, field names, binding check, linked relation names ----

TEST_F(TableTest, DefaultLayoutFillsTwoColumns) {
  int8_t h = Table("SFDREI", {{1, "Name", 30}, {2, "Menge"}, {6, "Datum"}});
  TZemDataSource* source = Source(h);
  TZemMask mask(source);
  // With true the layout holds the fields alone, so three columns give three elements. With false,
  // further down, each field is followed by its label and the count doubles to six.
  mask.BuildDefaultLayout(source, true);
  ASSERT_EQ(mask.Count, 1);
  ASSERT_EQ(mask.GetFormatCount(), 1);
  TMaskPage* page = mask.PageAt(0);
  EXPECT_EQ(page->Width, 1100);
  ASSERT_EQ(page->Count, 3);
  const TRect& second = page->ElementAt(1)->Rect;
  // The fitted height depends on the font, so it is measured on one element and the expected
  // positions of the next row are derived from it.
  int32_t fitted = second.bottom - second.top;
  EXPECT_GT(fitted, 0);
  // Fields run left to right, then down. The first row starts at 20; the next starts below the
  // field plus a gap of 20, so 20 + fitted + 20 = 40 + fitted. The third field is back at left
  // 240.
  const int32_t corners[3][2] = {{240, 20}, {780, 20}, {240, 40 + fitted}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(page->ElementAt(i)->Rect.left, corners[i][0]) << i;
    EXPECT_EQ(page->ElementAt(i)->Rect.top, corners[i][1]) << i;
  }
  // The name field is capped at 300 wide.
  EXPECT_EQ(page->ElementAt(0)->Rect.right, 540);

  // With labels: a label after each field, its name the column's.
  TZemMask labelled(source);
  labelled.BuildDefaultLayout(source, false);
  TMaskPage* lp = labelled.PageAt(0);
  ASSERT_EQ(lp->Count, 6);
  // Fields and labels alternate, so index 2 is the field of the second column and index 3 its
  // label. The label starts at 560, which is 220 left of its field at 780.
  auto* label = dynamic_cast<TLabelElement*>(lp->ElementAt(3));
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(label->LabelText, "Menge");
  EXPECT_EQ(label->Rect.left, 560);
  EXPECT_EQ(lp->ElementAt(5)->Rect.top, 40 + fitted);
  // The page ends 20 below the last label, the same margin as at the top.
  EXPECT_EQ(lp->Height, lp->ElementAt(5)->Rect.bottom + 20);

  // Without a source: one empty page.
  TZemMask empty(nullptr);
  empty.BuildDefaultLayout(nullptr, false);
  EXPECT_EQ(empty.Count, 1);
  EXPECT_EQ(empty.PageAt(0)->Count, 0);
}

TEST_F(TableTest, FieldNamesInPageOrder) {
  // The field of page 1 is inserted before the one of page 0, so the expected order can only come
  // from walking the pages and not from the order of insertion. The label has no column and adds
  // no name.
  TZemMask mask(2, nullptr);
  mask.InsertElement(0, -1, new TLabelElement(nullptr, 0, 0, 10, 10, "Titel"));
  mask.InsertElement(1, -1, new TInputField(nullptr, 1, ikText, {0, 0, 10, 10}, "Zweite"));
  mask.InsertElement(0, -1, new TInputField(nullptr, 1, ikText, {0, 0, 10, 10}, "Erste"));
  // The returned list is a new object that the caller has to free.
  std::unique_ptr<TkrStringList> names(mask.GetFieldNames());
  ASSERT_EQ(names->Count, 2);
  EXPECT_STREQ(names->ItemAt(0), "Erste");
  EXPECT_STREQ(names->ItemAt(1), "Zweite");
}

TEST_F(TableTest, BindingCheck) {
  // Both relations are open, but only the customer relation is the source of the check. The other
  // one is reached through names of the form "relation.column".
  int8_t ort = Table("SFORT", {{1, "Name", 20}, {2, "Plz"}});
  int8_t kunde = Table("SFKUNDE", {{1, "Name", 30}, {2, "Menge"}});
  TZemDataSource* source = Source(kunde);
  std::string ortName = RelationName(Source(ort));

  // Layout elements only: always fits, the message is emptied.
  TZemMask layout(1, nullptr);
  layout.InsertElement(0, -1, new TLabelElement(nullptr, 0, 0, 10, 10, "x"));
  layout.InsertElement(0, -1, new TFrameElement(nullptr, 0, 0, 10, 10, "y"));
  // Preset so that an untouched buffer would be noticed: a successful check has to overwrite it
  // with an empty text.
  char message[256] = "old";
  EXPECT_TRUE(layout.CheckBinding(source, message, 255));
  EXPECT_STREQ(message, "");
  // Without any field there is no column to look up, so even a null source fits.
  EXPECT_TRUE(layout.CheckBinding(nullptr, message, 255));

  // Follows the message about an unsuitable type only; a column that is not found gets no such
  // hint. The leading space separates the two sentences.
  const std::string typeText = " Passen Sie die Maske mit \"Entwerfen\" an.";
  struct Case {
    int16_t kind;
    std::string column;
    std::string message;  // empty: fits
  } cases[] = {
      {ikText, "Name", ""},
      {ikInt16, "Menge", ""},
      {ikText, "Nachname", "Spalte Nachname nicht gefunden."},
      {ikText, "Menge", "Ungeeigneter Datentyp in Spalte Menge." + typeText},
      // "relation.column": judged on that relation's column.
      {ikInt16, ortName + ".Plz", ""},
      {ikText, ortName + ".Plz", "Ungeeigneter Datentyp in Spalte " + ortName + ".Plz." + typeText},
      {ikInt16, ortName + ".Strasse", "Spalte " + ortName + ".Strasse nicht gefunden."},
      {ikInt16, "NIRGENDS.Plz", "Spalte NIRGENDS.Plz nicht gefunden."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    // A fresh mask for each case, since the check reports one misfit and an earlier field would
    // hide the later ones. The label in front shows that elements without a column are passed
    // over.
    TZemMask mask(1, nullptr);
    mask.InsertElement(0, -1, new TLabelElement(nullptr, 0, 0, 10, 10, "x"));
    mask.InsertElement(0, -1,
                       new TInputField(nullptr, 1, c.kind, {0, 0, 10, 10}, c.column.c_str()));
    std::strcpy(message, "old");
    EXPECT_EQ(mask.CheckBinding(source, message, 255), c.message.empty());
    EXPECT_EQ(std::string(message), c.message);
  }

  // The first misfit only, cut to the buffer; no buffer at all is fine.
  TZemMask two(1, nullptr);
  two.InsertElement(0, -1, new TInputField(nullptr, 1, ikText, {0, 0, 10, 10}, "Erste"));
  two.InsertElement(0, -1, new TInputField(nullptr, 1, ikText, {0, 0, 10, 10}, "Zweite"));
  // The length passed does not count the terminator, so 10 characters need 11 bytes. "Spalte Erste
  // nicht gefunden." is cut after "Spalte Ers", and nothing of "Zweite" appears.
  char shortBuffer[11];
  EXPECT_FALSE(two.CheckBinding(source, shortBuffer, 10));
  EXPECT_STREQ(shortBuffer, "Spalte Ers");
  // The result does not depend on the message: with a null buffer of length 0 the misfit is still
  // reported as false.
  EXPECT_FALSE(two.CheckBinding(source, nullptr, 0));
}

TEST_F(TableTest, LinkedRelationNames) {
  // Created first, because the name of this relation goes into the type text of the linking column
  // in the next table.
  int8_t kunde = Table("SFKUNDL", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 30}});
  std::string kundeName = RelationName(Source(kunde));
  int8_t rech =
      Table("SFRECHL",
            {{1, "Text", 20}, {10, "Kunde", 0, 0, kundeName.c_str()}, {10, "Selbst", 0, 0, "@"}});
  TZemDataSource* source = Source(rech);
  TZemMask mask(1, source);
  char name[256] = "old";
  // For a column of type 10 the type text names the target relation. The text "@" stands for the
  // relation the column itself belongs to, so "Selbst" gives the name of the mask's own source.
  mask.GetLinkedRelationName("Kunde", name, 255);
  EXPECT_EQ(std::string(name), kundeName);
  mask.GetLinkedRelationName("Selbst", name, 255);
  EXPECT_EQ(std::string(name), RelationName(source));
  // "Text" exists but links to nothing, and "Fehlt" does not exist. Both must empty the buffer, so
  // a caller cannot mistake an older name for the answer.
  for (const char* other : {"Text", "Fehlt"}) {
    std::strcpy(name, "old");
    mask.GetLinkedRelationName(other, name, 255);
    EXPECT_STREQ(name, "") << other;
  }
}

// ---- Sub-forms ----

TEST(MultiMaskTest, TheEmptySubFormHasAWhiteRowPage) {
  TMultiMask mask;
  // A sub-form has two pages: 0 holds the headers, 1 the fields of a row. The tests below rely on
  // these indexes.
  ASSERT_EQ(mask.Count, 2);
  EXPECT_EQ(mask.PageAt(1)->Color, Colorref(0xFFFFFF));
  EXPECT_EQ(mask.DataSource, nullptr);
}

TEST_F(TableTest, ListLayoutOfATable) {
  // The relation column stands in the middle on purpose: "Betrag" must then move up to index 1 on
  // both pages, keeping fields and labels paired by index.
  int8_t h = Table("SFLISTE", {{1, "Name", 10}, {12, "Ziele", 0, 0, ""}, {3, "Betrag", 2}});
  TZemDataSource* source = Source(h);
  TMultiMask mask(source);
  ASSERT_EQ(mask.Count, 2);
  TMaskPage* headers = mask.PageAt(0);
  TMaskPage* rows = mask.PageAt(1);
  // The relation column has neither field nor label.
  ASSERT_EQ(rows->Count, 2);
  ASSERT_EQ(headers->Count, 2);
  EXPECT_EQ(rows->Layout, plRow);
  EXPECT_EQ(headers->Layout, plRow);
  EXPECT_EQ(rows->Width, 1900);
  EXPECT_EQ(headers->Width, 1900);
  EXPECT_EQ(rows->Color, Colorref(0xFFFFFF));
  int32_t rowHeight = rows->Height;
  EXPECT_GT(rowHeight, 0);
  for (int k = 0; k < 2; k++) {
    auto* field = dynamic_cast<TMaskField*>(rows->ElementAt(k));
    auto* label = dynamic_cast<TLabelElement*>(headers->ElementAt(k));
    ASSERT_NE(field, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->LabelText, field->ColumnName);
    EXPECT_EQ(field->FrameStyle, fsNone);
    // Each field fills the whole height of the row page, so rows can follow one another without
    // gaps.
    EXPECT_EQ(field->Rect.bottom - field->Rect.top, rowHeight);
    EXPECT_EQ(label->Rect.left, field->Rect.left);
  }
  EXPECT_STREQ(static_cast<TMaskField*>(rows->ElementAt(1))->ColumnName, "Betrag");
  EXPECT_GT(headers->Height, 20);
  // 80 is the header height of a layout without columns, as checked at the end of this test. With
  // columns the height has to come from the labels instead.
  EXPECT_NE(headers->Height, 80);

  // A table without columns (here one that is not open).
  TZemDataSource closed(int8_t(0), true);
  TMultiMask none(&closed);
  // Both pages exist even without columns. The row page shrinks to height 0 while the header page
  // keeps its 80.
  ASSERT_EQ(none.Count, 2);
  EXPECT_EQ(none.PageAt(1)->Count, 0);
  EXPECT_EQ(none.PageAt(1)->Height, 0);
  EXPECT_EQ(none.PageAt(0)->Count, 0);
  EXPECT_EQ(none.PageAt(0)->Height, 80);
}

TEST_F(TableTest, LegacyFormatConversion) {
  int8_t h = Table("SFALT", {{1, "Name", 10}, {3, "Betrag", 2}});
  TZemDataSource* source = Source(h);
  TBrowserFormat format;
  // The arguments are name, width in characters, decimals and title. A name that is exactly a
  // column of the source becomes an input field, and the title becomes its header label.
  format.Insert(new TBrowserColumn("Name", 10, -1, "Kunde"));
  // An expression that begins with a column name stays an expression.
  format.Insert(new TBrowserColumn("Betrag * 2", 8, 3, "Doppelt"));
  TMultiMask mask(format, source);
  ASSERT_EQ(mask.Count, 2);
  TMaskPage* headers = mask.PageAt(0);
  TMaskPage* rows = mask.PageAt(1);
  ASSERT_EQ(headers->Count, 2);
  ASSERT_EQ(rows->Count, 2);
  EXPECT_STREQ(static_cast<TLabelElement*>(headers->ElementAt(0))->LabelText, "Kunde");
  EXPECT_STREQ(static_cast<TLabelElement*>(headers->ElementAt(1))->LabelText, "Doppelt");
  auto* field = dynamic_cast<TInputField*>(rows->ElementAt(0));
  ASSERT_NE(field, nullptr);
  EXPECT_STREQ(field->ColumnName, "Name");
  auto* formula = dynamic_cast<TExpressionElement*>(rows->ElementAt(1));
  ASSERT_NE(formula, nullptr);
  EXPECT_STREQ(formula->Formula.Formula, "Betrag * 2");
  // The decimals of the old column are carried over in LineCount, here 3.
  EXPECT_EQ(formula->Attrs.LineCount, 3);
  int32_t charWidth = mask.GetFormatAverageCharWidth(0);
  EXPECT_GT(charWidth, 0);
  // Widths given in characters become one character more times the average character width: 10
  // gives 11 * charWidth, and 8 gives 9 * charWidth below.
  EXPECT_EQ(field->Rect.right - field->Rect.left, 11 * charWidth);
  EXPECT_EQ(formula->Rect.right - formula->Rect.left, 9 * charWidth);
  EXPECT_EQ(headers->Width, 10000);
  EXPECT_EQ(rows->Width, 10000);
  EXPECT_GE(headers->Height, 80);
  EXPECT_GE(rows->Height, 50);
  EXPECT_EQ(rows->Color, Colorref(0xFFFFFF));
}

// ---- Sub-form element ----

// A sub-form record of body version v: its legacy browse format (v < 18)
// holds one column "Name * 2"; a nested body (v >= 18) one page with a label.
Bytes ConnectionRecord(int32_t v, const std::string& table, int16_t options,
                       const std::string& link) {
  // The tail grows with the version: the table name and options are in every one, the link text
  // from 16 on. From 18 on a nested body takes the place of the browse columns.
  Bytes t;
  PutString(t, table);
  Put16(t, uint32_t(options));
  if (v >= 16) PutString(t, link);
  if (v >= 18) {
    test::FormSpec body;
    body.version = v;
    test::PageSpec page;
    page.elements.push_back({.tag = etLabel, .tail = test::LabelTail("innen")});
    // Two pages are needed, headers and rows; the second stays empty here.
    body.pages = {page, test::PageSpec{}};
    test::Append(t, test::MakeBody(body));
  } else {
    // The old form is a column count, then title, name, width and decimals for the column. No font
    // precedes it.
    Put16(t, 1);
    PutString(t, "Titel");
    PutString(t, "Name * 2");
    Put16(t, 12);
    Put16(t, 1);
  }
  Bytes b;
  // Puts the common part of an element record in front of the tail, so the result can be read
  // through the factory like any other element.
  test::PutElement(b, v, {.tag = etConnection, .style = -2, .tail = t});
  return b;
}

// Gives null both when the factory makes no element and when it makes one of another class.
// consumed, if wanted, tells whether the stream ended without error exactly at the last byte.
std::unique_ptr<TConnectionField> ReadConnection(const Bytes& bytes, int32_t v,
                                                 bool* consumed = nullptr) {
  MemStream s(bytes);
  TMaskElement* e = GetMaskElementFactory()->ReadElement(s, int16_t(v));
  if (consumed) *consumed = s.Status == 0 && s.GetPos() == s.GetSize();
  return std::unique_ptr<TConnectionField>(dynamic_cast<TConnectionField*>(e));
}

TEST(ConnectionRecordTest, EveryVersionReadsAndWritesANestedBody) {
  // The versions lie on both sides of the two format changes: 15 has no link, 16 and 17 have link
  // and browse columns, 18 and 43 have the nested body.
  for (int32_t v : {15, 16, 17, 18, 43}) {
    SCOPED_TRACE("version " + std::to_string(v));
    bool consumed = false;
    auto field = ReadConnection(ConnectionRecord(v, "NICHTOFFEN", 0x35, "Kunde"), v, &consumed);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(consumed);
    EXPECT_EQ(field->TypeTag, etConnection);
    EXPECT_STREQ(field->TableName, "NICHTOFFEN");
    EXPECT_EQ(field->Options, 0x35);
    // Version 15 has no link in its record, so the member may be null and is compared through
    // Text.
    EXPECT_EQ(Text(field->Link), v >= 16 ? "Kunde" : "");
    EXPECT_EQ(field->Source, nullptr);
    TMultiMask* sub = field->SubForm;
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->Count, 2);
    if (v >= 18) {
      ASSERT_EQ(sub->PageAt(0)->Count, 1);
      EXPECT_STREQ(static_cast<TLabelElement*>(sub->PageAt(0)->ElementAt(0))->LabelText, "innen");
    } else {
      // Converted over a table that is not open: the column as a formula.
      EXPECT_EQ(sub->DataSource, nullptr);
      ASSERT_EQ(sub->PageAt(1)->Count, 1);
      auto* formula = dynamic_cast<TExpressionElement*>(sub->PageAt(1)->ElementAt(0));
      ASSERT_NE(formula, nullptr);
      EXPECT_STREQ(formula->Formula.Formula, "Name * 2");
      EXPECT_EQ(formula->Attrs.LineCount, 1);
      EXPECT_STREQ(static_cast<TLabelElement*>(sub->PageAt(0)->ElementAt(0))->LabelText, "Titel");
    }
    // Written back: always the newest record with a nested body.
    MemStream out;
    PutMaskElement(GetMaskElementFactory(), field.get(), out);
    Bytes written = out.Contents();
    // Read as version 43 whatever v was: writing does not keep the old layout, so a record of
    // version 15 comes back with the nested body that its conversion produced.
    auto again = ReadConnection(written, 43, &consumed);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(consumed);
    EXPECT_STREQ(again->TableName, "NICHTOFFEN");
    EXPECT_EQ(again->Options, 0x35);
    EXPECT_EQ(Text(again->Link), Text(field->Link));
    ASSERT_EQ(again->SubForm->Count, 2);
    for (int p = 0; p < 2; p++) EXPECT_EQ(again->SubForm->PageAt(p)->Count, sub->PageAt(p)->Count);
    MemStream out2;
    PutMaskElement(GetMaskElementFactory(), again.get(), out2);
    // The second writing must match the first byte for byte. Anything lost or changed by reading
    // the newest record would show up here.
    EXPECT_EQ(out2.Contents(), written);
  }
  // Cut anywhere in its tail, the record is no element.
  Bytes whole = ConnectionRecord(18, "T", 0, "");
  // One byte short, 20 bytes short, and only the first 40 bytes. A record that breaks off must
  // give null, not an element with a half-filled sub-form.
  for (size_t cut : {whole.size() - 1, whole.size() - 20, size_t(40)}) {
    Bytes part(whole.begin(), whole.begin() + long(cut));
    EXPECT_EQ(ReadConnection(part, 18), nullptr) << cut;
  }
}

TEST(ConnectionFieldTest, EditabilityCloneAndFormats) {
  // Mode 0 refuses even with 0x30 set. In the other modes one of the bits 0x10 and 0x20 is enough,
  // while 0x0F and 0x40 do not count.
  struct Case {
    int32_t mode;
    int16_t options;
    bool editable;
  } cases[] = {{0, 0x30, false}, {1, 0x10, true}, {2, 0x40, false},
               {1, 0x20, true},  {2, 0x30, true}, {1, 0x0F, false}};
  for (const Case& c : cases) {
    TConnectionField field(nullptr, 0, 0, 10, 10, c.options, "T");
    EXPECT_EQ(field.IsEditable(c.mode), c.editable) << c.mode << " " << c.options;
  }

  TConnectionField field(nullptr, 30, 30, 300, 300, -1, "T");
  EXPECT_EQ(field.Style, -2);
  EXPECT_EQ(field.Color, Colorref(0xFFFFFF));
  char type[40];
  field.GetTypeName(type, 39);
  EXPECT_STREQ(type, "Tabelle");
  field.SetLink("Kunde");
  auto* layout = new TMultiMask;
  layout->InsertElement(1, -1, new TLabelElement(nullptr, 0, 0, 10, 10, "x"));
  // Replaces the sub-form the field was built with. The field takes the new one over, so the test
  // does not delete it.
  field.SetSubForm(layout);
  EXPECT_EQ(field.GetSubForm(), layout);
  std::unique_ptr<TConnectionField> clone(static_cast<TConnectionField*>(field.Clone()));
  EXPECT_STREQ(clone->TableName, "T");
  EXPECT_STREQ(clone->Link, "Kunde");
  EXPECT_EQ(clone->Options, -1);
  // The clone gets a sub-form of its own, but not the layout: page 1 is empty although the
  // original has a label there. Table name, link and options are copied, the source is not.
  EXPECT_NE(clone->SubForm, layout);
  EXPECT_EQ(clone->SubForm->PageAt(1)->Count, 0);
  EXPECT_EQ(clone->Source, nullptr);

  field.SetColor(0x123456);
  EXPECT_EQ(field.Color, Colorref(0x123456));
  // The colour is passed on to both pages of the sub-form, so headers and rows match the element.
  EXPECT_EQ(layout->PageAt(0)->Color, Colorref(0x123456));
  EXPECT_EQ(layout->PageAt(1)->Color, Colorref(0x123456));
}

TEST(ConnectionFieldTest, TheSubFormTakesOneFormatOfTheParent) {
  TZemMask parent(1, nullptr);
  for (int i = 1; i <= 4; i++) {
    TkrFont font;
    font.LogFont.lfHeight = -20 - i;
    parent.InsertFormat(new TkrFormat(i, ("Format " + std::to_string(i)).c_str(), font));
  }
  // A mask starts with one format, so the four added here take indexes 1 to 4, and "Format 3" with
  // height -23 is at index 3.
  ASSERT_EQ(parent.GetFormatCount(), 5);
  auto* field = new TConnectionField(nullptr, 0, 0, 100, 100, 0, "T");
  // The field has to be on the parent's page before its format is set, since the format is looked
  // up in the parent.
  parent.InsertElement(0, -1, field);
  TMultiMask* sub = field->SubForm;
  sub->InsertFormat(new TkrFormat(7, "Alt", TkrFont()));
  auto* label = new TLabelElement(nullptr, 0, 0, 10, 10, "x");
  sub->InsertElement(1, -1, label);
  // Refers to a format that the next step removes. The label must then fall back to index 0, or it
  // would point past the single format left.
  label->SetFormatIndex(1);

  field->SetFormatIndex(3);
  EXPECT_EQ(field->FormatIndex, 3);
  ASSERT_EQ(sub->GetFormatCount(), 1);
  EXPECT_STREQ(sub->GetFormat(0)->Name, "Format 3");
  EXPECT_EQ(sub->GetFormat(0)->Font.LogFont.lfHeight, -23);
  // The sub-form holds a copy of the format, not the parent's object, so each mask can free its
  // own.
  EXPECT_NE(sub->GetFormat(0), parent.GetFormat(3));
  EXPECT_EQ(label->FormatIndex, 0);

  // An index the parent does not have stands for its first format.
  field->SetFormatIndex(9);
  EXPECT_EQ(field->FormatIndex, 0);
  ASSERT_EQ(sub->GetFormatCount(), 1);
  EXPECT_STREQ(sub->GetFormat(0)->Name, parent.GetFormat(0)->Name);
}

TEST_F(TableTest, AttachingTheSubFormSource) {
  int8_t kunde = Table("SFKUNDA", {{9, "Nr", 1, 8, "Name"}, {1, "Name", 30}});
  TZemDataSource* kunden = Source(kunde);
  std::string kundeName = RelationName(kunden);
  int8_t rech = Table("SFRECHA", {{1, "Text", 20}, {10, "Kunde", 0, 0, kundeName.c_str()}});
  TZemDataSource* rechnungen = Source(rech);
  std::string rechName = RelationName(rechnungen);
  Append(kunden, {{"Name", "Anna"}});
  Append(kunden, {{"Name", "Bert"}});
  char message[256];
  for (auto [customer, text] : {std::pair{1, "a1"}, std::pair{2, "b1"}}) {
    // AppendLinked ties the new record to the current record of the given table, so the customer
    // has to be selected first. "a1" ends up with customer 1 and "b1" with customer 2.
    ASSERT_GE(kunden->MoveTo(customer), 0);
    ASSERT_EQ(rechnungen->AppendLinked(kunden->GetTableHandle()), 0);
    ASSERT_EQ(rechnungen->SetStr("Text", text, message, 255), 0) << message;
    ASSERT_EQ(rechnungen->Post(), 0);
  }
  // The loop leaves customer 2 selected; the checks below expect to start on "Anna".
  ASSERT_GE(kunden->MoveTo(1), 0);
  char text[256];

  // "#": the form's own source, left alone by the element.
  {
    TZemMask form(1, nullptr);
    auto* own = new TConnectionField(nullptr, 0, 0, 100, 100, 0, "#");
    form.InsertElement(0, -1, own);
    // Setting the source of the form also attaches the elements already on it, so the fields are
    // inserted before this call.
    form.SetDataSource(kunden);
    EXPECT_EQ(own->Source, kunden);
    EXPECT_EQ(own->SubForm->DataSource, kunden);
    EXPECT_EQ(own->GetTableHandle(), kunden->GetTableHandle());
    // The own source is shared with the form, so refreshing must not move it. After the block has
    // destroyed form and element, the source must still be open and on the same record.
    own->RefreshData();
  }
  EXPECT_TRUE(kunden->IsOpen());
  EXPECT_STREQ(kunden->GetStr("Name", text, 255), "Anna");

  // A named table: a source linked to the form's, following its record.
  TZemMask form(1, nullptr);
  auto* linked = new TConnectionField(nullptr, 0, 0, 100, 100, 0, rechName.c_str());
  form.InsertElement(0, -1, linked);
  // Without a table name there is nothing to attach: the source stays null and the table handle is
  // 0.
  auto* none = new TConnectionField(nullptr, 0, 0, 100, 100, 0, nullptr);
  form.InsertElement(0, -1, none);
  form.SetDataSource(kunden);
  EXPECT_EQ(none->Source, nullptr);
  EXPECT_EQ(none->GetTableHandle(), 0);
  TDataSource* sub = linked->Source;
  ASSERT_NE(sub, nullptr);
  EXPECT_NE(sub, kunden);
  EXPECT_EQ(linked->SubForm->DataSource, sub);
  EXPECT_EQ(sub->GetMaster(), kunden);
  EXPECT_GT(linked->GetTableHandle(), 0);
  // Two records were added, but only the one linked to the current customer is visible through the
  // linked source.
  EXPECT_EQ(sub->RecordCount(), 1);
  EXPECT_STREQ(sub->GetStr("Text", text, 255), "a1");
  ASSERT_GE(kunden->MoveTo(2), 0);
  // The master has moved to customer 2; after this refresh the same linked source shows that
  // customer's record, "b1".
  linked->RefreshData();
  EXPECT_STREQ(sub->GetStr("Text", text, 255), "b1");
  // Attaching again replaces the source.
  linked->AttachDataSource();
  // The earlier pointer sub must not be used from here on, since its source has been replaced. The
  // sub-form has to follow to the new one.
  EXPECT_NE(linked->Source, nullptr);
  EXPECT_EQ(linked->SubForm->DataSource, linked->Source);
}

// ---- Browse format ----

TEST(BrowseFormatTest, RecordsRoundTripByteForByte) {
  TBrowserFormat format;
  format.Font.lfHeight = -13;
  format.Font.lfWeight = 700;
  format.Font.lfItalic = 1;
  std::strcpy(format.Font.lfFaceName, "Arial");
  format.Insert(new TBrowserColumn("Name", 10, -1, "Titel"));
  format.Insert(new TBrowserColumn("Preis * 2", 8, 2, ""));
  MemStream out;
  format.Write(out);
  Bytes bytes = out.Contents();
  // The font takes 50 bytes and the count 2. Each text has a length of 2 bytes in front, and width
  // and decimals take 4 together. Title and name of the first column give 7 + 6, of the second 2 +
  // 11, so both columns take 17 bytes and the whole 86.
  ASSERT_EQ(bytes.size(), size_t(50 + 2 + (2 + 5 + 2 + 4 + 4) + (2 + 2 + 9 + 4)));
  // Numbers are stored in 16 bits, low byte first: -13 is 0xFFF3, and the weight 700 is 0x02BC
  // with its low byte at offset 8.
  EXPECT_EQ(bytes[0], 0xF3);  // height -13
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[8], 0xBC);  // weight 700
  EXPECT_EQ(bytes[10], 1);    // italic
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[18])), "Arial");
  EXPECT_EQ(bytes[50], 2);  // column count
  EXPECT_EQ(bytes[51], 0);

  MemStream in(bytes);
  TBrowserFormat again(in, 10);
  EXPECT_EQ(in.Status, 0);
  ASSERT_EQ(again.Count, 2);
  EXPECT_EQ(again.Font.lfHeight, -13);
  EXPECT_STREQ(again.Font.lfFaceName, "Arial");
  // An empty title is read as null and written again as an empty text, so the bytes still match.
  EXPECT_EQ(again.ColumnAt(1)->Title, nullptr);  // empty text: none
  MemStream out2;
  again.Write(out2);
  EXPECT_EQ(out2.Contents(), bytes);

  // Without the font: the columns alone.
  MemStream columns;
  again.WriteColumns(columns);
  Bytes columnBytes = columns.Contents();
  EXPECT_EQ(columnBytes, Bytes(bytes.begin() + 50, bytes.end()));
  MemStream in2(columnBytes);
  // The last argument says that the data starts at the column count. The font is then not read and
  // its height stays 0.
  TBrowserFormat plain(in2, 17, true);
  EXPECT_EQ(plain.Count, 2);
  EXPECT_EQ(plain.Font.lfHeight, 0);
}

TEST(BrowseFormatTest, ColumnInfoAndDamagedRecords) {
  Bytes b;
  Put16(b, 2);
  PutString(b, "Kopf");
  PutString(b, "");  // no name
  Put16(b, 7);
  Put16(b, 3);
  PutString(b, "");
  PutString(b, "Name");
  Put16(b, 12);
  Put16(b, uint32_t(-1));
  MemStream s(b);
  TBrowserFormat format(s, 15, true);
  ASSERT_EQ(format.Count, 2);
  EXPECT_EQ(format.ColumnAt(0)->Name, nullptr);
  char name[50] = "old", title[50] = "old";
  int16_t width = 99, decimals = 99;
  EXPECT_TRUE(format.GetColumnInfo(0, name, 49, width, decimals, title, 49));
  // A missing name is handed out as an empty text, not as null, and replaces what was in the
  // buffer.
  EXPECT_STREQ(name, "");
  EXPECT_STREQ(title, "Kopf");
  EXPECT_EQ(width, 7);
  EXPECT_EQ(decimals, 3);
  // The limit again leaves out the terminator: 2 lets "Na" through from "Name".
  EXPECT_TRUE(format.GetColumnInfo(1, name, 2, width, decimals, title, 49));
  EXPECT_STREQ(name, "Na");
  EXPECT_STREQ(title, "");
  EXPECT_EQ(decimals, -1);
  for (int32_t index : {-1, 2, 100}) {
    std::strcpy(name, "old");
    std::strcpy(title, "old");
    // Preset to values that differ from the stored ones, so the checks below can tell that an
    // index out of range leaves all four outputs alone.
    width = decimals = 99;
    EXPECT_FALSE(format.GetColumnInfo(index, name, 49, width, decimals, title, 49));
    EXPECT_STREQ(name, "old");
    EXPECT_STREQ(title, "old");
    EXPECT_EQ(width, 99);
    EXPECT_EQ(decimals, 99);
  }

  // Counts of 0 and below read an empty format; a short record stops at the
  // first column it cannot read.
  for (int16_t count : {0, -5}) {
    Bytes c;
    Put16(c, uint32_t(count));
    MemStream cs(c);
    TBrowserFormat empty(cs, 15, true);
    EXPECT_EQ(empty.Count, 0) << count;
    EXPECT_EQ(cs.Status, 0);
  }
  // Takes away the decimals of the second column and one byte of its width. The first column is
  // complete and is kept; the second must not be added half read.
  Bytes cut(b.begin(), b.end() - 3);
  cut[0] = 0xFF;  // 32767 columns announced
  cut[1] = 0x7F;
  MemStream cs(cut);
  TBrowserFormat partial(cs, 15, true);
  EXPECT_EQ(partial.Count, 1);
  EXPECT_NE(cs.Status, 0);
}

TEST(BrowseFormatTest, ColumnTexts) {
  // Kind 1 writes the field behind "$" and ignores the name, kind 3 puts the name in brackets, and
  // kind 2 ends with a space. Decimals of -1 add nothing, while 0 counts as a number and gives
  // ":0:0".
  struct Case {
    const char* field;
    int16_t kind;
    const char* name;
    int16_t decimals;
    const char* text;
  } cases[] = {
      {"Name", 1, "name", -1, "$Name"},
      {"Name", 1, "name", 2, "$Name:0:2"},
      {nullptr, 3, "a + b", -1, "(a + b)"},
      {nullptr, 3, "a + b", 2, "(a + b):0:2"},
      {nullptr, 2, "Kunde.Name", -1, "Kunde.Name "},
      {nullptr, 2, "Kunde.Name", 0, "Kunde.Name:0:0 "},
  };
  char text[256];
  for (const Case& c : cases) {
    EXPECT_TRUE(FormatBrowserColumnSpec(text, c.field, c.kind, c.name, c.decimals));
    EXPECT_STREQ(text, c.text);
  }
  std::string longName(250, 'x');
  // 250 characters and two brackets make 252, which fits into 255. With ":0:2" it would be 256, so
  // the next call returns false and leaves the text cut at 255.
  EXPECT_TRUE(FormatBrowserColumnSpec(text, nullptr, 3, longName.c_str(), -1));
  EXPECT_FALSE(FormatBrowserColumnSpec(text, nullptr, 3, longName.c_str(), 2));
  EXPECT_EQ(std::strlen(text), 255u);
}

TEST_F(TableTest, PreparedColumnsGiveTheirValues) {
  int8_t h = Table("SFSPALT", {{1, "Name", 20}, {3, "Preis", 2}});
  TZemDataSource* source = Source(h);
  Append(source, {{"Name", "Anna"}, {"Preis", "2.5"}});
  // The values are taken from the current record of the cursor, so a record has to be selected
  // before they are asked for.
  ASSERT_GE(source->MoveTo(kMoveFirst), 0);
  int8_t cursor = source->GetTableHandle();
  char value[256], expected[256];

  TBrowserColumn name("Name", 10, -1, "Kunde");
  TBrowserColumn price("Preis", 10, 2, nullptr);
  TBrowserColumn twice("Preis * 2", 10, 1, nullptr);
  for (TBrowserColumn* column : {&name, &price, &twice}) {
    EXPECT_EQ(column->Prepare(cursor), 0) << column->Name;
    EXPECT_TRUE(column->IsPrepared());
  }
  name.GetValueText(cursor, value, 255);
  EXPECT_STREQ(value, source->GetStr("Name", expected, 255));
  price.GetValueText(cursor, value, 255);
  // Searched for instead of compared, so any padding around the number does not matter. 2.5 with
  // two decimals gives "2.50", and doubled with one decimal "5.0".
  EXPECT_NE(std::string(value).find("2.50"), std::string::npos) << value;
  twice.GetValueText(cursor, value, 255);
  EXPECT_NE(std::string(value).find("5.0"), std::string::npos) << value;
  // Preparing again replaces the code.
  EXPECT_EQ(name.Prepare(cursor), 0);

  // Not accepted by the engine, too long, or never prepared: an empty text.
  TBrowserColumn bad("Name +* (", 10, -1, nullptr);
  EXPECT_NE(bad.Prepare(cursor), 0);
  // A well-formed text constant, so only its length can make it fail: 260 characters and two
  // quotes are 262, above the 255 that a column text may have.
  std::string longText = "\"" + std::string(260, 'y') + "\"";
  TBrowserColumn tooLong(longText.c_str(), 10, -1, nullptr);
  EXPECT_NE(tooLong.Prepare(cursor), 0);
  TBrowserColumn never("Name", 10, -1, nullptr);
  for (TBrowserColumn* column : {&bad, &tooLong, &never}) {
    EXPECT_FALSE(column->IsPrepared());
    std::strcpy(value, "old");
    column->GetValueText(cursor, value, 255);
    EXPECT_STREQ(value, "");
  }
}

TEST(ClipboardFormatTest, MaskElementsHaveTheirPrivateFormat) {
  // Comes first because the id read on the next line is the one this registration obtained.
  RegisterMaskElementFormat();
  uint32_t format = GetMaskElementFormat();
  // Registered clipboard formats have ids from 0xC000 up. Registering the same name again must
  // give the same id, which lets separate programs find each other's data.
  EXPECT_GE(format, 0xC000u);
  EXPECT_EQ(zem::ui::RegisterClipboardFormat("krMaskElement"), format);
  EXPECT_EQ(zem::ui::GetClipboardFormatMimeType(format), "application/x-cvnrun-krMaskElement");
  EXPECT_NE(zem::ui::RegisterClipboardFormat("anderes"), format);
  // Ids below that range are predefined and not registered by name, so there is no type to report.
  EXPECT_EQ(zem::ui::GetClipboardFormatMimeType(1), "");
}

}  // namespace
}  // namespace cvn
