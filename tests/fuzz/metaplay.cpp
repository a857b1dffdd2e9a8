// The metafile player: a standard metafile's header and records from the
// input, played onto an image (on the offscreen platform) in two mappings.
// A metafile whose records do not walk draws nothing.
#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "platform/ui/dc.h"
#include "runtime/imaging/win/krmetaplay.h"
#include "runtime/picbytes.h"

using namespace zem::fuzz;

// The system's font configuration, and Qt's font engines over FreeType and
// HarfBuzz, keep what they load for a face the first time in caches of their
// own that live to the process's end, which the leak check would count.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libQt6Gui\nleak:libharfbuzz\nleak:libfreetype\n";
}

namespace {

void StartGui() {
  static std::unique_ptr<QGuiApplication> app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "zem_fuzz_metaplay";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QGuiApplication>(argc, argv);
  }();
}

bool Blank(const QImage& image) {
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StartGui();
  // The bits in a buffer of exactly their size, so a read past them is seen.
  std::unique_ptr<uint8_t[]> bits(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(bits.get(), data, size);
  for (int scale : {1, 7}) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    bool played = false;
    {
      zem::ui::DC dc(&image);
      if (scale != 1) {
        dc.SetMapMode(zem::ui::MM_ANISOTROPIC);
        dc.SetWindowExt(640 * scale, 480 * scale);
        dc.SetViewportExt(64, 48);
      }
      played = cvn::PlayMetafile(dc, bits.get(), size);
    }
    if (!played && !Blank(image)) {
      std::cerr << "a metafile that does not play drew something\n";
      std::abort();
    }
  }
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  using cvn::test::Bytes;
  using cvn::test::Put16;
  using cvn::test::Wmf;
  auto add = [&](const char* name, const Bytes& b) {
    seeds.Add(name, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  };
  Wmf w(6);
  w.Rec(0x0103, {8}).Rec(0x020B, {0, 0}).Rec(0x020C, {480, 640});
  w.Rec(0x020D, {0, 0}).Rec(0x020E, {48, 64}).Rec(0x020F, {1, 1});
  w.Rec(0x0201, {0xFFFF, 0}).Rec(0x0102, {2}).Rec(0x0209, {0, 0}).Rec(0x012E, {0});
  w.Rec(0x0106, {1}).Rec(0x0416, {470, 630, 0, 0});
  w.Pen(0, 3, 0x0000FF).Brush(0, 0xFF0000).Brush(2, 0x00FF00).Select(0).Select(1);
  w.Rec(0x001E, {});
  w.Rectangle(10, 10, 200, 100).Ellipse(210, 10, 400, 100);
  w.Rec(0x061C, {20, 20, 200, 400, 110, 10});
  w.Rec(0x0817, {0, 0, 0, 640, 300, 640, 120, 420});
  w.Rec(0x081A, {0, 0, 0, 640, 300, 640, 120, 420});
  w.Rec(0x0830, {0, 0, 0, 640, 300, 640, 120, 420});
  w.Rec(0x0214, {300, 10}).Rec(0x0213, {400, 600});
  w.Rec(0x0325, {3, 10, 310, 100, 400, 200, 310});
  w.Rec(0x0324, {3, 300, 310, 400, 400, 500, 310});
  w.Rec(0x0538, {2, 3, 3, 0, 0, 50, 50, 0, 50, 60, 60, 90, 60, 60, 90});
  w.Rec(0x041F, {0, 0, 5, 5});
  w.Rec(0x0127, {-1});
  w.Font(-40, "Arial").Select(3);
  w.Text(20, 420, "M\xFCller");
  Bytes ext;
  for (int v : {440, 20, 5, 4, 0, 0, 100, 100}) Put16(ext, uint16_t(v));
  ext.insert(ext.end(), {'K', 'u', 'n', 'd', 'e', 0});
  w.Raw(0x0A32, ext);
  // A DIB of 2 x 2 pixels at 24 bits stretched over a corner.
  Bytes dib;
  for (int v : {0x0020, 0x00CC, 2, 2, 0, 0, 20, 20, 440, 600}) Put16(dib, uint16_t(v));
  cvn::test::Put32(dib, 40);
  cvn::test::Put32(dib, 2);
  cvn::test::Put32(dib, 2);
  Put16(dib, 1);
  Put16(dib, 24);
  for (int i = 0; i < 6; i++) cvn::test::Put32(dib, 0);
  for (int i = 0; i < 16; i++) dib.push_back(uint8_t(i * 16));
  w.Raw(0x0B41, dib);
  w.Delete(0).Delete(1).Delete(2).Delete(3);
  add("scene", w.Bits());
  add("rectangle", cvn::test::StandardMetafile());
}
