// The layout symbol of an element that shows nothing of its own (timers,
// cards): a bitmap of the program's resources.
#include "platform/ui/resources.h"
#include "runtime/datasource/sgmlctx.h"
#include "runtime/forms/maskelem.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/imaging/win/krgraphic.h"

namespace cvn {

void TMaskElement::DrawSymbol(TSgmlContext& context, int32_t bitmapId) {
  const QImage* bitmap = zem::ui::ProgramResources().FindBitmap(bitmapId);
  if (!bitmap) return;
  TRect r;
  GetInnerRect(r);
  TkrDibGraphic graphic(ImageToDib(*bitmap).release(), 1);
  context.DrawPicture(r.left + 4, r.top + 4, r.right - 8, r.bottom - 8, 2, &graphic, nullptr);
}

}  // namespace cvn
