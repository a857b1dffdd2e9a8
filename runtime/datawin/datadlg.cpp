/*
 * Shows the pages of a form as child controls bound to a record source, and keeps one element at a
 * time current. Some element kinds get a control for as long as the form is loaded; the others are
 * painted and get a temporary control while they are current. Data notices arrive through
 * TDlgDataView, which clears or sets RecordChanged, calls the matching TDataDlg method and, on
 * most paths, reports the edit state to the host. User input comes in through an event filter, so
 * that the view can store the current control before focus moves. Controls point into the form's
 * elements, so they must be destroyed before the form is.
 */
#include "runtime/datawin/datadlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPalette>
#include <QPointer>
#include <QTimerEvent>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/eventloop.h"
#include "platform/ui/menus.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "platform/ui/scroller.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/activeelem.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/mask.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/kraction.h"
#include "runtime/krlib/krfont.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krapp.h"
#include "runtime/krlib/win/krprocess.h"
#include "runtime/krlib/win/krwnds20.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "zemcore.h"

namespace cvn {

namespace {

// Names are compared on at most this many characters.
constexpr size_t kControlNameLength = 39;
// Macro texts are copied into buffers of 256 bytes.
constexpr size_t kMacroTextLength = 255;
// The window timer of a timer element with interval 0 still waits this long.
constexpr int kMinimumTimerPeriod = 10;
// ShowDatabaseError passes the same number as a literal, so a change of caption has to be made in
// both places.
constexpr int kDatabaseErrorCaption = 50706;

const char* TextOrEmpty(const char* text) {
  return text ? text : "";
}

// Right and bottom are exclusive: {5, 5, 5, 20} has no width and counts as empty, as does a
// rectangle whose edges are reversed.
bool IsEmptyRect(const TRect& r) {
  return r.right <= r.left || r.bottom <= r.top;
}

// Red sits in the lowest byte, the reverse of the usual RRGGBB notation: 0xFF8000 gives red 0,
// green 128, blue 255.
QColor ToQColor(Colorref c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// The context menu and the Ctrl+K accelerator of record views.
void AddRecordViewResources(zem::ui::ResourceModule& module) {
  using zem::ui::MenuItem;
  // A menu the program already holds under this id is kept, so the built-in one is just a default.
  // The constructor calls this for each view made without a module, and from the second call on
  // nothing is added.
  if (!module.FindMenu(kObjectMenu)) {
    zem::ui::MenuTemplate menu = {
        MenuItem::Command("R\xFC"
                          "ck&g\xE4ngig: Datensatz",
                          CM_UNDORECORD),
        MenuItem::Command("Datensatz l&\xF6schen", CM_DELETERECORD),
        MenuItem::Separator(),
        MenuItem::Command("&Anfang der Tabelle", CM_FIRSTRECORD),
        MenuItem::Command("&Vorheriger Datensatz", CM_PREVRECORD),
        MenuItem::Command("&N\xE4"
                          "chster Datensatz",
                          CM_NEXTRECORD),
        MenuItem::Command("&Ende der Tabelle", CM_LASTRECORD),
        MenuItem::Command("Vor&herige Markierung", CM_PREVMARK),
        MenuItem::Command("N\xE4"
                          "chste &Markierung",
                          CM_NEXTMARK),
        MenuItem::Separator(),
        MenuItem::Command("Markierung &umschalten", CM_TOGGLEMARK),
        MenuItem::Command("Alle Markierungen ent&fernen", CM_REMOVEMARKS),
    };
    module.AddMenu(kObjectMenu, std::move(menu));
  }
  // The held table is copied, extended and stored again under its id, which keeps its other
  // entries. A table that already has an entry for CM_RESTOREFIELD, on whatever key, is left as it
  // is.
  for (int id : {kViewAccelerators, kViewAccelerators2}) {
    zem::ui::AccTemplate table;
    if (const zem::ui::AccTemplate* held = module.FindAccelerators(id)) table = *held;
    bool has = std::any_of(table.begin(), table.end(),
                           [](const zem::ui::AccEntry& e) { return e.command == CM_RESTOREFIELD; });
    if (has) continue;
    table.push_back({Qt::Key_K, Qt::ControlModifier, CM_RESTOREFIELD});
    module.AddAccelerators(id, std::move(table));
  }
}

// The sub-form grids among the controls.
template <typename F>
void ForEachSubView(const std::vector<TMaskCtl*>& controls, F f) {
  // The walk uses a copy of the list, so a callback may add or remove entries without upsetting
  // the loop. It must not delete a control that is still to be visited, because the copy would
  // keep the old pointer.
  for (TMaskCtl* c : std::vector<TMaskCtl*>(controls))
    if (auto* host = dynamic_cast<TSubViewHost*>(c))
      if (host->GetSubView()) f(*host);
}

}  // namespace

// ---- TDlgDataView ----

void TDlgDataView::Refresh() {
  // The kept read error comes last so that an error left behind by the reads of this refresh is
  // shown too.
  View->Refresh();
  View->ReportEditState();
  View->ShowKeptReadError();
}
void TDlgDataView::MarksChanged(int32_t record) {
  View->MarksChanged(record);
}
void TDlgDataView::EditCancelled(int32_t record) {
  // The flag is cleared before the view is told, here and in the five notices that follow. The
  // view may run form macros, and a field changed by one of them sets the flag again through
  // FieldChanged; clearing it afterwards would lose that change.
  View->RecordChanged = false;
  View->EditCancelled(record);
  View->ReportEditState();
}
void TDlgDataView::EditStarted(int32_t record) {
  View->RecordChanged = false;
  View->EditStarted(record);
  View->ReportEditState();
}
void TDlgDataView::Posted(int32_t record) {
  View->RecordChanged = false;
  View->Posted(record);
  View->ReportEditState();
}
void TDlgDataView::Deleted(int32_t record) {
  View->RecordChanged = false;
  View->Deleted(record);
  View->ReportEditState();
}
void TDlgDataView::MovedBy(int32_t count) {
  View->RecordChanged = false;
  View->MovedBy(count);
  View->ReportEditState();
}
void TDlgDataView::MovedTo(int32_t record) {
  View->RecordChanged = false;
  View->MovedTo(record);
  View->ReportEditState();
}
bool TDlgDataView::BeforePost(int32_t record) {
  return View->BeforePost(record);
}
void TDlgDataView::FieldChanged(int32_t field) {
  // Set first, so that whatever the view does in response already sees the record as changed.
  View->RecordChanged = true;
  View->FieldChanged(field);
}

// ---- Construction and life cycle ----

TDataDlg::TDataDlg(QWidget* parent, const char* templateName, const char* title, TDataSource*,
                   TZemMask* form, bool ownsForm, const zem::ui::ResourceModule* module)
    : zem::ui::Window(parent), Form(form), OwnsForm(ownsForm ? 1 : 0) {
  if (!module) AddRecordViewResources(zem::ui::ProgramResources());
  popup_ = templateName && StringsEqualNoCase(templateName, kPopupTemplate);
  if (popup_) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
  } else {
    SetScrollBars(true, true);
  }
  setFont(QFont("Arial", 10));
  setFocusPolicy(Qt::StrongFocus);
  installEventFilter(this);

