// Where the control classes of form elements join the field-control
// factory: each control unit enters its creator here.
#include "runtime/forms/win/linkedit.h"
#include "runtime/forms/win/maskbrw.h"
#include "runtime/forms/win/maskbtn.h"
#include "runtime/forms/win/maskctl.h"
#include "runtime/forms/win/maskedit.h"

namespace cvn {

void RegisterControlClasses(TMaskCtl2Factory& factory) {
  RegisterEditControls(factory);
  RegisterButtonControls();
  RegisterBrowserControl(factory);
  // Link and relation columns.
  RegisterLinkControls(factory);
}

}  // namespace cvn
