// The data window's dialogs: the templates of its dialogs (those of its
// commands and dialog 10502) and dialog 10502, the figures of the table and
// access order that the data window's command 10551 shows.
#pragma once

#include <cstdint>

#include "runtime/krlib/win/krdlgs20.h"

namespace cvn {

inline constexpr int kStatisticsDialog = 10502;

// Dialog 10502: the figures of the cursor's table and access order.
class TStatisticsDlg : public TCenteredDlg {
 public:
  TStatisticsDlg(QWidget* parent, int8_t cursor, const zem::ui::ResourceModule* module = nullptr);
  void SetupWindow() override;

  int8_t Cursor;
};

// Puts the data window's dialog templates into the module unless it holds
// them already.
void AddDataWindowDialogs(zem::ui::ResourceModule& module);

}  // namespace cvn
