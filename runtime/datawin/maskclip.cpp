// The clipboard format of copied form elements.
#include "platform/ui/clipboard.h"
#include "runtime/forms/multimask.h"

namespace cvn {

namespace {

uint32_t maskElementFormat = 0;

}  // namespace

void RegisterMaskElementFormat() {
  maskElementFormat = zem::ui::RegisterClipboardFormat("krMaskElement");
}

uint32_t GetMaskElementFormat() {
  return maskElementFormat;
}

}  // namespace cvn
