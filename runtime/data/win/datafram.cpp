/*
 * Ties a data window to its record view and data source and gives neutral answers to the requests
 * made to it. The constructor takes the source from the view, and GetTableHandle asks that source.
 * Most other methods do nothing or return a fixed value such as 0, false or an empty list, and the
 * Qt events go on to the base window. Separately, one pointer to the table tool dialogs is kept
 * for the whole program.
 */
#include "runtime/data/win/datafram.h"

#include <QCloseEvent>

#include "runtime/data/win/datamdi.h"

namespace cvn {

namespace {
// Null until SetTableToolDialogs is called, so users of the getter must expect null. The object is
// not owned: replacing the pointer deletes nothing.
TTableToolDialogs* toolDialogs = nullptr;
}

TTableToolDialogs* GetTableToolDialogs() {
  return toolDialogs;
}

void SetTableToolDialogs(TTableToolDialogs* dialogs) {
  toolDialogs = dialogs;
}

// The source is read from the parameter, not from view_, so the order of the members does not
// matter. A null view gives a null source, which GetTableHandle allows for.
TDataFrame::TDataFrame(QWidget* parent, TDataDlg* view, const zem::ui::ResourceModule* module)
    : zem::ui::Window(parent), view_(view), source_(view ? view->GetDataSource() : nullptr),
      module_(module) {}

TDataFrame::~TDataFrame() = default;

void TDataFrame::AdjustSearchMenu(QMenu*) {}
void TDataFrame::UpdateStatus(int) {}
// Answers -3 whatever is asked and leaves the arguments untouched.
int16_t TDataFrame::Invoke(int16_t, int16_t, ZemArgEntry*) {
  return -3;
}
void TDataFrame::RunUserCommand(int) {}
void TDataFrame::EnableUserCommand(zem::ui::CommandEnabler&) {}
bool TDataFrame::CanClose() {
  return true;
}
bool TDataFrame::EvCommand(int) {
  return false;
}
void TDataFrame::EvCommandEnable(zem::ui::CommandEnabler&) {}
bool TDataFrame::EvChildNotify(int, int, QWidget*) {
  return false;
}
void TDataFrame::SetupWindow() {}
int8_t TDataFrame::GetTableHandle() {
  return source_ ? source_->GetTableHandle() : 0;
}
void TDataFrame::EvPageChanged(TDataDlg*, int16_t, int16_t) {}
void TDataFrame::EvEndAdlEntry(TDataDlg*, bool) {}
void TDataFrame::EvStatusText(TDataDlg*, int, const char*) {}
// Null for every frame, so callers must test the result before using it.
TDataMdiFrame* TDataFrame::GetMdiFrame() const {
  return nullptr;
}
void TDataFrame::Activate() {}
void TDataFrame::EvMdiActivated() {}
void TDataFrame::SetView(int16_t) {}
bool TDataFrame::ShowPage(int16_t) {
  return false;
}
int TDataFrame::TabHeight() const {
  return 0;
}
void TDataFrame::Layout() {}
int32_t TDataFrame::RunAdlEntry(TAdlEntry*) {
  return 0;
}
bool TDataFrame::EndAdlEntry(bool) {
  return false;
}
// Returns 0 without calling the function passed in, so a 0 does not show that its work was done.
int32_t TDataFrame::RunWithProgress(int, const std::function<int32_t(ZemProgressProc)>&, bool) {
  return 0;
}
int32_t TDataFrame::SearchByCondition(const char*, int16_t, int16_t) {
  return 0;
}
int32_t TDataFrame::ReplaceRecords(const char*, const char*, bool) {
  return 0;
}
int32_t TDataFrame::FullTextSearch(const TFullTextSearchRecord&) {
  return 0;
}
int16_t TDataFrame::DeleteMarkedRecords(bool, bool) {
  return 0;
}
std::string TDataFrame::FieldValuesText(const std::vector<std::string>&) {
  return {};
}
int32_t TDataFrame::Export(TExportRecord&) {
  return 0;
}
int16_t TDataFrame::SortMarked(const char*) {
  return 0;
}
bool TDataFrame::ToggleNewRecordMode() {
  return false;
}
bool TDataFrame::FindByIndex(const char*, const char*) {
  return false;
}
void TDataFrame::SearchByIndex(int) {}
// The buffer is not written when the result is false, so callers must not read it then. The same
// holds for ChooseLinkedTable.
bool TDataFrame::IndexName(int, char*) {
  return false;
}
bool TDataFrame::ChooseLinkedTable(char*, bool) {
  return false;
}
void TDataFrame::resizeEvent(QResizeEvent* event) {
  zem::ui::Window::resizeEvent(event);
}
void TDataFrame::closeEvent(QCloseEvent* event) {
  zem::ui::Window::closeEvent(event);
}
void TDataFrame::BuildAdlPanel(int16_t) {}
void TDataFrame::RemoveAdlPanel() {}
std::vector<std::string> TDataFrame::CopyableFields() {
  return {};
}
std::vector<std::string> TDataFrame::FullTextIndexNames() {
  return {};
}
// AdjustDecorations calls this for each popup of the menu bar; the popups stay as they were.
void TDataFrame::AdjustIndexItems(QMenu*, const char*) {}
void TDataFrame::Duplicate() {}
void TDataFrame::GotoNumber() {}
void TDataFrame::SearchAgain() {}
void TDataFrame::CopyFields() {}
void TDataFrame::CmFullTextSearch() {}

}  // namespace cvn
