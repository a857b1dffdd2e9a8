/*
 * Implements a painted tab strip, two list boxes, a progress bar and two scrollers on Qt widgets.
 * Painting, hit testing and the choice to show the strip's scroll bar go through GetTabRect, which
 * measures the captions in the window title anew each time, so they agree without a stored layout.
 * Long operations call ReportProgress, which uses a bar, a cancel flag and a clock in static
 * storage; SetPrimaryProgressBar must come first, or the answer is -1. TkrScroller ties its values
 * together by range = total - page - 1, and TRectScroller turns a new position into a pixel scroll
 * or a full repaint.
 */
#include "runtime/krlib/win/krctrls.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/eventloop.h"
#include "platform/ui/gadgets.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

using zem::ui::Brush;
using zem::ui::ColorRef;
using zem::ui::DC;
using zem::ui::Pen;
using zem::ui::Point;
using zem::ui::Rect;

namespace {

constexpr ColorRef kBlack = 0x000000;
constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kGray = 0x808080;

ColorRef ToColorRef(const QColor& c) {
  return ColorRef(c.red()) | ColorRef(c.green()) << 8 | ColorRef(c.blue()) << 16;
}

Rect ClientOf(const QWidget* w) {
  return Rect{0, 0, w->width(), w->height()};
}

void Line(DC& dc, int x1, int y1, int x2, int y2) {
  dc.MoveTo(x1, y1);
  dc.LineTo(x2, y2);
}

}  // namespace

zem::ui::LogFont AnsiVarFont() {
  zem::ui::LogFont font;
  font.lfHeight = -11;
  font.lfWeight = 400;
  font.lfPitchAndFamily = zem::ui::FF_SWISS;
  std::strcpy(font.lfFaceName, "Arial");
  return font;
}

// ---- TTabBar ----

TTabBar::TTabBar(QWidget* parent, int id, const char* title, int x, int y, int w, int h)
    : zem::ui::Window(parent),
      zem::ui::Control(this, id),
      font_(AnsiVarFont()),
      faceColor_(ToColorRef(zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace))) {
  SetTitle(title);
  // Title and bar have to exist before the strip gets its size, because the resize event leads to
  // EvSize, which measures the captions and places the bar.
  scrollBar_ = new zem::ui::ScrollBar(this, kScrollBarId, Qt::Horizontal);
  scrollBar_->setGeometry(0, 0, 10, 10);
  setGeometry(x, y, w, h);
  setAttribute(Qt::WA_OpaquePaintEvent);
  show();
}

int TTabBar::TabCount() const {
  std::string title = Title();
  return CountSeparatedItems(title.c_str(), ',');
}

void TTabBar::SetSelectedTab(int16_t index) {
  selected_ = index;
  Invalidate();
}

// Adds up widths from the first visible tab on, each being the caption's extent plus 10, starting
// at x 10. Captions of 30 and 50 pixels give 10 to 50 and 50 to 110. Scrolling a tab away thus
// moves the others left.
bool TTabBar::GetTabRect(int index, Rect& rect) const {
  rect = ClientOf(this);
  if (index < firstVisible_) return false;
  std::string title = Title();
  DC dc(const_cast<TTabBar*>(this));
  dc.SelectFont(zem::ui::Font(font_));
  char caption[kMaxCaption + 1];
  int32_t x = 10;
  for (int i = firstVisible_; GetSeparatedItem(title.c_str(), ',', i, caption, kMaxCaption); i++) {
    int32_t left = x;
    x = left + dc.GetTextExtent(caption).cx + 10;
    if (i == index) {
      rect = Rect{left, 5, x, height() - 5};
      return true;
    }
  }
  return false;
}

void TTabBar::EvSetFont(const zem::ui::LogFont& font, bool redraw) {
  font_ = font;
  if (redraw) Invalidate();
  EvSize(size());
}

void TTabBar::EvLButtonDown(const QPoint& point) {
  Rect r;
  // The loop ends when GetTabRect finds no further tab. Right and lower edges do not count, so a
  // click on the border of two tabs belongs to the right one.
  for (int i = firstVisible_; GetTabRect(i, r); i++) {
    if (point.x() >= r.left && point.x() < r.right && point.y() >= r.top && point.y() < r.bottom) {
      zem::ui::NotifyParent(this, Id(), i);
      return;
    }
  }
}

