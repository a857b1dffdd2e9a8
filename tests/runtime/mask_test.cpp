// The form model: unique names, formats, row layout, painting, paginated
// output with continuation, coupled page sizes, colours, collection errors,
// evaluation and column services over a real table, the module wrapper and
// the relation base directories.
#include "runtime/forms/mask.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/resources.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/forms/zemmodule.h"
#include "runtime/imaging/win/krgraphic.h"
#include "runtime/krlib/kraction.h"
#include "runtime/krlib/krstring.h"
#include "runtime/reports/textctx.h"
#include "uitest.h"
#include "zemcore.h"

namespace cvn {
namespace {

// Stands for the element classes: named "Testfeld", optionally grows in
// output or continues on the next page once, and records where it was output.
class TTestElement : public TMaskElement {
 public:
  TTestElement(int32_t left, int32_t top, int32_t right, int32_t bottom, const char* name = nullptr)
      : TMaskElement(nullptr, 0, left, top, right, bottom) {
    TypeTag = 99;
    // Without a name the element is left for the mask to name, from its type name and a number,
    // when it is inserted.
    SetName(name);
  }
  TMaskElement* Clone() const override { return new TTestElement(*this); }
  void GetTypeName(char* buffer, int16_t length) const override {
    CopyStringBounded(buffer, "Testfeld", length);
  }
  void AttachDataSource() override { events.push_back("attach"); }
  void RefreshData() override { events.push_back("refresh"); }
  void Output(TSgmlContext& context, TPrintParams& params) override {
    // Noted before the base class runs, so the list holds the position at which each output began,
    // with params.Y as the page's origin.
    outputTops.push_back(params.Y + Rect.top);
    TMaskElement::Output(context, params);
    // Plays an element whose content needed more height than its rectangle; the page is expected
    // to shift what follows by this amount.
    params.Bottom += grow;
    // A continuation left in params tells the page that this element is unfinished. With
    // continuePages at 2, the first two calls leave Position at 1 and 2, and the third reads the 2
    // and clears the continuation so that output can go on to the next element.
    if (continuePages > 0) {
      if (!params.Continuation) params.Continuation = new TMemoPos;
      params.Continuation->Position++;
      continuePages--;
    } else if (params.Continuation) {
      continuedFrom = params.Continuation->Position;
      params.ClearContinuation();
    }
  }

