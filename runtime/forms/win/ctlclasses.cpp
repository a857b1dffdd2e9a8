// Where the control classes of form elements join the field-control
// factory: each control unit enters its creator here.
#include "runtime/forms/win/linkedit.h"
#include "runtime/forms/win/macrobtn.h"
#include "runtime/forms/win/maskbrw.h"
#include "runtime/forms/win/maskbtn.h"
#include "runtime/forms/win/maskcheck.h"
#include "runtime/forms/win/maskctl.h"
#include "runtime/forms/win/maskedit.h"
#include "runtime/forms/win/maskpict.h"
#include "runtime/forms/win/memoedit.h"
#include "runtime/forms/win/winbtn.h"

namespace cvn {

void RegisterControlClasses(TMaskCtl2Factory& factory) {
  // Macro buttons, check boxes, radio groups and inline pictures.
  RegisterMacroButton(factory);
  RegisterCheckControls(factory);
  RegisterPictureControl(factory);

  RegisterEditControls(factory);
  RegisterButtonControls();
  RegisterBrowserControl(factory);
  // Link and relation columns.
  RegisterLinkControls(factory);
  // Memo and picture editors: the field buttons and the inline memo.
  RegisterWindowButtons(factory);
  RegisterMemoEditControl(factory);
}

}  // namespace cvn
