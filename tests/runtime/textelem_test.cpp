// The text and decoration elements: what they draw on a drawing context,
// their output through the text context against golden files, "$"
// references over a real record, and their texts and formulas.
#include "runtime/forms/textelem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formbytes.h"
#include "include/zemcore.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/forms/elemfact.h"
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

// A text context that also notes the drawing calls the text leaves out.
class RecordingContext : public TTextualContext {
 public:
  // Tests that look only at Calls pass a null stream; those that also compare the written text
  // pass a real one.
  explicit RecordingContext(TkrStream* stream) : TTextualContext("test", stream, false) {}

  void SelectPen(const zem::ui::Pen& pen) override { Note("pen " + std::to_string(pen.width)); }
  // The line starts at Position, which is then moved to the end point so that a following LineTo
  // continues from there.
  bool LineTo(int32_t x, int32_t y) override {
    Note("line " + Point(Position.x, Position.y) + "-" + Point(x, y));
    Position = {x, y};
    return true;
  }
  bool Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) override {
    Note("rect " + Point(l, t) + "-" + Point(r, b));
    return true;
  }
  void RawTag(const TRect&, const char* text) override { Note(std::string("tag ") + text); }
  void SetLink(const char* url, const char*) override { Note(std::string("link ") + url); }
  void SetCommandLink(const char* command, const char*) override {
    Note(std::string("command ") + command);
  }
  void EndLink() override { Note("end link"); }
  // Notes the call and then passes it on, so one context can give both the list of calls and the
  // text output. The format and the colour aren't noted, so a test can't see a change in them.
  void DrawAlignedText(int32_t l, int32_t t, int32_t r, int32_t b, int32_t format,
                       int16_t alignment, Colorref color, const char* text) override {
    Note("text " + Point(l, t) + "-" + Point(r, b) + " " + std::to_string(alignment) + " " + text);
    TTextualContext::DrawAlignedText(l, t, r, b, format, alignment, color, text);
  }

  // Compares whole entries, not parts of them, and says nothing about order. Tests that depend on
  // the order compare Calls itself.
  bool Has(const std::string& call) const {
    for (const std::string& c : Calls)
      if (c == call) return true;
    return false;
  }
  std::vector<std::string> Calls;

 private:
  static std::string Point(int32_t x, int32_t y) {
    return std::to_string(x) + "," + std::to_string(y);
  }
  void Note(std::string call) { Calls.push_back(std::move(call)); }
};

// An element of the tag read from a record of the current version.
template <class T>
std::unique_ptr<T> Make(const ElementSpec& spec) {
  // The version 43 is given to both the writer and the reader, and the two must agree or the
  // record is read with the wrong layout. EXPECT is used because ASSERT can't return from a
  // function that has a result. The answer is null when the factory makes an element of another
  // type than T.
  Bytes record;
  test::PutElement(record, 43, spec);
  MemStream s(record);
  TMaskElement* element = GetMaskElementFactory()->ReadElement(s, 43);
  EXPECT_EQ(s.Status, 0);
  return std::unique_ptr<T>(dynamic_cast<T*>(element));
}

