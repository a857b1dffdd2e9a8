/*
 * Carries the shared behaviour of a record view's form controls and picks the control class for
 * each form element. Bounds, visibility and the reload mark live in the object, so they can be set
 * before the window is created; CreateHandle then applies the first two, and Show loads a value
 * still marked. RefreshValue and Show load through the virtual Transfer, and Leave stores through
 * it. Key-driven focus moves, posted macro texts and validation messages run later from the view's
 * window and allow for a control that has gone meanwhile. Creation walks from a factory down
 * through its children.
 */
#include "runtime/datawin/maskctl.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "platform/ui/application.h"
#include "platform/ui/commands.h"
#include "platform/ui/controls.h"
#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/viewreq.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/maskelem.h"
#include "runtime/krlib/win/krwnds20.h"

namespace cvn {

namespace {

// The field element behind a control, null for any other element.
TMaskField* FieldOf(TMaskElement* element) {
  // Buttons, labels and grids carry negative tags, so they drop out here before the cast is tried.
  if (!element || element->TypeTag <= 0) return nullptr;
  return dynamic_cast<TMaskField*>(element);
}

// Red sits in the lowest byte, then green, then blue: 0x00336699 gives red 0x99 (153), green 0x66
// (102) and blue 0x33 (51).
QColor ToQColor(Colorref c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

}  // namespace

// ---- TMaskCtl ----

TMaskCtl::TMaskCtl(TMaskCtlView* view, QWidget* window, TMaskElement* element)
    : Element(element),
      View(view ? view->RecordView() : nullptr),
      ParentView(view),
      Widget(window) {
  // Qt shows a child along with its parent unless it was hidden explicitly, so this keeps the
  // widget off the screen until CreateHandle or Show decides.
  if (Widget) Widget->hide();
}

TMaskCtl::~TMaskCtl() = default;

bool TMaskCtl::IsEditable(int32_t accessMode) {
  if (!Element) return false;
  // Without a view the rights are -1, which has each bit set, so the element alone decides.
  int16_t rights = ParentView ? ParentView->GetAccessRights() : -1;
  switch (accessMode) {
    case kStateBrowse:
      return Element->IsEditable(kStateBrowse);
    case kStateEdit:
      return (rights & arEdit) != 0 && Element->IsEditable(kStateEdit);
    case kStateAppend:
      return (rights & arNew) != 0 && Element->IsEditable(kStateAppend);
    default:
      return false;
  }
}

const char* TMaskCtl::NotEditedReason() {
  return "Der Datensatz wird nicht editiert: \"Datens\xE4tze \xE4ndern\" (Strg+\xC4) schaltet "
         "das Editieren ein.";
}

// Follows the order of the tests in IsEditable: state first, then the view's right for that state.
// What remains is put down to the field itself.
const char* TMaskCtl::ReadOnlyReason(int32_t accessMode) const {
  if (accessMode == kStateBrowse) return NotEditedReason();
  int16_t rights = ParentView ? ParentView->GetAccessRights() : -1;
  if (accessMode == kStateEdit && !(rights & arEdit))
    return "Hier d\xFCrfen keine Datens\xE4tze ge\xE4ndert werden.";
  if (accessMode == kStateAppend && !(rights & arNew))
    return "Hier d\xFCrfen keine neuen Datens\xE4tze eingegeben werden.";
  return "Dieses Feld kann nicht ge\xE4ndert werden.";
}

// A hidden control with bit 0x01 of DeferredLoad set only gets the mark; Show does the load when
// the control appears. This saves loading values that nobody sees.
void TMaskCtl::RefreshValue() {
  if (!(DeferredLoad & 0x01) || IsVisible())
    Transfer(kTransferLoad);
  else
    ReloadMark |= 0x01;
}

bool TMaskCtl::Leave(bool leaving) {
  if (!leaving || GetElementType() <= 0) return true;
  // The store comes before the macro, so the Leave macro finds the new value already in the field.
  // A refused store returns false and the macro does not run.
  if (!Transfer(kTransferStore)) return false;
  if (TMaskField* field = FieldOf(Element)) RunMacro(field->GetEventText(kEventLeave));
  return true;
}

void TMaskCtl::UpdatePosition() {
  if (!Element || !ParentView) return;
  TRect r;
  ParentView->GetElementRect(Element, r);
  SetBounds(r);
}

void TMaskCtl::GetBounds(TRect& rect) const {
  rect = {X, Y, X + W, Y + H};
}

void TMaskCtl::Enter() {
  int32_t state = ParentView ? ParentView->GetEditState() : kStateBrowse;
  // The mode is set before the Enter macro runs, so the macro meets a control that already matches
  // the edit state.
  SetMode(state);
  if (TMaskField* field = FieldOf(Element); field && IsEditable(state))
    RunMacro(field->GetEventText(kEventEnter));
}

void TMaskCtl::SetFocus() {
  if (Widget && Created) Widget->setFocus(Qt::OtherFocusReason);
}

void TMaskCtl::Close() {
  Dispose();
}

bool TMaskCtl::CreateHandle() {
  if (Created) return true;
  // Must be set before SetupWindow, because ApplyFont returns at once while Created is false and
  // the control would keep the default font.
  Created = true;
  if (Widget) {
    // SetBounds and Show only record their values while there is no handle; these two lines catch
    // up with them.
    Widget->setGeometry(X, Y, W, H);
    Widget->setVisible((Style & 0x10000000) != 0);
  }
  SetupWindow();
  return true;
}

// The widget is hidden, not deleted, and the visible bit in Style is left alone, so a later
// CreateHandle brings the control back as it was.
void TMaskCtl::Dispose() {
  if (Widget) Widget->hide();
  Created = false;
}

void TMaskCtl::Show(bool visible, bool redraw) {
  // Loading before the widget is shown avoids a glimpse of the old value. ReloadMark starts at 1,
  // so the first Show loads. An override of Transfer has to clear the mark, for instance by
  // calling the base, or each later Show loads again.
  if (visible && (ReloadMark & 0x01)) Transfer(kTransferLoad);
  if (visible)
    Style |= 0x10000000;
  else
    Style &= ~0x10000000u;
  if (Widget && Created) {
    Widget->setVisible(visible);
    if (visible && redraw) Widget->update();
  }
}

void TMaskCtl::SetBounds(const TRect& rect) {
  X = rect.left;
  Y = rect.top;
  W = rect.right - rect.left;
  H = rect.bottom - rect.top;
  if (Widget && Created) Widget->setGeometry(X, Y, W, H);
}

// The direction is ignored here: a store clears the reload mark just as a load does.
bool TMaskCtl::Transfer(int) {
  ReloadMark &= ~0x01;
  return true;
}

void TMaskCtl::ApplyFont() {
  if (!Widget || !Created || !Element || !ParentView) return;
  if (zem::ui::Font* font = ParentView->GetFormatFont(Element->GetFormatIndex()))
    Widget->setFont(ParentView->ScreenFont(*font));
  Widget->update();
}

void TMaskCtl::SetupWindow() {
  ApplyFont();
}

void TMaskCtl::ApplyElement() {
  if (!Widget || !Element) return;
  QPalette palette = Widget->palette();
  palette.setColor(QPalette::Window, ToQColor(Element->GetBackColor()));
  Widget->setPalette(palette);
}

int16_t TMaskCtl::GetElementType() const {
  return Element ? Element->TypeTag : 0;
}

void TMaskCtl::RunMacro(const char* text) {
  if (!text || !*text) return;
  size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  // The view frees the text after the call (mode 1).
  SendRunMacro(kMacroLoadProgram, ParentView ? ParentView->ViewWindow() : nullptr, copy);
  delete[] copy;
}

void TMaskCtl::SetId(int id) {
  Id = id;
  // A widget that is no control of the window layer fails the cast, and the number is then kept
  // only in Id.
  if (auto* control = dynamic_cast<zem::ui::Control*>(Widget)) control->SetId(id);
}

bool TMaskCtl::IsVisible() const {
  // isHidden asks about the widget's own state, so a control counts as visible even while a parent
  // window is hidden.
  if (Widget && Created) return !Widget->isHidden();
  return (Style & 0x10000000) != 0;
}

bool TMaskCtl::HasFocus() const {
  if (!Widget) return false;
  QWidget* focus = QApplication::focusWidget();
  // The focus may sit on an inner widget of a composite control, hence the ancestor test.
  return focus && (focus == Widget || Widget->isAncestorOf(focus));
}

bool TMaskCtl::EvKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  bool ctrl = modifiers & Qt::ControlModifier;
  bool shift = modifiers & Qt::ShiftModifier;
  int direction = 0;
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !ctrl) {
    direction = kFocusEnter;
  } else if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && !ctrl && !WantsTab()) {
    // Qt normally reports Shift+Tab as Key_Backtab, so either that key or the Shift modifier means
    // backwards.
    direction = (shift || key == Qt::Key_Backtab) ? kFocusPrevious : kFocusNext;
  } else if (key == Qt::Key_Up && !ctrl && !shift) {
    direction = kFocusPreviousRow;
  } else if (key == Qt::Key_Down && !ctrl && !shift) {
    direction = kFocusNextRow;
  } else {
    return false;
  }
  // The move is posted so that this key handler finishes first, since the move may remove the
  // control. The lambda therefore captures no this, and the QPointer turns null if the widget has
  // been destroyed. The key counts as used even without a view.
  if (ParentView) {
    TMaskCtlView* view = ParentView;
    // The control may be gone when the call runs.
    QPointer<QWidget> window = Widget;
    zem::ui::PostCall(view->ViewWindow(),
                      [view, direction, window] { view->EvMoveFocus(direction, window.data()); });
  }
  return true;
}

