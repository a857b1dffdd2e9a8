// Record editing and navigation of the record view: moving between records
// under the access rights, edit and append modes, saving and cancelling,
// delete, undo, marks, sort orders and status texts.
#include <cstring>

#include "runtime/data/win/datadlg.h"
#include "runtime/forms/win/maskctl.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

// Returns the new record number or a negative code: -1 without the right to move, -2 if the open
// edit cannot be saved, -3 without a source or if the move fails. The edit is finished first,
// since moving leaves its record.
int32_t TDataDlg::GotoRecord(int32_t target) {
  if (!(AccessRights & arMove)) return -1;
  TDataSource* source = GetDataSource();
  if (!source) return -3;
  if (!FinishEdit(true)) return -2;
  // Positive targets are record numbers, -2 is the record before, -3 the one after and 0 a new
  // record. Other negative values, such as -1, go to MoveTo unchanged.
  int16_t r = target > 0     ? source->MoveTo(target)
              : target == -2 ? source->MoveBy(-1)
              : target == -3 ? source->MoveBy(1)
              : target == 0  ? source->Append()
                             : source->MoveTo(target);
  if (r < 0) return -3;
  return source->GetRecNo();
}

int32_t TDataDlg::MoveRecordBy(int32_t count) {
  // A count of 0 needs no right to move: it saves the open edit and gives the current record
  // number.
  if (count != 0 && !(AccessRights & arMove)) return -1;
  TDataSource* source = GetDataSource();
  if (!source) return -3;
  if (!FinishEdit(true)) return -2;
  source->MoveBy(count);
  return source->GetRecNo();
}

void TDataDlg::AppendRecord(const char* idKey) {
  TDataSource* source = GetDataSource();
  if (!source || !FinishEdit(true)) return;
  if (idKey)
    source->AppendWithLinkInfo(idKey);
  else
    source->Append();
  RefreshFields(true);
}

// True means no edit is open any more. On false the edit goes on and ControlChanged keeps its
// value, so callers must stop whatever they wanted to do next.
bool TDataDlg::FinishEdit(bool save) {
  TDataSource* source = GetDataSource();
  if (!source || source->GetState() == kStateBrowse) return true;
  if (save) {
    // Comes before Post because it stores the control being edited, whose value belongs to the
    // record.
    if (!CheckRecordCondition()) return false;
    if (source->Post() != 0) return false;
  } else {
    source->Cancel();
  }
  ControlChanged = 0;
  return true;
}

// Needs the rights to delete and to move. An empty table gives -1 like a missing right, while -2
// means the source refused.
int16_t TDataDlg::DeleteRecord(bool) {
  if (!(AccessRights & arDelete) || !(AccessRights & arMove)) return -1;
  TDataSource* source = GetDataSource();
  if (!source || source->RecordCount() <= 0) return -1;
  return source->Delete() == 0 ? 0 : -2;
}

void TDataDlg::UndoRecord() {}

void TDataDlg::ToggleMark() {
  TDataSource* source = GetDataSource();
  if (!source) return;
  if (source->IsMarked(-1))
    source->UnmarkCurrent();
  else
    source->MarkCurrent();
}

void TDataDlg::RemoveAllMarks(bool) {
  if (TDataSource* source = GetDataSource()) source->UnmarkAll();
}

bool TDataDlg::SetAppendMode(bool on) {
  if (on && !(AccessRights & arNew)) return false;
  AppendMode = on ? 1 : 0;
  return true;
}

bool TDataDlg::SetEditMode(bool on) {
  if (on && !(AccessRights & arEdit)) return false;
  EditMode = on ? 1 : 0;
  return true;
}

bool TDataDlg::ChangeSortOrder(const char* name, int) {
  TDataSource* source = GetDataSource();
  if (!source || !FinishEdit(true)) return false;
  // The name is kept only after the source has accepted it, so GetSortOrder goes on naming the old
  // order after a failure.
  if (!source->SetAccess(name)) return false;
  // The last byte of SortOrder is never written here and must already be zero to end a name of
  // full length.
  std::strncpy(SortOrder, name, sizeof SortOrder - 1);
  return true;
}

bool TDataDlg::SetSortOrder(const char* name) {
  return ChangeSortOrder(name, 1);
}

bool TDataDlg::SetMarksOnly(bool on) {
  return ChangeSortOrder("", on ? 2 : 0);
}

void TDataDlg::GetSortOrder(char* buffer, int16_t length) const {
  if (!buffer || length < 0) return;
  // An empty name stands for the order by record number, shown as "Nummer".
  CopyStringBounded(buffer, SortOrder[0] ? SortOrder : "Nummer", length);
}

bool TDataDlg::CheckRecordCondition() {
  if (GetEditState() == kStateBrowse) return true;
  return StoreCurrentControl(true);
}

void TDataDlg::UpdateStatus(int) {}

void TDataDlg::RestoreTables() {}

void TDataDlg::RestoreTable() {}

void TDataDlg::AttachTable() {}

bool TDataDlg::RefreshIfModified() {
  TDataSource* source = GetDataSource();
  return source && source->RefreshIfDirty();
}

int TDataDlg::ShowNetworkMonitor(int) {
  return 0;
}

}  // namespace cvn