  // The factor is 1/25.4, which turns dots per inch into pixels per millimetre, rounded to a whole
  // pixel. At 96 dpi this is 3.78, so 4. With a window extent of 10 and a viewport extent of 4, a
  // logical unit is a tenth of a millimetre, and 100 units become 40 pixels.
  int dpiX, dpiY;
  GetDisplayResolution(dpiX, dpiY);
  pixelsX_ = int32_t(std::lround(dpiX * 0.03937007874015748));
  pixelsY_ = int32_t(std::lround(dpiY * 0.03937007874015748));
  infoContext_ = std::make_unique<zem::ui::DC>(&infoDevice_, dpiX, dpiY);
  // The mapping mode is set before the extents, since in GDI the extents take effect only in a
  // scalable mode.
  infoContext_->SetMapMode(zem::ui::MM_ANISOTROPIC);
  infoContext_->SetWindowOrg(0, 0);
  infoContext_->SetViewportOrg(0, 0);
  infoContext_->SetWindowExt(10, 10);
  infoContext_->SetViewportExt(pixelsX_, pixelsY_);

  ViewName = TextOrEmpty(title);
  CurrentPageIndex = 0;
  CurrentPage = (Form && Form->Count > 0) ? Form->PageAt(0) : nullptr;
  // UpdateSortOrder reads the source through Form and sets MarksOnly. When only marked records are
  // shown it also fills in "Nummer" as the order, which is emptied again here.
  UpdateSortOrder();
  if (MarksOnly) SortOrder[0] = 0;
  NextControlId = kFirstControlId;
  // Comes after infoContext_ has its mapping, because the font sizes are computed from that
  // context.
  CreateFormatFonts();
}

TDataDlg::~TDataDlg() {
  // A pending edit is cancelled while the source is known to be alive (the
  // view is attached to it until its clean-up).
  TDataSource* source = DataView.IsAttached() ? GetDataSource() : nullptr;
  if (source && source->GetState() != kStateBrowse) {
    try {
      // An exception leaving a destructor would end the program, so a failed cancel is swallowed
      // and the teardown goes on.
      source->Cancel();
    } catch (const std::exception&) {
    }
  }
  // Destroy does nothing if the window was already closed, so the close macro does not run twice.
  // The order after it matters: controls hold pointers to elements, so they go before the form,
  // and the form goes only if this view owns it.
  Destroy();
  DestroyControls();
  delete FontTable;
  FontTable = nullptr;
  if (OwnsForm) delete Form;
  Form = nullptr;
}

// The source is attached before the controls exist, so they are created on a live connection.
// vfSetup is cleared after CreateControls; while it is set, SetCurrentElement does not scroll the
// view.
void TDataDlg::SetupWindow() {
  if (zem::ui::Scroller* scroller = GetScroller()) {
    scroller->HasHSBar = HorizontalBar() != nullptr;
    scroller->HasVSBar = VerticalBar() != nullptr;
  }
  SetTitle(ViewName.c_str());
  if (TDataSource* source = GetDataSource()) source->AttachView(&DataView);
  UpdateBackground();
  CreateControls();
  ViewFlags &= ~vfSetup;
  if (Form) Form->RefreshElements();
  ShowKeptReadError();
}

// The early return leaves the engine's last error unfetched while a box is still waiting to open.
void TDataDlg::LockErrorAfterPaint() {
  if (lockErrorPosted_) return;
  char message[256] = {};
  const int16_t code = ZemGetLastError(message, 255);
  LockErrorAfterPaint(code, message);
}

// Shows the error from a posted call instead of at once, so a box does not open in the middle of
// painting. Only one can wait: further errors are dropped until it opens. The text is built now
// and captured by value, so later engine calls cannot change it. The flag is cleared before the
// box runs, which lets an error raised while the box is open post the next one.
void TDataDlg::LockErrorAfterPaint(int16_t code, const std::string& message) {
  if (lockErrorPosted_) return;
  lockErrorPosted_ = true;
  const std::string text = EngineErrorText(code, message.c_str());
  zem::ui::PostCall(this, [this, text] {
    lockErrorPosted_ = false;
    zem::ui::MessageBoxRequest request;
    request.text = text;
    request.caption = TkrString(kDatabaseErrorCaption).c_str();
    request.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
    zem::ui::RunMessageBox(request);
  });
}

void TDataDlg::ShowKeptReadError() {
  TDataSource* source = GetDataSource();
  int16_t code = 0;
  std::string message;
  if (source && source->TakeReadError(code, message)) LockErrorAfterPaint(code, message);
}

// The flag is set before the clean-up starts, so a close macro that closes the window again does
// not run the clean-up a second time.
void TDataDlg::Destroy() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  CleanupWindow();
  hide();
}

// The close macro runs first, while the controls and the source attachment still exist for it to
// use. Detaching comes last, and is skipped when the view was not attached.
void TDataDlg::CleanupWindow() {
  if (Form) RunFormMacro(kFormMacroOwned, Form->CloseMacro);
  DestroyControls();
  if (TDataSource* source = DataView.IsAttached() ? GetDataSource() : nullptr)
    source->DetachView(&DataView);
}

bool TDataDlg::CanClose() {
  // The record being edited is saved as a move saves it (a new record that
  // holds only what the program put there is dropped, as a move drops it).
  // When the program is made to end, a record that cannot be saved is given
  // up.
  if (FinishEdit(true)) return true;
  // The second FinishEdit is reached only after the first has failed and termination was
  // requested. NoteInputGivenUp is therefore called just when input was really dropped, not on an
  // ordinary close.
  if (!zem::ui::TerminationRequested() || !FinishEdit(false)) return false;
  zem::ui::NoteInputGivenUp();
  return true;
}

// ---- Data source, formats, mapping ----

TDataSource* TDataDlg::GetDataSource() const {
  return Form ? Form->DataSource : nullptr;
}

// A view without a form or source counts as browsing, so callers that test for editing need no
// check of their own.
int32_t TDataDlg::GetEditState() const {
  TDataSource* source = GetDataSource();
  return source ? source->GetState() : kStateBrowse;
}

TkrFormat* TDataDlg::GetFormat(int32_t index) const {
  return Form ? Form->GetFormat(index) : nullptr;
}

zem::ui::Font* TDataDlg::GetFormatFont(int32_t index) const {
  if (!FontTable || index < 0 || index >= FontTable->Collection.Count) return nullptr;
  return static_cast<zem::ui::Font*>(FontTable->Collection.ItemAt(index));
}

// The font is selected into a copy of infoContext_, so the shared context keeps its own selection
// while the mapping still scales the font to screen pixels.
QFont TDataDlg::ScreenFont(const zem::ui::Font& font) const {
  zem::ui::DC dc(*infoContext_);
  dc.SelectFont(font);
  QFont result = dc.DeviceFont();
  dc.RestoreFont();
  return result;
}

// Scroll positions are counted in units, the result in pixels: position 3 with a unit of 10 gives
// 30. Without a scroller there is no shift.
TPoint TDataDlg::ScrollOffset() const {
  TPoint offset;
  if (zem::ui::Scroller* scroller = GetScroller()) {
    offset.x = scroller->XPos * scroller->XUnit;
    offset.y = scroller->YPos * scroller->YUnit;
  }
  return offset;
}

// Maps form units to window pixels and then takes off the scroll offset. At 96 dpi, x = 100 maps
// to 40, and with the view scrolled by 30 it lands at 10. The results hold only until the next
// scroll, so stored rectangles have to be computed again.
void TDataDlg::LogicalToDevice(TPoint* points, int count) const {
  TPoint offset = ScrollOffset();
  for (int i = 0; i < count; ++i) {
    zem::ui::Point p = infoContext_->LPtoDP(zem::ui::Point{points[i].x, points[i].y});
    points[i].x = p.x - offset.x;
    points[i].y = p.y - offset.y;
  }
}

