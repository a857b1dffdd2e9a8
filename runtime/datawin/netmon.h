// The network monitor: how a table is used on the network (stations using
// it, stations waiting, locks, one line per station). In its waiting mode it
// is what a record view shows while other stations hold the record it wants
// to write: each periodic check retries the pending save, and the dialog
// ends with the first answer other than "still locked", or 2 on Cancel.
#pragma once

#include <string>
#include <vector>

#include "runtime/krlib/win/krdlgs20.h"

namespace zem::ui {
class ListBox;
}

namespace cvn {

class TDataSource;

inline constexpr int kNetMonitorDialog = 11008;

// The lines of a station list (CR LF between lines), each cut to 100
// characters.
std::vector<std::string> NetMonitorLines(const std::string& text);

class TNetMonitor : public TCenteredDlg {
 public:
  TNetMonitor(QWidget* parent, TDataSource* source, bool waiting);
  ~TNetMonitor() override;

  void SetupWindow() override;
  // Waiting: tries the save again; closes with its answer unless the record
  // is still locked (then only the display is refreshed). Otherwise refreshes.
  void RetryConfirm();
  // Reads the counts and the station list again; an engine failure leaves
  // the counts at 0 and the list empty.
  void Refresh();

  zem::ui::ListBox* StationList() const { return stations_; }

  TDataSource* DataSource;
  bool IsWaiting;

 private:
  zem::ui::ListBox* stations_ = nullptr;
};

}  // namespace cvn