  int32_t grow = 0;
  int continuePages = 0;
  int32_t continuedFrom = 0;
  std::vector<int32_t> outputTops;
  // Keeps the order of calls, so tests can tell an element that was attached and refreshed from
  // one that was merely refreshed.
  std::vector<std::string> events;
};

class TTestMask : public TMask {
 public:
  using TMask::TMask;
  TZemModule* GetModule() override { return nullptr; }
  void SetModule(TZemModule*) override {}
  // Takes the size of page 0, so a mask without pages raises the collection error here as well.
  void GetFormSize(TSize& size) override {
    int32_t w, h;
    GetPageSize(0, w, h);
    size = {w, h};
  }
  TMaskElement* CreateFieldElement(const ZemFieldSpec&, bool) override { return nullptr; }
  TkrStringList* GetFieldNames() override { return new TkrStringList(10, 10); }
};

// Page -1, like any number out of range in these tests, means the last page. The returned pointer
// is for looking at the element; the tests delete an element themselves only after taking it off
// its page.
TTestElement* Add(TMask& mask, int32_t left, int32_t top, int32_t right, int32_t bottom,
                  const char* name = nullptr, int32_t page = -1) {
  auto* e = new TTestElement(left, top, right, bottom, name);
  mask.InsertElement(page, -1, e);
  return e;
}

// The number decides where InsertFormat sorts the format in; it is not the index that elements
// store.
TkrFormat* Format(int number) {
  return new TkrFormat(number, ("F" + std::to_string(number)).c_str(), TkrFont());
}

TEST(MaskTest, NewFormAndPagesHaveTheirDefaults) {
  TTestMask mask(2, nullptr);
  ASSERT_EQ(mask.Count, 2);
  ASSERT_EQ(mask.GetFormatCount(), 1);
  EXPECT_EQ(mask.GetFormat(0)->Number, 0);
  EXPECT_EQ(mask.Generation, 2);
  EXPECT_EQ(std::vector<int16_t>(mask.Grid, mask.Grid + 6),
            (std::vector<int16_t>{0, 10, 0, 10, 0, 1}));
  for (Colorref c : mask.CustomColors) EXPECT_EQ(c, 0xFFFFFFu);
  TMaskPage* page = mask.PageAt(1);
  EXPECT_EQ(page->Width, 1000);
  EXPECT_EQ(page->Height, 700);
  EXPECT_EQ(page->Color, 0xC0C0C0u);
  EXPECT_EQ(page->Spacing, 40);

  // A page added later takes over a size already set in the mask, 500 by 300, instead of the
  // default 1000 by 700.
  mask.SetPageSize(500, 300, 0);
  mask.AddPage();
  EXPECT_EQ(mask.PageAt(2)->Width, 500);
  EXPECT_EQ(mask.PageAt(2)->Height, 300);
  // Built without a page count, the mask lacks even the default format, but its first page still
  // gets the default width.
  TTestMask empty(nullptr);
  EXPECT_EQ(empty.GetFormatCount(), 0);
  empty.AddPage();
  EXPECT_EQ(empty.PageAt(0)->Width, 1000);
}

TEST(MaskTest, CreatePageByType) {
  TTestMask mask(0, nullptr);
  for (int16_t type = 0; type <= 7; ++type) {
    // CreatePage does not insert the page, as the count of 0 below shows, so the caller has to own
    // it.
    std::unique_ptr<TMaskPage> page(mask.CreatePage(type, false));
    ASSERT_NE(page, nullptr) << type;
    EXPECT_EQ(page->PageType, type);
    EXPECT_EQ(dynamic_cast<TGroupPage*>(page.get()) != nullptr, type == ptGroup);
    EXPECT_EQ(mask.Count, 0);
  }
  EXPECT_EQ(mask.CreatePage(8, false), nullptr);
  EXPECT_EQ(mask.CreatePage(-1, false), nullptr);
  // With true as second argument the page does not get the usual defaults: width and colour stay
  // 0.
  std::unique_ptr<TMaskPage> reading(mask.CreatePage(ptGroup, true));
  EXPECT_EQ(reading->Width, 0);
  EXPECT_EQ(reading->Color, 0u);
}

TEST(MaskTest, CollectionErrorsRaiseTheirTexts) {
  TTestMask mask(1, nullptr);
  try {
    // The message carries the requested index as Info and names the collection that failed: the
    // mask here, the page in the next block.
    mask.PageAt(5);
    FAIL();
  } catch (const xmsg& e) {
    EXPECT_EQ(e.why(), "CollectionError TMask, Code=-1, Info=5.");
  }
  try {
    mask.PageAt(0)->ElementAt(3);
    FAIL();
  } catch (const xmsg& e) {
    EXPECT_EQ(e.why(), "Mask page error: Code=-1, Info=3.");
  }
  int32_t w, h;
  // Index 1 equals the page count, the first invalid index.
  EXPECT_THROW(mask.GetPageSize(1, w, h), xmsg);
  TTestMask empty(nullptr);
  TSize size;
  EXPECT_THROW(empty.GetFormSize(size), xmsg);
}

TEST(MaskTest, InsertedElementsGetUniqueNamesAndValidFormats) {
  // With the default format there are three formats, so 0 to 2 are valid indexes for the elements
  // below.
  TTestMask mask(2, nullptr);
  mask.InsertFormat(Format(1));
  mask.InsertFormat(Format(2));
  TTestElement* first = Add(mask, 0, 0, 10, 10, "Name", 0);
  // Names are compared without regard to case, so "NAME" collides with "Name" and is replaced by
  // the type name and the first free number.
  TTestElement* second = Add(mask, 0, 0, 10, 10, "NAME");
  TTestElement* third = Add(mask, 0, 0, 10, 10);
  // Testfeld1 and Testfeld2 are taken by now, so this one becomes Testfeld3. Its format index 9 is
  // beyond the last format and falls back to 0, and page 7 does not exist, so it lands on the last
  // page.
  auto* fourth = new TTestElement(0, 0, 10, 10, "Testfeld1");
  fourth->FormatIndex = 9;
  mask.InsertElement(7, -1, fourth);

  EXPECT_STREQ(first->Name, "Name");
  EXPECT_STREQ(second->Name, "Testfeld1");
  EXPECT_STREQ(third->Name, "Testfeld2");
  EXPECT_STREQ(fourth->Name, "Testfeld3");
  EXPECT_EQ(fourth->FormatIndex, 0);
  EXPECT_EQ(second->Page, mask.PageAt(1));
  EXPECT_EQ(mask.PageAt(1)->Count, 3);
  EXPECT_EQ(mask.FindElement("testfeld2"), third);
  EXPECT_EQ(mask.FindElement("Fehlt"), nullptr);

  // Counterpart to the element above: a valid format index survives the insertion, and position 0
  // puts the element before those already on the page.
  auto* kept = new TTestElement(0, 0, 10, 10);
  kept->FormatIndex = 2;
  mask.InsertElement(0, 0, kept);
  EXPECT_EQ(kept->FormatIndex, 2);
  EXPECT_EQ(mask.PageAt(0)->ElementAt(0), kept);
  EXPECT_TRUE(kept->events.empty());  // no data source: not attached
}

// Format indexes of four elements (0, 1, 2, 3) after each change.
TEST(MaskTest, FormatChangesMoveElementIndexesButNeverZero) {
  TTestMask mask(1, nullptr);
  // Together with the default format number 0 this gives the order 0, 10, 20, 30 at indexes 0 to
  // 3.
  for (int n : {10, 20, 30}) mask.InsertFormat(Format(n));
  ASSERT_EQ(mask.GetFormatCount(), 4);
  std::vector<TTestElement*> elements;
  for (int16_t i = 0; i < 4; ++i) {
    elements.push_back(Add(mask, 0, 0, 10, 10));
    elements.back()->SetFormatIndex(i);
  }
  auto indexes = [&] {
    std::vector<int> out;
    for (auto* e : elements) out.push_back(e->FormatIndex);
    return out;
  };

  // Number -5 sorts before 0 and takes index 0. The indexes from 1 upwards move along with their
  // formats, but an element at 0 stays there and so uses the new format from now on.
  auto* lowest = new TkrFormat(-5, "Tief", TkrFont());
  EXPECT_EQ(mask.InsertFormat(lowest), 0);
  EXPECT_EQ(mask.GetFormat(0), lowest);
  EXPECT_EQ(indexes(), (std::vector<int>{0, 2, 3, 4}));

  // Sorted in behind every other format, so no element index has to move.
  EXPECT_EQ(mask.InsertFormat(Format(99)), 5);
  EXPECT_EQ(indexes(), (std::vector<int>{0, 2, 3, 4}));
  EXPECT_EQ(mask.InsertFormat(Format(15)), 3);  // between 10 and 20
  EXPECT_EQ(indexes(), (std::vector<int>{0, 2, 4, 5}));

  // The formats are now -5, 0, 10, 15, 20, 30, 99. Deleting index 2, number 10, drops the element
  // that used it to index 1 and lowers the higher ones by one.
  mask.DeleteFormat(2);
  EXPECT_EQ(indexes(), (std::vector<int>{0, 1, 3, 4}));
  // Index 0 cannot go lower, so the first element stays at 0 while the second arrives there from
  // 1.
  mask.DeleteFormat(0);
  EXPECT_EQ(indexes(), (std::vector<int>{0, 0, 2, 3}));
  // An index that does not exist is ignored: seven formats less the two deleted leave five.
  mask.DeleteFormat(17);
  EXPECT_EQ(indexes(), (std::vector<int>{0, 0, 2, 3}));
  EXPECT_EQ(mask.GetFormatCount(), 5);
}

struct Box {
  int32_t left, top, right, bottom;
  bool operator==(const Box&) const = default;
};
// Lets a failed comparison print the coordinates of each box.
std::ostream& operator<<(std::ostream& out, const Box& b) {
  return out << "(" << b.left << "," << b.top << "," << b.right << "," << b.bottom << ")";
}
// Lists the rectangles in the page's element order, so one comparison checks positions and sorting
// together.
std::vector<Box> Boxes(TMaskPage& page) {
  std::vector<Box> out;
  for (int32_t i = 0; i < page.Count; ++i) {
    const TRect& r = page.ElementAt(i)->Rect;
    out.push_back({r.left, r.top, r.right, r.bottom});
  }
  return out;
}

TEST(MaskTest, RowLayoutSortsTrimsAlignsAndClosesGaps) {
  TTestMask mask(1, nullptr);
  TMaskPage& page = *mask.PageAt(0);
  // Inserted first on purpose: b is element 0 until the sort, and its top of 30 becomes the top of
  // the row although a ends up in front.
  TTestElement* b = Add(mask, 240, 30, 340, 80);
  TTestElement* a = Add(mask, 100, 10, 200, 50);
  page.SetLayout(plRow);
  // Sorted by left edge, aligned to the top of the placed element 0 (b).
  EXPECT_EQ(page.ElementAt(0), a);
  // The page's spacing of 40 stands before the first element and between neighbours: a keeps its
  // width of 100 and ends at 140, so b starts at 180. Heights are kept.
  EXPECT_EQ(Boxes(page), (std::vector<Box>{{40, 30, 140, 70}, {180, 30, 280, 80}}));

  // A drop between a and b: a ends one spacing before the drop point.
  auto* c = new TTestElement(150, 77, 210, 97);
  mask.InsertElement(0, -1, c);
  EXPECT_EQ(page.ElementAt(1), c);
  // With c dropped at 150, a is cut to end at 110, and b follows 40 after c's right edge of 210.
  // The whole row takes over the top of the dropped element, 77.
  EXPECT_EQ(Boxes(page),
            (std::vector<Box>{{40, 77, 110, 117}, {150, 77, 210, 97}, {250, 77, 350, 127}}));
  page.FitRowWidth();
  // The right edge of the last element, 350, plus one spacing.
  EXPECT_EQ(page.Width, 390);

  TRect all;
  page.PlaceElement(a, {1000, 5, 1040, 25}, &all);  // to the end of the row
  EXPECT_EQ(page.ElementAt(2), a);
  EXPECT_EQ(all.right, page.Width);

  page.RemoveElementAt(0);  // c
  EXPECT_EQ(page.Count, 2);
  EXPECT_EQ(page.ElementAt(0), b);
  EXPECT_EQ(b->Rect.left, 40);
  // Placing a at 1000 stretched b, which began at 250, to end one spacing earlier at 960, a width
  // of 710. With c gone b runs from 40 to 750, and a starts one spacing later.
  EXPECT_EQ(a->Rect.left, 790);
  page.RemoveElementAt(5);
  EXPECT_EQ(page.Count, 2);
  // Removal takes the element off the page without deleting it, so the test has to. Index 5 above
  // does not exist and changes nothing.
  delete c;

  page.SetLayout(plFree);
  TRect changed;
  page.PlaceElement(a, {0, 0, 10, 10}, &changed);
  // The reported area joins the old place of a, 790 to 830 across and 5 to 25 down, with the new
  // one, so that both can be repainted.
  EXPECT_EQ(Box(changed.left, changed.top, changed.right, changed.bottom), (Box{0, 0, 830, 25}));
  page.Arrange(&changed);
  // In a free layout there is nothing to rearrange; the rectangle is overwritten with an empty
  // one, not left at its earlier value.
  EXPECT_EQ(Box(changed.left, changed.top, changed.right, changed.bottom), (Box{0, 0, 0, 0}));
  TMaskPage emptyRow(&mask);
  emptyRow.SetLayout(plRow);
  emptyRow.FitRowWidth();
  EXPECT_EQ(emptyRow.Width, 40);
}

// Records what painting does to a context.
class RecordingContext : public TSgmlContext {
 public:
  RecordingContext() : TSgmlContext("Maske") {}
  // The context owns the text it is handed and must delete it. Position -1 reports that the whole
  // text has been output and nothing is left for a next page.
  void DrawWrappedText(const TRect& rect, int32_t bottom, int32_t format, int16_t, Colorref color,
                       TFormattedText* text, int32_t& position) override {
    log.push_back("text " + std::to_string(rect.left) + "," + std::to_string(bottom) + " f" +
                  std::to_string(format) + " c" + std::to_string(color));
    delete text;
    position = -1;
  }
  void DrawAlignedText(int32_t left, int32_t top, int32_t, int32_t, int32_t format, int16_t,
                       Colorref, const char* text) override {
    log.push_back("line " + std::to_string(left) + "," + std::to_string(top) + " f" +
                  std::to_string(format) + " " + text);
  }
  TSize GetTextExtent(const char*, int32_t) override { return {}; }
  TSize GetTabbedTextExtent(const char*, int32_t, int32_t, const int32_t*) override { return {}; }
  TkrDC* GetDC() override { return nullptr; }
  void SelectBrush(const zem::ui::Brush& brush) override {
    log.push_back("brush " + std::to_string(brush.color));
  }
  void SelectStockObject(int object) override { log.push_back("stock " + std::to_string(object)); }
  bool Rectangle(int32_t l, int32_t t, int32_t r, int32_t b) override {
    log.push_back("rect " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) +
                  "," + std::to_string(b));
    return true;
  }
  void RestoreBrush() override { log.push_back("restore brush"); }
  void RestorePen() override { log.push_back("restore pen"); }
  int SetBkMode(int mode) override {
    log.push_back("bk " + std::to_string(mode));
    return 0;
  }
  // Keeps the current point between calls, so chained LineTo calls are recorded as separate
  // segments. They go to their own list, which leaves the order of entries in log free of line
  // drawing.
  void MoveTo(int32_t x, int32_t y) override { from = {x, y}; }
  bool LineTo(int32_t x, int32_t y) override {
    lines.push_back({from.x, from.y, x, y});
    from = {x, y};
    return true;
  }
  // The width of the graphic identifies which bitmap was drawn, as the rectangle says nothing
  // about its source.
  void DrawPicture(int32_t l, int32_t t, int32_t r, int32_t b, int16_t mode, TkrGraphic* graphic,
                   const char*) override {
    log.push_back("picture " + std::to_string(l) + "," + std::to_string(t) + "," +
                  std::to_string(r) + "," + std::to_string(b) + " mode " + std::to_string(mode) +
                  " width " + std::to_string(graphic->GetWidth()));
  }
  void BeginRow() override { log.push_back("row"); }
  void EndRow() override { log.push_back("end row"); }
  void BeginCell(int32_t percent) override { log.push_back("cell " + std::to_string(percent)); }