// The inverse of LogicalToDevice: the offset is added before mapping, so pixel 10 with a scroll of
// 30 becomes 40 and then 100 units. Units finer than a pixel are lost on the way there and back.
void TDataDlg::DeviceToLogical(TPoint* points, int count) const {
  TPoint offset = ScrollOffset();
  for (int i = 0; i < count; ++i) {
    zem::ui::Point p =
        infoContext_->DPtoLP(zem::ui::Point{points[i].x + offset.x, points[i].y + offset.y});
    points[i].x = p.x;
    points[i].y = p.y;
  }
}

void TDataDlg::LogicalToDevice(TRect& rect) const {
  TPoint corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
  LogicalToDevice(corners, 2);
  rect = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

// Frees the old fonts before building new ones, so a font pointer obtained from GetFormatFont is
// not valid past this call. Without a form the table stays null and GetFormatFont returns null for
// any index.
void TDataDlg::CreateFormatFonts() {
  delete FontTable;
  FontTable = Form ? Form->CreateFontVector(*infoContext_, 1, 1, 1, 1) : nullptr;
  if (CurrentControl) CurrentControl->ApplyFont();
  RefreshLayout();
  update();
}

// With no open source the order is empty and MarksOnly is off. The access name "Markierung" is no
// sort order but the set of marked records: it turns MarksOnly on and the order is recorded as
// "Nummer". Other names are taken over as the order.
void TDataDlg::UpdateSortOrder() {
  SortOrder[0] = 0;
  MarksOnly = 0;
  TDataSource* source = GetDataSource();
  if (!source || !source->IsOpen()) return;
  char name[sizeof SortOrder] = {};
  source->GetAccess(name, int16_t(sizeof name - 1));
  if (StringsEqualNoCase(name, "Markierung")) {
    MarksOnly = 1;
    std::strcpy(SortOrder, "Nummer");
  } else {
    std::strncpy(SortOrder, name, sizeof SortOrder - 1);
  }
}

void TDataDlg::SetAccessRights(int16_t rights) {
  AccessRights = rights;
  // A sub-view on its own table gets the intersection of both sets of rights, so it never gains a
  // right the main view lacks: 7 here and 5 of its own give 5. Sub-views that do not have their
  // own table are left alone.
  ForEachSubView(Controls, [rights](TSubViewHost& host) {
    if (host.IsOwnTable())
      host.GetSubView()->SetAccessRights(int16_t(rights & host.GetOwnRights()));
  });
}

void TDataDlg::SetProgramFile(const char* fileName) {
  ProgramFile = TextOrEmpty(fileName);
}

// The buffer needs room for length + 1 bytes, because the terminator is written after the copied
// text. With length 4, "abcdef" is cut to "abcd" and fills five bytes.
void TDataDlg::GetProgramFile(char* buffer, int16_t length) const {
  if (!buffer || length < 0) return;
  size_t n = std::min(ProgramFile.size(), size_t(length));
  std::memcpy(buffer, ProgramFile.data(), n);
  buffer[n] = 0;
}

// ---- Activity and modal use ----

void TDataDlg::SetActive(bool on) {
  if ((Active != 0) == on) return;
  Active = on ? 1 : 0;
  ForEachSubView(Controls, [on](TSubViewHost& host) { host.GetSubView()->SetActive(on); });
  if (on) Refresh();
}

void TDataDlg::Activate() {
  SetActive(true);
  show();
  if (Form) RunFormMacro(kFormMacroOwned, Form->ActivateMacro);
}

// Runs a nested event loop until AcceptView, CancelView or the close button ends it, and returns 1
// for accepted or 2 for cancelled. The loop lives on this stack frame, so modalLoop_ must be reset
// before returning. vfModal tells those three that they have to quit the loop instead of notifying
// the host.
int TDataDlg::BeginModal() {
  ViewFlags |= vfModal;
  zem::ui::NestedLoop loop;
  modalLoop_ = &loop;
  // A shown window takes a new modality only when it is shown again.
  if (popup_ && windowModality() != Qt::ApplicationModal) {
    if (isVisible()) hide();
    setWindowModality(Qt::ApplicationModal);
  }
  if (isHidden()) show();
  int code = loop.Run();
  modalLoop_ = nullptr;
  ViewFlags &= ~vfModal;
  return code;
}

// In modal use the record must be finished first; if CanClose refuses, the loop keeps running and
// the user stays in the form. Outside modal use the host gets the result and decides what follows.
void TDataDlg::AcceptView() {
  if (ViewFlags & vfModal) {
    if (!CanClose()) return;
    ViewFlags &= ~vfModal;
    if (modalLoop_) modalLoop_->Quit(1);
    return;
  }
  if (TRecordViewHost* host = GetHost()) host->EvEndAdlEntry(this, true);
}

// Unlike AcceptView, this does not call CanClose, so no attempt is made here to save a pending
// edit.
void TDataDlg::CancelView() {
  if (ViewFlags & vfModal) {
    ViewFlags &= ~vfModal;
    if (modalLoop_) modalLoop_->Quit(2);
    return;
  }
  if (TRecordViewHost* host = GetHost()) host->EvEndAdlEntry(this, false);
}

// During modal use closing means cancelling: the event is ignored so that the window survives
// until BeginModal has returned. Otherwise an accepted close also runs the clean-up, while the
// object itself lives on until it is deleted.
void TDataDlg::closeEvent(QCloseEvent* event) {
  if (ViewFlags & vfModal) {
    event->ignore();
    ViewFlags &= ~vfModal;
    if (modalLoop_) modalLoop_->Quit(2);
    return;
  }
  zem::ui::Window::closeEvent(event);
  if (event->isAccepted()) Destroy();
}

// The host is the parent widget if it implements the interface. With no parent, or a different
// kind of parent, this is null and callers skip the notice.
TRecordViewHost* TDataDlg::GetHost() const {
  return dynamic_cast<TRecordViewHost*>(parentWidget());
}

// ---- Form replacement and reloading ----

void TDataDlg::SetForm(TZemMask* form) {
  DestroyControls();
  if (zem::ui::Scroller* scroller = GetScroller()) scroller->ScrollTo(0, 0);
  delete FontTable;
  FontTable = nullptr;
  if (Form != form && OwnsForm) delete Form;
  CurrentPage = nullptr;
  Form = form;
  CreateFormatFonts();
  CreateControls();
  RefreshLayout();
}

// An element with a control reloads through it. One without is only painted, so its rectangle is
// invalidated, provided it lies on the current page of a window that is set up.
void TDataDlg::RefreshElement(TMaskElement* element) {
  if (TMaskCtl* control = FindControlOfElement(element)) {
    control->RefreshValue();
    return;
  }
  if (element->Page == CurrentPage && IsSetUp()) {
    TRect r;
    GetElementRect(element, r);
    update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
}

void TDataDlg::RefreshFields(bool all) {
  if (!Form) return;
  for (int32_t p = 0; p < Form->Count; ++p) {
    TMaskPage* page = Form->PageAt(p);
    for (int32_t i = 0; i < page->Count; ++i) {
      TMaskElement* e = page->ElementAt(i);
      // Elements with a type tag of 0 or less hold no field value and are reloaded only if they
      // are calculated. Fields are reloaded in any case, except memos and pictures, which wait for
      // a call with all set.
      bool reload = e->TypeTag <= 0
                        ? e->IsCalculated()
                        : all || (e->TypeTag != etMemoField && e->TypeTag != etPictureField);
      if (reload) RefreshElement(e);
    }
  }
}

// Updates the current page after one field changed: calculated elements, and fields whose column
// number is the changed one. Two elements bound to the same column therefore stay in step.
void TDataDlg::FieldChanged(int32_t field) {
  if (!CurrentPage) return;
  TDataSource* source = GetDataSource();
  TMaskElement* current = GetCurrentElement();
  for (int32_t i = 0; i < CurrentPage->Count; ++i) {
    TMaskElement* e = CurrentPage->ElementAt(i);
    // The control being typed in is skipped, since reloading it would overwrite the user's text.
    if (e == current && CurrentControl && CurrentControl->HasFocus()) continue;
    bool reload = e->IsCalculated();
    if (!reload && e->TypeTag > 0 && source) {
      auto* f = dynamic_cast<TMaskField*>(e);
      reload = f && f->ColumnName && source->GetFieldNo(f->ColumnName) == field;
    }
    if (reload) RefreshElement(e);
  }
}

// ControlChanged remembers changes in controls that have since been left; the scan covers those
// still holding unsaved text.
bool TDataDlg::IsModified() {
  if (ControlChanged) return true;
  return std::any_of(Controls.begin(), Controls.end(), [](TMaskCtl* c) { return c->IsModified(); });
}

// ---- Notifications ----

void TDataDlg::EditCancelled(int32_t) {
  if (!Active) return;
  if (Form) Form->RefreshElements();
  RefreshFields(true);
  UpdateStatus(3);
}

void TDataDlg::Deleted(int32_t) {
  if (!Active) return;
  if (Form) Form->RefreshElements();
  RefreshFields(true);
  UpdateStatus(3);
}

// The macro runs after the refresh, so it sees the values as they were saved.
void TDataDlg::Posted(int32_t) {
  if (!Active) return;
  if (Form) Form->RefreshElements();
  RefreshFields(true);
  UpdateStatus(3);
  if (Form) RunFormMacro(kFormMacroKept, Form->AfterSaveMacro);
}

// The macro's outcome is not consulted: the result is true whatever it does, so it can adjust the
// record but not veto the save through this method.
bool TDataDlg::BeforePost(int32_t) {
  if (Active && Form) RunFormMacro(kFormMacroKept, Form->BeforeSaveMacro);
  return true;
}

// A focused control is entered again so that it takes up the new edit state without the user
// leaving it.
void TDataDlg::EditStarted(int32_t) {
  if (GetEditState() != kStateBrowse && Form) RunFormMacro(kFormMacroOwned, Form->EditStartMacro);
  if (CurrentControl && CurrentControl->HasFocus()) CurrentControl->Enter();
}

void TDataDlg::ReportEditState() {
  if (TRecordViewHost* host = GetHost()) host->EvEditState(this, GetEditState());
}

void TDataDlg::EditStateChanged(int32_t state) {
  for (TMaskCtl* c : std::vector<TMaskCtl*>(Controls)) c->SetMode(state);
}

// ---- Controls ----

bool TDataDlg::HasPermanentControl(const TMaskElement* element) {
  switch (element->TypeTag) {
    case etYesNoField:
      return element->Style == 3;
    case etChoiceList:
      return element->Style == 4;
    case etButton:
    case etMemoField:
    case etPictureField:
    case etConnection:
    case etFormula:
      return true;
    default:
      return false;
  }
}

// Creates the control and, where the element has a button rectangle, a side button, and adds both
// to Controls. Both stay hidden and without a handle: the caller must call CreateHandle and show
// them. Null means the element needs no control or the factory made none.
TMaskCtl* TDataDlg::CreateElementControl(TMaskElement* element, bool forced) {
  if (!element || (!forced && !HasPermanentControl(element))) return nullptr;
  TMaskCtl* control = CreateControl(GetControlFactory(), this, element);
  if (!control) return nullptr;
  control->Style |= 0x00020000;  // WS_GROUP
  // NextControlId is the last id in use. From 100, a control that takes three ids gets 101 to 103
  // and leaves 103 there; its side button then gets 104.
  control->SetId(NextControlId + 1);
  NextControlId = int16_t(NextControlId + control->GetIdCount());
  Controls.push_back(control);
  if (control->Window()) control->Window()->installEventFilter(this);

  int16_t tag = element->TypeTag;
  // These are the kinds that HasPermanentControl turns down, so side buttons belong to temporary
  // controls. The yes/no and choice styles must be kept the same in both places.
  bool listable = tag == etInputField || tag == etLinkField ||
                  (tag == etChoiceList && element->Style != 4) ||
                  (tag == etYesNoField && element->Style != 3);
  if (listable && element->FrameStyle >= 0) {
    TRect button;
    if (auto* input = dynamic_cast<TInputField*>(element)) input->GetButtonRect(button);
    if (!IsEmptyRect(button)) {
      int id = ++NextControlId;
      TComboButtonCreator creator = GetComboButtonCreator();
      TMaskCtl* side =
          creator ? creator(this, control, id, tag == etLinkField ? "..." : "?") : nullptr;
      if (side) {
        if (!side->Element) side->Element = element;
        side->SetId(id);
        LogicalToDevice(button);
        side->SetBounds(button);
        side->Show(false, false);
        Controls.push_back(side);
        if (side->Window()) side->Window()->installEventFilter(this);
        // The link lets DropTemporaryControl find the button and delete it together with its
        // control.
        control->AttachButton(side);
      }
    }
  }
  TRect r;
  GetElementRect(element, r);
  control->SetBounds(r);
  control->Show(false, false);
  return control;
}

// Works in passes over the whole list: create all controls, then their handles and colours, then
// tool tips, and only then show those of the current page. If one handle fails, all controls are
// destroyed again, so the view ends up with the full set or none. Timers start last, when their
// actions can find the controls.
bool TDataDlg::CreateControls() {
  Tools.clear();
  ToolTipCreated = true;
  if (!Form) return true;
  for (int32_t p = 0; p < Form->Count; ++p) {
    TMaskPage* page = Form->PageAt(p);
    for (int32_t i = 0; i < page->Count; ++i) CreateElementControl(page->ElementAt(i), false);
  }
  for (TMaskCtl* c : Controls) {
    if (!c->CreateHandle()) {
      DestroyControls();
      return false;
    }
    ApplyControlColors(c);
  }
  for (TMaskCtl* c : Controls)
    if (c->Window()) AddTool(c->Window(), -1, c->Window()->geometry());
  for (TMaskCtl* c : Controls)
    if (c->Element && c->Element->Page == CurrentPage && CurrentPage) c->Show(true, false);
  RegisterPageTools();
  StartElementTimers();
  return true;
}

void TDataDlg::DestroyControls() {
  StopElementTimers();
  // Hiding a control that has the focus hands it to the view, which must
  // not pass it back to a control that is going.
  CurrentControl = nullptr;
  TemporaryControl = nullptr;
  DefaultButton = nullptr;
  while (!Controls.empty()) {
    // Each control leaves the list before it is disposed of, so events raised on the way cannot
    // find a half-destroyed control. The event filter is removed for the same reason.
    TMaskCtl* c = Controls.front();
    Controls.erase(Controls.begin());
    if (c->Window()) {
      RemoveTool(c->Window());
      c->Window()->removeEventFilter(this);
    }
    c->Dispose();
    delete c;
  }
  Tools.clear();
  ToolTipCreated = false;
  // Cleared once more in case focus changes during the disposal set one of them again.
  CurrentControl = nullptr;
  TemporaryControl = nullptr;
  DefaultButton = nullptr;
}

TMaskCtl* TDataDlg::FindControlOfElement(TMaskElement* element) const {
  if (!element) return nullptr;
  for (TMaskCtl* c : Controls)
    if (c->GetElement() == element) return c;
  return nullptr;
}

// Climbs from the given window through its parents, so an inner editor is found as part of its
// control. The climb stops at the view, which means the view itself yields null. Callers that need
// the control's main window compare Window() themselves.
TMaskCtl* TDataDlg::FindControlOfWindow(const QWidget* window) const {
  for (const QWidget* w = window; w && w != this; w = w->parentWidget())
    for (TMaskCtl* c : Controls)
      if ((c->Window() && c->Window() == w) || c->OwnsWindow(w)) return c;
  return nullptr;
}

TMaskCtl* TDataDlg::FindControlById(int id) const {
  for (TMaskCtl* c : Controls)
    if (c->GetId() == id) return c;
  return nullptr;
}

// Both names are cut before comparing, so names that differ only after the 39th character are the
// same here and the first in the list wins. Elements without a name are passed over.
TMaskCtl* TDataDlg::FindControlByName(const char* name) const {
  if (!name) return nullptr;
  std::string wanted(name, std::min(std::strlen(name), kControlNameLength));
  for (TMaskCtl* c : Controls) {
    TMaskElement* e = c->GetElement();
    if (!e || !e->Name) continue;
    std::string have(e->Name, std::min(std::strlen(e->Name), kControlNameLength));
    if (StringsEqualNoCase(have.c_str(), wanted.c_str())) return c;
  }
  return nullptr;
}

// Tests this view first, then searches the sub-views depth first. The first match is kept; the
// loop still visits the other hosts but no longer searches them.
TDataDlg* TDataDlg::FindViewByTable(int8_t table) {
  TDataSource* source = GetDataSource();
  if (source && source->GetTableHandle() == table) return this;
  TDataDlg* found = nullptr;
  ForEachSubView(Controls, [&](TSubViewHost& host) {
    if (!found) found = host.GetSubView()->FindViewByTable(table);
  });
  return found;
}

TMaskElement* TDataDlg::GetCurrentElement() const {
  return CurrentControl ? CurrentControl->GetElement() : nullptr;
}

// ---- Tool tips ----

void TDataDlg::AddTool(QWidget* window, int32_t id, const QRect& rect) {
  Tools.push_back({window, id, rect});
}

void TDataDlg::RemoveTool(QWidget* window) {
  Tools.erase(std::remove_if(Tools.begin(), Tools.end(),
                             [window](const TToolInfo& t) { return t.Window == window; }),
              Tools.end());
}

// Replaces the tip areas of painted elements, which are the entries with a null window; those of
// controls stay. The id is the element's index on the page, which EvNotify uses to look it up. The
// rectangles are window pixels with scrolling taken off, so they are valid for one page at one
// scroll position.
void TDataDlg::RegisterPageTools() {
  Tools.erase(std::remove_if(Tools.begin(), Tools.end(),
                             [](const TToolInfo& t) { return t.Window == nullptr; }),
              Tools.end());
  if (!CurrentPage) return;
  for (int32_t i = 0; i < CurrentPage->Count; ++i) {
    TRect r;
    GetElementRect(CurrentPage->ElementAt(i), r);
    AddTool(nullptr, i, QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
}

// A null window asks for a painted element by its index; an index outside the page gives an empty
// text. Otherwise the text comes from the control whose main window was named, so inner windows of
// a control get none. An empty result makes the callers hide the tip.
void TDataDlg::EvNotify(TToolTipRequest& request) {
  auto secondText = [](TMaskElement* e) {
    std::string text = e && e->Text ? e->Text : "";
    if (text.size() > 79) text.resize(79);
    return text;
  };
  request.Text.clear();
  if (!request.Window) {
    if (CurrentPage && request.ToolId >= 0 && request.ToolId < CurrentPage->Count)
      request.Text = secondText(CurrentPage->ElementAt(request.ToolId));
    return;
  }
  if (request.Window == this) return;
  if (TMaskCtl* c = FindControlOfWindow(request.Window))
    if (c->Window() == request.Window) request.Text = secondText(c->GetElement());
}

// ---- The current element ----

void TDataDlg::DropTemporaryControl() {
  if (!TemporaryControl) return;
  TMaskCtl* temporary = TemporaryControl;
  TemporaryControl = nullptr;
  if (CurrentControl == temporary) CurrentControl = nullptr;
  if (TMaskElement* e = temporary->GetElement(); e && IsSetUp()) {
    TRect r;
    GetElementRect(e, r);
    update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
  }
  // Its side button goes with it.
  for (TMaskCtl* c : {temporary->SideButton, temporary}) {
    if (!c) continue;
    Controls.erase(std::remove(Controls.begin(), Controls.end(), c), Controls.end());
    if (DefaultButton == c) DefaultButton = nullptr;
    if (c->Window()) {
      RemoveTool(c->Window());
      c->Window()->removeEventFilter(this);
    }
    c->Dispose();
    delete c;
  }
  setFocus(Qt::OtherFocusReason);
}

// Makes an element current without storing the control being left; ChangeCurrentElement does that
// first. A null element hands the focus to the view. For the element that is already current, only
// the tab targets are reset.
bool TDataDlg::SetCurrentElement(TMaskElement* element) {
  if (!element) {
    // Cleared before setFocus, or focusInEvent would send the focus back to the old control.
    CurrentControl = nullptr;
    setFocus(Qt::OtherFocusReason);
    DropTemporaryControl();
    return true;
  }
  TMaskCtl* control = FindControlOfElement(element);
  if (!control || control != CurrentControl) {
    // The old temporary control goes before a new one is made, so there is at most one. An element
    // whose rectangle is empty gets no control, and the view takes the keys instead.
    if (TemporaryControl && TemporaryControl != control) DropTemporaryControl();
    SelectColumn(CurrentPage ? CurrentPage->IndexOf(element) : -1);
    if (!control) {
      TRect r;
      GetElementRect(element, r);
      if (!IsEmptyRect(r)) {
        control = CreateElementControl(element, true);
        if (control) {
          control->SetBounds(r);
          TemporaryControl = control;
          TMaskCtl* side = control->SideButton;
          // If either handle fails, control and button are both dropped, and the element becomes
          // current without a control.
          if (!control->CreateHandle() || (side && !side->CreateHandle())) {
            DropTemporaryControl();
            control = nullptr;
          } else {
            for (TMaskCtl* c : {control, side}) {
              if (!c) continue;
              ApplyControlColors(c);
              if (c->Window()) AddTool(c->Window(), -1, c->Window()->geometry());
            }
            if (side) side->Show(true, false);
          }
        }
      }
    }
    CurrentControl = control;
    if (control) {
      if (!control->IsVisible() && isEnabled()) control->Show(true, true);
      control->Enter();
      control->SetFocus();
      if (!(ViewFlags & vfSetup)) {
        TRect b;
        control->GetBounds(b);
        // The bounds are relative to the visible part, while ScrollIntoView is given positions on
        // the unscrolled page, so the offset is added back.
        TPoint offset = ScrollOffset();
        ScrollIntoView(b.left + offset.x, b.top + offset.y, b.right + offset.x,
                       b.bottom + offset.y);
      }
      UpdateDefaultButton();
    } else {
      setFocus(Qt::OtherFocusReason);
    }
  }
  // Tab targets count for one move only; left in place, they would redirect the next Tab as well.
  for (int32_t& t : TabTargets) t = 0;
  return true;
}

// The modified flag is read before Leave, which may store the text, and once set it is kept. Leave
// runs only while editing and for elements with a positive type. False means the control did not
// let go of its content, and the caller must leave the focus where it is.
bool TDataDlg::StoreCurrentControl(bool editing) {
  if (!CurrentControl) return true;
  if (!ControlChanged) ControlChanged = CurrentControl->IsModified() ? 1 : 0;
  if (editing && CurrentControl->GetElementType() > 0) return CurrentControl->Leave(true);
  return true;
}

bool TDataDlg::ChangeCurrentElement(TMaskElement* element) {
  if (CurrentControl && !StoreCurrentControl(GetEditState() != kStateBrowse)) return false;
  SetCurrentElement(element);
  return true;
}

// The current control is the default if it is a push button; otherwise it is the first visible
// candidate in the list. The old default is reset before the new one is set, so two buttons never
// carry the mark together.
void TDataDlg::UpdateDefaultButton() {
  TMaskCtl* wanted = nullptr;
  if (CurrentControl && CurrentControl->IsPushButton()) {
    wanted = CurrentControl;
  } else {
    for (TMaskCtl* c : Controls)
      if (c->IsPushButton() && c->IsVisible() && c->IsDefaultCandidate()) {
        wanted = c;
        break;
      }
  }
  if (wanted == DefaultButton) return;
  if (DefaultButton) DefaultButton->SetDefaultButton(false);
  DefaultButton = wanted;
  if (wanted) wanted->SetDefaultButton(true);
}

void TDataDlg::SetTabTarget(int which, int32_t number) {
  if (which >= 0 && which < 4) TabTargets[which] = number;
}

// Searches forward or backward for the next element that can be current, and returns null if there
// is none. TabTargets may redirect the search to another page or a given element; their numbers
// start at 1, and 0 means no target.
TMaskElement* TDataDlg::FindNextElement(TMaskElement* start, bool forward, bool wrap,
                                        bool onlyUsable) {
  TMaskPage* list = CurrentPage;
  int32_t pageTarget = TabTargets[forward ? ttNextPage : ttPrevPage];
  if (pageTarget > 0 && pageTarget <= GetPageCount() && Form && pageTarget <= Form->Count)
    list = Form->PageAt(pageTarget - 1);
  if (!list || list->Count == 0) return nullptr;
  int32_t n = list->Count;
  int32_t index;
  int32_t elementTarget = TabTargets[forward ? ttNextElement : ttPrevElement];
  if (elementTarget > 0) {
    // The loop steps before it tests, so the start lies one place before the target. For target 5
    // it is 3 going forward and 5 going backward, and both then test index 4, the fifth element.
    index = forward ? elementTarget - 2 : elementTarget;
  } else {
    index = start ? list->IndexOf(start) : -1;
    // With no known start the search begins just outside the page: at -1 going forward, so index 0
    // comes first, or at n going backward, so the last one does. With wrap, the start is the
    // opposite end, and the first step wraps around.
    if (index < 0) index = forward ? (wrap ? n - 1 : -1) : (wrap ? 0 : n);
  }
  int32_t state = GetEditState();
  int32_t i = index;
  // The step limit ends a wrapping search whose start lies outside the page, such as -1 for a
  // forward target of 1, since i would never come back to it.
  for (int32_t steps = 0; steps <= n; ++steps) {
    i += forward ? 1 : -1;
    if (i < 0 || i >= n) {
      if (!wrap) return nullptr;
      i = forward ? 0 : n - 1;
    }
    if (i == index) return nullptr;
    TMaskElement* e = list->ElementAt(i);
    if (e->TypeTag < -1 && e->TypeTag != etButton) continue;
    if (e->FrameStyle < 0) continue;
    if (onlyUsable && !e->IsEditable(state)) continue;
    return e;
  }
  return nullptr;
}

void TDataDlg::SelectFirstElement(bool onlyUsable) {
  if (!CurrentPage || CurrentPage->Count == 0) {
    SetCurrentElement(nullptr);
    return;
  }
  TMaskElement* first = FindNextElement(nullptr, true, false, onlyUsable);
  // A page none of whose elements takes input in this state still gets its
  // first one current, as with edit mode off: on a table page that is the
  // grid, whose keys move through the records.
  if (!first && onlyUsable) first = FindNextElement(nullptr, true, false, false);
  SetCurrentElement(first);
}

// A form has no rows to move by, so the row directions, such as those a grid inside it may send,
// become plain next and previous.
bool TDataDlg::EvMoveFocus(int direction, QWidget* window) {
  if (direction == kFocusNextRow) direction = kFocusNext;
  if (direction == kFocusPreviousRow) direction = kFocusPrevious;
  return MoveFocus(direction, window);
}

// Stores the current control, picks the target and makes it current. False means the move was
// refused and the focus must stay. kFocusHere goes to the control that owns the window,
// kFocusEnter moves on to the next field, page or record, and the other directions go by sign.
bool TDataDlg::MoveFocus(int direction, QWidget* window) {
  TMaskCtl* owner = FindControlOfWindow(window);
  if (direction == kFocusHere) {
    if (!owner) return false;
    if (owner == CurrentControl) {
      if (!owner->HasFocus()) owner->SetFocus();
      return true;
    }
  }
  int32_t state = GetEditState();
  if (CurrentControl && !StoreCurrentControl(state != kStateBrowse)) return false;

  TMaskElement* current = GetCurrentElement();
  TMaskElement* target = nullptr;
  if (direction == kFocusHere) {
    target = owner->GetElement();
  } else if (direction == kFocusEnter) {
    // While editing, Enter skips elements that take no input; Tab stops at them too.
    target = FindNextElement(current, true, false, state != kStateBrowse);
  } else if (CurrentControl) {
    bool forward = direction > 0;
    target = FindNextElement(current, forward, false, false);
    if (!target) {
      TRecordViewHost* host = GetHost();
      // At either end of the page the host may take the focus elsewhere, as needed when this view
      // sits inside another. Only if it declines does the search wrap around.
      if (host && host->EvMoveFocus(this, direction, window)) return true;
      target = FindNextElement(current, forward, true, false);
    }
  } else {
    target = FindNextElement(nullptr, direction > 0, false, false);
  }

  if (target) {
    if (target->Page != CurrentPage && Form) {
      // The control was stored above, so it is released before the page changes and is not handled
      // again.
      CurrentControl = nullptr;
      ShowPage(int16_t(Form->IndexOf(target->Page)));
    }
    return SetCurrentElement(target);
  }
  if (direction == kFocusEnter) {
    if (!ShowPage(-2)) {
      // Enter past the last element moves to a new record when ShowPage(-2) returns false; -3 is
      // the target of the next-record command. The edit state is read afresh at each step, because
      // moving can save the record and change it.
      GotoRecord(GetEditState() == kStateAppend ? 0 : -3);
      ShowPage(-4);
    }
    SelectFirstElement(GetEditState() == kStateEdit);
  }
  return true;
}

// ---- Macros, actions and timers ----

void TDataDlg::RunFormMacro(int mode, const char* text) {
  if (!text || !*text) return;
  char* buffer = new char[kMacroTextLength + 1];
  std::strncpy(buffer, text, kMacroTextLength);
  buffer[kMacroTextLength] = 0;
  SendRunMacro(mode, this, buffer);
  if (!(mode & kMacroFreeText)) delete[] buffer;
}

// A text action runs as a macro. Any other kind is an expression: it is tokenized, evaluated to at
// most 255 characters, and the result is opened with the desktop. Empty text does nothing.
void TDataDlg::OpenAction(const TkrAction& action) {
  const char* text = action.ActionText.c_str();
  if (!text || !*text) return;
  if (action.Kind == TkrAction::Text) {
    RunFormMacro(kFormMacroKept, text);
    return;
  }
  // The engine evaluates on a cursor: the view's own (an expression that
  // names no field gives the same value on any).
  TDataSource* source = GetDataSource();
  int8_t table = source && source->IsOpen() ? source->GetTableHandle() : 0;
  uint8_t code[256] = {};
  char value[256] = {};
  if (ZemTokenize(table, code, text) != 0 || ZemSolve(table, value, code, 255, 2) < 0) {
    ShowMessageBox(this, "The expression cannot not be evaluated.", "Cannot show URL",
                   zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
    return;
  }
  // The callback can run after the view has been deleted; the QPointer is then null and the box
  // opens without an owner.
  QPointer<QWidget> owner(this);
  auto noBrowser = [owner] {
    ShowMessageBox(owner, "The URL could not be opened. There is no web browser available.",
                   "Cannot Show URL", zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
  };
  if (!OpenWithDesktop(value, noBrowser)) noBrowser();
}

// Running timers are stopped first, so a second call does not start them twice. Timer elements on
// all pages run, not only those on the current one. An id of 0 means the timer could not be
// started, and it is not recorded.
void TDataDlg::StartElementTimers() {
  StopElementTimers();
  if (!Form) return;
  for (int32_t p = 0; p < Form->Count; ++p) {
    TMaskPage* page = Form->PageAt(p);
    for (int32_t i = 0; i < page->Count; ++i) {
      auto* timer = dynamic_cast<TTimerElement*>(page->ElementAt(i));
      if (!timer || timer->TypeTag != etTimer) continue;
      int period = std::max(int(timer->PeriodMs()), kMinimumTimerPeriod);
      int id = startTimer(period);
      if (id) elementTimers_[id] = {timer, period};
    }
  }
}

void TDataDlg::StopElementTimers() {
  for (const auto& [id, timer] : elementTimers_) killTimer(id);
  elementTimers_.clear();
}

int TDataDlg::ElementTimerPeriod(const TMaskElement* element) const {
  for (const auto& [id, timer] : elementTimers_)
    if (timer.Element == element) return timer.Period;
  return -1;
}

void TDataDlg::EvElementTimer(int timerId) {
  auto it = elementTimers_.find(timerId);
  if (it == elementTimers_.end()) return;
  if (auto* timer = dynamic_cast<TTimerElement*>(it->second.Element))
    OpenAction(timer->TimerAction);
}

void TDataDlg::timerEvent(QTimerEvent* event) {
  // Only ids of timer elements are handled here; the base window may run timers of its own.
  if (elementTimers_.count(event->timerId())) {
    int id = event->timerId();
    zem::ui::Guarded([this, id] { EvElementTimer(id); });
    return;
  }
  zem::ui::Window::timerEvent(event);
}

// ---- Buttons and colours ----

void TDataDlg::EvPressButton(int32_t value, TMaskCtl* control) {
  int32_t state = GetEditState();
  TMaskElement* element = control ? control->GetElement() : nullptr;
  if (state == kStateBrowse || !element || !element->IsEditable(state)) {
    zem::ui::MessageBeep(-1);
    return;
  }
  if (GetCurrentElement() != element && !ChangeCurrentElement(element)) return;
  control->SetPressed(true);
  if (CurrentControl) CurrentControl->EvPressButton(value, control);
}

void TDataDlg::UpdateBackground() {
  if (!CurrentPage || IsTransparentColor(CurrentPage->Color)) {
    setAutoFillBackground(false);
    return;
  }
  QPalette p = palette();
  p.setColor(QPalette::Window, ToQColor(CurrentPage->Color));
  setPalette(p);
  setAutoFillBackground(true);
}

// A transparent page, or none, counts as white for the controls, which need a solid colour.
Colorref TDataDlg::BackgroundColor() const {
  if (!CurrentPage || IsTransparentColor(CurrentPage->Color)) return 0xFFFFFF;
  return CurrentPage->Color;
}

// An edit control that accepts input keeps the default colours, so it stands out from a read-only
// one, which takes those of its element. Buttons and static controls without an element take the
// page colour. BrushColor keeps the background of the last answer.
TCtlColors TDataDlg::EvCtlColor(QWidget* window, int kind) {
  TMaskCtl* control = FindControlOfWindow(window);
  if (control && control->Window() != window) control = nullptr;
  TMaskElement* element = control ? control->GetElement() : nullptr;
  TCtlColors colors;
  switch (kind) {
    case ccEdit:
      if (element && control->IsReadOnly()) {
        colors.Text = element->GetTextColor();
        colors.Back = element->GetBackColor();
      }
      break;
    case ccButton:
    case ccStatic:
      if (element) {
        colors.Text = element->GetTextColor();
        colors.Back = element->GetBackColor();
      } else {
        colors.Back = BackgroundColor();
      }
      break;
    case ccDialog:
    case ccScrollBar:
      colors.Back = BackgroundColor();
      break;
    default:
      break;
  }
  BrushColor = colors.Back;
  return colors;
}

void TDataDlg::ApplyControlColors(TMaskCtl* control) {
  QWidget* w = control ? control->Window() : nullptr;
  if (!w) return;
  int kind = ccStatic;
  if (qobject_cast<QLineEdit*>(w))
    kind = ccEdit;
  else if (qobject_cast<QAbstractButton*>(w))
    kind = ccButton;
  TCtlColors colors = EvCtlColor(w, kind);
  // Widgets paint with different palette roles depending on their class, so the same two colours
  // go into all the text and background roles. The palette is fixed at this moment: a later
  // change, such as from read-only to editable, shows only after another call.
  QPalette palette = w->palette();
  palette.setColor(QPalette::Text, ToQColor(colors.Text));
  palette.setColor(QPalette::WindowText, ToQColor(colors.Text));
  palette.setColor(QPalette::ButtonText, ToQColor(colors.Text));
  palette.setColor(QPalette::Base, ToQColor(colors.Back));
  palette.setColor(QPalette::Window, ToQColor(colors.Back));
  palette.setColor(QPalette::Button, ToQColor(colors.Back));
  w->setPalette(palette);
}

// ---- Messages ----

void TDataDlg::EvGotoRecord(int32_t target) {
  GotoRecord(target);
}

void TDataDlg::EvActivateView() {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    if (auto* child = qobject_cast<QMdiSubWindow*>(w)) {
      if (QMdiArea* area = child->mdiArea()) area->setActiveSubWindow(child);
      return;
    }
  }
}

int32_t TDataDlg::ExecAdlEntry(TAdlEntry* entry) {
  return SendRunAdlEntry(entry);
}

void TDataDlg::ShowDatabaseError(const XDataSource& error) {
  // The engine's message says more than the code when it is the error raised
  // (a lock that gave way: "Locking-Fehler").
  char message[256] = {};
  // The engine is asked only for negative codes, and its message is used only if its code equals
  // that of the exception. Otherwise it belongs to some other error and the exception's own text
  // is shown.
  const int16_t pending = error.Code < 0 ? ZemGetLastError(message, 255) : 0;
  const std::string text =
      pending == error.Code && message[0] ? EngineErrorText(pending, message) : error.what();
  ShowMessageBox(this, text.c_str(), 50706, zem::ui::MB_OK | zem::ui::MB_ICONHAND);
}

// Negative targets of GotoRecord are moves rather than record numbers: -1 first, -2 previous, -3
// next, -4 last, -5 and -6 to the previous and next mark. False leaves the command to other
// handlers.
bool TDataDlg::EvCommand(int id) {
  switch (id) {
    case zem::ui::IDOK:
      AcceptView();
      return true;
    case zem::ui::IDCANCEL:
      CancelView();
      return true;
    case CM_UNDORECORD:
      UndoRecord();
      return true;
    case CM_DELETERECORD:
      DeleteRecord(true);
      return true;
    case CM_FIRSTRECORD:
      GotoRecord(-1);
      return true;
    case CM_PREVRECORD:
      GotoRecord(-2);
      return true;
    case CM_NEXTRECORD:
      GotoRecord(-3);
      return true;
    case CM_LASTRECORD:
      GotoRecord(-4);
      return true;
    case CM_PREVMARK:
      GotoRecord(-5);
      return true;
    case CM_NEXTMARK:
      GotoRecord(-6);
      return true;
    case CM_TOGGLEMARK:
      ToggleMark();
      return true;
    case CM_REMOVEMARKS:
      RemoveAllMarks(true);
      return true;
    case CM_NETMONITOR:
      ShowNetworkMonitor(0);
      return true;
    case CM_RESTOREFIELD:
      if (CurrentControl) CurrentControl->RestorePrevious();
      return true;
    default:
      return false;
  }
}

void TDataDlg::EvCommandEnable(zem::ui::CommandEnabler& enabler) {
  TDataSource* source = GetDataSource();
  // A missing or closed source counts as having no records and no marks, which disables the record
  // commands instead of querying it.
  auto records = [source] { return source && source->IsOpen() ? source->RecordCount() : 0; };
  auto marks = [source] { return source && source->IsOpen() ? source->GetNumMarks() : 0; };
  switch (enabler.Id()) {
    case CM_UNDORECORD:
      enabler.Enable(AppendMode || EditMode);
      break;
    case CM_DELETERECORD:
      enabler.Enable(records() > 0 && (AccessRights & arDelete));
      break;
    case CM_FIRSTRECORD:
    case CM_PREVRECORD:
    case CM_NEXTRECORD:
    case CM_LASTRECORD:
      enabler.Enable(records() > 0 && (AccessRights & arMove));
      break;
    case CM_PREVMARK:
    case CM_NEXTMARK:
      enabler.Enable((AccessRights & arMove) && marks() > 0);
      break;
    case CM_TOGGLEMARK:
      enabler.Enable(records() > 0);
      break;
    case CM_REMOVEMARKS:
      enabler.Enable(marks() > 0);
      break;
    case CM_NETMONITOR:
    case CM_RESTOREFIELD:
      enabler.Enable(true);
      break;
    default:
      break;
  }
}

void TDataDlg::ShowObjectMenu(const QPoint& position) {
  const zem::ui::MenuTemplate* items = zem::ui::ProgramResources().FindMenu(kObjectMenu);
  if (!items) return;
  QMenu menu(this);
  zem::ui::AppendPopupItems(menu, *items, *this);
  zem::ui::TrackPopupItems(menu, mapToGlobal(position), *this);
}

// Sees events before the control they are meant for. True swallows the event; false lets it
// through, even after something was done, as with the double click.
bool TDataDlg::PreProcessMsg(QObject* target, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      bool ctrl = key->modifiers() & Qt::ControlModifier;
      // In modal use Enter and Escape end the dialog from any control. Ctrl+Enter is let through,
      // so a control can still use it.
      if (ViewFlags & vfModal) {
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !ctrl) {
          AcceptView();
          return true;
        }
        if (key->key() == Qt::Key_Escape) {
          CancelView();
          return true;
        }
      }
      // Tab would go to the window layer's focus chain before the control
      // sees it: the control's own key handling gets it here.
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
        auto* widget = qobject_cast<QWidget*>(target);
        TMaskCtl* control = widget ? FindControlOfWindow(widget) : nullptr;
        if (control && control->Window() == widget)
          return control->EvKeyDown(key->key(), key->modifiers());
      }
      if (const zem::ui::AccTemplate* table =
              zem::ui::ProgramResources().FindAccelerators(kViewAccelerators)) {
        int command = zem::ui::AccTable(*table).Translate(*key);
        // Only the restore command is carried out here; for other accelerators of the table the
        // key goes on unchanged.
        if (command == CM_RESTOREFIELD) return zem::ui::DispatchCommand(*this, command);
      }
      return false;
    }
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      auto* widget = qobject_cast<QWidget*>(target);
      TMaskCtl* control = widget ? FindControlOfWindow(widget) : nullptr;
      if (mouse->button() == Qt::LeftButton && control && control->Window() == widget)
        control->EvLButtonDblClk();
      return false;
    }
    case QEvent::Wheel: {
      // A control's wheel scrolls the view.
      auto* widget = qobject_cast<QWidget*>(target);
      // The view filters its own events too, so the copy sent below comes through here again. The
      // test for this lets it pass; without it the wheel event would be sent round for ever.
      if (!widget || widget == this || !FindControlOfWindow(widget)) return false;
      auto* wheel = static_cast<QWheelEvent*>(event);
      QWheelEvent copy(mapFromGlobal(wheel->globalPosition().toPoint()), wheel->globalPosition(),
                       wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(),
                       wheel->modifiers(), wheel->phase(), wheel->inverted());
      QCoreApplication::sendEvent(this, &copy);
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton && mouse->button() != Qt::RightButton) return false;
      auto* widget = qobject_cast<QWidget*>(target);
      if (!widget || widget == this) return false;
      TMaskCtl* control = FindControlOfWindow(widget);
      if (!control || control->HasFocus()) return false;
      // Clicking another control first stores the current one. If that is refused, the press is
      // swallowed, so the click can neither move the focus nor operate the other control.
      return !MoveFocus(kFocusHere, control->Window());
    }
    default:
      return false;
  }
}