void TTabBar::EvHScroll(int code, int thumb, zem::ui::ScrollBar* bar) {
  // Only the arrows act, one tab a step. The last tab cannot be scrolled away: with 4 tabs
  // firstVisible_ ends at 3.
  if (code == zem::ui::SB_LINELEFT) {
    if (firstVisible_ > 0) {
      firstVisible_--;
      Invalidate();
    }
  } else if (code == zem::ui::SB_LINERIGHT) {
    if (firstVisible_ < TabCount() - 1) {
      firstVisible_++;
      Invalidate();
    }
  }
}

void TTabBar::EvSize(const QSize& size) {
  int arrow = zem::ui::SystemScrollArrowWidth();
  scrollBar_->setGeometry(size.width() - 2 * arrow,
                          size.height() - zem::ui::SystemScrollBarHeight() - 5, 30, 15);
  // The bar shows while the last tab does not fit in front of it, or while
  // tabs are scrolled away at the left.
  Rect last;
  // With arrows of 17 and a width of 200, the last tab must end at 166 or before. A last tab
  // without a rectangle counts as fitting.
  bool fits = !GetTabRect(TabCount() - 1, last) || size.width() - 2 * arrow >= last.right;
  if (firstVisible_ == 0 && fits) {
    scrollBar_->setEnabled(false);
    scrollBar_->hide();
  } else {
    scrollBar_->setEnabled(true);
    scrollBar_->show();
  }
}

void TTabBar::Paint(DC& dc) {
  Rect client = ClientOf(this);
  dc.FillRect(client, Brush{zem::ui::BS_SOLID, kGray});
  dc.SelectFont(zem::ui::Font(font_));
  Rect first;
  GetTabRect(firstVisible_, first);
  int32_t b = first.bottom;
  dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, kBlack});
  Line(dc, 0, b, client.right, b);
  dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, kWhite});
  Line(dc, 0, b + 1, client.right, b + 1);
  // From right to left, since neighbouring trapezoids overlap by their slopes and the left one is
  // to lie on top; the selected tab comes last and covers both neighbours.
  for (int i = TabCount() - 1; i >= firstVisible_; i--)
    if (i != selected_) DrawTab(dc, i, false);
  DrawTab(dc, selected_, true);
}

void TTabBar::DrawTab(DC& dc, int index, bool selected) {
  Rect r;
  if (!GetTabRect(index, r)) return;
  const int32_t l = r.left, t = r.top, rt = r.right, b = r.bottom;
  Rect client = ClientOf(this);
  dc.SelectBrush(Brush{zem::ui::BS_SOLID, faceColor_});
  dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, faceColor_});
  dc.FillRect(Rect{0, b + 2, client.right, client.bottom}, Brush{zem::ui::BS_SOLID, faceColor_});

  // The foot is 3 pixels wider than the rectangle on either side, the top 3 narrower: a tab from
  // 10 to 50 has foot 7 to 53 and top 13 to 47.
  Point trapezoid[4] = {{l - 3, b}, {l + 3, t}, {rt - 3, t}, {rt + 3, b}};
  dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, kBlack});
  dc.SelectBrush(Brush{zem::ui::BS_SOLID, selected ? faceColor_ : kWhite});
  dc.Polygon(trapezoid, 4);

  if (selected) {
    dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, kWhite});
    dc.MoveTo(l - 2, b);
    dc.LineTo(l + 4, t + 1);
    dc.LineTo(rt - 3, t + 1);
    dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, kGray});
    dc.LineTo(rt + 2, b);
    dc.SelectPen(Pen{zem::ui::PS_SOLID, 0, faceColor_});
    // Paints over the two lines under the tab in the face colour, so that the selected tab opens
    // into the page below.
    Line(dc, l - 1, b, rt + 2, b);
    Line(dc, l - 1, b + 1, rt + 2, b + 1);
  }

  char caption[kMaxCaption + 1];
  std::string title = Title();
  GetSeparatedItem(title.c_str(), ',', index, caption, kMaxCaption);
  ColorRef oldText = dc.SetTextColor(textColor_);
  int oldMode = dc.SetBkMode(zem::ui::TRANSPARENT);
  dc.DrawText(caption, r, zem::ui::DT_CENTER | zem::ui::DT_VCENTER | zem::ui::DT_SINGLELINE);
  dc.SetBkMode(oldMode);
  dc.SetTextColor(oldText);
  dc.RestoreBrush();
  dc.RestorePen();
}

void TTabBar::paintEvent(QPaintEvent*) {
  DC dc(this);
  zem::ui::Guarded([&] { Paint(dc); });
}

void TTabBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  zem::ui::Guarded([&] { EvLButtonDown(event->position().toPoint()); });
}

void TTabBar::resizeEvent(QResizeEvent* event) {
  zem::ui::Window::resizeEvent(event);
  zem::ui::Guarded([&] { EvSize(event->size()); });
}

// ---- TTabbedListBox ----

TTabbedListBox::TTabbedListBox(QWidget* parent, int id, int x, int y, int w, int h,
                               const int32_t* tabStops, int count)
    : zem::ui::ListBox(parent, id), stops_(tabStops, tabStops + std::max(0, count)) {
  SetUseTabStops(true);
  setGeometry(x, y, w, h);
}

TTabbedListBox::TTabbedListBox(QWidget* parent, int resourceId, const int32_t* tabStops, int count)
    : zem::ui::ListBox(parent, resourceId), stops_(tabStops, tabStops + std::max(0, count)) {}

void TTabbedListBox::SetupWindow() {
  SetTabStops(stops_);
}

void TTabbedListBox::showEvent(QShowEvent* event) {
  zem::ui::ListBox::showEvent(event);
  // Done once, at the first show. By then construction is over, so a derived class's SetupWindow
  // is the one called.
  if (!setUp_) {
    setUp_ = true;
    zem::ui::Guarded([this] { SetupWindow(); });
  }
}

// ---- TSingleListbox ----

TSingleListbox::TSingleListbox(QWidget* parent, int resourceId)
    : zem::ui::ListBox(parent, resourceId) {}

void TSingleListbox::EvDblClk() {
  QWidget* parent = parentWidget();
  // Passes on what a click on OK would send: the button's id, code 0 and its window. Without a
  // command target the double click does nothing.
  if (auto* target = zem::ui::FindCommandTarget(parent))
    target->EvChildNotify(zem::ui::IDOK_BUTTON, 0,
                          zem::ui::GetDlgItemWindow(parent, zem::ui::IDOK_BUTTON));
}

// ---- TProgressBar ----

namespace {
QPointer<TProgressBar>& PrimaryBar() {
  static QPointer<TProgressBar> bar;
  return bar;
}
int8_t cancelFlag = 0;
// When ReportProgress last handled the waiting messages.
QElapsedTimer pumpClock;
constexpr qint64 kPumpInterval = 50;
}  // namespace

TProgressBar::TProgressBar(QWidget* parent, int resourceId, int textLimit, ColorRef color)
    : zem::ui::Static(parent, resourceId, textLimit), color_(color) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TProgressBar::SetValue(int16_t percent) {
  if (percent > 100) percent = 100;
  if (percent == value_) return;
  value_ = percent;
  Invalidate();
  UpdateWindow();
}

void TProgressBar::Paint(DC& dc, const QRect& client) {
  Rect r{client.left(), client.top(), client.right() + 1, client.bottom() + 1};
  // 25 percent of 200 pixels is 50. The two fills meet at split without a gap, as the opaque
  // attribute demands.
  int32_t split = value_ * r.right / 100;
  dc.FillRect(Rect{r.left, r.top, split, r.bottom}, Brush{zem::ui::BS_SOLID, color_});
  dc.FillRect(Rect{split, r.top, r.right, r.bottom}, Brush{zem::ui::BS_SOLID, kWhite});
  char text[260];
  FormatIntoBuffer(text, "%d %%", int(value_));
  dc.SetBkMode(zem::ui::TRANSPARENT);
  dc.DrawText(text, r, zem::ui::DT_CENTER | zem::ui::DT_VCENTER | zem::ui::DT_SINGLELINE);
}

void SetPrimaryProgressBar(TProgressBar* bar) {
  PrimaryBar() = bar;
  // Makes the next ReportProgress handle messages at once. The cancel flag is not touched, so a
  // new operation has to clear an old one itself.
  pumpClock.invalidate();
}

TProgressBar* GetPrimaryProgressBar() {
  return PrimaryBar().data();
}

void SetProgressCancelFlag(int8_t flag) {
  cancelFlag = flag;
}

int8_t GetProgressCancelFlag() {
  return cancelFlag;
}

int32_t ProgressPercentage(int32_t done, int32_t total) {
  if (total == 0) return 100;
  // Rounds halves up, in double so that done * 100 cannot overflow: 2 of 3 gives 67, 1 of 200
  // gives 1. The clamp fits the int16_t of ReportProgress; 3 of 2 gives 150, which SetValue cuts
  // to 100.
  double percent = std::floor(double(done) * 100.0 / double(total) + 0.5);
  return int32_t(std::clamp(percent, -32768.0, 32767.0));
}