  std::vector<std::string> log;
  std::vector<Box> lines;
  TPoint from;
};

TEST(MaskTest, ElementPaintFillsFramesAndReportsItsCorner) {
  TTestMask mask(1, nullptr);
  TTestElement* e = Add(mask, 10, 20, 110, 70);
  e->SetAppearance(5, 0x123456, 0);
  RecordingContext context;
  TPoint corner;
  e->Paint(context, 100, 1000, corner, true, false, false);
  // The element's rectangle is moved by the offset 100, 1000, and 1193046 is 0x123456 in decimal.
  // The fill comes first and pen and brush are restored after it, before the frame is drawn.
  std::vector<std::string> expected{"brush 1193046", "stock 8",       "rect 110,1020,210,1070",
                                    "restore pen",   "restore brush", "bk 1",
                                    "stock 7",       "bk 2"};
  EXPECT_EQ(context.log, expected);
  EXPECT_FALSE(context.lines.empty());  // the frame
  EXPECT_EQ(corner.x, 210);
  EXPECT_EQ(corner.y, 1070);

  // Transparent without a frame draws nothing; in the layout view it is outlined.
  RecordingContext plain;
  e->SetAppearance(0, TransparentColor, 0);
  e->Paint(plain, 0, 0, corner, true, false, false);
  EXPECT_TRUE(plain.log.empty());
  e->Paint(plain, 0, 0, corner, true, false, true);
  EXPECT_EQ(plain.log, (std::vector<std::string>{"bk 1", "stock 7", "bk 2"}));

  // The inner rectangle leaves room for a frame.
  TRect inner;
  e->GetInnerRect(inner);
  EXPECT_EQ(inner.left, 10);
  e->SetFrameStyle(1);
  e->GetInnerRect(inner);
  // Frame style 1 takes 5 units off each side of 10, 20, 110, 70; without a frame the inner
  // rectangle equalled the element's own.
  EXPECT_EQ(Box(inner.left, inner.top, inner.right, inner.bottom), (Box{15, 25, 105, 65}));
}

TEST(MaskTest, TextHelpersUseTheElementsFormatAndColour) {
  TTestMask mask(1, nullptr);
  mask.InsertFormat(Format(1));
  TTestElement* e = Add(mask, 10, 20, 110, 70);
  e->SetAppearance(0, 0x0000FF, 1);
  RecordingContext context;
  // Lives on the stack, while the context deletes the text it receives, so DrawTextInFormat has to
  // hand over a copy.
  TFormattedText text("Hallo", 80);
  int32_t position = 0;
  e->DrawTextInFormat(context, text, {1, 2, 3, 40}, 0, position);
  e->DrawLineInFormat(context, "Zeile", 5, 6, 7, 8, 1);
  // In the log f1 is the element's format index and c255 its colour 0x0000FF; the 40 is the bottom
  // of the rectangle passed in.
  EXPECT_EQ(context.log, (std::vector<std::string>{"text 1,40 f1 c255", "line 5,6 f1 Zeile"}));
  EXPECT_EQ(position, -1);
}

TEST(MaskTest, SymbolIsAResourceBitmapInsideTheFrame) {
  constexpr int kSymbol = 64001;
  QImage bitmap(12, 7, QImage::Format_RGB32);
  bitmap.fill(Qt::red);
  // The bitmap goes into the program's shared resources and is found there by number. Its width of
  // 12 reappears in the expected log entry.
  zem::ui::ProgramResources().AddBitmap(kSymbol, bitmap);
  // Belongs to no page or mask, so drawing a symbol must work from the element's own rectangle and
  // frame style.
  TTestElement e(100, 200, 300, 400);
  e.SetFrameStyle(2);
  RecordingContext context;
  e.DrawSymbol(context, kSymbol);
  e.DrawSymbol(context, kSymbol + 1);  // no such bitmap: nothing
  EXPECT_EQ(context.log, std::vector<std::string>{"picture 109,209,287,387 mode 2 width 12"});
}

TEST(MaskTest, PagePaintClipsAndDrawsRowColumnLines) {
  TTestMask mask(1, nullptr);
  TMaskPage& page = *mask.PageAt(0);
  page.SetPageSize(400, 100);
  // The colours 1 and 2 serve as marks: the brush entries in the log tell which of the two
  // elements was painted.
  Add(mask, 0, 0, 100, 50)->SetColor(1);
  Add(mask, 300, 0, 350, 50)->SetColor(2);
  RecordingContext context;
  TPoint corner;
  // The clip ends at 200 and the second element starts at 300, so it is skipped. The corner still
  // covers the full page: 5 + 400 and 6 + 100.
  page.Paint(context, 5, 6, corner, {0, 0, 200, 100}, true, false, false);
  EXPECT_EQ(std::count(context.log.begin(), context.log.end(), "brush 1"), 1);
  EXPECT_EQ(std::count(context.log.begin(), context.log.end(), "brush 2"), 0);
  EXPECT_EQ(corner.x, 405);
  EXPECT_EQ(corner.y, 106);
  EXPECT_TRUE(context.lines.empty());

  page.SetLayout(plRow);  // elements at 40..140 and 180..230
  RecordingContext row;
  corner = {};
  page.Paint(row, 5, 6, corner, {0, 0, 0, 0}, false, false, false);
  // Column lines stand at both page edges and in the middle of each gap: 160 lies halfway between
  // 140, where the first element ends, and 180, where the second starts. Two horizontal lines
  // close the row.
  std::vector<Box> expected{
      {0, 0, 0, 100}, {160, 0, 160, 100}, {400, 0, 400, 100}, {0, 0, 400, 0}, {0, 100, 400, 100}};
  EXPECT_EQ(row.lines, expected);
  EXPECT_TRUE(row.log.empty());
  EXPECT_EQ(corner.x, 0);  // without the fill flag nothing more is done
}

TEST(MaskTest, ColoursOfElements) {
  TTestMask mask(1, nullptr);
  TTestElement* e = Add(mask, 0, 0, 10, 10);
  EXPECT_EQ(e->GetBackColor(), 0xC0C0C0u);
  e->SetColor(0x00FF00);
  EXPECT_EQ(e->GetBackColor(), 0x00FF00u);
  // Has no page to take a colour from, hence the special value instead of the grey an uncoloured
  // element gets from its page.
  TTestElement loose(0, 0, 1, 1);
  EXPECT_EQ(loose.GetBackColor(), NoPageColor);
  EXPECT_EQ(loose.GetTextColor(), 0u);

  auto* red = new TkrFormat(3, "Rot", TkrFont("Arial", -35, 0x0000FF));
  mask.InsertFormat(red);
  e->SetFormatIndex(1);
  EXPECT_EQ(e->GetTextColor(), 0x0000FFu);
  // The formats here are the default and the red one, so index 2 does not exist and the text
  // colour falls back to 0, black.
  e->SetFormatIndex(2);
  EXPECT_EQ(e->GetTextColor(), 0u);

  std::unique_ptr<TMaskElement> copy(e->Clone());
  // Set before the second copy to show that a clone starts with its events on, whatever the state
  // of the original.
  e->EventsOff = 1;
  std::unique_ptr<TMaskElement> copy2(e->Clone());
  EXPECT_EQ(copy2->EventsOff, 0);
  EXPECT_STREQ(copy2->Name, e->Name);
  // Compares the pointers: each element needs its own name buffer, or renaming or deleting one
  // would affect the other.
  EXPECT_NE(copy2->Name, e->Name);
}

// Paginated output through the text context.
struct OutputFixture {
  OutputFixture() : context("Seite", &stream, false) {}
  TTestMask mask{1, nullptr};
  // Must be declared before context, which receives its address in the constructor. Members are
  // built in order of declaration and destroyed in reverse, so the stream also outlives the
  // context.
  TMemStream stream{1024, 1024};
  TTextualContext context;
};

TEST(MaskTest, OutputStopsAtAnElementThatDoesNotFit) {
  OutputFixture f;
  TMaskPage& page = *f.mask.PageAt(0);
  TTestElement* e = Add(f.mask, 0, 600, 100, 800);
  // The arguments are X, Y, Right and Bottom. On entry the last two limit the space; on return
  // they hold what the page took up. The element would end at 30 + 800, past the limit of 500, so
  // index stays at 0 for another attempt on a new page.
  TPrintParams p(20, 30, 2000, 500, false);
  int32_t index = 0;
  page.Output(f.context, index, p);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(p.Bottom, 30 + 700);
  EXPECT_EQ(p.Right, 20 + 1000);
  EXPECT_TRUE(e->outputTops.empty());
  EXPECT_EQ(p.Continuation, nullptr);
}

TEST(MaskTest, OutputMovesFollowingElementsByTheGrowth) {
  OutputFixture f;
  TMaskPage& page = *f.mask.PageAt(0);
  page.SetPageSize(1000, 300);
  TTestElement* a = Add(f.mask, 0, 0, 100, 50);
  TTestElement* b = Add(f.mask, 0, 100, 100, 150);
  TTestElement* c = Add(f.mask, 0, 200, 100, 250);
  a->grow = 40;
  TPrintParams p(0, 1000, 1000, 5000, false);
  int32_t index = 0;
  page.Output(f.context, index, p);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(a->outputTops, std::vector<int32_t>{1000});
  EXPECT_EQ(b->outputTops, std::vector<int32_t>{1140});
  EXPECT_EQ(c->outputTops, std::vector<int32_t>{1240});
  // The growth of 40 is added once, to the start of the page; its own height of 300 then gives
  // 1340. The two elements after a are each shifted by the same 40.
  EXPECT_EQ(p.Bottom, 1040 + 300);
}

TEST(MaskTest, OutputContinuesOverPagesWithIndexAndPosition) {
  OutputFixture f;
  TMaskPage& page = *f.mask.PageAt(0);
  page.SetPageSize(1000, 400);
  TTestElement* a = Add(f.mask, 0, 0, 100, 50);
  TTestElement* b = Add(f.mask, 0, 100, 100, 150);
  TTestElement* c = Add(f.mask, 0, 300, 100, 390);
  b->continuePages = 2;

  TPrintParams p(0, 0, 1000, 1000, false);
  int32_t index = 0;
  page.Output(f.context, index, p);  // first page: a, then b goes on
  // The index points at the unfinished element, not behind it, so the next call starts with b
  // again.
  EXPECT_EQ(index, 1);
  ASSERT_NE(p.Continuation, nullptr);
  EXPECT_EQ(p.Continuation->Position, 1);
  EXPECT_EQ(p.Bottom, 150);  // what b reached; no page height added

  for (int32_t top : {5000, 6000}) {  // b continues at the top of each new page
    // Output overwrote Right and Bottom with the extent reached, so the caller sets the whole area
    // anew for each page. Index and continuation must be passed on untouched, as they say where to
    // resume.
    p.X = 0, p.Y = top, p.Right = 1000, p.Bottom = top + 1000;
    page.Output(f.context, index, p);
  }
  EXPECT_EQ(b->outputTops, (std::vector<int32_t>{100, 5000, 6000}));
  EXPECT_EQ(b->continuedFrom, 2);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(p.Continuation, nullptr);
  // On the page c starts 200 below b, at 300 against 100. Since b resumed at 6000, c comes out at
  // 6200.
  EXPECT_EQ(c->outputTops, std::vector<int32_t>{6200});  // still 200 below b
  EXPECT_EQ(a->outputTops.size(), 1u);

  // An element that does not fit the rest of a page starts the next one.
  index = 0;
  // The space now ends at 200: a and b fit, c at 300 to 390 does not. As c has not begun, index 2
  // is enough to resume and no continuation is left; Bottom is the full page height.
  TPrintParams q(0, 0, 1000, 200, false);
  page.Output(f.context, index, q);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(c->outputTops.size(), 1u);
  EXPECT_EQ(q.Bottom, 400);
  EXPECT_EQ(q.Continuation, nullptr);
}

TEST(MaskTest, RowOutputOpensCellsAndDrawsColumnLines) {
  TTestMask mask(1, nullptr);
  TMaskPage& page = *mask.PageAt(0);
  page.SetPageSize(500, 60);
  Add(mask, 0, 0, 100, 50);
  Add(mask, 200, 0, 250, 50);
  page.SetLayout(plRow);  // 40..140, 180..230
  RecordingContext context;
  TPrintParams p(10, 20, 1000, 1000, false);
  int32_t index = 0;
  page.Output(context, index, p);
  EXPECT_EQ(context.log.front(), "row");
  // Cells are given in percent of the page width: 100 of 500 is 20, and 50 of 500 is 10.
  EXPECT_EQ(std::count(context.log.begin(), context.log.end(), "cell 20"), 1);
  EXPECT_EQ(std::count(context.log.begin(), context.log.end(), "cell 10"), 1);
  EXPECT_EQ(context.log.back(), "stock 7");
  // The same scheme as in painting, moved by the print position 10, 20: the line in the gap is at
  // 10 + 160, and the page's 500 by 60 end at 510 and 80.
  std::vector<Box> expected{{10, 20, 10, 80},
                            {170, 20, 170, 80},
                            {510, 20, 510, 80},
                            {10, 20, 510, 20},
                            {10, 80, 510, 80}};
  EXPECT_EQ(context.lines, expected);
}

// Pages of every section type; page 0 is the one resized.
TEST(MaskTest, ResizePageCouplesPagesByMode) {
  struct Case {
    int mode;
    int16_t resized;
    std::string widths;  // per page type 0..7: 1 when it follows
    std::string heights;
  };
  // Each digit stands for the page of that type. For the page header, type 4, mode 2 passes the
  // width on to type 5 and mode 1 to types 2 to 5, while the height stays its own; mode 4 resizes
  // every page. Underlay and overlay share their height in the modes tested here.
  const Case cases[] = {
      {1, ptPageHeader, "00111100", "00001000"},   {2, ptPageHeader, "00001100", "00001000"},
      {3, ptPageHeader, "11111100", "00001000"},   {4, ptPageHeader, "11111111", "11111111"},
      {1, ptStandard, "11000000", "10000000"},     {2, ptStandard, "11110000", "10000000"},
      {3, ptReportFooter, "11111100", "00100000"}, {1, ptUnderlay, "00000010", "00000011"},
      {3, ptOverlay, "00000001", "00000011"},
  };
  for (const Case& c : cases) {
    TTestMask mask(0, nullptr);
    mask.CouplingMode = c.mode;
    // Inserted in the order of the types, so the page index equals the type and c.resized can be
    // used as an index below.
    for (int16_t type = 0; type <= 7; ++type) mask.Insert(mask.CreatePage(type, false));
    mask.ResizePage(c.resized, 1234, 567);
    std::string widths, heights;
    for (int i = 0; i < 8; ++i) {
      widths += mask.PageAt(i)->Width == 1234 ? '1' : '0';
      heights += mask.PageAt(i)->Height == 567 ? '1' : '0';
    }
    EXPECT_EQ(widths, c.widths) << "mode " << c.mode << " page " << c.resized;
    EXPECT_EQ(heights, c.heights) << "mode " << c.mode << " page " << c.resized;
  }
}

TEST(MaskTest, LineHeightIsMeasuredInTenthsOfAMillimetre) {
  SetDisplayResolution(254, 254);  // ten pixels a millimetre: one pixel a unit
  TTestMask mask(1, nullptr);
  int16_t height = mask.GetFormatLineHeight(0, false);
  // Arial 3.5 mm: a cell of about 4 mm.
  EXPECT_GT(height, 35);
  EXPECT_LT(height, 50);
  EXPECT_GE(mask.GetFormatLineHeight(0, true), height);
  // A format that does not exist has no height; the call answers 0 and does not raise an error.
  EXPECT_EQ(mask.GetFormatLineHeight(5, false), 0);
  // The resolution is shared by the whole process. Zeros drop the fixed value again, and the query
  // below then gives a positive resolution of its own; without this, later tests would measure at
  // 254.
  SetDisplayResolution(0, 0);
  int dx, dy;
  GetDisplayResolution(dx, dy);
  EXPECT_GT(dx, 0);
}

TEST(MaskTest, ModelWithoutDataSource) {
  TTestMask mask(1, nullptr);
  char text[64] = "unverändert";
  uint8_t code[256] = {};
  // Without a data source nothing can be evaluated, and the buffer keeps its previous content,
  // unlike the column calls below.
  EXPECT_EQ(mask.Evaluate(code, text, 63, 2), -1);
  EXPECT_STREQ(text, "unverändert");
  EXPECT_EQ(mask.GetColumnText("Name", text, 63), -1);
  // The column's name takes the place of its value, so a form without data can still show
  // something. It is cut to the length passed, "Betrag" to "Bet" for 3.
  EXPECT_STREQ(text, "Name");
  EXPECT_EQ(mask.GetColumnPrevText("Ort", text, 63), -1);
  EXPECT_STREQ(text, "Ort");
  EXPECT_EQ(mask.GetColumnRealText("Betrag", text, 3, 2), -1);
  EXPECT_STREQ(text, "Bet");
  EXPECT_EQ(mask.SetColumnText("Name", "x"), -1);
  EXPECT_EQ(mask.GetAutoNumber(), -1);
  EXPECT_EQ(mask.GetColumnDisplayLength("Name"), -1);
  EXPECT_EQ(Add(mask, 0, 0, 1, 1)->GetTableHandle(), 0);
}

// ---- Over a real table ----

struct Column {
  int16_t type;
  const char* name;
  int16_t size;
  const char* typeText;
  uint8_t flags = 0;
};
// FillColumn cannot be handed the list directly, so it goes through this pointer. It is valid only
// while CreateTable runs, as the list may be a temporary of the caller.
const std::vector<Column>* gColumns = nullptr;

int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  // The engine counts columns from 1, the vector from 0.
  const Column& c = (*gColumns)[size_t(n - 1)];
  std::strncpy(spec->name, c.name, 40);
  std::strncpy(spec->typeText, c.typeText, 255);
  spec->type = c.type;
  spec->size = c.size;
  spec->flags = c.flags;
  return 0;
}

