// A window's scroller: it keeps the scroll position in units of a given pixel
// size, the range of positions, the total extent in units and the page (the
// units a window shows), keeps the window's scroll bars in step and scrolls
// the window's contents. Painting in the window sees the contents moved by
// the position (`BeginView`).
#pragma once

#include <cstdint>

#include "platform/ui/window.h"

namespace zem::ui {

class DC;

class Scroller : public WindowScroller {
 public:
  // The window owns the scroller once it is set as the window's scroller.
  Scroller(Window* window, int xUnit, int yUnit, int32_t xRange, int32_t yRange);
  ~Scroller() override = default;
  Scroller(const Scroller&) = delete;
  Scroller& operator=(const Scroller&) = delete;

  Window* GetWindow() const { return window_; }
  bool HasWindow() const { return window_ != nullptr; }

  virtual void SetUnits(int xUnit, int yUnit);
  // The page from the client size: (size + 1) / unit - 1, at least 1.
  void SetPageSize() override;
  // The bars' ranges: 0 to the range, at most 32767.
  void SetSBarRange() override;
  virtual void SetRange(int32_t xRange, int32_t yRange);
  virtual void SetTotalRangeOfUnits(int32_t xTotalUnits, int32_t yTotalUnits);
  // Limits the position to the ranges, scrolls the contents (the whole window
  // is repainted when the move is a page or more, unless AutoOrg), updates the
  // window and the bars.
  virtual void ScrollTo(int32_t x, int32_t y);
  void ScrollBy(int32_t dx, int32_t dy) { ScrollTo(XPos + dx, YPos + dy); }
  // Scroll codes of the window's bars.
  void HScroll(int code, int thumb) override;
  void VScroll(int code, int thumb) override;
  // Moves the DC's window origin by the position, when AutoOrg.
  void BeginView(DC& dc) const;
  Scroller* AsScroller() override { return this; }

  int32_t XPos = 0, YPos = 0;
  int32_t XRange = 0, YRange = 0;
  int32_t XTotalUnits = 0, YTotalUnits = 0;
  int XUnit = 1, YUnit = 1;
  int XLine = 1, YLine = 1;
  int XPage = 1, YPage = 1;
  bool AutoMode = true;
  bool TrackMode = true;
  bool AutoOrg = true;
  // The window's own bars show only while their range is not empty (as a
  // window's standard scroll bars do on the desktop).
  bool AutoHideBars = false;
  bool HasHSBar = false;
  bool HasVSBar = false;

 protected:
  // Puts the positions into the window's bars.
  void UpdateBarPositions();

 private:
  Window* window_;
};

}  // namespace zem::ui
