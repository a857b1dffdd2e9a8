// Small controls offscreen: the tab bar (geometry, clicks, scrolling, paint
// order), the tabbed and the single-choice list box, the progress bar and the
// progress procedures, the scrollers, the numeric edits' checks and stepping,
// and the browse buttons.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QTimer>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/messagebox.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/krlib/win/krnumedit.h"
#include "uitest.h"

namespace cvn {
namespace {

using zem::ui::Rect;

// A dialog stand-in that records what its controls tell it.
class Host : public zem::ui::Window {
 public:
  // One notification: the control's id, the code it sent and the control itself. The tab bar sends
  // the clicked index as its code.
  struct Note {
    int id, code;
    QWidget* control;
  };
  Host() { resize(400, 300); }
  // Returns true to mark the notification as handled. Notes are kept in order of arrival, so
  // back() is the latest.
  bool EvChildNotify(int id, int code, QWidget* control) override {
    notes.push_back({id, code, control});
    return true;
  }
  std::vector<Note> notes;
};

// Renders the widget into an image and reads one pixel in widget coordinates, which match image
// coordinates as long as the device pixel ratio is 1.
QColor Pixel(QWidget* w, int x, int y) {
  return w->grab().toImage().pixelColor(x, y);
}

// ---- tab bar ----

TEST(TabBarTest, TwoCaptionsGiveTwoPackedTabsAndAClickReportsTheIndex) {
  Host host;
  TTabBar bar(&host, 77, "Adresse,Konto", 0, 0, 300, 30);
  host.show();
  ASSERT_EQ(bar.TabCount(), 2);
  Rect first, second;
  ASSERT_TRUE(bar.GetTabRect(0, first));
  ASSERT_TRUE(bar.GetTabRect(1, second));
  zem::ui::DC dc(&bar);
  // The expected widths hold only if the text is measured in the same font the bar uses.
  dc.SelectFont(zem::ui::Font(AnsiVarFont()));
  // Tabs start 10 pixels from the left and run from 5 to 25 in height; each is as wide as its text
  // plus 10, and the next one starts where it ends.
  EXPECT_EQ(first, (Rect{10, 5, 10 + dc.GetTextExtent("Adresse").cx + 10, 25}));
  EXPECT_EQ(second.left, first.right);
  EXPECT_EQ(second.right, second.left + dc.GetTextExtent("Konto").cx + 10);
  // An index past the last tab returns false, yet still fills the rectangle, with the whole area
  // of the bar.
  EXPECT_FALSE(bar.GetTabRect(2, first));
  EXPECT_EQ(first, (Rect{0, 0, 300, 30}));

  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(second.left + 3, 15));
  ASSERT_EQ(host.notes.size(), 1u);
  EXPECT_EQ(host.notes[0].id, 77);
  EXPECT_EQ(host.notes[0].code, 1);
  EXPECT_EQ(host.notes[0].control, &bar);
  // The bar leaves the selection to its owner; outside all tabs nothing.
  EXPECT_EQ(bar.GetSelectedTab(), 0);
  // x = 5 lies left of the first tab, which starts at 10.
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(5, 15));
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(second.right, 15));  // right edge is outside
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(second.left + 3, 25));  // lower edge too
  EXPECT_EQ(host.notes.size(), 1u);
}

TEST(TabBarTest, ScrollingMovesTheFirstVisibleTabWithinTheTabs) {
  Host host;
  TTabBar bar(&host, 5, "Eins,Zwei,Drei,Vier", 0, 0, 120, 30);
  host.show();
  auto* sb = bar.GetScrollBar();
  // Already at the first tab, so scrolling left changes nothing.
  bar.EvHScroll(zem::ui::SB_LINELEFT, 0, sb);
  EXPECT_EQ(bar.GetFirstVisibleTab(), 0);
  bar.EvHScroll(zem::ui::SB_LINERIGHT, 0, sb);
  bar.EvHScroll(zem::ui::SB_LINERIGHT, 0, sb);
  EXPECT_EQ(bar.GetFirstVisibleTab(), 2);
  Rect r;
  ASSERT_TRUE(bar.GetTabRect(2, r));
  // The first visible tab takes the place at 10, and the tabs scrolled out before it have no
  // rectangle.
  EXPECT_EQ(r.left, 10);
  EXPECT_FALSE(bar.GetTabRect(0, r));
  EXPECT_FALSE(bar.GetTabRect(1, r));
  QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(12, 15));
  ASSERT_EQ(host.notes.size(), 1u);
  // The click reports the index among all tabs, 2, not the position 0 among the visible ones.
  EXPECT_EQ(host.notes[0].code, 2);
  // From 2 the first step reaches 3, the last of four tabs; the second step and the page step stay
  // there.
  bar.EvHScroll(zem::ui::SB_LINERIGHT, 0, sb);
  bar.EvHScroll(zem::ui::SB_LINERIGHT, 0, sb);
  bar.EvHScroll(zem::ui::SB_PAGERIGHT, 0, sb);
  EXPECT_EQ(bar.GetFirstVisibleTab(), 3);

  // The scroll bar's arrows drive the same handling.
  sb->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(bar.GetFirstVisibleTab(), 2);
}