int16_t CreateTable(const std::string& path, const std::vector<Column>& columns) {
  gColumns = &columns;
  return ZemRltnCreate(path.c_str(), "", 0, 2, int16_t(columns.size()), FillColumn, 0, 0);
}

class MaskTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateTable(dir.File("ORT.DAT"), {{1, "Ort", 20, ""}}), 0);
    ASSERT_EQ(CreateTable(dir.File("KUNDEN.DAT"), {{1, "Name", 30, ""},
                                                   {2, "Anzahl", 0, ""},
                                                   {3, "Betrag", 2, ""},
                                                   {4, "Stufe", 0, ""},
                                                   {5, "Bezahlt", 0, ""},
                                                   {6, "Datum", 0, ""},
                                                   {7, "Notiz", 0, ""},
                                                   {10, "Wohnort", 0, "ORT"},
                                                   {13, "Zeit", 0, ""},
                                                   {0, "Kennung", 1, ""},
                                                   {3, "Rabatt", 1, "", 8}}),
              0);
    ort = ZemRltnOpen(dir.File("ORT.DAT").c_str(), "", 0, -1);
    ASSERT_GT(ort, 0);
    kunden = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(kunden, 0);
    cursor = ZemTableCreate(kunden);
    ASSERT_GT(cursor, 0);
    // Both records leave the remaining columns unset; later tests rely on Rabatt being empty and
    // on a division by Anzahl failing.
    for (const char* name : {"Albers", "Berger"}) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", name), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Betrag", "12.5"), 0);
      ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    }
    // Puts the cursor on the first record, Albers, which is the one the tests read.
    ASSERT_GT(ZemTableFirst(cursor), -1);
    source = std::make_unique<TZemDataSource>(cursor, true);
  }
  // Runs even when an assertion in SetUp failed, hence the checks for handles still at 0. The data
  // source goes first because it works on the cursor deleted after it.
  void TearDown() override {
    source.reset();
    if (cursor > 0) ZemTableDelete(cursor);
    if (ort > 0) ZemRltnClose(ort);
    ZemGetLastError(nullptr, 0);
  }

  test::TempDir dir;
  int8_t ort = 0, kunden = 0, cursor = 0;
  std::unique_ptr<TZemDataSource> source;
};

