// The grid controls of a record view as the main frame's FindDataWnd finds
// them (apart from the frame's commands: the grid's header and the data
// window's name the same edit commands).
#include "runtime/datawin/datadlg.h"
#include "runtime/datawin/maskbrw.h"
#include "runtime/shell/userframe.h"

namespace cvn {

int32_t GridHandle(TDataDlg* view, const char* name) {
  auto* grid = dynamic_cast<TMaskBrowser*>(view ? view->FindControlByName(name) : nullptr);
  return grid ? grid->Handle : 0;
}

}  // namespace cvn