TEST(TabBarTest, ScrollBarShowsOnlyWhileTabsDoNotFit) {
  Host host;
  TTabBar wide(&host, 1, "Eins,Zwei", 0, 0, 390, 30);
  TTabBar narrow(&host, 2, "Erste Seite,Zweite Seite,Dritte Seite", 0, 40, 150, 30);
  TTabBar none(&host, 3, "", 0, 80, 150, 30);
  host.show();
  EXPECT_FALSE(wide.GetScrollBar()->isVisible());
  EXPECT_TRUE(narrow.GetScrollBar()->isVisible());
  EXPECT_FALSE(none.GetScrollBar()->isVisible());
  const int arrow = zem::ui::SystemScrollArrowWidth();
  // The scroll bar sits at the right end, two arrow widths wide, with its lower edge 5 pixels
  // above the bottom of the tab bar.
  EXPECT_EQ(narrow.GetScrollBar()->geometry(),
            QRect(150 - 2 * arrow, 30 - zem::ui::SystemScrollBarHeight() - 5, 30, 15));

  // The last tab ends under the scroll bar: it must show.
  Rect last;
  ASSERT_TRUE(wide.GetTabRect(1, last));
  // The scroll bar would cover the last two arrow widths. With one arrow width of space after the
  // last tab it would overlap that tab; with two, the tab ends just where the scroll bar would
  // start, so it stays hidden.
  wide.resize(last.right + arrow, 30);
  EXPECT_TRUE(wide.GetScrollBar()->isVisible());
  wide.resize(last.right + 2 * arrow, 30);
  EXPECT_FALSE(wide.GetScrollBar()->isVisible());

  // No tabs: clicks and scrolling do nothing.
  QTest::mouseClick(&none, Qt::LeftButton, {}, QPoint(12, 15));
  none.EvHScroll(zem::ui::SB_LINERIGHT, 0, none.GetScrollBar());
  EXPECT_EQ(none.GetFirstVisibleTab(), 0);
  EXPECT_TRUE(host.notes.empty());
}

TEST(TabBarTest, AnEmptyCaptionIsATenPixelTab) {
  Host host;
  TTabBar bar(&host, 1, "A,,B", 0, 0, 300, 30);
  // The empty piece between the commas counts as a tab. Its text has no width, which leaves just
  // the 10 pixels added to every caption.
  ASSERT_EQ(bar.TabCount(), 3);
  Rect r;
  ASSERT_TRUE(bar.GetTabRect(1, r));
  EXPECT_EQ(r.Width(), 10);
}

TEST(TabBarTest, TheSelectedTabLiesOnTopOfItsNeighbours) {
  Host host;
  TTabBar bar(&host, 1, "Adresse,Konto", 0, 0, 300, 30);
  // The lowest byte is red, then green, then blue: 0x00C0FF is the QColor(0xFF, 0xC0, 0x00)
  // compared below.
  bar.SetFaceColor(0x00C0FF);  // orange
  host.show();
  Rect left, right;
  ASSERT_TRUE(bar.GetTabRect(0, left));
  ASSERT_TRUE(bar.GetTabRect(1, right));
  // Both trapezoids cover this pixel near their common lower corner.
  const int x = right.left, y = right.bottom - 3;
  const QColor face(0xFF, 0xC0, 0x00);
  // The pixel has the face colour whichever tab is selected, so the selected one must be painted
  // last. In a fixed order its white neighbour would cover it in one of the two cases.
  bar.SetSelectedTab(0);
  EXPECT_EQ(Pixel(&bar, x, y), face);
  bar.SetSelectedTab(1);
  EXPECT_EQ(Pixel(&bar, x, y), face);
  // The unselected tab is white; the band below the tabs has the face colour.
  EXPECT_EQ(Pixel(&bar, left.left + 4, left.top + 3), QColor(Qt::white));
  // Row 29 is the last of the 30 rows, below the tabs, which end at 25.
  EXPECT_EQ(Pixel(&bar, 150, 29), face);
  bar.SetSelectedTab(0);
  EXPECT_EQ(Pixel(&bar, right.right - 4, right.top + 3), QColor(Qt::white));
}

