#include "runtime/datawin/maskbrw.h"

#include "runtime/datasource/datasrc.h"
#include "runtime/datawin/browsedl.h"
#include "runtime/forms/connfld.h"
#include "runtime/forms/multimask.h"

namespace cvn {

namespace {

TMaskCtl* CreateMaskBrowser(TDataDlg* view, TMaskElement* element) {
  auto* field = dynamic_cast<TConnectionField*>(element);
  return field ? new TMaskBrowser(view, field) : nullptr;
}

}  // namespace

TMaskBrowser::TMaskBrowser(TDataDlg* view, TConnectionField* field)
    : TMaskSubWnd(view, field), Field(field) {
  X = 0;
  Y = 0;
  W = 10;
  H = 10;
  SubForm = field ? field->GetSubForm() : nullptr;
  Grid = new TBrowseDlg(this, kMaskTemplate, "", field ? field->GetSubFormSource() : nullptr,
                        SubForm, false);
  int16_t rights = GetBrowseOptions();
  if (IsOwnTable() && view) rights = int16_t(rights & view->GetAccessRights());
  Grid->SetAccessRights(rights);
  int16_t options = field ? field->Options : 0;
  Grid->SetDisplayFlags((Grid->GetDisplayFlags() & ~0x0F) | (options & 0x0F));
  ApplyElement();
  // Attaching the element again replaces its source: the grid leaves the old
  // one before it is deleted and hears the new one.
  if (Field)
    Field->SourceChanging = [this](TDataSource* old, TDataSource* now) {
      if (!Grid) return;
      if (old && old->HasView(&Grid->DataView)) old->DetachView(&Grid->DataView);
      if (now && HasHandle() && !now->HasView(&Grid->DataView)) {
        now->AttachView(&Grid->DataView);
        Grid->Refresh();
      }
    };
}

TMaskBrowser::~TMaskBrowser() {
  if (Field) Field->SourceChanging = nullptr;
  // A "#" grid shares the outer view's source, whose pending record is the
  // outer view's: the grid leaves the source before it goes, so that its
  // end does not cancel that record.
  if (Grid && IsOwnTable()) Grid->Destroy();
  delete Grid;
  Grid = nullptr;
}

int16_t TMaskBrowser::GetBrowseOptions() const {
  int16_t options = Field ? Field->Options : 0;
  return int16_t(((options >> 4) & 7) | 8);
}

bool TMaskBrowser::IsOwnTable() {
  return Field && Field->ShowsOwnSource();
}

TDataDlg* TMaskBrowser::GetSubView() {
  return Grid;
}

QWidget* TMaskBrowser::GetChildWindow() {
  return Grid;
}

bool TMaskBrowser::IsModified() {
  return Grid && Grid->IsModified();
}

bool TMaskBrowser::Leave(bool) {
  // Leaving a "#" grid saves nothing: its record stays the outer view's
  // pending one, whose save checks the outer form's condition.
  return !Grid || Grid->CheckRecordCondition(false);
}

void TMaskBrowser::SetMode(int32_t accessMode) {
  if (!Grid) return;
  if (!IsOwnTable()) {
    bool on = accessMode != kStateBrowse;
    // Switching a mode saves the grid's pending record: only a change does.
    if ((Grid->EditMode != 0) != on) Grid->SetEditMode(on);
    if ((Grid->AppendMode != 0) != on) Grid->SetAppendMode(on);
  } else if (View) {
    // The outer view's records: a move in the grid leaves the record it
    // reaches in the state the outer view's modes give it.
    Grid->EditMode = View->EditMode;
    Grid->AppendMode = View->AppendMode;
  }
  Grid->EditStateChanged(Grid->GetEditState());
}

bool TMaskBrowser::Transfer(int direction) {
  TMaskCtl::Transfer(direction);
  return true;
}

void TMaskBrowser::ApplyFont() {
  if (Element) Element->SetFormatIndex(Element->GetFormatIndex());
  if (Grid) Grid->CreateFormatFonts();
}

bool TMaskBrowser::CreateHandle() {
  bool first = !HasHandle();
  if (!TMaskCtl::CreateHandle()) return false;
  if (first && Grid) {
    Grid->setGeometry(0, 0, width(), height());
    Grid->Create();
    Grid->show();
    if (View && View->IsActive()) Grid->SetActive(true);
  }
  return true;
}

void TMaskBrowser::Dispose() {
  TMaskCtl::Dispose();
}

void TMaskBrowser::Show(bool visible, bool redraw) {
  TMaskCtl::Show(visible, redraw);
}

int16_t TMaskBrowser::Invoke(int16_t group, int16_t id, ZemArgEntry* args) {
  return Grid ? Grid->InvokeCommand(group, id, args) : -3;
}

int8_t TMaskBrowser::GetTableHandle() {
  TDataSource* source = Grid ? Grid->GetDataSource() : nullptr;
  return source && source->IsOpen() ? source->GetTableHandle() : 0;
}

bool TMaskBrowser::IdleAction() {
  return Grid && Grid->IdleAction();
}

bool TMaskBrowser::EvMoveFocus(TDataDlg*, int direction, QWidget* window) {
  if (!View) return false;
  View->EvMoveFocus(direction, window);
  return true;
}

TDataDlg* TMaskBrowser::TableOwnerView(TDataDlg*) {
  return IsOwnTable() ? View : nullptr;
}

void RegisterBrowserControl(TMaskCtl2Factory& factory) {
  factory.SetCreator(TControlClass::MaskBrowser, CreateMaskBrowser);
}

}  // namespace cvn
