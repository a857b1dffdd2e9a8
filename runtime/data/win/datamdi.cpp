/*
 * Wraps a data frame in an MDI child window and passes activation, show and close events on to
 * TkrMdiChild. Commands are reported as not handled and closing is always allowed. The statistics
 * dialog here only hands its template and table cursor on.
 */
#include "runtime/data/win/datamdi.h"

#include <QCloseEvent>

#include "runtime/data/win/datafram.h"

namespace cvn {

// The same frame goes to the base class and into frame_, so both refer to one object.
TDataMdiFrame::TDataMdiFrame(TkrMdiClient* client, const char* title, const char* name,
                             int16_t typeId, TDataFrame* frame)
    : TkrMdiChild(client, title, name, typeId, frame), frame_(frame) {}

TDataMdiFrame::~TDataMdiFrame() = default;

void TDataMdiFrame::AdjustDecorations(zem::ui::Menu*, zem::ui::AccTable*, TToolbar*,
                                      TkrStatusBar*) {}
void TDataMdiFrame::HandleUserCommand(int) {}
int16_t TDataMdiFrame::GetHelpContext() {
  return 0;
}
int TDataMdiFrame::ForwardRequest(int, int) {
  return 0;
}
void TDataMdiFrame::UpdateStatusBar(int) {}
void TDataMdiFrame::EvMdiActivate() {
  TkrMdiChild::EvMdiActivate();
}
bool TDataMdiFrame::EvCommand(int) {
  return false;
}
void TDataMdiFrame::EvCommandEnable(zem::ui::CommandEnabler&) {}
void TDataMdiFrame::EvModalExecution(bool) {}
void TDataMdiFrame::EvStatusText(int, const char*) {}
bool TDataMdiFrame::CloseEnabled() const {
  return true;
}
// Qt's close sends a close event, so closeEvent runs first; the result is false if the event was
// refused.
bool TDataMdiFrame::CloseWindow() {
  return close();
}
// Only hides the window: the object and its frame stay alive.
void TDataMdiFrame::ShutDown() {
  hide();
}
void TDataMdiFrame::closeEvent(QCloseEvent* event) {
  TkrMdiChild::closeEvent(event);
}
void TDataMdiFrame::showEvent(QShowEvent* event) {
  TkrMdiChild::showEvent(event);
}

TStatisticsDlg::TStatisticsDlg(QWidget* parent, int8_t cursor,
                               const zem::ui::ResourceModule* module)
    : TCenteredDlg(parent, kStatisticsDialog, nullptr, kStatisticsDialog, module),
      Cursor(cursor) {}

void TStatisticsDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
}

void AddDataWindowDialogs(zem::ui::ResourceModule&) {}

}  // namespace cvn