TEST_F(MaskTableTest, ColumnDisplayLengthByType) {
  TTestMask mask(1, source.get());
  // Text columns answer with their defined size, 30 for Name and 1 for Kennung, while Betrag gives
  // 40 in spite of its size of 2. Types without a fixed text length share -1 with unknown and
  // dotted names, so -1 does not say which case it was.
  const std::pair<const char*, int32_t> cases[] = {
      {"Name", 30},   {"Anzahl", 6}, {"Betrag", 40},   {"Stufe", 4}, {"Bezahlt", -1},
      {"Datum", 10},  {"Notiz", -1}, {"Wohnort", 255}, {"Zeit", 8},  {"Kennung", 1},
      {"Rabatt", 40}, {"Fehlt", -1}, {"ORT.Ort", -1},
  };
  for (const auto& [column, length] : cases)
    EXPECT_EQ(mask.GetColumnDisplayLength(column), length) << column;
}

TEST_F(MaskTableTest, ColumnServicesGoThroughTheDataSource) {
  TTestMask mask(1, source.get());
  char text[64];
  EXPECT_EQ(mask.GetColumnText("Name", text, 63), 0);
  EXPECT_STREQ(text, "Albers");
  // The last argument is the number of decimals, so 12.5 gets three, and the text uses a decimal
  // comma.
  EXPECT_EQ(mask.GetColumnRealText("Betrag", text, 63, 3), 0);
  EXPECT_STREQ(text, "12,500");
  EXPECT_EQ(mask.GetColumnRealText("Rabatt", text, 63, 1), 1);  // empty
  EXPECT_STREQ(text, "");
  // A text column is refused with a negative result and the buffer is emptied; without a data
  // source the column's name would be in it.
  EXPECT_LT(mask.GetColumnRealText("Name", text, 63, 1), 0);  // no number
  EXPECT_STREQ(text, "");
}