// ---- list boxes ----

TEST(ListBoxTest, TabbedListBoxSetsItsStopsWhenSetUp) {
  Host host;
  const int32_t stops[] = {40, 100};
  TTabbedListBox box(&host, 10, 0, 0, 300, 200, stops, 2);
  EXPECT_TRUE(box.UsesTabStops());
  // The constructor just remembers the stops; they reach the list box when the window is set up,
  // here by show().
  EXPECT_TRUE(box.TabStops().empty());
  host.show();
  ASSERT_EQ(box.TabStops(), (std::vector<int32_t>{40, 100}));
  // Stops are given in quarters of the average character width, and this variable holds the whole
  // width, hence the division by 4 below.
  const int quarter = QFontMetrics(box.font()).averageCharWidth();
  // A starts at 0, B and C at the two stops. No stop is left for D, so it follows C after the
  // width of one blank.
  EXPECT_EQ(box.TabbedPositions("A\tB\tC\tD"),
            (std::vector<int>{0, 40 * quarter / 4, 100 * quarter / 4,
                              100 * quarter / 4 + QFontMetrics(box.font()).horizontalAdvance("C") +
                                  QFontMetrics(box.font()).horizontalAdvance(' ')}));

  // One stop repeats; a template box without the tab-stop style refuses.
  const int32_t every[] = {20};
  TTabbedListBox one(&host, 11, 0, 0, 300, 200, every, 1);
  one.SetupWindow();
  // A stop of 20 is 20 / 4 = 5 character widths, and the second tab goes to 10.
  EXPECT_EQ(one.TabbedPositions("\t\t"), (std::vector<int>{0, 5 * quarter, 10 * quarter}));
  TTabbedListBox plain(&host, 12, stops, 2);
  plain.SetupWindow();
  EXPECT_TRUE(plain.TabStops().empty());
  // The style is looked at during setup, so SetupWindow has to run again after the change.
  plain.SetUseTabStops(true);
  plain.SetupWindow();
  EXPECT_EQ(plain.TabStops().size(), 2u);
}

TEST(ListBoxTest, DoubleClickPressesOk) {
  Host host;
  zem::ui::Button ok(&host, zem::ui::IDOK_BUTTON, "OK");
  TSingleListbox box(&host, 20);
  box.AddString("Kunden");
  box.AddString("Artikel");
  box.setGeometry(0, 40, 200, 100);
  host.show();
  // Lets the list lay out its items first; the click position is taken from the item's rectangle.
  test::ProcessEventsFor(20);
  QRect item = box.visualItemRect(box.item(1));
  // The single click selects the item, the double click then acts on it.
  QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, item.center());
  QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, item.center());
  ASSERT_FALSE(host.notes.empty());
  // Checking the last note leaves open what else was reported before it. The list box passes the
  // press on as the OK button's own notification, with code 0.
  EXPECT_EQ(host.notes.back().id, 1);
  EXPECT_EQ(host.notes.back().code, 0);
  EXPECT_EQ(host.notes.back().control, &ok);
  EXPECT_EQ(box.GetSelIndex(), 1);
}

// ---- progress bar ----

TEST(ProgressBarTest, FillsThePercentageOfItsWidth) {
  Host host;
  // Red is the lowest byte of the colour here too, so 0x0000FF compares equal to Qt::red.
  TProgressBar bar(&host, 30, 0, 0x0000FF);  // red
  bar.setGeometry(0, 0, 200, 20);
  host.show();
  auto at = [&](int x) { return Pixel(&bar, x, 1); };
  EXPECT_EQ(at(2), QColor(Qt::white));
  EXPECT_EQ(at(197), QColor(Qt::white));
  bar.SetValue(50);
  // 50 percent of 200 pixels ends at 100: 98 is filled, 101 is not.
  EXPECT_EQ(at(98), QColor(Qt::red));
  EXPECT_EQ(at(101), QColor(Qt::white));
  bar.SetValue(250);
  // Values above 100 are cut to 100.
  EXPECT_EQ(bar.GetValue(), 100);
  EXPECT_EQ(at(2), QColor(Qt::red));
  EXPECT_EQ(at(199), QColor(Qt::red));
}

