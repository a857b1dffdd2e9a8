// Where the control classes of form elements join the field-control
// factory: each control unit enters its creator here.
#include "runtime/datawin/linkedit.h"
#include "runtime/datawin/macrobtn.h"
#include "runtime/datawin/maskbrw.h"
#include "runtime/datawin/maskbtn.h"
#include "runtime/datawin/maskcheck.h"
#include "runtime/datawin/maskctl.h"
#include "runtime/datawin/maskedit.h"
#include "runtime/datawin/maskpict.h"
#include "runtime/datawin/memoedit.h"
#include "runtime/datawin/winbtn.h"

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