bool TMaskCtl::EvChar(int character, bool backspaceDown) {
  // Tab and Enter are settled before the read-only test, so moving through read-only fields with
  // them does not beep.
  if (character == '\t') return true;
  if (character == '\r') return !backspaceDown;
  if (IsReadOnly()) {
    zem::ui::MessageBeep(-1);
    ShowStatusHint(Widget, ReadOnlyReason(ParentView ? ParentView->GetEditState() : kStateBrowse));
    return true;
  }
  return false;
}

bool TMaskCtl::MakeCurrentOnClick() {
  // With the focus already here no move is requested, so a click inside the current control goes
  // straight to the widget.
  if (HasFocus() || !ParentView) return true;
  return ParentView->MoveFocus(kFocusHere, Widget);
}

void TMaskCtl::EvLButtonDblClk() {
  if (TMaskField* field = FieldOf(Element)) RunMacro(field->GetEventText(kEventDblClick));
}

bool TMaskCtl::EvEditCommand(int id) {
  // Works only when the widget itself is a QLineEdit; other controls need their own override to
  // take these commands.
  auto* edit = qobject_cast<QLineEdit*>(Widget);
  if (!edit) return false;
  switch (id) {
    case CM_EDITCUT:
      edit->cut();
      return true;
    case CM_EDITCOPY:
      edit->copy();
      return true;
    case CM_EDITPASTE:
      edit->paste();
      return true;
    case CM_EDITDELETE:
      edit->del();
      return true;
    default:
      return false;
  }
}

