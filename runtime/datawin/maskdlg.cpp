/*
 * Shows a bound form one page at a time: it paints the page's elements, places and shows the
 * controls that belong to them, and turns clicks into a change of element or an action. A page
 * command runs through ShowPage, which stores the current control, finds a page whose condition
 * holds with FindPage and hands it to SetPage. SetPage sets CurrentPage and CurrentPageIndex
 * together, and painting, hit testing and anchoring work from these two. Geometry is kept in form
 * units of a tenth of a millimetre and converted to pixels where the window is involved.
 */
#include "runtime/datawin/maskdlg.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/dialog.h"
#include "platform/ui/scroller.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/maskelem.h"
#include "runtime/forms/textelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krfont.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/reports/win/grafctx.h"

namespace cvn {

TMaskDlg::TMaskDlg(QWidget* parent, const char* templateName, const char* title,
                   TDataSource* source, TZemMask* form, bool ownsForm,
                   const zem::ui::ResourceModule* module)
    : TDataDlg(parent, templateName, title, source, form, ownsForm, module) {
  auto* scroller = new TkrScroller(this, 1, 1, 10, 10);
  scroller->XLine = zem::ui::SystemScrollArrowWidth();
  scroller->YLine = zem::ui::SystemScrollBarHeight();
  scroller->TrackMode = true;
  scroller->AutoOrg = true;
  SetScroller(scroller);
}

// Destroy runs while the object is still a TMaskDlg, so virtual calls made from it reach this
// class's overrides. In the base destructor they would end in the base versions.
TMaskDlg::~TMaskDlg() {
  Destroy();
}

void TMaskDlg::SetupWindow() {
  TDataDlg::SetupWindow();
  if (!(ViewFlags & vfModal) || !Form || Form->Count == 0) return;
  // A form run as a dialog shows the whole form and no scroll bars.
  if (zem::ui::Scroller* scroller = GetScroller()) scroller->SetRange(-1, -1);
  SetScrollBars(false, false);
  TSize size{};
  Form->GetFormSize(size);
  // Only the difference of the two converted corners is used, so an offset in the conversion
  // cancels out.
  TPoint corner[2] = {{0, 0}, {size.cx, size.cy}};
  LogicalToDevice(corner, 2);
  int width = corner[1].x - corner[0].x;
  int height = corner[1].y - corner[0].y;
  resize(width, height);
  QStyle* style = QApplication::style();
  int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
  // resize takes the size without the window frame, while move places the outer frame, so frame
  // and title count for the centring alone. A 400 x 300 form with a frame of 4 and a title of 24
  // is centred as 408 x 328.
  int outerWidth = width + 2 * frame;
  int outerHeight = height + frame + style->pixelMetric(QStyle::PM_TitleBarHeight);
  QSize screen = zem::ui::ScreenSize();
  move((screen.width() - outerWidth) / 2, (screen.height() - outerHeight) / 2);
}

QSize TMaskDlg::sizeHint() const {
  if (!Form || Form->Count == 0) return QSize();
  TSize size{};
  Form->GetFormSize(size);
  if (size.cx <= 0 || size.cy <= 0) return QSize();
  TPoint corner[2] = {{0, 0}, {size.cx, size.cy}};
  // Pixels of the form without the scroll offset.
  int width = int(int64_t(corner[1].x) * PixelsPerMillimetreX() / 10);
  // The product is taken in 64 bits so that a large form cannot overflow it. 2000 units at 4
  // pixels per millimetre give 8000 / 10 = 800 pixels.
  int height = int(int64_t(corner[1].y) * PixelsPerMillimetreY() / 10);
  if (ViewFlags & vfModal) return QSize(width, height);
  QStyle* style = QApplication::style();
  int bar = style->pixelMetric(QStyle::PM_ScrollBarExtent);
  return QSize(width + bar + 4, height + bar + 4);
}

int16_t TMaskDlg::GetPageCount() {
  return Form ? int16_t(Form->Count) : 0;
}

// Steps away from start before it tests a page, so start itself is not returned. A caller that
// wants the first page included passes -1 forwards, and one that wants the last page included
// passes the page count backwards.
int16_t TMaskDlg::FindPage(int16_t start, bool forward, bool wrap) {
  int16_t count = GetPageCount();
  if (count <= 0) return -1;
  int16_t index = start;
  // The step limit ends a wrapping search whose start lies outside the pages. From -1 with 3 pages
  // the index runs 0, 1, 2, 0 and never meets start again.
  for (int16_t steps = 0; steps <= count; ++steps) {
    if (forward) {
      ++index;
      if (index >= count) {
        if (!wrap) return -1;
        index = 0;
      }
    } else {
      --index;
      if (index < 0) {
        if (!wrap) return -1;
        index = int16_t(count - 1);
      }
    }
    if (index == start) return -1;
    // An EvalCondition result of 0 means that the page may be shown.
    if (Form->PageAt(index)->EvalCondition() == 0) return index;
  }
  return -1;
}

bool TMaskDlg::ShowPage(int16_t page) {
  // The edited value has to be stored before SetPage hides its control. If storing fails, the page
  // stays as it is.
  if (CurrentControl && !StoreCurrentControl(GetEditState() != kStateBrowse)) return false;
  int16_t count = GetPageCount();
  int16_t target = -1;
  switch (page) {
    case -4:
      target = FindPage(-1, true, false);
      break;
    case -3:
      target = FindPage(CurrentPageIndex, false, false);
      break;
    case -2:
      target = FindPage(CurrentPageIndex, true, false);
      break;
    case -1:
      target = FindPage(count, false, false);
      break;
    default:
      if (page >= 0 && page < count && Form->PageAt(page)->EvalCondition() == 0) target = page;
      break;
  }
  if (target < 0) return false;
  if (target == CurrentPageIndex) return true;
  // SetPage overwrites CurrentPageIndex, so the old index is kept for the host's notice.
  int16_t old = CurrentPageIndex;
  SetPage(target);
  if (TRecordViewHost* host = GetHost()) host->EvPageChanged(this, old, target);
  return true;
}

// Hides the controls of the old page, switches, and shows those whose element lies on the new
// page. An index outside the form leaves everything unchanged.
void TMaskDlg::SetPage(int16_t index) {
  if (!Form || index < 0 || index >= Form->Count) return;
  DropTemporaryControl();
  // The current control belongs to the page being left. It stays null until SelectFirstElement
  // below runs.
  CurrentControl = nullptr;
  for (TMaskCtl* control : Controls) control->Show(false, false);
  CurrentPageIndex = index;
  CurrentPage = Form->PageAt(index);
  UpdateBackground();
  // A page opens at its top left corner: an offset the page before was
  // scrolled to (a grid cell brought into view) would shift it.
  zem::ui::Scroller* scroller = GetScroller();
  if (scroller && !(ViewFlags & vfModal) && (scroller->XPos != 0 || scroller->YPos != 0))
    scroller->ScrollTo(0, 0);
  Invalidate();
  for (TMaskCtl* control : Controls)
    if (control->Element && control->Element->Page == CurrentPage) {
      // Placed before it is shown, since the scroll offset may just have been reset.
      control->UpdatePosition();
      control->Show(true, false);
    }
  RegisterPageTools();
  UpdateDefaultButton();
  AdjustToClientSize();
  // Before set-up or while disabled, the page is shown but no element is selected here.
  if (!IsSetUp() || !isEnabled()) return;
  SelectFirstElement(GetEditState() == kStateEdit);
  // The control of the old page that had the focus hands it on as it goes:
  // the new current control takes it back, so that keys reach it.
  QPointer<TMaskDlg> self(this);
  // The view can be gone when the posted call runs, hence the QPointer. Focus is moved only if it
  // lies on this view or a descendant, so another window keeps it, and not if the control already
  // has it.
  zem::ui::PostCall(this, [self] {
    if (!self || !self->CurrentControl) return;
    QWidget* window = self->CurrentControl->Window();
    QWidget* focus = QApplication::focusWidget();
    if (window && focus && (focus == self || self->isAncestorOf(focus)) && focus != window &&
        !window->isAncestorOf(focus))
      self->CurrentControl->SetFocus();
  });
}

void TMaskDlg::RefreshLayout() {
  int16_t count = GetPageCount();
  if (count <= 0) return;
  // With the index at 4 and only 3 pages left, page 2 is built.
  SetPage(std::min<int16_t>(CurrentPageIndex, int16_t(count - 1)));
}

void TMaskDlg::Refresh() {
  if (!IsActive()) return;
  // The elements come first because an edit control loads its text from its element.
  if (Form) Form->RefreshElements();
  RefreshFields(true);
  UpdateStatus(255);
  Invalidate();
}

// The count is not used: any move reads the whole page again. MovedTo relies on this when it
// passes a record number in its place.
void TMaskDlg::MovedBy(int32_t) {
  if (!IsActive()) return;
  if (Form) Form->RefreshElements();
  RefreshFields(true);
  UpdateStatus(3);
  Invalidate();
}

void TMaskDlg::MovedTo(int32_t record) {
  MovedBy(record);
}

void TMaskDlg::MarksChanged(int32_t record) {
  if (!IsActive()) return;
  TDataSource* source = GetDataSource();
  // Record 0 updates the status whichever record is current; another number does so only if it is
  // the source's current record.
  if (record == 0 || (source && record == source->GetRecNo())) UpdateStatus(1);
}

void TMaskDlg::GetElementRect(TMaskElement* element, TRect& rect) {
  element->GetInnerRect(rect);
  LogicalToDevice(rect);
}

void TMaskDlg::ScrollIntoView(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  zem::ui::Scroller* scroller = GetScroller();
  if (!scroller) return;
  QRect client = ClientRect();
  int barWidth = zem::ui::SystemScrollArrowWidth();
  int barHeight = zem::ui::SystemScrollBarHeight();
  // QRect::right() is left + width - 1, so 1 is added to get the true edge.
  int visibleRight = client.right() + 1 - barWidth;
  int visibleBottom = client.bottom() + 1 - barHeight;
  int32_t x = scroller->XPos * scroller->XUnit;
  int32_t y = scroller->YPos * scroller->YUnit;
  // With 280 visible pixels and x at 0, an area ending at 500 moves x to 220. The far edge is
  // tested first, so an area reaching past it is aligned there even if it also starts before the
  // near edge.
  if (right > x + visibleRight)
    x = right - visibleRight;
  else if (left < x)
    x = left;
  if (bottom > y + visibleBottom)
    y = bottom - visibleBottom;
  else if (top < y)
    y = top;
  // Scroll positions count in units; the lower bound of 1 prevents a division by zero.
  scroller->ScrollTo(x / std::max(1, scroller->XUnit), y / std::max(1, scroller->YUnit));
}

void TMaskDlg::Reinitialize() {
  // The controls must exist before SetPage, which places and shows them.
  CreateControls();
  SetPage(CurrentPageIndex);
}

void TMaskDlg::AdjustToClientSize() {
  if (!Form || !CurrentPage) return;
  QRect client = ClientRect();
  TPoint corners[2] = {{client.left(), client.top()}, {client.right() + 1, client.bottom() + 1}};
  DeviceToLogical(corners, 2);
  TRect shrunk{corners[0].x + kAnchorMargin, corners[0].y + kAnchorMargin,
               corners[1].x - kAnchorMargin, corners[1].y - kAnchorMargin};
  // The form's table page is the table view: its grids fill the window.
  bool tablePage = Form->AlternatePage >= 0 && CurrentPageIndex == Form->AlternatePage;
  for (int32_t i = 0; i < CurrentPage->Count; ++i) {
    TMaskElement* element = CurrentPage->ElementAt(i);
    int32_t anchors = element->Flags & (efAnchorRight | efAnchorBottom);
    // On the table page a connection element is stretched both ways, whatever its own flags say.
    if (tablePage && element->TypeTag == etConnection) anchors = efAnchorRight | efAnchorBottom;
    if (!anchors) continue;
    TRect old;
    element->GetRect(old);
    TRect rect = old;
    // Left and top stay put, so an anchored element is stretched, not moved.
    if (anchors & efAnchorRight) rect.right = shrunk.right;
    if (anchors & efAnchorBottom) rect.bottom = shrunk.bottom;
    if (rect.left == old.left && rect.top == old.top && rect.right == old.right &&
        rect.bottom == old.bottom)
      continue;
    element->AdjustRect(rect);
    element->SetRect(rect.left, rect.top, rect.right, rect.bottom);
    TMaskCtl* control = FindControlOfElement(element);
    if (control) control->UpdatePosition();
    TRect before = old, after;
    LogicalToDevice(before);
    GetElementRect(element, after);
    QRect dirty =
        QRect(QPoint(before.left, before.top), QPoint(before.right, before.bottom))
            .united(QRect(QPoint(after.left, after.top), QPoint(after.right, after.bottom)));
    // One extra pixel on each side takes in lines drawn on the edge.
    QRegion region(dirty.adjusted(-1, -1, 1, 1));
    if (control && control->Window() && !control->IsPushButton())
      region -= QRegion(control->Window()->geometry());
    update(region);
  }
  zem::ui::Scroller* scroller = GetScroller();
  // A modal view keeps the range that SetupWindow gave it.
  if (!scroller || (ViewFlags & vfModal)) return;
  scroller->SetPageSize();
  TSize size{};
  if (Form->Count > 0) Form->GetFormSize(size);
  TPoint formCorner[2] = {{0, 0}, {size.cx, size.cy}};
  LogicalToDevice(formCorner, 2);
  // The range is the part of the form that does not fit: 900 pixels of form in a 600 pixel client
  // area give 300 at one pixel per unit.
  int32_t xRange =
      (formCorner[1].x - formCorner[0].x - client.width()) / std::max(1, scroller->XUnit);
  int32_t yRange =
      (formCorner[1].y - formCorner[0].y - client.height()) / std::max(1, scroller->YUnit);
  scroller->SetRange(xRange, yRange);
}

void TMaskDlg::Paint(zem::ui::DC& dc, bool, const QRect& update) {
  if (!Form || !CurrentPage) return;
  TDataSource* source = GetDataSource();
  TPoint offset = ScrollOffset();
  dc.SetMapMode(zem::ui::MM_ANISOTROPIC);
  dc.SetWindowOrg(0, 0);
  // Ten form units map to the pixels of one millimetre, separately for x and y, so printing units
  // can be used directly for drawing.
  dc.SetWindowExt(10, 10);
  dc.SetViewportExt(PixelsPerMillimetreX(), PixelsPerMillimetreY());
  dc.SetViewportOrg(-offset.x, -offset.y);
  TPoint corners[2] = {{update.left(), update.top()}, {update.right() + 1, update.bottom() + 1}};
  DeviceToLogical(corners, 2);
  TRect clip{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
  TGraphicalContext context(ViewName.c_str(), dc);
  for (int32_t i = 0; i < Form->GetFormatCount(); ++i)
    if (TkrFormat* format = GetFormat(i)) context.AddFormat(new TkrFormat(*format));
  // Must be paired with EndProtected below, so nothing in between may return early.
  if (source) source->StartProtected();
  context.BeginPage();
  for (int32_t i = 0; i < CurrentPage->Count; ++i) {
    TMaskElement* element = CurrentPage->ElementAt(i);
    TRect r;
    element->GetRect(r);
    // Elements that merely touch the clip edge are still drawn.
    if (r.right < clip.left || r.left > clip.right || r.bottom < clip.top || r.top > clip.bottom)
      continue;
    TMaskCtl* control = FindControlOfElement(element);
    // A control with a window covers its element, so the background is not filled beneath it.
    bool fill = !(control && control->Window());
    TPoint corner{CurrentPage->Width, CurrentPage->Height};
    element->Paint(context, 0, 0, corner, fill, false, false);
    // No box while drawing: the engine's error is taken now and shown
    // after the paint.
    if (element->TakeReadFailure()) LockErrorAfterPaint();
  }
  context.EndPage();
  if (source) source->EndProtected();
}

void TMaskDlg::EvLButtonDown(const QPoint& point) {
  if (!Form || !CurrentPage) return;
  TPoint at{point.x(), point.y()};
  DeviceToLogical(&at, 1);
  auto contains = [&at](TMaskElement* element) {
    TRect r;
    element->GetRect(r);
    // Right and bottom edges are excluded, so of two elements sharing an edge only one is hit.
    return at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
  };
  // Elements with a TypeTag of 0 or more are tried first and so win over a logo or reference lying
  // at the same point.
  for (int32_t i = 0; i < CurrentPage->Count; ++i) {
    TMaskElement* element = CurrentPage->ElementAt(i);
    if (element->TypeTag >= 0 && element->FrameStyle >= 0 && contains(element)) {
      ChangeCurrentElement(element);
      return;
    }
  }
  for (int32_t i = 0; i < CurrentPage->Count; ++i) {
    TMaskElement* element = CurrentPage->ElementAt(i);
    if (element->FrameStyle < 0 || !contains(element)) continue;
    if (element->TypeTag == etLogo) {
      if (auto* logo = dynamic_cast<TClickableElement*>(element))
        if (const TkrAction* action = logo->GetClickAction()) OpenAction(*action);
    } else if (element->TypeTag == etReference) {
      if (auto* reference = dynamic_cast<TReferenceElement*>(element)) OpenAction(reference->Link);
    }
    // The first element hit ends the search, even if it has no action.
    return;
  }
}

void TMaskDlg::paintEvent(QPaintEvent* event) {
  zem::ui::DC dc(this);
  QRect update = event->rect();
  zem::ui::Guarded([&] { Paint(dc, true, update); });
}

void TMaskDlg::resizeEvent(QResizeEvent* event) {
  TDataDlg::resizeEvent(event);
  // The client area of a minimised window would pull the anchored elements to a meaningless size.
  if (isMinimized()) return;
  zem::ui::Guarded([this] { AdjustToClientSize(); });
}

void TMaskDlg::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    // The view takes the focus before the click is handled, so a control made current by the click
    // can take it over afterwards.
    setFocus();
    QPoint at = event->position().toPoint();
    TDataDlg::mousePressEvent(event);
    zem::ui::Guarded([this, at] { EvLButtonDown(at); });
    return;
  }
  TDataDlg::mousePressEvent(event);
}

}  // namespace cvn
