// The drawing-context base: its defaults for the whole calling sequence of a
// page, list and format bookkeeping, and the element border of every frame
// style, recorded as line segments.
#include "runtime/datasource/sgmlctx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/datasource/fmttext.h"

namespace cvn {
namespace {

using zem::ui::Pen;

// Checks the base's default answers and its list and format bookkeeping through a recording
// subclass, and compares element borders as lists of lines. LineTo turns the current pen and
// Position into one Segment, while Frame and the bottom lambda build the lists expected from
// DrawElementBorder. The lists are compared in drawing order, so the direction and sequence of the
// lines count as well as the picture. Each border case gets a fresh context, because segments, pen
// and counters persist between calls.
struct Segment {
  Colorref color;
  int style;
  int32_t x1, y1, x2, y2;
  bool operator==(const Segment&) const = default;
};

// Lets a failed comparison print readable segments. The switch back to std::dec matters because
// std::hex stays set on the stream: white from (10,69) must print as "ffffff" with decimal
// coordinates.
std::ostream& operator<<(std::ostream& out, const Segment& s) {
  return out << std::hex << s.color << std::dec << "/" << s.style << " (" << s.x1 << "," << s.y1
             << ")-(" << s.x2 << "," << s.y2 << ")";
}

// Implements only what the base leaves abstract, and records the rest.
class RecordingContext : public TSgmlContext {
 public:
  RecordingContext() : TSgmlContext("Bericht") {}
  // The override owns the text it is handed and deletes it, so the caller must pass a heap object
  // and not use it afterwards. Nothing is drawn, and position comes back as -1.
  void DrawWrappedText(const TRect&, int32_t, int32_t, int16_t, Colorref, TFormattedText* text,
                       int32_t& position) override {
    delete text;
    position = -1;
  }
  void DrawAlignedText(int32_t, int32_t, int32_t, int32_t, int32_t, int16_t, Colorref,
                       const char*) override {}
  TSize GetTextExtent(const char*, int32_t) override { return {}; }
  TSize GetTabbedTextExtent(const char*, int32_t, int32_t, const int32_t*) override { return {}; }
  TkrDC* GetDC() override { return nullptr; }

  // Counts the call and still forwards it, so that the base keeps its ListLevel up to date.
  void BeginList() override {
    beginLists++;
    TSgmlContext::BeginList();
  }
  // Has to store the index as well as record it: EndPage goes by SelectedFormat, and without the
  // assignment a second EndPage could not tell that the format was already deselected.
  void SelectFormat(int32_t index) override {
    selected.push_back(index);
    SelectedFormat = index;
  }
  // One logical unit is one device pixel here.
  bool LPtoDP(TPoint*, int32_t) override { return mapping; }
  // Like LPtoDP, leaves the points as they are and only answers `mapping`, so a test can make both
  // conversions fail.
  bool DPtoLP(TPoint*, int32_t) override { return mapping; }
  void SelectPen(const Pen& p) override { pen = p; }
  // The comma keeps both actions under the if, so stockPens counts black pen selections only.
  // Other stock objects leave the pen alone.
  void SelectStockObject(int object) override {
    if (object == zem::ui::BLACK_PEN) pen = Pen{zem::ui::PS_SOLID, 0, 0}, stockPens++;
  }
  // Starts at Position and then moves it to the end point, so consecutive calls draw a connected
  // path, each line in the pen selected at that moment.
  bool LineTo(int32_t x, int32_t y) override {
    segments.push_back({pen.color, pen.style, Position.x, Position.y, x, y});
    Position = {x, y};
    return true;
  }