TEST_F(MaskTableTest, EvaluateGivesTheValueOrTheEnginesError) {
  TTestMask mask(1, source.get());
  uint8_t code[256];
  char text[128];
  ASSERT_EQ(ZemTokenize(cursor, code, "Name + \"!\""), 0);
  EXPECT_EQ(mask.Evaluate(code, text, 127, 0), 0);
  EXPECT_STREQ(text, "Albers!");

  // Anzahl was never filled in, so the division fails. The caller gets the engine's code and, in
  // place of a value, its text after "ERR: ".
  ASSERT_EQ(ZemTokenize(cursor, code, "1 / Anzahl"), 0);
  EXPECT_EQ(mask.Evaluate(code, text, 127, 0), -43);
  EXPECT_STREQ(text,
               "ERR: Real-\xDC"
               "berlauf");
  // The engine reports a code's error once: later failures of the same
  // formula (the next records) still show its text.
  for (int record = 0; record < 3; ++record) {
    EXPECT_NE(mask.Evaluate(code, text, 127, 0), 0);
    EXPECT_STREQ(text,
                 "ERR: Real-\xDC"
                 "berlauf");
  }

  // Compiling again gives the engine a fresh code whose error is reported anew, this time into a
  // buffer with room for seven characters.
  ASSERT_EQ(ZemTokenize(cursor, code, "1 / Anzahl"), 0);
  char shortText[8];
  EXPECT_NE(mask.Evaluate(code, shortText, 7, 0), 0);
  EXPECT_STREQ(shortText, "ERR: Re");
}