void TMaskCtl::PostMacroText(const char* text) {
  if (!text || !ParentView) return;
  size_t n = std::strlen(text);
  // The caller's text may be gone when the posted call runs, so the lambda gets its own copy and
  // frees it on both of its paths.
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  TMaskCtlView* view = ParentView;
  TMaskCtl* self = this;
  zem::ui::PostCall(view->ViewWindow(), [view, self, copy] {
    const auto& controls = view->GetControls();
    // Only the address is compared, so self is not dereferenced until the view's list confirms
    // that the control still exists.
    if (std::find(controls.begin(), controls.end(), self) == controls.end()) {
      delete[] copy;
      return;
    }
    // The button's command: the form's window stays while the macro runs
    // (a box, a dialog or the preview it opens runs an event loop).
    zem::ui::CommandDispatch dispatch;
    self->EvRunMacroText(copy);
  });
}

// Once the macro has run, only local text is touched here and in RunMacro, no member, because the
// macro may close the form.
void TMaskCtl::EvRunMacroText(char* text) {
  RunMacro(text);
  delete[] text;
}

void TMaskCtl::EvReportInvalid() {
  if (QWidget* parent = ParentView ? ParentView->ViewWindow()->parentWidget() : nullptr)
    parent->setFocus(Qt::OtherFocusReason);
  // The code is cleared after the call, so an override can still read PendingValidation while it
  // shows the message.
  ShowValidationError(PendingValidation);
  PendingValidation = 0;
}

void TMaskCtl::ReportInvalid(int32_t code) {
  // A newer code replaces one not yet reported. Without a view the code is kept but no message is
  // queued.
  PendingValidation = code;
  if (!ParentView) return;
  // Queued to the view, which hands it to the control it names (when that
  // control still exists then).
  TMaskCtlView* view = ParentView;
  TMaskCtl* self = this;
  zem::ui::PostCall(view->ViewWindow(), [view, self] {
    const auto& controls = view->GetControls();
    if (std::find(controls.begin(), controls.end(), self) != controls.end())
      self->EvReportInvalid();
  });
}

// ---- Factories ----

TMaskCtlFactory::TMaskCtlFactory(TMaskCtlFactory* parent) : Parent(parent) {
  Children.reserve(10);
  if (Parent) Parent->Children.push_back(this);
}

