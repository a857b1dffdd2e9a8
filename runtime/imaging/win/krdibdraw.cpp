// Drawing the program's pictures on the device contexts.
#include <algorithm>
#include <memory>

#include "platform/ui/dc.h"
#include "runtime/imaging/krdib.h"

namespace cvn {

zem::ui::Palette* TkrDib::CreatePalette() const {
  if (!Block) return nullptr;
  DibInfoHeader info = GetInfo();
  if (info.biClrUsed == 0) return nullptr;
  auto* palette = new zem::ui::Palette;
  const uint8_t* table = GetColors();
  for (int32_t i = 0; i < Colors; i++) {
    const uint8_t* c = table + 4 * i;
    palette->colors.push_back(zem::ui::ColorRef(c[2]) | zem::ui::ColorRef(c[1]) << 8 |
                              zem::ui::ColorRef(c[0]) << 16);
  }
  return palette;
}

void TkrDib::Draw(zem::ui::DC& attribute, zem::ui::DC& output, int16_t x, int16_t y, int16_t width,
                  int16_t height, int16_t mode) {
  DrawRect(attribute, output, x, y, int32_t(x) + width, int32_t(y) + height, mode);
}

void TkrDib::DrawRect(zem::ui::DC& attribute, zem::ui::DC& output, int32_t left, int32_t top,
                      int32_t right, int32_t bottom, int16_t mode) {
  if (Status < 1 || !Block || left == right || top == bottom) return;
  QImage picture = zem::ui::DibToImage(Block, BlockSize);
  if (picture.isNull()) return;

  std::unique_ptr<zem::ui::Palette> palette(CreatePalette());
  const zem::ui::Palette* previous = output.GetPalette();
  std::unique_ptr<zem::ui::Palette> kept(previous ? new zem::ui::Palette(*previous) : nullptr);
  if (palette) {
    output.SelectPalette(*palette, false);
    output.RealizePalette();
  }

  PicRect source;
  zem::ui::Rect destination{left, top, right, bottom};
  if (mode == 0) {
    // One picture pixel is one device pixel.
    zem::ui::Rect d = attribute.LPtoDP(destination);
    PicRect place{std::min(d.left, d.right), std::min(d.top, d.bottom), std::max(d.left, d.right),
                  std::max(d.top, d.bottom)};
    PlaceDib(Width(), Height(), 0, place, source);
    destination = attribute.DPtoLP(zem::ui::Rect{place.left, place.top, place.right, place.bottom});
  } else {
    PicRect place{left, top, right, bottom};
    PlaceDib(Width(), Height(), mode, place, source);
    destination = {place.left, place.top, place.right, place.bottom};
  }
  output.StretchDib(destination,
                    zem::ui::Rect{source.left, source.top, source.right, source.bottom}, picture);

  if (palette) {
    if (kept)
      output.SelectPalette(*kept, false);
    else
      output.RestorePalette();
  }
}

}  // namespace cvn
