// Small window classes of the class library: the tab bar of multi-page forms,
// the list box with its own tab stops, the list box whose double click
// presses OK, the progress bar with the progress procedures handed to the
// engine's long operations, and the two scrollers (thumbs proportional to the
// visible part; scrolling only a window's scroll rectangle).
#pragma once

#include <QPointer>
#include <QRect>
#include <cstdint>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/scroller.h"
#include "platform/ui/window.h"

namespace cvn {

// The stock proportional font of the system (ANSI_VAR_FONT).
zem::ui::LogFont AnsiVarFont();

// A strip of trapezoid tabs; the window title holds the captions, separated
// by ",". A click on a tab tells the parent (EvChildNotify with the bar's id
// and the tab's index); the owner then selects the tab.
class TTabBar : public zem::ui::Window, public zem::ui::Control {
 public:
  static constexpr int kScrollBarId = 100;
  static constexpr int kMaxCaption = 40;

  TTabBar(QWidget* parent, int id, const char* title, int x, int y, int w, int h);

  void SetSelectedTab(int16_t index);
  int16_t GetSelectedTab() const { return selected_; }
  int16_t GetFirstVisibleTab() const { return firstVisible_; }
  void SetFaceColor(zem::ui::ColorRef color) { faceColor_ = color; }
  zem::ui::ColorRef GetFaceColor() const { return faceColor_; }
  // The captions' margin: 5 pixels each way. Owners make the strip text
  // height + 2 x 5 + 4 high.
  QSize GetTabMargin() const { return QSize(5, 5); }
  int TabCount() const;
  // The tab's rectangle in client pixels; false (and the client rectangle)
  // for a tab before the first visible one or past the last.
  bool GetTabRect(int index, zem::ui::Rect& rect) const;
  zem::ui::ScrollBar* GetScrollBar() const { return scrollBar_; }

  // WM_SETFONT.
  void EvSetFont(const zem::ui::LogFont& font, bool redraw);
  void EvLButtonDown(const QPoint& point);
  void EvHScroll(int code, int thumb, zem::ui::ScrollBar* bar) override;
  // The size handling, with the client size.
  void EvSize(const QSize& size);
  virtual void Paint(zem::ui::DC& dc);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void DrawTab(zem::ui::DC& dc, int index, bool selected);

  int16_t selected_ = 0;
  int16_t firstVisible_ = 0;
  zem::ui::LogFont font_;
  zem::ui::ColorRef faceColor_;
  zem::ui::ColorRef textColor_ = 0x000000;
  zem::ui::ScrollBar* scrollBar_;
};

// A list box that sets its tab stops (dialog units) when it is set up.
class TTabbedListBox : public zem::ui::ListBox {
 public:
  TTabbedListBox(QWidget* parent, int id, int x, int y, int w, int h, const int32_t* tabStops,
                 int count);
  // For a list box of a dialog template, which must use tab stops.
  TTabbedListBox(QWidget* parent, int resourceId, const int32_t* tabStops, int count);
  virtual void SetupWindow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::vector<int32_t> stops_;
  bool setUp_ = false;
};

// A list box whose double click presses the dialog's OK button.
class TSingleListbox : public zem::ui::ListBox {
 public:
  TSingleListbox(QWidget* parent, int resourceId);
  void EvDblClk() override;
};

// A bar that fills a percentage of its width and prints it.
class TProgressBar : public zem::ui::Static {
 public:
  TProgressBar(QWidget* parent, int resourceId, int textLimit, zem::ui::ColorRef color);
  // Above 100 is 100; an unchanged value does nothing; else the bar is
  // repainted at once.
  void SetValue(int16_t percent);
  int16_t GetValue() const { return value_; }
  void Paint(zem::ui::DC& dc, const QRect& client) override;

 private:
  int16_t value_ = 0;
  zem::ui::ColorRef color_;
};

// The program-wide progress bar that ReportProgress drives (null: none) and
// the cancel flag (0 go on, 1 stop). A second registration replaces the
// first; a bar that is destroyed unregisters itself.
void SetPrimaryProgressBar(TProgressBar* bar);
TProgressBar* GetPrimaryProgressBar();
void SetProgressCancelFlag(int8_t flag);
int8_t GetProgressCancelFlag();

// Progress procedures for the engine's long operations (done of total):
// ReportProgress shows the percentage, handles the waiting messages (timer
// messages are dropped; user input reaches only the bar's window, so that
// nothing else starts inside the operation; at most every 50 ms) and answers
// the cancel flag, or -1 without a bar;
// IgnoreProgress answers 0.
int16_t ReportProgress(int32_t done, int32_t total);
int16_t IgnoreProgress(int32_t done, int32_t total);
// The percentage ReportProgress shows.
int32_t ProgressPercentage(int32_t done, int32_t total);

// A scroller whose scroll-bar thumbs are as large as the visible part.
class TkrScroller : public zem::ui::Scroller {
 public:
  TkrScroller(zem::ui::Window* window, int xUnit, int yUnit, int32_t xRange, int32_t yRange);
  void SetPageSize() override;
  void SetSBarRange() override;
  void SetRange(int32_t xRange, int32_t yRange) override;
  void SetTotalRangeOfUnits(int32_t xTotalUnits, int32_t yTotalUnits) override;
};

// A window that scrolls only part of itself (the browsing grid).
class TScrollRectWindow {
 public:
  virtual ~TScrollRectWindow() = default;
  virtual QRect GetScrollRect() const = 0;
};

// Scrolls its window's scroll rectangle (the client rectangle when the window
// names none) and repaints the rest.
class TRectScroller : public zem::ui::Scroller {
 public:
  using zem::ui::Scroller::Scroller;
  void ScrollTo(int32_t x, int32_t y) override;
};

}  // namespace cvn
