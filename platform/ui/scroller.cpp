/*
 * Keeps a scroll position in units and turns its changes into pixel moves of the window. Bar codes
 * arrive in HScroll and VScroll and end in ScrollTo, which limits the position, moves or repaints
 * the contents and sets the bars; BeginView then shifts painting by the same position.
 */
#include "platform/ui/scroller.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace zem::ui {

Scroller::Scroller(Window* window, int xUnit, int yUnit, int32_t xRange, int32_t yRange)
    : XRange(xRange), YRange(yRange), XUnit(xUnit), YUnit(yUnit), window_(window) {
  // The flags are taken once, here, so the window's bars must exist before the scroller for them
  // to be set.
  if (window_) {
    HasHSBar = window_->HorizontalBar() != nullptr;
    HasVSBar = window_->VerticalBar() != nullptr;
  }
}

void Scroller::SetUnits(int xUnit, int yUnit) {
  XUnit = xUnit;
  YUnit = yUnit;
  SetPageSize();
}

// A client 100 pixels wide with a unit of 10 gives 101 / 10 - 1 = 9 units. An empty client side or
// a unit of 0 keeps the previous page.
void Scroller::SetPageSize() {
  if (!window_) return;
  QRect client = window_->ClientRect();
  if (client.width() && XUnit > 0) XPage = std::max(1, (client.width() + 1) / XUnit - 1);
  if (client.height() && YUnit > 0) YPage = std::max(1, (client.height() + 1) / YUnit - 1);
}

void Scroller::SetSBarRange() {
  if (!window_) return;
  if (HasHSBar && window_->HorizontalBar())
    window_->HorizontalBar()->SetScrollInfo(0, std::clamp<int32_t>(XRange, 0, 32767), 0);
  if (HasVSBar && window_->VerticalBar())
    window_->VerticalBar()->SetScrollInfo(0, std::clamp<int32_t>(YRange, 0, 32767), 0);
  if (AutoHideBars) window_->ShowScrollBars(XRange > 0, YRange > 0);
}

void Scroller::SetRange(int32_t xRange, int32_t yRange) {
  XRange = xRange;
  YRange = yRange;
  SetSBarRange();
  // Scrolling to the current position applies the new limits: at position 50, a range cut to 30
  // moves the view to 30.
  ScrollTo(XPos, YPos);
}

void Scroller::SetTotalRangeOfUnits(int32_t xTotalUnits, int32_t yTotalUnits) {
  XTotalUnits = xTotalUnits;
  YTotalUnits = yTotalUnits;
  SetSBarRange();
  ScrollTo(XPos, YPos);
}

void Scroller::ScrollTo(int32_t x, int32_t y) {
  if (!window_) return;
  // The outer max makes a negative range give position 0.
  int32_t newX = std::max(0, std::min(x, XRange));
  int32_t newY = std::max(0, std::min(y, YRange));
  if (newX != XPos || newY != YPos) {
    // Contents move against the position: going from 3 to 5 with a unit of 10 shifts them by -20
    // pixels.
    if (AutoOrg || (std::abs(YPos - newY) < YPage && std::abs(XPos - newX) < XPage))
      window_->ScrollWindow((XPos - newX) * XUnit, (YPos - newY) * YUnit, window_->ClientRect());
    else
      window_->Invalidate();
    // Stored before UpdateWindow, because painting reads the position through BeginView.
    XPos = newX;
    YPos = newY;
    window_->UpdateWindow();
  }
  // Done even when the position did not change, so a bar left elsewhere returns to the real
  // position.
  UpdateBarPositions();
}

void Scroller::UpdateBarPositions() {
  if (!window_) return;
  if (HasHSBar && window_->HorizontalBar()) window_->HorizontalBar()->SetScrollPos(XPos);
  if (HasVSBar && window_->VerticalBar()) window_->VerticalBar()->SetScrollPos(YPos);
}

void Scroller::HScroll(int code, int thumb) {
  switch (code) {
    case SB_LINELEFT:
      ScrollBy(-XLine, 0);
      break;
    case SB_LINERIGHT:
      ScrollBy(XLine, 0);
      break;
    case SB_PAGELEFT:
      ScrollBy(-XPage, 0);
      break;
    case SB_PAGERIGHT:
      ScrollBy(XPage, 0);
      break;
    case SB_TOP:
      ScrollTo(0, YPos);
      break;
    case SB_BOTTOM:
      ScrollTo(XRange, YPos);
      break;
    case SB_THUMBPOSITION:
      ScrollTo(thumb, YPos);
      break;
    case SB_THUMBTRACK:
      // Without TrackMode the contents wait for SB_THUMBPOSITION.
      if (TrackMode) ScrollTo(thumb, YPos);
      break;
    default:
      break;
  }
}

void Scroller::VScroll(int code, int thumb) {
  switch (code) {
    case SB_LINEUP:
      ScrollBy(0, -YLine);
      break;
    case SB_LINEDOWN:
      ScrollBy(0, YLine);
      break;
    case SB_PAGEUP:
      ScrollBy(0, -YPage);
      break;
    case SB_PAGEDOWN:
      ScrollBy(0, YPage);
      break;
    case SB_TOP:
      ScrollTo(XPos, 0);
      break;
    case SB_BOTTOM:
      ScrollTo(XPos, YRange);
      break;
    case SB_THUMBPOSITION:
      ScrollTo(XPos, thumb);
      break;
    case SB_THUMBTRACK:
      if (TrackMode) ScrollTo(XPos, thumb);
      break;
    default:
      break;
  }
}

void Scroller::BeginView(DC& dc) const {
  if (AutoOrg) dc.SetWindowOrg(XPos * XUnit, YPos * YUnit);
}

}  // namespace zem::ui