TEST_F(MaskTableTest, BindingPreparesConditionsAndAttachesNothingYet) {
  TTestMask mask(3, nullptr);
  mask.PageAt(0)->SetCondition("Name = \"Albers\"");
  mask.PageAt(1)->SetCondition("Name = \"Berger\"");
  // Becomes the fourth page, index 3, and is thus the last page when an element is added without a
  // page number.
  auto* group = new TGroupPage(&mask);
  group->SetCondition(nullptr);
  group->SetGroupExpression("Name");
  mask.Insert(group);
  TTestElement* e = Add(mask, 0, 0, 1, 1, nullptr, 0);
  // Conditions stay as text until there is a table to prepare them against.
  EXPECT_EQ(mask.PageAt(0)->PreparedCondition[0], 0);

  mask.SetDataSource(source.get());
  EXPECT_NE(mask.PageAt(0)->PreparedCondition[0], 0);
  EXPECT_EQ(mask.PageAt(2)->PreparedCondition[0], 0);
  // Binding refreshes the elements already present but does not attach them; an element inserted
  // afterwards gets both calls, attach first.
  EXPECT_EQ(e->events, std::vector<std::string>{"refresh"});
  EXPECT_EQ(e->GetTableHandle(), cursor);
  EXPECT_EQ(e->GetDataSource(), source.get());

  // Evaluated for the current record, Albers: 0 means the condition holds, anything else that it
  // does not.
  EXPECT_EQ(mask.PageAt(0)->EvalCondition(), 0);
  EXPECT_NE(mask.PageAt(1)->EvalCondition(), 0);
  char value[64];
  EXPECT_EQ(group->EvalGroupValue(value, 63), 0);
  EXPECT_STREQ(value, "Albers");

  TTestElement* later = Add(mask, 0, 0, 1, 1);
  EXPECT_EQ(later->events, (std::vector<std::string>{"attach", "refresh"}));
  mask.SetDataSource(nullptr);
  EXPECT_EQ(e->GetTableHandle(), 0);
}

