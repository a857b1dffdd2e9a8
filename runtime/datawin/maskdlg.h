// The form view: the record view that shows a bound form page by page. The
// elements of the current page are painted at their form positions, field
// elements are edited in their controls (made by the control factory), and
// pages change through page commands, the tab order and the data window's
// page tabs. Pages are shown only while their condition holds; the view never
// wraps from the last page to the first. Elements anchored to the right or
// bottom edge (flags 0x01, 0x02) follow that edge at 2 mm distance.
#pragma once

#include <cstdint>

#include "runtime/datawin/datadlg.h"

namespace zem::ui {
class DC;
}

namespace cvn {

// Element flags: anchored to the window's right or bottom edge.
inline constexpr int32_t efAnchorRight = 0x01;
inline constexpr int32_t efAnchorBottom = 0x02;
// Distance of an anchored element from the window's edge, in form units.
inline constexpr int32_t kAnchorMargin = 20;

class TMaskDlg : public TDataDlg {
 public:
  // templateName kMaskTemplate (inside a data window) or kPopupTemplate (a
  // form run as a modal dialog). The view does not own the data source.
  TMaskDlg(QWidget* parent, const char* templateName, const char* title, TDataSource* source,
           TZemMask* form, bool ownsForm, const zem::ui::ResourceModule* module = nullptr);
  ~TMaskDlg() override;

  // The base set-up; a modal view (vfModal) is then sized to its form,
  // centred on the screen and shown without scroll bars.
  void SetupWindow() override;
  // The form's first page in pixels with the scroll bars' room (invalid
  // without a form).
  QSize sizeHint() const override;
  // Code: -4 first, -3 previous, -2 next, -1 last, n >= 0 page n. False when
  // the current control keeps the focus or there is no such page (whose
  // condition holds); the current page answers true without any change.
  bool ShowPage(int16_t page) override;
  int16_t GetPageCount() override;
  // Builds the current page again (its index limited to the page count).
  void RefreshLayout() override;
  void SelectColumn(int32_t) override {}
  void Refresh() override;
  void MovedBy(int32_t count) override;
  void MovedTo(int32_t record) override;
  void MarksChanged(int32_t record) override;
  void GetElementRect(TMaskElement* element, TRect& rect) override;
  // Scrolls so that the area (device pixels with the scroll offset added)
  // lies inside the client area less one scroll bar on each side.
  void ScrollIntoView(int32_t left, int32_t top, int32_t right, int32_t bottom) override;
  void Reinitialize() override;
  // Moves the anchored elements and sets the scroll ranges.
  void AdjustToClientSize() override;
  // Draws the elements of the current page that meet the update rectangle
  // (device pixels of the view).
  virtual void Paint(zem::ui::DC& dc, bool erase, const QRect& update);

  // Switches to the page without asking; the page is built again even when it
  // is the current one.
  void SetPage(int16_t index);
  // The first page from start in the direction whose condition holds; -1
  // when none. Without wrap the search stops at either end.
  int16_t FindPage(int16_t start, bool forward, bool wrap);
  // A click at a point of the view (device pixels): a field element becomes
  // current, a logo or reference element runs its action.
  void EvLButtonDown(const QPoint& point);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace cvn