bool TDataDlg::eventFilter(QObject* watched, QEvent* event) {
  // Tips for the view itself are left to event(), which looks for the painted element under the
  // mouse.
  if (event->type() == QEvent::ToolTip && watched != this) {
    auto* widget = qobject_cast<QWidget*>(watched);
    TToolTipRequest request;
    request.Window = widget;
    EvNotify(request);
    auto* help = static_cast<QHelpEvent*>(event);
    if (request.Text.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), zem::ui::ToQString(request.Text), widget);
    return true;
  }
  bool used = false;
  zem::ui::Guarded([&] { used = PreProcessMsg(watched, event); });
  return used || zem::ui::Window::eventFilter(watched, event);
}

bool TDataDlg::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    TToolTipRequest request;
    request.Window = this;
    // The first area containing the point wins where elements overlap. If none does, the request
    // still names the view, EvNotify returns no text, and the tip is hidden.
    for (const TToolInfo& tool : Tools)
      if (!tool.Window && tool.Rect.contains(help->pos())) {
        request.Window = nullptr;
        request.ToolId = tool.Id;
        break;
      }
    EvNotify(request);
    if (request.Text.empty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), zem::ui::ToQString(request.Text), this);
    return true;
  }
  return zem::ui::Window::event(event);
}

// The view passes focus on to the current control. Code that wants the view to keep the focus must
// therefore clear CurrentControl before calling setFocus.
void TDataDlg::focusInEvent(QFocusEvent* event) {
  zem::ui::Window::focusInEvent(event);
  if (CurrentControl && CurrentControl->Window()) CurrentControl->SetFocus();
}

void TDataDlg::keyPressEvent(QKeyEvent* event) {
  // Typing that reaches the view itself (no field has the keys, as after a
  // box) into a record that is only shown is answered as a field answers it.
  const bool typed = !event->text().isEmpty() && event->text().at(0).isPrint() &&
                     !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (typed && GetEditState() == kStateBrowse) {
    zem::ui::MessageBeep(-1);
    ShowStatusHint(this, TMaskCtl::NotEditedReason());
    event->accept();
    return;
  }
  zem::ui::Window::keyPressEvent(event);
}

void TDataDlg::mousePressEvent(QMouseEvent* event) {
  zem::ui::Window::mousePressEvent(event);
  if (event->button() == Qt::RightButton) {
    QPoint at = event->position().toPoint();
    zem::ui::Guarded([this, at] { ShowObjectMenu(at); });
  }
}

}  // namespace cvn
