// Drawing metafile pictures on the device contexts, and their exchange with
// the clipboard.
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ui/clipboard.h"
#include "platform/ui/dc.h"
#include "runtime/imaging/krmeta.h"
#include "runtime/imaging/win/krmetaplay.h"

namespace cvn {

namespace {

// The side of the image offered to other programs, in pixels at 96 per inch:
// the extent, within sensible bounds.
int ImageSide(int32_t extent) {
  // Extents count 2540 to the inch, hundredths of a millimetre, and their sign is dropped. 5080
  // gives 192 pixels, 0 is raised to 1, and 100000 would give 3780 and is cut to 2048.
  int32_t pixels = MulDiv(extent < 0 ? -extent : extent, 96, 2540);
  return std::clamp(pixels, 1, 2048);
}

}  // namespace

int TMetaFile::CopyToClipboard() const {
  if (Status != 1) return 0;
  TMemStream placeable(GetStoredSize(), 4096);
  Write(placeable);
  std::string bytes(size_t(placeable.GetSize()), '\0');
  placeable.Seek(0);
  placeable.Read(bytes.data(), int32_t(bytes.size()));
  QImage image(ImageSide(ExtentX), ImageSide(ExtentY), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the DC's life before the image it paints on is handed to the clipboard.
    zem::ui::DC dc(&image);
    Draw(dc, dc, PicRect{0, 0, image.width(), image.height()}, 2);
  }
  zem::ui::SetClipboardData({{zem::ui::kClipboardMetafile, std::move(bytes)}}, image);
  return 0;
}

int TMetaFile::PasteFromClipboard() {
  std::optional<std::string> bytes = zem::ui::GetClipboardBytes(zem::ui::kClipboardMetafile);
  if (!bytes || bytes->size() > size_t(INT32_MAX)) return -1;
  TMemStream stream(int32_t(bytes->size()), 4096);
  stream.Write(bytes->data(), int32_t(bytes->size()));
  stream.Seek(0);
  // The data is read into a separate object, so unusable clipboard data leaves this metafile as it
  // was.
  TMetaFile pasted(stream);
  if (pasted.Status != 1) return -1;
  Bits = std::move(pasted.Bits);
  MapMode = pasted.MapMode;
  ExtentX = pasted.ExtentX;
  ExtentY = pasted.ExtentY;
  Status = 1;
  return 0;
}

void TMetaFile::Draw(zem::ui::DC& attribute, zem::ui::DC& output, const PicRect& rect,
                     int16_t mode) const {
  if (Status != 1) return;
  // A copy, because PlaceMetafile changes the rectangle it is given to suit the mode.
  PicRect place = rect;
  PlaceMetafile(ExtentX, ExtentY, mode, place);
  int level = output.SaveDC();
  output.SetMapMode(MapMode);
  // Only these two modes scale to a viewport; the others have a fixed scale. The viewport is set
  // in device units, so the rectangle is converted through the attribute DC first.
  if (MapMode == kMapModeIsotropic || MapMode == kMapModeAnisotropic) {
    zem::ui::Rect d =
        attribute.LPtoDP(zem::ui::Rect{place.left, place.top, place.right, place.bottom});
    output.SetViewportOrg(d.left, d.top);
    output.SetViewportExt(d.Width(), d.Height());
  }
  PlayMetafile(output, Bits.data(), Bits.size());
  // Undoes the mapping set here and whatever the records changed in the DC.
  output.RestoreDC(level);
}

}  // namespace cvn