TEST_F(MaskTableTest, CheckActionDescribesAFaultyExpression) {
  TTestMask mask(1, source.get());
  TTestElement* e = Add(mask, 0, 0, 1, 1);
  char message[512];
  // An empty expression counts as correct, so an action that has not been filled in is accepted.
  TkrAction empty(TkrAction::Expression, "");
  EXPECT_TRUE(e->CheckAction(&empty, message, 511));
  TkrAction good(TkrAction::Expression, "Name + \"x\"");
  EXPECT_TRUE(e->CheckAction(&good, message, 511));
  TkrAction bad(TkrAction::Expression, "Name + ");
  EXPECT_FALSE(e->CheckAction(&bad, message, 511));
  std::string text = message;
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  // The faulty expression must follow on a line of its own.
  EXPECT_EQ(text.rfind("The expression has an error", 0), 0u) << text;
  EXPECT_NE(text.find(":\r\nName + \r\n"), std::string::npos) << text;
}

TEST(MaskTest, ActionRecordRoundTrips) {
  TMemStream stream(64, 64);
  TkrAction(TkrAction::Expression, "Name").Write(stream);
  TkrAction(TkrAction::Text, "").Write(stream);
  // Each record takes 4 + 2 bytes besides its text: ten for "Name", six for the empty text, 16 in
  // all.
  EXPECT_EQ(stream.GetSize(), 4 + 2 + 4 + 4 + 2);
  stream.Seek(0);
  // The two are built from left to right, so they read the records in the order they were written.
  TkrAction first(stream), second(stream);
  EXPECT_EQ(stream.Status, 0);
  EXPECT_EQ(first.Kind, TkrAction::Expression);
  EXPECT_STREQ(first.ActionText.c_str(), "Name");
  EXPECT_EQ(second.Kind, TkrAction::Text);
  EXPECT_EQ(second.ActionText.Length(), 0);
  // The stream is at its end, so reading a third record must set the status; the constructor has
  // no other way to report it here.
  TkrAction truncated(stream);
  EXPECT_NE(stream.Status, 0);
}

// ---- Module wrapper and base directories ----

TEST(ZemModuleTest, HoldsAParsedModuleUntilItGoes) {
  test::TempDir dir;
  test::WriteFile(dir.File("GUT.MOD"), "PROCEDURE a;\r\nENDPROC;\r\n");
  test::WriteFile(dir.File("BOESE.MOD"), "PROCEDURE");
  // Outlives the wrapper so that the engine can be asked about the handle afterwards; -41 then
  // shows that the destructor released the module.
  int8_t held;
  {
    TZemModule module;
    EXPECT_EQ(module.Handle, 0);
    ASSERT_TRUE(module.LoadFromFile(dir.File("GUT.MOD").c_str()));
    held = module.Handle;
    EXPECT_GE(held, 1);
    EXPECT_GT(ZemModGetText(held, nullptr, 0), 0);
  }
  EXPECT_EQ(ZemModGetText(held, nullptr, 0), -41);

  TZemModule module;
  ASSERT_TRUE(module.LoadFromFile(dir.File("GUT.MOD").c_str()));
  held = module.Handle;
  // A failed load does not keep the earlier module: the old handle is released and Handle is 0, as
  // after a missing file.
  EXPECT_FALSE(module.LoadFromFile(dir.File("BOESE.MOD").c_str()));
  EXPECT_EQ(module.Handle, 0);
  EXPECT_EQ(ZemModGetText(held, nullptr, 0), -41);
  EXPECT_FALSE(module.LoadFromFile(dir.File("FEHLT.MOD").c_str()));
  EXPECT_EQ(module.Handle, 0);
  ZemGetLastError(nullptr, 0);
}

TEST(BaseDirectoryTest, SettersKeepOrAddTheSeparator) {
  const std::string long300(300, 'a');
  // A null in stored marks the overlong name, whose expected value is computed: 258 characters and
  // the separator. A closing backslash counts as a separator, and an empty directory stays empty
  // without gaining one.
  const struct {
    const char* in;
    const char* stored;
  } cases[] = {
      {"/daten/setup", "/daten/setup/"}, {"/daten/setup/", "/daten/setup/"},
      {"C:\\DATEN\\", "C:\\DATEN\\"},    {"", ""},
      {long300.c_str(), nullptr},
  };
  for (const auto& c : cases) {
    SetFamilySetupDirectory(c.in);
    std::string expected = c.stored ? c.stored : long300.substr(0, 258) + "/";
    ASSERT_NE(GetFamilySetupDirectory(), nullptr);
    EXPECT_EQ(GetFamilySetupDirectory(), expected) << c.in;
  }
  // Exactly at the limit, so nothing is cut and the separator still finds room.
  std::string exact(258, 'b');
  SetFamilyPrivateDirectory(exact.c_str());
  EXPECT_EQ(GetFamilyPrivateDirectory(), exact + "/");
  // The directories are shared by the process, so they are reset for the tests that follow.
  SetFamilySetupDirectory(nullptr);
  SetFamilyPrivateDirectory(nullptr);
  EXPECT_EQ(GetFamilySetupDirectory(), nullptr);
}

TEST(BaseDirectoryTest, ResolverPutsTheBaseBeforeTheFileName) {
  SetFamilyPrivateDirectory("/privat");
  SetFamilySetupDirectory("/setup\\");
  // Mode 0 takes the private directory and mode 2 the setup directory, each followed by the bare
  // file name, whichever separator the stored path uses. Mode 1 leaves the path as stored.
  const struct {
    const char* stored;
    int16_t mode;
    const char* path;
  } cases[] = {
      {"C:\\DATEN\\KUNDEN.DAT", 0, "/privat/KUNDEN.DAT"},
      {"daten/ort.dat", 2, "/setup\\ort.dat"},
      {"KUNDEN.DAT", 0, "/privat/KUNDEN.DAT"},
      {"C:\\DATEN\\KUNDEN.DAT", 1, "C:\\DATEN\\KUNDEN.DAT"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveRelationPath(c.stored, c.mode), c.path);
  // An empty base counts as none, so the stored path comes back whole; the same holds after the
  // reset to null below.
  SetFamilyPrivateDirectory("");
  EXPECT_EQ(ResolveRelationPath("C:\\X.DAT", 0), "C:\\X.DAT");
  SetFamilyPrivateDirectory(nullptr);
  SetFamilySetupDirectory(nullptr);
  EXPECT_EQ(ResolveRelationPath("daten/ort.dat", 2), "daten/ort.dat");
}

}  // namespace
}  // namespace cvn