TMaskCtlFactory::~TMaskCtlFactory() {
  if (Parent) Parent->RemoveChild(this);
  // Clearing the link keeps a surviving child's destructor from calling RemoveChild on this
  // deleted factory.
  for (TMaskCtlFactory* child : Children) child->Parent = nullptr;
}

void TMaskCtlFactory::RemoveChild(TMaskCtlFactory* child) {
  Children.erase(std::remove(Children.begin(), Children.end(), child), Children.end());
}

TMaskCtl* CreateControl(TMaskCtlFactory* factory, TDataDlg* view, TMaskElement* element) {
  if (!factory) return nullptr;
  if (TMaskCtl* control = factory->CreateFor(view, element)) return control;
  // Iterates over a copy of the list, so a factory that joins during creation cannot invalidate
  // the loop.
  for (TMaskCtlFactory* child : std::vector<TMaskCtlFactory*>(factory->Children))
    if (TMaskCtl* control = CreateControl(child, view, element)) return control;
  return nullptr;
}

TMaskCtl2Factory::TMaskCtl2Factory(TMaskCtlFactory* parent) : TMaskCtlFactory(parent) {}

// A style number has meaning only together with the tag: 2 makes a picture an image button and a
// memo a memo button, while a yes/no field with style 2 falls back to the edit.
TControlClass TMaskCtl2Factory::ClassFor(const TMaskElement* element) {
  if (!element) return TControlClass::None;
  int16_t style = element->Style;
  switch (element->TypeTag) {
    case etInputField:
    case etAutoNoField:
      return TControlClass::MaskEdit;
    case etPictureField:
      return style == 2 ? TControlClass::ImageButton : TControlClass::MaskPicture;
    case etYesNoField:
      return style == 3 ? TControlClass::MaskCheckBox : TControlClass::MaskEdit;
    case etChoiceList:
      return style == 4 ? TControlClass::MaskRadioGroup : TControlClass::MaskEdit;
    case etLinkField:
      return TControlClass::LinkEdit;
    case etMemoField:
      return style == 2 ? TControlClass::MemoButton : TControlClass::MemoEdit;
    case etRelationField:
      return TControlClass::RelationEdit;
    case etButton:
      return TControlClass::MacroButton;
    case etFormula:
      return TControlClass::MaskLabel;
    case etConnection:
      return TControlClass::MaskBrowser;
    default:
      return TControlClass::None;
  }
}

TMaskCtl* TMaskCtl2Factory::CreateFor(TDataDlg* view, TMaskElement* element) {
  TControlCreator creator = GetCreator(ClassFor(element));
  return creator ? creator(view, element) : nullptr;
}

void TMaskCtl2Factory::SetCreator(TControlClass kind, TControlCreator creator) {
  // None is -1 and Count is the array size, so both would index outside creators_ and are ignored.
  // A second creator for the same class replaces the first.
  if (kind > TControlClass::None && kind < TControlClass::Count) creators_[int(kind)] = creator;
}

TControlCreator TMaskCtl2Factory::GetCreator(TControlClass kind) const {
  if (kind <= TControlClass::None || kind >= TControlClass::Count) return nullptr;
  return creators_[int(kind)];
}

namespace {
TMaskCtlFactory* gRootFactory = nullptr;
TMaskCtl2Factory* gFieldFactory = nullptr;
TComboButtonCreator gComboButtonCreator = nullptr;
}  // namespace

void CreateControlFactories() {
  if (!gRootFactory) gRootFactory = new TMaskCtlFactory(nullptr);
  if (!gFieldFactory) {
    // The root must exist by now, as the constructor enters the new factory into its children. The
    // pointer is set before registration, so a GetFieldControlFactory call made from there returns
    // this factory instead of building another.
    gFieldFactory = new TMaskCtl2Factory(gRootFactory);
    RegisterControlClasses(*gFieldFactory);
  }
}

void DeleteControlFactories() {
  // The child goes first and takes itself off the root's list. Both pointers are reset, so a later
  // Get call builds and registers the factories afresh.
  delete gFieldFactory;
  gFieldFactory = nullptr;
  delete gRootFactory;
  gRootFactory = nullptr;
}

TMaskCtlFactory* GetControlFactory() {
  CreateControlFactories();
  return gRootFactory;
}

TMaskCtl2Factory* GetFieldControlFactory() {
  CreateControlFactories();
  return gFieldFactory;
}

void SetComboButtonCreator(TComboButtonCreator creator) {
  // Kept apart from the factories: DeleteControlFactories does not reset it.
  gComboButtonCreator = creator;
}

TComboButtonCreator GetComboButtonCreator() {
  return gComboButtonCreator;
}

}  // namespace cvn