  // Tests reset this to 0 to count only the calls that a following step causes.
  int beginLists = 0;
  std::vector<int32_t> selected;
  bool mapping = true;
  Pen pen;
  int stockPens = 0;
  std::vector<Segment> segments;
};

TEST(SgmlContextTest, BaseAcceptsAPageAndAnswersDefaults) {
  RecordingContext c;
  EXPECT_STREQ(c.Name, "Bericht");
  c.AddFormat(new TkrFormat());
  c.AddFormat(new TkrFormat(7, "Body", TkrFont()));
  // Formats are indexed from 0 in the order they were added: index 1 is the one with Number 7, and
  // index 2, just past the end, answers null.
  EXPECT_EQ(c.GetFormatCount(), 2);
  EXPECT_EQ(c.GetFormat(1)->Number, 7);
  EXPECT_EQ(c.GetFormat(2), nullptr);
  EXPECT_EQ(c.CurrentFormat, -1);

  c.BeginPage();
  c.SetBackgroundPicture("bild.bmp");
  c.SetBackgroundColor(0xFF);
  c.SetFormat(1);
  EXPECT_EQ(c.CurrentFormat, 1);
  c.ClearFormat();
  EXPECT_EQ(c.CurrentFormat, -1);
  TRect r{0, 0, 100, 50};
  c.SubmitButton(r, 0, "OK", false, "cmd");
  c.ResetButton(r, 0, "Back");
  c.CheckBox(r, "F", 0, "Ja", true, true);
  c.EditField(r, "F", 0, "Wert", 10, true, false);
  c.ListBox(r, "F", 0, "a,b", false, 1, false, true);
  c.RadioGroup(r, "F", 0, "a,b", 0);
  c.TextArea(r, "F", 0, new TFormattedText("taken over", 80));
  c.RawTag(r, "HR");
  c.BeginCard("Titel", "id", 0, "");
  c.OptionsMenu("Menu", 0, "");
  c.BeginBold(), c.EndBold(), c.BeginItalic(), c.EndItalic();
  c.BeginBodyText();
  c.EndBodyText();
  // ClearFormat had left -1, so the 0 comes from the body text calls.
  EXPECT_EQ(c.CurrentFormat, 0);
  c.ParagraphBreak(), c.LineBreak();
  c.SetLink("http://x", nullptr);
  // SetLink keeps the URL and marks the link as pending; EndLink resets the URL to null. Anchors
  // follow the same pattern below.
  EXPECT_TRUE(c.LinkPending);
  EXPECT_STREQ(c.LinkUrl, "http://x");
  c.EndLink();
  EXPECT_EQ(c.LinkUrl, nullptr);
  c.SetCommandLink("Cmd", "a=1");
  c.SetAnchor("oben");
  EXPECT_TRUE(c.AnchorPending);
  EXPECT_STREQ(c.AnchorName, "oben");
  c.EndAnchor();
  EXPECT_EQ(c.AnchorName, nullptr);
  c.BeginLayout({1, 2}), c.BeginLayers(2), c.NextLayer(), c.EndLayers(), c.EndLayout();
  c.BeginTable(0, 1, 2), c.BeginRow(), c.BeginCell(50), c.EndCell(), c.EndRow(), c.EndTable();
  c.BeginHeading(3);
  EXPECT_EQ(c.HeadingLevel, 3);
  c.EndHeading();
  c.BeginStandardText(), c.EndStandardText(), c.BeginPreformatted(), c.EndPreformatted();
  c.BeginFont("Arial", 35, 0), c.EndFont();
  c.DrawPictureFile(0, 0, 10, 10, 1, "fehlt.bmp", "alt");
  c.DrawPicture(0, 0, 10, 10, 1, nullptr, "alt");

  EXPECT_EQ(c.GetLineHeight(), 20);
  // The explicit TSgmlContext:: calls the base version without virtual dispatch. That matters
  // where the recorder overrides the method, as with LPtoDP, which would otherwise answer true.
  EXPECT_EQ(c.TSgmlContext::SetBkColor(0xFF), 0x01000000u);
  EXPECT_EQ(c.TSgmlContext::SetBkMode(1), 0);
  EXPECT_EQ(c.TSgmlContext::SetTextColor(0xFF), 0u);
  EXPECT_EQ(c.TSgmlContext::GetTextColor(), 0u);
  EXPECT_EQ(c.TSgmlContext::IntersectClipRect(0, 0, 1, 1), 0);
  EXPECT_EQ(c.TSgmlContext::GetAttributeDC(), nullptr);
  EXPECT_EQ(c.TSgmlContext::GetOutputDC(), nullptr);
  EXPECT_FALSE(c.TSgmlContext::Rectangle(0, 0, 5, 5));
  EXPECT_FALSE(c.TSgmlContext::TextOut("x", 1));
  EXPECT_EQ(c.TSgmlContext::SaveDC(), 0);
  EXPECT_FALSE(c.TSgmlContext::RestoreDC(-1));
  zem::ui::TextMetrics tm;
  EXPECT_FALSE(c.TSgmlContext::GetTextMetrics(tm));
  TPoint points[2] = {{1, 2}, {3, 4}};
  EXPECT_FALSE(c.TSgmlContext::LPtoDP(points, 2));
  // Answers the number of points, and the coordinates stay as they were.
  EXPECT_EQ(c.ScaleToPixels(points, 2), 2);
  EXPECT_EQ(points[1].x, 3);
  c.TSgmlContext::MoveTo(30, 40);
  EXPECT_EQ(c.Position.x, 30);
  EXPECT_EQ(c.Position.y, 40);
  EXPECT_EQ(c.SetMapMode(8) + c.SetWindowExt(10, 10) + c.SetViewportOrg(0, 0), 0);
  // Bypasses the recorder's override, so neither pen nor stockPens changes.
  c.TSgmlContext::SelectStockObject(zem::ui::BLACK_PEN);
  c.RealizeFonts(1, 1, 1, 1);
  c.MoveCursor(1, 1);
  c.ResetClip();
  c.EndPage();
  // SetFormat and the body text calls changed CurrentFormat without selecting anything, and
  // EndPage does not deselect when no format is selected.
  EXPECT_TRUE(c.selected.empty());  // nothing was selected
}

TEST(SgmlContextTest, ListLevelsAndEndPage) {
  RecordingContext c;
  // Brings the list to level 1, and the counter is then cleared so that this call is not counted.
  c.BeginList();
  c.beginLists = 0;
  c.BeginListItem(3);
  // Going from level 1 to level 3 opens the two missing levels, one BeginList each.
  EXPECT_EQ(c.beginLists, 2);
  EXPECT_EQ(c.ListLevel, 3);
  c.beginLists = 0;
  c.BeginListItem(1);
  // An item of a shallower level closes nothing: the level is still 3 here, which is why the
  // single EndList leaves 2.
  EXPECT_EQ(c.beginLists, 0);
  c.EndList();
  EXPECT_EQ(c.ListLevel, 2);

  c.SelectFormat(2);
  // Drops the 2 just recorded, so that only what EndPage selects remains.
  c.selected.clear();
  c.EndPage();
  EXPECT_EQ(c.selected, std::vector<int32_t>{-1});
  c.EndPage();
  // The list has not grown: the format was already -1, so the second EndPage selects nothing.
  EXPECT_EQ(c.selected, std::vector<int32_t>{-1});
}

constexpr Colorref kGrey = 0x808080, kWhite = 0xFFFFFF, kBlack = 0, kFace = 0xC0C0C0;
constexpr Colorref kColor = 0x0000FF;
constexpr int kSolid = zem::ui::PS_SOLID, kDot = zem::ui::PS_DOT;

// The four edges as Draw3DRect draws them.
std::vector<Segment> Frame(Colorref first, Colorref second, TRect r, int style = kSolid) {
  // Runs once around from the bottom left corner: up and right in the first colour, down and back
  // left in the second. For the outer rectangle that is (10,69), (10,20), (109,20), (109,69) and
  // back to (10,69).
  return {{first, style, r.left, r.bottom, r.left, r.top},
          {first, style, r.left, r.top, r.right, r.top},
          {second, style, r.right, r.top, r.right, r.bottom},
          {second, style, r.right, r.bottom, r.left, r.bottom}};
}

std::vector<Segment> operator+(std::vector<Segment> a, const std::vector<Segment>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SgmlContextTest, ElementBorderOfEveryStyle) {
  const TRect element{10, 20, 110, 70};
  // The last pixel lies one inside the right and bottom edges: 110 - 1 = 109 and 70 - 1 = 69. The
  // inner frame moves in by one more on all four sides.
  const TRect outer{10, 20, 109, 69}, inner{11, 21, 108, 68};
  auto bottom = [](Colorref c, int32_t y) {
    return std::vector<Segment>{{c, kSolid, 10, y, 109, y}};
  };
  struct Case {
    int16_t style;
    bool plain;
    std::vector<Segment> segments;
  };
  // Style -1 draws the same as 0. Plain turns the shaded and coloured lines black, but the dotted
  // frame of style 0 keeps the caller's colour. Both lines of style 8 run the full width from 10
  // to 109.
  const Case cases[] = {
      {0, false, Frame(kColor, kColor, outer, kDot)},
      {-1, false, Frame(kColor, kColor, outer, kDot)},
      {0, true, Frame(kColor, kColor, outer, kDot)},
      {1, false, Frame(kGrey, kWhite, outer)},
      {2, false, Frame(kWhite, kGrey, outer)},
      {3, false, Frame(kGrey, kWhite, outer) + Frame(kGrey, kWhite, inner)},
      {4, false, Frame(kWhite, kGrey, outer) + Frame(kWhite, kGrey, inner)},
      {5, false, Frame(kColor, kColor, outer)},
      {6, false, Frame(kColor, kColor, outer) + Frame(kColor, kColor, inner)},
      {7, false, bottom(kColor, 69)},
      {8, false, bottom(kColor, 69) + bottom(kColor, 68)},
      {9, false, Frame(kGrey, kWhite, outer) + Frame(kBlack, kFace, inner)},
      {10, false, Frame(kGrey, kWhite, outer) + Frame(kWhite, kGrey, inner)},
      {11, false, Frame(kWhite, kGrey, outer) + Frame(kGrey, kWhite, inner)},
      {3, true, Frame(kBlack, kBlack, outer) + Frame(kBlack, kBlack, inner)},
      {7, true, bottom(kBlack, 69)},
  };
  for (const Case& c : cases) {
    RecordingContext context;
    DrawElementBorder(context, element, c.style, kColor, c.plain);
    EXPECT_EQ(context.segments, c.segments) << "style " << c.style << " plain " << c.plain;
    EXPECT_EQ(context.pen.color, kBlack) << "the stock black pen is selected at the end";
    // The black pen is selected once after each frame or bottom line: style 3 has 8 segments, 8 /
    // 4 = 2, and style 8 has 2 single lines, 2 / 1 = 2.
    EXPECT_EQ(context.stockPens, int(c.segments.size() / (c.style == 7 || c.style == 8 ? 1 : 4)));
  }

  // Without a device mapping the inset is one logical unit.
  RecordingContext unmapped;
  unmapped.mapping = false;
  DrawElementBorder(unmapped, element, 1, kColor, false);
  // Equals the mapped result of style 1, because the recorder's pixel and logical unit are the
  // same size.
  EXPECT_EQ(unmapped.segments, Frame(kGrey, kWhite, outer));
}

}  // namespace
}  // namespace cvn