TEST(ProgressBarTest, ReportProgressDrivesTheRegisteredBar) {
  // The registered bar and the cancel flag are shared by the whole process, so both are set to a
  // known state first and put back at the end.
  SetPrimaryProgressBar(nullptr);
  SetProgressCancelFlag(0);
  // Without a bar the answer is -1. With one it is 0 to go on, or 1 once the cancel flag is set.
  EXPECT_EQ(ReportProgress(1, 2), -1);
  EXPECT_EQ(IgnoreProgress(1, 2), 0);

  Host host;
  // On the heap so that it can be deleted while the host lives; Qt then takes it off the host's
  // list of children.
  auto* bar = new TProgressBar(&host, 30, 0, 0xFF0000);
  bar->setGeometry(0, 0, 200, 20);
  host.show();
  SetPrimaryProgressBar(bar);
  // Percentages are rounded: 2 of 3 gives 67, and 1 of 200, half a percent, gives 1. A total of 0
  // counts as finished, and more than the total stays at 100. The last case would overflow 32 bits
  // if done were simply multiplied by 100.
  struct Case {
    int32_t done, total;
    int16_t shown;
  } cases[] = {{5, 0, 100}, {1, 3, 33},      {2, 3, 67},          {1, 200, 1},
               {0, 200, 0}, {300, 200, 100}, {2147483647, 1, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(ReportProgress(c.done, c.total), 0);
    EXPECT_EQ(bar->GetValue(), c.shown) << c.done << " of " << c.total;
  }
  SetProgressCancelFlag(1);
  EXPECT_EQ(ReportProgress(1, 2), 1);
  SetProgressCancelFlag(0);

  // A bar that goes away is no longer driven.
  delete bar;
  EXPECT_EQ(ReportProgress(1, 2), -1);
  SetPrimaryProgressBar(nullptr);
}

TEST(ProgressBarTest, ReportProgressHandlesWaitingMessagesButDropsTimers) {
  Host host;
  TProgressBar bar(&host, 30, 0, 0xFF0000);
  host.show();
  SetPrimaryProgressBar(&bar);
  int ticks = 0, posted = 0;
  host.Timers().SetTimer(1, 5, [&](int) { ticks++; });
  zem::ui::PostCall(&host, [&] { posted++; });
  // Sleeping runs no event loop, so the due timer and the posted call are both still waiting when
  // ReportProgress is called.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the timer is due
  ReportProgress(1, 2);
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(ticks, 0);
  // The timer's callback refers to the local counter, so the timer has to stop before the function
  // ends.
  host.Timers().KillTimer(1);
  SetPrimaryProgressBar(nullptr);
}

// ---- scrollers ----

TEST(ScrollerTest, PageFromTheClientWidthAndRangesFromTheTotal) {
  Host host;
  host.SetScrollBars(true, true);
  auto* scroller = new TkrScroller(&host, 10, 10, 100, 50);
  host.SetScroller(scroller);
  EXPECT_EQ(scroller->XTotalUnits, 100);
  const int bar = zem::ui::SystemScrollArrowWidth();
  // Adds the room for the scroll bars, which leaves a client area of 95 by 5.
  host.resize(95 + bar, 5 + bar);
  host.show();
  scroller->SetPageSize();
  // One unit less than the 9 that fit, giving 8. Vertically (5 + 1) / 10 is 0, and the page is
  // kept at 1 at least.
  EXPECT_EQ(scroller->XPage, 8);  // (95 + 1) / 10 = 9
  EXPECT_EQ(scroller->YPage, 1);
  // The range is the total less the page less 1: 100 - 8 - 1 = 91 across and 50 - 1 - 1 = 48 down.
  EXPECT_EQ(scroller->XRange, 100 - 8 - 1);
  EXPECT_EQ(scroller->YRange, 50 - 1 - 1);

  scroller->SetRange(200, 10);
  // SetRange goes the other way and works out the total from the range: 200 + 8 + 1 = 209.
  EXPECT_EQ(scroller->XTotalUnits, 200 + 8 + 1);
  EXPECT_EQ(scroller->YTotalUnits, 10 + 1 + 1);
  zem::ui::ScrollBar::Info h = host.HorizontalBar()->GetScrollInfo();
  EXPECT_EQ(h.min, 0);
  EXPECT_EQ(h.max, 209);
  EXPECT_EQ(h.page, 209 - 200 + 1);
  // The scroll bar holds the total as its maximum and 10 as its page; the thumb stops at 209 - 10
  // + 1 = 200, which is the range.
  EXPECT_EQ(host.HorizontalBar()->maximum(), 200);  // the thumb runs over the range

  scroller->SetTotalRangeOfUnits(40000, 30);
  EXPECT_EQ(scroller->XRange, 40000 - 8 - 1);
  // The scroll bar's maximum stops at 32767, the largest signed 16-bit number, while the scroller
  // keeps its full range of 39991.
  EXPECT_EQ(host.HorizontalBar()->GetScrollInfo().max, 32767);
  EXPECT_EQ(host.VerticalBar()->GetScrollInfo().max, 30);

  scroller->ScrollTo(50000, 3);
  // A target past the end goes to the end of the range.
  EXPECT_EQ(scroller->XPos, scroller->XRange);
  EXPECT_EQ(scroller->YPos, 3);
  host.HorizontalBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(scroller->XPos, 0);
  host.VerticalBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(scroller->YPos, 4);
}

// Leaves the top 20 pixels out of the scrolled area, as for a fixed heading.
class GridWindow : public zem::ui::Window, public TScrollRectWindow {
 public:
  QRect GetScrollRect() const override { return QRect(0, 20, width(), height() - 20); }
};

TEST(ScrollerTest, RectScrollerKeepsToItsRanges) {
  GridWindow grid;
  grid.resize(200, 200);
  auto* scroller = new TRectScroller(&grid, 1, 20, 5, 30);
  grid.SetScroller(scroller);
  grid.show();
  // Sets the pages by hand, so that the jumps below can be compared with known sizes.
  scroller->XPage = 10;
  scroller->YPage = 8;
  scroller->ScrollTo(-3, 12);
  // Each direction is limited on its own: -3 becomes 0, while 12 is within the 30 and stays.
  EXPECT_EQ(scroller->XPos, 0);
  EXPECT_EQ(scroller->YPos, 12);
  scroller->AutoOrg = false;
  scroller->ScrollTo(9, 99);  // a page or more: the whole window repaints
  // 9 and 99 are cut to the ranges 5 and 30. The way from 12 to 30 is 18 rows, more than the page
  // of 8.
  EXPECT_EQ(scroller->XPos, 5);
  EXPECT_EQ(scroller->YPos, 30);
  // Without a window ScrollTo changes nothing, even though 3 is within the range of 5.
  TRectScroller orphan(nullptr, 1, 1, 5, 5);
  orphan.ScrollTo(3, 3);
  EXPECT_EQ(orphan.XPos, 0);
}

// ---- numeric edits ----

struct Boxes {
  Boxes() {
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      shown.push_back(r);
      return zem::ui::IDOK;
    });
    zem::ui::SetBeepHook([this](int) { beeps++; });
  }
  // The hooks are global and hold this object's address, so they must be taken out before it goes.
  ~Boxes() {
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetBeepHook({});
  }
  std::vector<zem::ui::MessageBoxRequest> shown;
  int beeps = 0;
};

