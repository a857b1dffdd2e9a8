// The text context's device-context wrapper: the one part of the text
// context that needs the window layer.
#include "runtime/krlib/win/krdc.h"
#include "runtime/reports/textctx.h"

namespace cvn {

TkrDC* TTextualContext::GetDC() {
  return new TkrDC();
}

}  // namespace cvn
