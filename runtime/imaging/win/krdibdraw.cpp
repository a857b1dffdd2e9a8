// Drawing the program's pictures on the device contexts, their
// device-dependent form and their copies on the clipboard.
#include <QPixmap>
#include <algorithm>
#include <memory>
#include <string>

#include "platform/ui/clipboard.h"
#include "platform/ui/dc.h"
#include "runtime/imaging/krdib.h"

namespace cvn {

TkrBitmap::TkrBitmap(const QPixmap& pixmap, zem::ui::Palette* palette)
    : bitmap_(std::make_unique<QPixmap>(pixmap)), palette_(palette) {}

// Deleting the pixmap through std::unique_ptr needs the complete QPixmap type, which this file
// includes.
TkrBitmap::~TkrBitmap() = default;

// Returns null for an unusable bitmap. Otherwise the caller owns the result, as CopyToClipboard
// does through its unique_ptr.
TkrBitmap* TkrDib::CreateBitmap(zem::ui::DC& dc) const {
  if (Status < 1 || !Block) return nullptr;
  QImage picture = zem::ui::DibToImage(Block, BlockSize);
  if (picture.isNull()) return nullptr;
  zem::ui::Palette* palette = CreatePalette();
  if (palette) {
    dc.SelectPalette(*palette, false);
    dc.RealizePalette();
  }
  return new TkrBitmap(QPixmap::fromImage(picture), palette);
}

bool TkrDib::CopyToClipboard() const {
  if (Status < 1 || !Block) return true;
  TMemStream bmp(int32_t(BlockSize) + kBmpFileHeaderSize, 4096);
  WriteBmp(bmp);
  std::string bytes(size_t(bmp.GetSize()), '\0');
  // Writing leaves the position at the end, so the stream is rewound before its bytes are read
  // back.
  bmp.Seek(0);
  bmp.Read(bytes.data(), int32_t(bytes.size()));
  // Other programs get the picture in the screen's form.
  QImage scratch(1, 1, QImage::Format_RGB32);
  // The one-pixel image exists only to give CreateBitmap a device context to work with.
  zem::ui::DC screen(&scratch);
  std::unique_ptr<TkrBitmap> bitmap(CreateBitmap(screen));
  zem::ui::SetClipboardData({{zem::ui::kClipboardDib, std::move(bytes)}},
                            bitmap ? bitmap->Pixmap().toImage() : QImage());
  return true;
}

// The caller owns the palette; null means the header states no used colours. Table entries are
// blue, green, red and a spare byte, while ColorRef has red lowest: 10, 20, 30, 0 becomes 30 + 20
// * 256 + 10 * 65536 = 660510.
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
  // The far edges are added in 32 bits: x 30000 plus width 10000 gives 40000, more than int16_t
  // holds.
  DrawRect(attribute, output, x, y, int32_t(x) + width, int32_t(y) + height, mode);
}

void TkrDib::DrawRect(zem::ui::DC& attribute, zem::ui::DC& output, int32_t left, int32_t top,
                      int32_t right, int32_t bottom, int16_t mode) {
  if (Status < 1 || !Block || left == right || top == bottom) return;
  QImage picture = zem::ui::DibToImage(Block, BlockSize);
  if (picture.isNull()) return;

  std::unique_ptr<zem::ui::Palette> palette(CreatePalette());
  const zem::ui::Palette* previous = output.GetPalette();
  // The earlier palette is copied, so restoring it does not depend on what the pointer refers to
  // after another one is selected.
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
    // Mapping to device units can swap edges, for instance when the logical y axis points up: top
    // 200 and bottom 100 become 100 and 200. PlaceDib then works in pixels, and its result is
    // mapped back for StretchDib.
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

  // The picture's palette is destroyed when this function returns, so the output goes back to its
  // earlier palette first, or to RestorePalette if it had none.
  if (palette) {
    if (kept)
      output.SelectPalette(*kept, false);
    else
      output.RestorePalette();
  }
}

}  // namespace cvn
