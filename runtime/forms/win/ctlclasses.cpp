// Where the control classes of form elements join the field-control
// factory: each control unit enters its creator here.
#include "runtime/forms/win/maskctl.h"

namespace cvn {

void RegisterControlClasses(TMaskCtl2Factory& factory) {
  (void)factory;
}

}  // namespace cvn
