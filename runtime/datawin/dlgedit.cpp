// Record editing and navigation of the record view: moving between records
// under the access rights with the save of the pending record first, new
// records, the edit and append modes, saving with the form's validity
// condition, cancelling, undo, delete, marks, the sort order, the status
// texts, and the re-reading of tables for expressions and other stations.
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/messagebox.h"
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/exprerrdlg.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/datawin/netmon.h"
#include "runtime/forms/maskelem.h"
#include "runtime/forms/zemmask.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krwnds20.h"
#include "runtime/krlib/win/zemdlgs.h"
#include "zemcore.h"

namespace cvn {

namespace {

// Questions and captions.
constexpr int kDeleteCaption = 50506;
constexpr int kDeleteQuestion = 50507;
constexpr int kRemoveMarksQuestion = 50513;
constexpr int kRemoveMarksCaption = 50514;
constexpr int kDeleteFailedCaption = 50515;
constexpr int kUndoNewQuestion = 50519;
constexpr int kUndoChangesQuestion = 50520;
constexpr int kUndoCaption = 50521;
constexpr int kDuplicateRecord = 50700;
constexpr int kSaveFailedCaption = 50701;
constexpr int kEditFailedCaption = 50702;
constexpr int kInvalidRecordCaption = 50703;
constexpr int kDatabaseErrorCaption = 50706;
constexpr int kFaultyConditionCaption = 50704;
constexpr int kAllRecords = 50705;
constexpr int kMarkedRecords = 50707;
constexpr int kRecordNumberOrder = 50708;
constexpr const char* kWriteAborted = "Der Schreibvorgang wurde abgebrochen.";
constexpr const char* kNumberOrder = "Nummer";
constexpr const char* kMarkOrder = "Markierung";

constexpr int16_t kSortNameLength = 44;
constexpr int16_t kConditionLength = 255;

std::string Text(int id) {
  return TkrString(id).c_str();
}

int Box(const std::string& text, const std::string& caption, uint16_t style) {
  zem::ui::MessageBoxRequest request;
  request.text = text;
  request.caption = caption;
  request.style = style;
  return zem::ui::RunMessageBox(request);
}

bool AskOk(int question, int caption) {
  return Box(Text(question), Text(caption), zem::ui::MB_OKCANCEL | zem::ui::MB_ICONQUESTION) ==
         zem::ui::IDOK;
}

// The engine's last error text under the caption.
int EngineErrorBox(int caption) {
  return ShowEngineError(nullptr, Text(caption).c_str());
}

// The locked-record procedure of the save: the network monitor in waiting
// mode.
int WaitForLockedRecord(void* view) {
  return static_cast<TDataDlg*>(view)->ShowNetworkMonitor(1);
}

}  // namespace

// The record views of the sub-form grids: those of other tables ("#" tables
// are second views of this view's own table and follow it).
static std::vector<TDataDlg*> SubViewsOfOtherTables(const TDataDlg& view) {
  std::vector<TDataDlg*> views;
  for (TMaskCtl* control : view.GetControls())
    if (auto* host = dynamic_cast<TSubViewHost*>(control))
      if (!host->IsOwnTable())
        if (TDataDlg* sub = host->GetSubView()) views.push_back(sub);
  return views;
}

int32_t TDataDlg::GotoRecord(int32_t target) {
  if (!(AccessRights & arMove)) return -1;
  TDataSource* source = GetDataSource();
  if (!source) return -3;
  // Only a new record nothing was entered into stays on "next" and "new";
  // a duplicate holds the user's entry from the start and is saved first,
  // as every other way out of it saves it.
  if (IsUntouchedNewRecord()) {
    if (target == 0 || target == kMoveNext) return 0;
    // Back from a new record nothing was entered into drops it (FinishEdit).
    if (target == kMovePrevious) return FinishEdit(true) ? 0 : -2;
  }
  bool wasEditing = GetEditState() != kStateBrowse;
  if (!FinishEdit(true)) return -2;
  int32_t result = 0;
  int16_t moved = 0;
  try {
    switch (target) {
      case kMoveLast:
      case kMoveFirst:
        moved = source->MoveTo(target);
        break;
      case kMovePrevious:
        moved = source->MoveBy(-1);
        if (moved < 0 && moved != kDsLockError) {
          zem::ui::MessageBeep(0);
          result = -3;
        }
        break;
      case kMoveNext:
        if (source->GetState() == kStateAppend && !IsModified()) break;
        moved = source->MoveBy(1);
        if (moved < 0 && moved != kDsLockError) {
          if (moved == -11 && AppendMode) {
            AppendRecord(nullptr);
          } else {
            zem::ui::MessageBeep(0);
            result = -3;
          }
        }
        break;
      case 0:
        AppendRecord(nullptr);
        break;
      default:
        moved = source->MoveTo(target);
        if (moved < 0) result = -3;
        break;
    }
  } catch (const XDataSource& error) {
    ShowDatabaseError(error);
    result = 0;
  }
  if (moved == kDsLockError) {
    // No end of the table and no missing record: the cursor stayed, and the
    // engine says why.
    EngineErrorBox(kDatabaseErrorCaption);
    result = -2;
  }
  try {
    EditShownRecord();
  } catch (const XDataSource& error) {
    ShowDatabaseError(error);
  }
  if ((GetEditState() != kStateBrowse) != wasEditing) EditStateChanged(GetEditState());
  return result != 0 ? result : source->GetRecNo();
}

int32_t TDataDlg::MoveRecordBy(int32_t count) {
  if (count != 0 && !(AccessRights & arMove)) return -1;
  TDataSource* source = GetDataSource();
  if (!source) return -3;
  bool wasEditing = GetEditState() != kStateBrowse;
  if (!FinishEdit(true)) return -2;
  try {
    if (source->MoveBy(count) == kDsLockError) {
      EngineErrorBox(kDatabaseErrorCaption);
      return -3;
    }
    EditShownRecord();
    if ((GetEditState() != kStateBrowse) != wasEditing) EditStateChanged(GetEditState());
  } catch (const XDataSource& error) {
    ShowDatabaseError(error);
    return -3;
  }
  return source->GetRecNo();
}

bool TDataDlg::EditShownRecord() {
  TDataSource* source = GetDataSource();
  if (!EditMode || !source || source->GetState() != kStateBrowse) return true;
  if (source->Edit() >= 0) return true;
  EngineErrorBox(kEditFailedCaption);
  // The window is in show mode now, and says so: the menu's tick, the title
  // and the fields' answer to typing all tell the same. "Datensätze ändern"
  // tries again.
  if (source->GetRecNo() > 0) EditMode = 0;
  return false;
}

void TDataDlg::AppendRecord(const char* idKey) {
  TDataSource* source = GetDataSource();
  if (!source || !FinishEdit(true)) return;
  int32_t state = GetEditState();
  try {
    RestoreTables();
    if (idKey)
      source->AppendWithLinkInfo(idKey);
    else
      source->Append();
    RefreshFields(true);
  } catch (const XDataSource& error) {
    ShowDatabaseError(error);
  }
  if (state == kStateBrowse) EditStateChanged(GetEditState());
}

bool TDataDlg::FinishEdit(bool save) {
  TDataSource* source = GetDataSource();
  if (!source || source->GetState() == kStateBrowse) return true;
  // A new record that holds only what the program put there is dropped
  // unchecked, however it is left (a move, a key, the menu, the window's
  // close): the data source would drop it as empty, and the validity
  // condition is only for what is saved.
  if (save && IsUntouchedNewRecord()) save = false;
  if (save) {
    if (!CheckRecordCondition()) return false;
    for (TDataDlg* sub : SubViewsOfOtherTables(*this))
      if (!sub->FinishEdit(true)) return false;
    bool appending = source->GetState() == kStateAppend;
    int r;
    try {
      r = source->Post(WaitForLockedRecord, this);
    } catch (const XDataSource&) {
      r = kDsWriteFailed;
    }
    if (r != kDsOk) {
      std::string caption = Text(kSaveFailedCaption);
      uint16_t style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
      if (r == kDsLockGivenUp)
        Box(kWriteAborted, caption, style);
      else if (r == kDsDuplicate)
        Box(Text(kDuplicateRecord), caption, style);
      else
        EngineErrorBox(kSaveFailedCaption);
      return false;
    }
    if (appending && source->GetRecNo() > 0) LastAppended = source->GetRecNo();
  } else {
    for (TDataDlg* sub : SubViewsOfOtherTables(*this)) sub->FinishEdit(false);
    source->Cancel();
  }
  ControlChanged = 0;
  return true;
}

bool TDataDlg::IsUntouchedNewRecord() {
  TDataSource* source = GetDataSource();
  if (!source || source->GetState() != kStateAppend || IsModified()) return false;
  for (TDataDlg* sub : SubViewsOfOtherTables(*this))
    if (sub->GetEditState() != kStateBrowse || sub->IsModified()) return false;
  return source->IsUntouchedNew();
}

// The validity condition of a form against the table's record: false when
// the record does not fulfil it (the form's message says why, when it has
// one).
static bool FulfilsCondition(TDataDlg* view, TZemMask* form, int8_t table) {
  char condition[kConditionLength + 1] = "";
  char message[kConditionLength + 1] = "";
  if (form) form->GetValidityCheck(condition, kConditionLength, message, kConditionLength);
  if (!condition[0]) return true;
  uint8_t code[256] = {};
  int16_t r = ZemTokenizeSelection(table, code, condition);
  if (r == 0)
    r = ZemEvalSelection(table, code);
  else
    r = -1;
  if (r > 0) {
    if (message[0])
      Box(message, Text(kInvalidRecordCaption), zem::ui::MB_OK | zem::ui::MB_ICONINFORMATION);
    return false;
  }
  if (r < 0) {
    // A faulty condition does not block the record; the dialog says why.
    TZemExprErrDlg dialog(view, Text(kFaultyConditionCaption).c_str());
    dialog.Execute();
  }
  return true;
}

bool TDataDlg::CheckRecordCondition(bool withOwner) {
  if (GetEditState() == kStateBrowse) return true;
  if (CurrentControl && !StoreCurrentControl(true)) return false;
  int8_t table = GetDataSource()->GetTableHandle();
  if (!FulfilsCondition(this, Form, table)) return false;
  // A grid that shows the records of an outer view's table saves them as
  // that view does: under the condition of the form the table belongs to.
  if (TRecordViewHost* host = withOwner ? GetHost() : nullptr)
    if (TDataDlg* owner = host->TableOwnerView(this))
      if (owner != this && owner->Form != Form && !FulfilsCondition(this, owner->Form, table))
        return false;
  for (TMaskCtl* control : Controls)
    if (control->GetElementType() == etRelationField) control->Transfer(kTransferStore);
  return true;
}

int16_t TDataDlg::DeleteRecord(bool ask) {
  TDataSource* source = GetDataSource();
  if (!source || source->RecordCount() <= 0 ||
      (AccessRights & (arDelete | arMove)) != (arDelete | arMove))
    return -1;
  if (ask && !AskOk(kDeleteQuestion, kDeleteCaption)) return -4;
  if (!CheckRecordCondition()) return -3;
  int16_t r;
  try {
    // The data source saves a pending record first and answers a refused
    // save as the failure of the delete.
    r = source->Delete();
  } catch (const XDataSource&) {
    r = kDsWriteFailed;
  }
  if (r >= 0) {
    setFocus();
    return 0;
  }
  if (ask) ShowEngineError(nullptr, Text(kDeleteFailedCaption).c_str(), source->GetTableHandle());
  // A record another station deleted is not deleted here either: the engine
  // moved the cursor off it, and the window shows the record it stands on
  // now, so that nothing the user did not see is deleted or changed next.
  if (source->GetState() == kStateBrowse) {
    source->MoveBy(0);
    source->RefreshViews();
  }
  return -2;
}

void TDataDlg::UndoRecord() {
  if (!AppendMode && !EditMode) return;
  // Only a record that was changed has something to take back (the field
  // being typed in counts).
  int32_t state = GetEditState();
  if (state == kStateBrowse || !(RecordChanged || IsModified())) return;
  // The question names what is taken back: a new record, or the changes of
  // a record that exists (with both modes on either can be pending).
  int question = state == kStateAppend ? kUndoNewQuestion : kUndoChangesQuestion;
  if (!AskOk(question, kUndoCaption)) return;
  FinishEdit(false);
  MoveRecordBy(0);
}

void TDataDlg::ToggleMark() {
  TDataSource* source = GetDataSource();
  if (!source) return;
  if (source->IsMarked(-1))
    source->UnmarkCurrent();
  else
    source->MarkCurrent();
}

void TDataDlg::RemoveAllMarks(bool ask) {
  TDataSource* source = GetDataSource();
  if (!source) return;
  if (ZemTableGetNumMarks(source->GetTableHandle()) <= 0) return;
  if (ask && !AskOk(kRemoveMarksQuestion, kRemoveMarksCaption)) return;
  source->UnmarkAll();
  UpdateStatus(3);
}

bool TDataDlg::SetAppendMode(bool on) {
  if (on && !(AccessRights & arNew)) return false;
  AppendMode = on ? 1 : 0;
  return true;
}

bool TDataDlg::SetEditMode(bool on) {
  if (on && !(AccessRights & arEdit)) return false;
  uint8_t old = EditMode;
  EditMode = on ? 1 : 0;
  TDataSource* source = GetDataSource();
  bool failed = MoveRecordBy(0) < 0;
  // Entering: the record must now be edited (when there is one); leaving:
  // the pending record must have been saved.
  if (!failed && on) failed = source->GetState() == kStateBrowse && source->RecordCount() > 0;
  if (!failed && !on) failed = source->GetState() != kStateBrowse;
  if (failed) {
    EditMode = old;
    return false;
  }
  return true;
}

bool TDataDlg::ChangeSortOrder(const char* name, int mode) {
  TDataSource* source = GetDataSource();
  if (!source || !FinishEdit(true)) return false;
  char order[kSortNameLength + 1];
  CopyStringBounded(order, name && name[0] ? name : SortOrder, kSortNameLength);
  bool ok;
  if (mode == 0 || (mode == 1 && !MarksOnly)) {
    ok = source->SetAccess(order);
  } else {
    if (mode == 1) source->SetAccess(kNumberOrder);
    ok = true;
    if (order[0] && strcasecmp(order, kNumberOrder) != 0) {
      char description[256] = "";
      source->GetIndexDesc(order, description, 255, true);
      // The engine answers its failures as positive codes: only 0 sorted.
      ok = source->SortMarkedRecs(description) == 0;
    }
    if (ok) ok = source->SetAccess(kMarkOrder);
  }
  if (ok) {
    CopyStringBounded(SortOrder, order, sizeof SortOrder - 1);
    MarksOnly = (mode == 2 || (mode == 1 && MarksOnly)) ? 1 : 0;
    // The record now current is edited as every record is in edit mode.
    if (EditMode) MoveRecordBy(0);
    UpdateStatus(7);
  }
  return ok;
}

bool TDataDlg::SetSortOrder(const char* name) {
  return ChangeSortOrder(name, 1);
}

bool TDataDlg::SetMarksOnly(bool on) {
  return ChangeSortOrder("", on ? 2 : 0);
}

void TDataDlg::GetSortOrder(char* buffer, int16_t length) const {
  CopyStringBounded(buffer, SortOrder[0] ? SortOrder : kNumberOrder, length);
}

void TDataDlg::UpdateStatus(int flags) {
  TRecordViewHost* host = GetHost();
  TDataSource* source = GetDataSource();
  if (!host || !source) return;
  if (flags & 0x01) host->EvStatusText(this, 1, source->IsMarked(-1) ? "*" : " ");
  if (flags & 0x02) {
    char text[40];
    std::snprintf(text, sizeof text, "%lu:%lu", static_cast<unsigned long>(source->GetRecNo()),
                  static_cast<unsigned long>(source->RecordCount()));
    host->EvStatusText(this, 2, text);
  }
  if (flags & 0x03)
    host->EvStatusText(this, 3, Text(MarksOnly ? kMarkedRecords : kAllRecords).c_str());
  if (flags & 0x04) {
    std::string text;
    if (SortOrder[0]) {
      char description[256] = "";
      source->GetIndexDesc(SortOrder, description, 255, false);
      text = strcmp(description, kNumberOrder) == 0 ? Text(kRecordNumberOrder) : description;
    }
    host->EvStatusText(this, 4, text.c_str());
  }
}

void TDataDlg::RestoreTables() {
  for (TDataDlg* sub : SubViewsOfOtherTables(*this))
    if (sub->GetDataSource()) ZemTableRestore(sub->GetDataSource()->GetTableHandle());
  RestoreTable();
}

void TDataDlg::RestoreTable() {
  if (GetDataSource()) ZemTableRestore(GetDataSource()->GetTableHandle());
}

void TDataDlg::AttachTable() {
  if (!GetDataSource()) return;
  TDataSource* source = GetDataSource();
  ZemTableAttach(source->GetTableHandle());
  UpdateSortOrder();
  // A program may have written through the table meanwhile: every view of the
  // data source shows the change, advise links of other programs too.
  if (!source->HasView(&DataView) || source->GetLockCount() > 0) Refresh();
  source->RefreshViews();
  for (TMaskCtl* control : Controls)
    if (auto* host = dynamic_cast<TSubViewHost*>(control))
      if (host->IsOwnTable())
        if (TDataDlg* sub = host->GetSubView()) {
          sub->UpdateSortOrder();
          sub->Refresh();
        }
}

bool TDataDlg::RefreshIfModified() {
  if (NetMonitor) NetMonitor->RetryConfirm();
  for (TDataDlg* sub : SubViewsOfOtherTables(*this)) sub->RefreshIfModified();
  TDataSource* source = GetDataSource();
  if (!source) return false;
  // The record shown was deleted by another station: the window moves on
  // and says why.
  const bool gone = source->TakeRecordGone();
  const bool refreshed = source->RefreshIfDirty();
  if (gone) ShowStatusHint(this, "Der Datensatz wurde von einem anderen Anwender gel\xF6scht.");
  return refreshed || gone;
}

int TDataDlg::ShowNetworkMonitor(int mode) {
  QWidget* parent = nullptr;
  if (auto* application = zem::ui::Application::Instance()) parent = application->MainWindow();
  TNetMonitor monitor(parent ? parent : this, GetDataSource(), mode == 1);
  NetMonitor = &monitor;
  int result = monitor.Execute();
  NetMonitor = nullptr;
  return result;
}

}  // namespace cvn