// Two leading bytes, the length of the text in 32 bits, then the text without a terminating zero.
// The length counts bytes, so each "\r\n" adds two.
Bytes TextTail(const std::string& text) {
  Bytes b = {0, 1};
  Put32(b, uint32_t(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

std::string Text(MemStream& stream) {
  Bytes bytes = stream.Contents();
  return std::string(bytes.begin(), bytes.end());
}

// A table KUNDEN (Name, Betrag) with one record, its cursor the primary
// table of expressions without a cursor of their own.
class CustomerTable {
 public:
  CustomerTable(const char* name, const char* amount) {
    std::string path = dir_.File("KUNDEN.DAT");
    // The engine asks for the columns by number, counted from 1; the 2 passed to ZemRltnCreate
    // must match the columns described here.
    auto fill = [](int16_t n, ZemFieldSpec* spec, int32_t) -> int16_t {
      std::strcpy(spec->name, n == 1 ? "Name" : "Betrag");
      spec->type = n == 1 ? 1 : 3;
      spec->size = n == 1 ? 20 : 2;
      return 0;
    };
    // The steps depend on each other: the file is created, then opened as a relation, then given a
    // cursor. Failures are reported with EXPECT, since ASSERT doesn't compile in a constructor.
    EXPECT_EQ(ZemRltnCreate(path.c_str(), "", 0, 2, 2, fill, 0, 0), 0);
    int8_t relation = ZemRltnOpen(path.c_str(), "", 0, -1);
    EXPECT_GT(relation, 0);
    cursor_ = ZemTableCreate(relation);
    EXPECT_GT(cursor_, 0);
    // The values are set between ZemTableAppend and ZemTableAppendConfirm, which stores the
    // record.
    EXPECT_EQ(ZemTableAppend(cursor_), 0);
    EXPECT_EQ(ZemTableSetStr(cursor_, "Name", name), 0);
    EXPECT_EQ(ZemTableSetStr(cursor_, "Betrag", amount), 0);
    EXPECT_EQ(ZemTableAppendConfirm(cursor_), 0);
    EXPECT_EQ(ZemSetPrimaryTable(cursor_), 0);
  }
  // The cursor goes before the relation it stands on. ZemRltnCloseAll closes every open relation,
  // so two of these tables can't be in use side by side. The directory member is destroyed after
  // this body, when the file in it is already closed.
  ~CustomerTable() {
    ZemTableDelete(cursor_);
    ZemRltnCloseAll();
  }

 private:
  test::TempDir dir_;
  int8_t cursor_ = 0;
};

class TextElementTest : public ::testing::Test {
 protected:
  TextElementTest() : mask_(1, nullptr), page_(mask_.PageAt(0)) {}

  template <class T>
  T* Add(const ElementSpec& spec) {
    // Make reads the element without a page, so Page is set here by hand. The pointer is released
    // to the page, and tests use the result without deleting it. T must be the class that belongs
    // to the tag, as a null from Make isn't caught here.
    T* element = Make<T>(spec).release();
    page_->Insert(element);
    element->Page = page_;
    return element;
  }

  // Must stay declared before page_: members are initialised in this order, and page_ is fetched
  // from the finished mask.
  TZemMask mask_;
  TMaskPage* page_;
};

TEST_F(TextElementTest, FrameCaptionStandsAboveTheFrameLine) {
  // A negative lfHeight gives the height of the characters themselves, here 40, not that of the
  // whole line.
  mask_.GetFormat(0)->Font.LogFont.lfHeight = -40;
  auto* frame = Add<TFrameElement>({.tag = etFrame,
                                    .left = 100,
                                    .top = 100,
                                    .right = 600,
                                    .bottom = 400,
                                    .frame = 5,
                                    .tail = test::LabelTail("Titel", 1)});
  MemStream out;
  RecordingContext context(&out);
  TPoint corner;
  // Paint reports the lower right corner of what it drew through corner, here 600 and 400. The
  // rectangle has the full box of the element and isn't shortened by the band of the caption.
  frame->Paint(context, 0, 0, corner, true, false, false);
  // One line of character height 40: a band of 52.
  EXPECT_TRUE(context.Has("text 100,100-600,152 1 Titel"));
  EXPECT_TRUE(context.Has("rect 100,100-600,400"));
  EXPECT_EQ(corner.x, 600);
  EXPECT_EQ(corner.y, 400);
  EXPECT_TRUE(frame->IsBackground());
}

TEST_F(TextElementTest, LinesByPositionThicknessAndOrientation) {
  struct Case {
    int16_t position, thickness, orientation;
    std::vector<std::string> lines;
  };
  // The box runs from 0,100 to 500,120. At an edge the middle of the line lies half a pen inside:
  // pen 7 at the bottom gives 120 - 3 = 117, and upright at the left gives x 3. Position 1 is the
  // middle, 110. Thickness 1 draws two lines of pen 3, at 98 and 104, which is 3 to either side of
  // 101.
  const Case cases[] = {
      {0, 1, 0, {"pen 3", "line 0,98-500,98", "line 0,104-500,104"}},
      {1, 0, 0, {"pen 3", "line 0,110-500,110"}},
      {2, 2, 0, {"pen 7", "line 0,117-500,117"}},
      {0, 2, 1, {"pen 7", "line 3,100-3,120"}},
  };
  for (const Case& c : cases) {
    Bytes tail;
    // The order of the three values is the layout of the record: position, thickness, orientation.
    // The comma operator keeps them in that order.
    Put16(tail, uint16_t(c.position)), Put16(tail, uint16_t(c.thickness)),
        Put16(tail, uint16_t(c.orientation));
    auto line = Make<TLineElement>(
        {.tag = etLine, .left = 0, .top = 100, .right = 500, .bottom = 120, .tail = tail});
    ASSERT_NE(line, nullptr);
    RecordingContext context(nullptr);
    TPoint corner;
    line->Paint(context, 0, 0, corner, true, false, false);
    // Other calls that Paint may make are left out, and the rest is compared as a list, so the pen
    // has to be selected before the lines are drawn.
    std::vector<std::string> drawn;
    for (const std::string& call : context.Calls)
      if (call.rfind("pen", 0) == 0 || call.rfind("line", 0) == 0) drawn.push_back(call);
    EXPECT_EQ(drawn, c.lines) << c.position << " " << c.thickness << " " << c.orientation;
  }
}

TEST_F(TextElementTest, LinksCommandsAndInvisibleLabels) {
  // A command link without a data source names record 0.
  Bytes formula = {0, 2};
  // The tail of a formula element. The reference below uses the same bytes, followed by a number
  // and the text of its command.
  Put16(formula, 6), Put16(formula, 1), PutString(formula, "'Wert'");
  Bytes command = formula;
  Put32(command, 1), PutString(command, "zeige");
  auto* reference = Add<TReferenceElement>({.tag = etReference, .tail = command});
  // An HTML command writes its value as a tag; a faulty one the error text.
  Bytes html;
  PutString(html, "'<hr>'");
  auto* tag = Add<THTMLCommand>({.tag = etHtmlCommand, .tail = html});
  Bytes broken;
  // The closing quote is missing on purpose, so that the expression can't be evaluated and the
  // error text appears in place of a value.
  PutString(broken, "'<hr");
  auto* faulty = Add<THTMLCommand>({.tag = etHtmlCommand, .tail = broken});
  // The frame value -1 makes the label invisible in normal painting, while the layout view still
  // draws it.
  auto* hidden =
      Add<TLabelElement>({.tag = etLabel, .frame = -1, .tail = test::LabelTail("geheim")});

  CustomerTable table("Berger", "100");
  RecordingContext context(nullptr);
  TPoint corner;
  // All four elements paint into one context, so the checks below search the calls and don't rely
  // on their position.
  for (TMaskElement* element : std::vector<TMaskElement*>{reference, tag, faulty, hidden})
    element->Paint(context, 0, 0, corner, true, false, false);
  // The record number is appended to the command as a parameter, with the ampersand already
  // escaped for HTML.
  EXPECT_TRUE(context.Has("command zeige&amp;rid=0"));
  EXPECT_TRUE(context.Has("end link"));
  // The box is the one ElementSpec gives when a test sets none. The formula appears as written,
  // with its quotes, whereas the HTML command evaluates '<hr>' and loses them.
  EXPECT_TRUE(context.Has("text 10,20-110,60 0 'Wert'"));
  EXPECT_TRUE(context.Has("tag <hr>"));
  EXPECT_TRUE(context.Has("tag Error in Expression"));
  EXPECT_FALSE(context.Has("text 10,20-110,60 0 geheim"));
  EXPECT_EQ(tag->GetOutputKind(), 1);

  // The layout view shows hidden texts and commands as they are written.
  RecordingContext layout(nullptr);
  // The last argument selects the layout view. The new context matters: in the old one the calls
  // of the first painting would still be found, and the check that no tag was written would fail.
  hidden->Paint(layout, 0, 0, corner, true, false, true);
  tag->Paint(layout, 0, 0, corner, true, false, true);
  EXPECT_TRUE(layout.Has("text 10,20-110,60 0 geheim"));
  EXPECT_TRUE(layout.Has("text 10,20-110,60 0 '<hr>'"));
  EXPECT_FALSE(layout.Has("tag <hr>"));
}

TEST_F(TextElementTest, FormulaTextsKindsAndCopies) {
  // Built directly with page, box and text, without going through a record.
  TExpressionElement formula(page_, 0, 0, 200, 40, "Betrag * 2");
  char buffer[64];
  EXPECT_EQ(formula.GetText(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "Betrag * 2");
  EXPECT_EQ(formula.GetLineCount(), 1);
  // The two counts differ: GetLineCount answers 1 while the attribute holds 2, so one can't stand
  // in for the other.
  EXPECT_EQ(formula.Attrs.LineCount, 2);
  EXPECT_TRUE(formula.IsCalculated());
  // The line count and the kind of the formula are tied together: more than one line turns kind 6
  // into kind 1, and going back to one line restores 6.
  formula.SetLineCount(3);
  EXPECT_EQ(formula.Formula.Kind, 1);
  EXPECT_EQ(formula.GetLineCount(), 3);
  formula.SetLineCount(1);
  EXPECT_EQ(formula.Formula.Kind, 6);
  // The copy is taken before the original is cleared. That it still answers "Betrag * 2"
  // afterwards proves that it has a formula text of its own.
  std::unique_ptr<TMaskElement> copy(formula.Clone());
  // With kind 0 the text passed in is dropped and the formula becomes null. GetText still succeeds
  // then and gives a placeholder.
  formula.SetExpression(0, "ignoriert");
  EXPECT_EQ(formula.Formula.Formula, nullptr);
  EXPECT_EQ(formula.GetText(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "<Keine Formel>");
  EXPECT_EQ(static_cast<TExpressionElement*>(copy.get())->GetText(buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "Betrag * 2");
  // The same broken text passes under kind 0, where there is no formula to check, and is refused
  // under kind 1.
  EXPECT_EQ(formula.CheckExpression(0, "((("), 0);
  EXPECT_NE(formula.CheckExpression(1, "((("), 0);

  TLabelElement label(page_, 0, 0, 10, 10, "abc");
  EXPECT_EQ(label.GetTextLength(), 3);
  // The negative answer doesn't mean that nothing happened: the label is empty afterwards, as the
  // length shows.
  EXPECT_EQ(label.SetText(""), -1000);
  EXPECT_EQ(label.GetTextLength(), 0);
  EXPECT_EQ(label.SetText("neu"), 0);
  label.GetTypeName(buffer, 63);
  EXPECT_STREQ(buffer, "Beschriftung");
}

// Labels, a frame, a formula shown without a data source and a multi-line
// text, output through the text context.
TEST_F(TextElementTest, OutputThroughTheTextContext) {
  // The three labels lie in boxes 42 high, one text line each, and 480 wide, which is 30 cells of
  // 16. The elements are added from top to bottom because the cursor of the text context only
  // moves on.
  Add<TLabelElement>({.tag = etLabel,
                      .left = 0,
                      .top = 0,
                      .right = 480,
                      .bottom = 42,
                      .tail = test::LabelTail("links")});
  Add<TLabelElement>({.tag = etLabel,
                      .left = 0,
                      .top = 42,
                      .right = 480,
                      .bottom = 84,
                      .tail = test::LabelTail("mitte", 1)});
  Add<TLabelElement>({.tag = etLabel,
                      .left = 0,
                      .top = 84,
                      .right = 480,
                      .bottom = 126,
                      .tail = test::LabelTail("rechts", 2)});
  Add<TFrameElement>({.tag = etFrame,
                      .left = 0,
                      .top = 126,
                      .right = 480,
                      .bottom = 300,
                      .tail = test::LabelTail("Rahmen")});
  Bytes formula = {0, 2};
  Put16(formula, 6), Put16(formula, 1), PutString(formula, "Betrag * 2");
  Add<TExpressionElement>(
      {.tag = etFormula, .left = 0, .top = 300, .right = 480, .bottom = 342, .tail = formula});
  // The text holds a line end and a "$$", which comes out as a single "$".
  Add<TFormattedTextElement>({.tag = etFormattedText,
                              .left = 0,
                              .top = 342,
                              .right = 480,
                              .bottom = 500,
                              .tail = TextTail("Eine Zeile\r\nund $$ noch eine")});
  MemStream out;
  TTextualContext context("seite", &out, false);
  context.BeginPage();
  for (int32_t i = 0; i < page_->Count; i++) {
    // Each element gets fresh parameters, so a lower edge or an unfinished text left by one can't
    // affect the next.
    TPrintParams params(0, 0, 2000, 2970, false);
    page_->ElementAt(i)->Output(context, params);
    // Drops the rest of an unfinished text, if there is one, before the parameters go out of
    // scope.
    params.ClearContinuation();
  }
  context.EndPage();
  EXPECT_EQ(Text(out), test::ReadFile(ZEM_FIXTURES_DIR "/forms/text_elements.txt"));
}

// A multi-line text longer than the space left goes on on the next page
// from the first line not drawn.
TEST_F(TextElementTest, MultiLineTextContinuesOnTheNextPage) {
  std::string text;
  // Each line is 9 bytes long, 7 for "Zeile n" and 2 for the line end, so offsets into the text
  // are multiples of 9.
  for (int i = 1; i <= 6; i++) text += "Zeile " + std::to_string(i) + "\r\n";
  auto* element = Add<TFormattedTextElement>({.tag = etFormattedText,
                                              .left = 0,
                                              .top = 0,
                                              .right = 480,
                                              .bottom = 600,
                                              .tail = TextTail(text)});
  MemStream out;
  // The lower limit of 126 leaves room for exactly three lines of 42.
  TPrintParams params(0, 0, 2000, 126, false);
  {
    TTextualContext context("seite", &out, false);
    element->Output(context, params);
  }
  // A continuation that isn't null means that text is left over. ASSERT stops the test here, as
  // the next check reads through the pointer.
  ASSERT_NE(params.Continuation, nullptr);
  EXPECT_EQ(params.Continuation->Position, 27);  // three lines of "Zeile n\r\n"
  // Only the limit is raised for the new page. The same parameters are passed on, because they
  // carry the offset 27 at which the second output starts.
  params.Bottom = 2970;
  out.Write("\f", 1);
  {
    TTextualContext context("seite", &out, false);
    element->Output(context, params);
  }
  EXPECT_EQ(params.Continuation, nullptr);
  // The output moves the limit from 2970 up to 600, the lower edge of the element's box.
  EXPECT_EQ(params.Bottom, 600);
  EXPECT_EQ(Text(out), test::ReadFile(ZEM_FIXTURES_DIR "/forms/two_pages.txt"));
}

// On a page a value of several lines in a box of one line takes as many
// lines as it has: every element after it moves down by the growth, and the
// page ends lower. In a form the value keeps to its box.
TEST_F(TextElementTest, AValueOfSeveralLinesGrowsOnPagesAndKeepsToItsBoxInForms) {
  page_->SetPageSize(1000, 84);
  // Both "\r\n" and a lone "\n" end a line, so the value has three lines: it needs 126 where its
  // box has 42, a growth of 84.
  auto* value = Add<TLabelElement>({.tag = etLabel,
                                    .left = 0,
                                    .top = 0,
                                    .right = 400,
                                    .bottom = 42,
                                    .tail = test::LabelTail("Zeile1\r\nZeile2\nZeile3")});
  Add<TLabelElement>({.tag = etLabel,
                      .left = 500,
                      .top = 0,
                      .right = 900,
                      .bottom = 42,
                      .tail = test::LabelTail("daneben")});
  Add<TLabelElement>({.tag = etLabel,
                      .left = 0,
                      .top = 42,
                      .right = 400,
                      .bottom = 84,
                      .tail = test::LabelTail("darunter")});
  MemStream out;
  RecordingContext context(&out);
  context.BeginPage();
  // The page is output at y 1000, which is added to every position checked below.
  TPrintParams params(0, 1000, 2000, 2970, false);
  int32_t index = 0;
  page_->Output(context, index, params);
  // The index has moved past the last of the three elements, so nothing is left for another page.
  EXPECT_EQ(index, 3);
  EXPECT_EQ(params.Bottom, 1000 + 84 + 2 * 42);
  // The value runs from 1000 to 1126. The label beside it also moves down by 84, from 1000 to
  // 1084, because it comes later in the page, but its lower edge is given as 1126. The label below
  // goes from 1042 to 1126. The whole list is compared, so the order of the elements counts as
  // well.
  EXPECT_EQ(context.Calls,
            (std::vector<std::string>{"rect 0,1000-400,1126",
                                      "text 0,1000-400,1126 0 Zeile1\r\nZeile2\nZeile3",
                                      "rect 500,1084-900,1126", "text 500,1084-900,1126 0 daneben",
                                      "rect 0,1126-400,1168", "text 0,1126-400,1168 0 darunter"}));

  // The calls of the page output are removed first, so that the list holds only what Paint adds.
  context.Calls.clear();
  TPoint corner;
  // The same element painted as in a form: the text is passed on with all its lines, but the box
  // and the reported corner stay at 42.
  value->Paint(context, 0, 0, corner, true, false, false);
  EXPECT_EQ(context.Calls, (std::vector<std::string>{
                               "rect 0,0-400,42", "text 0,0-400,42 0 Zeile1\r\nZeile2\nZeile3"}));
  EXPECT_EQ(corner.y, 42);
  context.EndPage();
}

// "$" references over a record of a real table: a name, a parenthesised
// expression, "$$", a faulty expression and a value that holds "$".
TEST_F(TextElementTest, DollarReferencesOverARecord) {
  // The table must exist while the element is output, since the names in the expressions are
  // looked up in the primary table. The "$" in the name tests a value that looks like a reference
  // itself.
  CustomerTable table("Kosten $5", "21");
  // A reference in parentheses runs to the matching one, so the inner (1 + 1) doesn't end it: 21 *
  // 2 gives "42,00". The box is 1600 wide, or 100 cells, so the result of 66 characters stays on
  // one line.
  auto* element = Add<TFormattedTextElement>(
      {.tag = etFormattedText,
       .left = 0,
       .top = 0,
       .right = 1600,
       .bottom = 200,
       .tail = TextTail("$Name; $(Betrag * (1 + 1)) kostet $$; $(Betrag +) $")});
  MemStream out;
  TTextualContext context("seite", &out, false);
  TPrintParams params(0, 0, 2000, 2970, false);
  element->Output(context, params);
  // The value's own "$" stays; "$" at the end evaluates an empty expression.
  EXPECT_EQ(Text(out), "Kosten $5; 42,00 kostet $; ERROR IN EXPRESSION ERROR IN EXPRESSION");
}

}  // namespace
}  // namespace cvn