TEST(NumericEditTest, IntEditChecksEmptyNumberAndRange) {
  Boxes boxes;
  Host host;
  TIntEdit edit(&host, 101, 1, 99, false);
  struct Case {
    const char* text;
    const char* message;  // null: accepted
  } cases[] = {
      {"", "Feld darf nicht leer bleiben."},
      {"abc", "Bitte geben Sie eine Zahl ein."},
      {"12x", "Bitte geben Sie eine Zahl ein."},
      {"150", "Wert muss zwischen 1 und 99 liegen."},
      {"0", "Wert muss zwischen 1 und 99 liegen."},
      {"70000", "Wert muss zwischen 1 und 99 liegen."},
      {"7.9", "Bitte geben Sie eine Zahl ein."},  // a fraction is refused, not cut off
      {"7.0", nullptr},
      {" 42", nullptr},
      {"99", nullptr},
  };
  // A refused text shows exactly one box and keeps the edit from closing; an accepted one shows
  // none. 70000 does not fit 16 bits but is still reported as out of range.
  for (const Case& c : cases) {
    boxes.shown.clear();
    edit.SetText(c.text);
    EXPECT_EQ(edit.CanClose(), c.message == nullptr) << c.text;
    if (!c.message) {
      EXPECT_TRUE(boxes.shown.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(boxes.shown.size(), 1u) << c.text;
    EXPECT_EQ(boxes.shown[0].text, c.message);
    EXPECT_EQ(boxes.shown[0].caption, "Zahl eingeben");
    EXPECT_EQ(boxes.shown[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
  }
  edit.SetText("7.9");
  // GetValue cuts the fraction off even though CanClose refuses the same text.
  EXPECT_EQ(edit.GetValue(), 7);
  edit.SetText("");
  EXPECT_EQ(edit.GetValue(), 0);  // minimum - 1
  edit.SetText("abc");
  EXPECT_EQ(edit.GetValue(), 100);  // maximum + 1

  // A dialog stays open while one control refuses.
  edit.SetText("");
  boxes.shown.clear();
  // Asks the host's controls in turn; the empty edit refuses and shows its message once.
  EXPECT_FALSE(zem::ui::ControlsCanClose(&host));
  EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST(NumericEditTest, NumbersIgnoreTheLocaleAndTheUsersSeparator) {
  Boxes boxes;
  Host host;
  TIntEdit edit(&host, 101, 1, 99, false);
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  // The pointer from setlocale may be overwritten by the next call, so the name is copied before
  // the locale changes.
  std::string keep = saved ? saved : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // The comma is now the user's separator as well, yet 7.0 is read with a point and 7,9 is
  // refused.
  SetDecimalSeparator(',');
  edit.SetText("7.0");
  EXPECT_EQ(edit.GetValue(), 7);
  EXPECT_TRUE(edit.CanClose());
  edit.SetText("7,9");
  EXPECT_FALSE(edit.CanClose());
  EXPECT_EQ(boxes.shown.back().text, "Bitte geben Sie eine Zahl ein.");
  // Separator and locale belong to the whole process; later tests need them back.
  SetDecimalSeparator('.');
  std::setlocale(LC_NUMERIC, keep.c_str());
}

TEST(NumericEditTest, EmptyAllowedAndTheSentinels) {
  Boxes boxes;
  Host host;
  TIntEdit edit(&host, 102, -30000, 30000, true);
  edit.SetText("");
  EXPECT_TRUE(edit.CanClose());
  // One below the minimum stands for an empty field. It works both ways: setting -30001, or 30001
  // just above the maximum, empties the text.
  EXPECT_EQ(edit.GetValue(), -30001);
  edit.SetValue(-5);
  EXPECT_EQ(edit.Text(), "-5");
  edit.SetValue(-30001);
  EXPECT_EQ(edit.Text(), "");
  edit.SetValue(30001);
  EXPECT_EQ(edit.Text(), "");
  // 0x10000 + 12 loses its upper half and arrives as 12.
  EXPECT_EQ(edit.EvSetValue(0x10000 + 12), 1);  // the low 16 bits
  EXPECT_EQ(edit.EvGetValue(), 12);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST(NumericEditTest, PlusAndMinusStepInsteadOfTyping) {
  Boxes boxes;
  Host host;
  TIntEdit edit(&host, 103, 1, 99, false);
  host.show();
  edit.setFocus();
  QTest::keyClicks(&edit, "+");
  // The plus sign itself is not entered: 0 steps up to 1.
  EXPECT_EQ(edit.Text(), "1");  // empty reads as minimum - 1
  EXPECT_TRUE(edit.IsModified());
  QTest::keyClicks(&edit, "-");
  EXPECT_EQ(boxes.beeps, 1);  // at the minimum
  EXPECT_EQ(edit.Text(), "1");

  edit.SetText("99");
  // Cleared so that the refused step below can be seen to leave the flag alone.
  edit.SetModified(false);
  QTest::keyClicks(&edit, "+");
  EXPECT_EQ(edit.Text(), "99");
  EXPECT_EQ(boxes.beeps, 2);
  EXPECT_FALSE(edit.IsModified());

  edit.SetText("abc");
  QTest::keyClicks(&edit, "-");
  // 100 steps down to 99, which is within the range again.
  EXPECT_EQ(edit.Text(), "99");  // not a number reads as maximum + 1

  edit.SetText("");
  QTest::keyClicks(&edit, "12345678");
  EXPECT_EQ(edit.Text(), "123456");  // six characters

  // The spin bar's arrows.
  edit.SetText("5");
  edit.SetSpinBar(true);
  // A scroll bar's values grow downwards, so its step down in value is the upper arrow and raises
  // the number: 5 becomes 6, then two steps the other way give 4. Page steps are ignored.
  edit.SpinBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(edit.Text(), "6");
  edit.SpinBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  edit.SpinBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(edit.Text(), "4");
  edit.SpinBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(edit.Text(), "4");
}

TEST(NumericEditTest, LongIntEditWidestRange) {
  Boxes boxes;
  Host host;
  // The minimum is one above the smallest 32-bit number, which leaves room for the value of an
  // empty field.
  TLongIntEdit edit(&host, 104, -2147483647, 2147483647, true);
  edit.SetText("-2147483647");
  EXPECT_EQ(edit.Text(), "-2147483647");
  EXPECT_TRUE(edit.CanClose());
  EXPECT_EQ(edit.GetValue(), -2147483647);
  edit.SetText("99999999999");
  // Too large for 32 bits, so it is refused as not being a number rather than as out of range.
  EXPECT_FALSE(edit.CanClose());
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Bitte geben Sie eine Zahl ein.");

  TLongIntEdit ranged(&host, 105, 1, 1000, false);
  ranged.SetValue(5000);
  EXPECT_EQ(ranged.Text(), "5000");  // shown; only the check refuses
  EXPECT_FALSE(ranged.CanClose());
  EXPECT_EQ(boxes.shown.back().text, "Wert muss zwischen 1 und 1000 liegen.");
  // 0 is one below the minimum of 1 and therefore shows as empty.
  ranged.SetValue(0);
  EXPECT_EQ(ranged.Text(), "");
  EXPECT_EQ(ranged.EvSetValue(70000), 1);
  // 70000 comes back whole; the 16-bit edit would have kept just the low half.
  EXPECT_EQ(ranged.EvGetValue(), 70000);
}

TEST(NumericEditTest, TransferMovesInt16AndInt32) {
  Host host;
  TIntEdit small(&host, 1, 1, 99, false);
  TLongIntEdit large(&host, 2, 1, 2147483647, false);
  // One unused byte, two for the short value and four for the long one. The odd offsets leave both
  // values unaligned, so they are copied with memcpy rather than read through a pointer.
  unsigned char buffer[7] = {};
  int16_t v16 = 42;
  std::memcpy(buffer + 1, &v16, 2);
  // Transfer returns the number of bytes its value takes in the buffer: 2 here, 4 for the long
  // edit.
  EXPECT_EQ(small.Transfer(buffer + 1, zem::ui::TransferDirection::Set), 2);
  EXPECT_EQ(small.Text(), "42");
  int32_t v32 = 123456789;
  std::memcpy(buffer + 3, &v32, 4);
  EXPECT_EQ(large.Transfer(buffer + 3, zem::ui::TransferDirection::Set), 4);
  EXPECT_EQ(large.Text(), "123456789");
  small.SetText("17");
  large.SetText("");
  EXPECT_EQ(small.Transfer(buffer + 1, zem::ui::TransferDirection::Get), 2);
  EXPECT_EQ(large.Transfer(buffer + 3, zem::ui::TransferDirection::Get), 4);
  std::memcpy(&v16, buffer + 1, 2);
  std::memcpy(&v32, buffer + 3, 4);
  EXPECT_EQ(v16, 17);
  // The empty edit hands over its value for empty, the minimum 1 less 1.
  EXPECT_EQ(v32, 0);
  EXPECT_EQ(small.Transfer(buffer, zem::ui::TransferDirection::Size), 2);
}

// ---- browse buttons ----

TEST(BrowseButtonTest, OpensInThePartnersFolderAndWritesTheChoice) {
  // Answers are queued for the whole process; leftovers of another test would be taken first.
  zem::ui::ClearDialogAnswers();
  Host host;
  zem::ui::Edit partner(&host, 1001, 260);
  TOpenSaveData data(0, "Texte|*.TXT|Alle|*.*|");
  TBrowseButton browse(&host, 1002, &data, &partner, false);
  partner.SetText("/daten/import/kunden.txt");
  zem::ui::QueueDialogAnswer({false, "", 1, {}});
  browse.click();
  EXPECT_EQ(partner.Text(), "/daten/import/kunden.txt");  // cancelled
  ASSERT_NE(data.FileName, nullptr);
  // The dialog gets the folder of the partner's path, without the file name, and it stays there
  // after cancelling.
  EXPECT_STREQ(data.FileName, "/daten/import/");
  EXPECT_EQ(data.InitialDir, data.FileName);
  EXPECT_TRUE(data.Flags & OFN_HIDEREADONLY);

  zem::ui::QueueDialogAnswer({true, "/daten/neu/artikel.txt", 2, {}});
  browse.click();
  EXPECT_EQ(partner.Text(), "/daten/neu/artikel.txt");
  // The filter the user picked is kept in the shared data.
  EXPECT_EQ(data.FilterIndex, 2);

  TBrowseButton folder(&host, 1003, &data, &partner, true);
  zem::ui::QueueDialogAnswer({true, "C:\\DATEN\\ALT\\X.DAT", 1, {}});
  folder.click();
  // With true as the last argument only the folder is written, up to and including the last
  // backslash.
  EXPECT_EQ(partner.Text(), "C:\\DATEN\\ALT\\");
  EXPECT_TRUE(host.notes.empty());  // the buttons handle their clicks
}

TEST(BrowseButtonTest, FolderButtonWritesTheChosenFolder) {
  zem::ui::ClearDialogAnswers();
  Host host;
  zem::ui::Edit partner(&host, 1, 256);
  TFolderBtn button(&host, 207, &partner);
  partner.SetText("/alt");
  zem::ui::QueueDialogAnswer({false, "", 1, {}});
  button.click();
  // Cancelling leaves the partner's text alone.
  EXPECT_EQ(partner.Text(), "/alt");
  zem::ui::QueueDialogAnswer({true, "/daten/bilder", 1, {}});
  button.click();
  EXPECT_EQ(partner.Text(), "/daten/bilder");
  // A button without a partner still opens its dialog and has nowhere to write the choice.
  TFolderBtn alone(&host, 103, nullptr);
  zem::ui::QueueDialogAnswer({true, "/x", 1, {}});
  alone.click();
}

TEST(ControlsScreenshot, WindowWithTheControls) {
  // Without this variable the window is still drawn and checked, but no picture is saved.
  const char* dir = std::getenv("ZEM_SCREENSHOT_DIR");
  Host host;
  host.resize(420, 260);
  TTabBar tabs(&host, 1, "Adresse,Konto,Bemerkungen", 0, 0, 420, 26);
  tabs.SetSelectedTab(1);
  const int32_t stops[] = {60, 120};
  TTabbedListBox list(&host, 2, 10, 36, 250, 110, stops, 2);
  list.AddString("Nummer\tName\tOrt");
  // The umlauts are single bytes, \xF6 and \xFC. A hex escape runs on through every hex digit that
  // follows; here l and n end it.
  list.AddString("1\tMeier\tK\xF6ln");
  list.AddString("2\tSchulz\tM\xFCnchen");
  TIntEdit number(&host, 3, 1, 99, false);
  number.setGeometry(280, 36, 80, 24);
  number.SetSpinBar(true);
  number.SetValue(12);
  zem::ui::Edit path(&host, 4, 260);
  path.setGeometry(10, 160, 300, 24);
  path.SetText("/daten/import/kunden.txt");
  TOpenSaveData data(0, "Alle|*.*|");
  TBrowseButton browse(&host, 5, &data, &path, false);
  browse.setText("Durchsuchen...");
  browse.setGeometry(320, 160, 90, 24);
  TProgressBar progress(&host, 6, 0, 0x800000);
  progress.setGeometry(10, 200, 400, 22);
  progress.SetValue(40);
  host.show();
  // Taken after show(), so that the controls are set up, the tab stops of the list included.
  QImage shot = host.grab().toImage();
  EXPECT_FALSE(shot.isNull());
  if (dir) {
    EXPECT_TRUE(shot.save(QString::fromLocal8Bit(dir) + "/controls.png"));
  }
}

}  // namespace
}  // namespace cvn
