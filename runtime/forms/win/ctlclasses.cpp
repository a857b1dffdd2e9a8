// Where the control classes of form elements join the field-control
// factory: each control unit enters its creator here.
#include "runtime/forms/win/maskbrw.h"
#include "runtime/forms/win/maskbtn.h"
#include "runtime/forms/win/maskctl.h"
#include "runtime/forms/win/maskedit.h"
// Memo and picture editors: the field buttons and the inline memo.
#include "runtime/forms/win/memoedit.h"
#include "runtime/forms/win/winbtn.h"

namespace cvn {

void RegisterControlClasses(TMaskCtl2Factory& factory) {
  RegisterEditControls(factory);
  RegisterButtonControls();
  RegisterBrowserControl(factory);
  // Memo and picture editors: the field buttons and the inline memo.
  RegisterWindowButtons(factory);
  RegisterMemoEditControl(factory);
}

}  // namespace cvn
