// Drawing metafile pictures on the device contexts.
#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/dc.h"
#include "runtime/imaging/krmeta.h"
#include "runtime/imaging/win/krmetaplay.h"

namespace cvn {

namespace {

// A page of the print preview is a recorded picture; a metafile is never
// played into another one.
bool IsRecordedPicture(zem::ui::DC& dc) {
  return dc.Device() && dc.Device()->devType() == QInternal::Picture;
}

void DrawPlaceholder(zem::ui::DC& output, const PicRect& rect) {
  int level = output.SaveDC();
  zem::ui::Rect r{rect.left, rect.top, rect.right, rect.bottom};
  if (QPainter* painter = output.Painter()) {
    zem::ui::Rect d = output.LPtoDP(r);
    QRect box(std::min(d.left, d.right), std::min(d.top, d.bottom), std::abs(d.Width()) - 1,
              std::abs(d.Height()) - 1);
    painter->save();
    painter->setPen(Qt::black);
    painter->setBrush(Qt::white);
    painter->drawRect(box);
    painter->restore();
  }
  zem::ui::LogFont lf;
  lf.lfHeight = 20;
  lf.lfWeight = 400;
  std::strcpy(lf.lfFaceName, "Arial");
  output.SelectFont(zem::ui::Font(lf));
  output.TextOut(rect.left, rect.top, "Meta-Datei in Druckvorschau nicht sichtbar.");
  output.RestoreDC(level);
}

}  // namespace

void TMetaFile::Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                     int16_t mode) const {
  if (IsRecordedPicture(output)) {
    DrawPlaceholder(output, rect);
    return;
  }
  if (Status != 1) return;
  PicRect place = rect;
  PlaceMetafile(ExtentX, ExtentY, mode, place);
  int level = output.SaveDC();
  output.SetMapMode(MapMode);
  if (MapMode == kMapModeIsotropic || MapMode == kMapModeAnisotropic) {
    zem::ui::Rect d =
        attribute.LPtoDP(zem::ui::Rect{place.left, place.top, place.right, place.bottom});
    output.SetViewportOrg(d.left, d.top);
    output.SetViewportExt(d.Width(), d.Height());
  }
  PlayMetafile(output, Bits.data(), Bits.size());
  output.RestoreDC(level);
}

}  // namespace cvn