int16_t ReportProgress(int32_t done, int32_t total) {
  TProgressBar* bar = GetPrimaryProgressBar();
  if (!bar) return -1;
  bar->SetValue(int16_t(ProgressPercentage(done, total)));
  // The engine may call many times a millisecond: the messages are handled
  // at most every 50 ms (and at the first call for a bar).
  if (!pumpClock.isValid() || pumpClock.elapsed() >= kPumpInterval) {
    // Handlers that run in here may set the cancel flag, so it is read only afterwards. The clock
    // restarts after the pump, so the interval counts from its end.
    zem::ui::PumpWaitingMessages(bar->window());
    pumpClock.start();
  }
  return cancelFlag;
}

int16_t IgnoreProgress(int32_t, int32_t) {
  return 0;
}

// ---- TkrScroller ----

TkrScroller::TkrScroller(zem::ui::Window* window, int xUnit, int yUnit, int32_t xRange,
                         int32_t yRange)
    : zem::ui::Scroller(window, xUnit, yUnit, xRange, yRange) {
  XTotalUnits = xRange;
  YTotalUnits = yRange;
}

void TkrScroller::SetPageSize() {
  if (!HasWindow()) return;
  QRect client = GetWindow()->ClientRect();
  auto page = [](int size, int unit, int& pageSize, int32_t& range, int32_t total) {
    if (size == 0 || unit <= 0) return;
    // A page is one unit less than fits, but at least 1. A client of 200 with units of 16 gives q
    // 12 and page 11; a total of 100 then leaves a range of 88.
    int q = (size + 1) / unit;
    pageSize = q >= 2 ? q - 1 : 1;
    range = total - pageSize - 1;
  };
  page(client.width(), XUnit, XPage, XRange, XTotalUnits);
  page(client.height(), YUnit, YPage, YRange, YTotalUnits);
}

void TkrScroller::SetSBarRange() {
  if (!HasWindow()) return;
  auto set = [](zem::ui::ScrollBar* bar, int32_t total, int32_t range) {
    if (!bar) return;
    zem::ui::ScrollBar::Info info = bar->GetScrollInfo();
    int max = int(std::clamp<int32_t>(total, 0, 32767));
    // With range = total - page - 1 this comes to the page plus 2: 100 - 88 + 1 is 13.
    int page = int(total - range + 1);
    if (info.min == 0 && info.max == max && info.page == page) return;
    bar->SetScrollInfo(0, max, page);
  };
  if (HasHSBar) set(GetWindow()->HorizontalBar(), XTotalUnits, XRange);
  if (HasVSBar) set(GetWindow()->VerticalBar(), YTotalUnits, YRange);
}

void TkrScroller::SetRange(int32_t xRange, int32_t yRange) {
  // The reverse of SetPageSize, with the page so far. Set before the base call, so that
  // SetSBarRange, if reached from it, reads the new totals.
  XTotalUnits = xRange + XPage + 1;
  YTotalUnits = yRange + YPage + 1;
  zem::ui::Scroller::SetRange(xRange, yRange);
}

void TkrScroller::SetTotalRangeOfUnits(int32_t xTotalUnits, int32_t yTotalUnits) {
  XRange = xTotalUnits - XPage - 1;
  YRange = yTotalUnits - YPage - 1;
  zem::ui::Scroller::SetTotalRangeOfUnits(xTotalUnits, yTotalUnits);
}

// ---- TRectScroller ----

void TRectScroller::ScrollTo(int32_t x, int32_t y) {
  zem::ui::Window* window = GetWindow();
  if (!window) return;
  int32_t newX = std::max(0, std::min(x, XRange));
  int32_t newY = std::max(0, std::min(y, YRange));
  if (newX == XPos && newY == YPos) return;
  if (AutoOrg || (std::abs(YPos - newY) < YPage && std::abs(XPos - newX) < XPage)) {
    auto* owner = dynamic_cast<TScrollRectWindow*>(window);
    QRect area = owner ? owner->GetScrollRect() : window->ClientRect();
    window->ScrollWindow((XPos - newX) * XUnit, (YPos - newY) * YUnit, area);
  } else {
    window->Invalidate();
  }
  // Set after the offsets, which need the old position, and before UpdateWindow, whose repaint
  // needs the new one.
  XPos = newX;
  YPos = newY;
  window->UpdateWindow();
}

}  // namespace cvn
