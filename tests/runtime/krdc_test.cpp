// Device contexts: map modes, the dual DC pair, fonts and metrics with the
// metric-compatible faces, text and pictures drawn into images, recorded
// pictures and PDF pages (offscreen).
#include "runtime/krlib/win/krdc.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPicture>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dc.h"
#include "runtime/imaging/krdib.h"
#include "runtime/krlib/krfont.h"
#include "uitest.h"

namespace cvn {
namespace {

using namespace zem::ui;

// A white page at the given resolution.
QImage Page(int width, int height, int dpi) {
  QImage image(width, height, QImage::Format_RGB32);
  image.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
  image.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
  image.fill(Qt::white);
  return image;
}

// Page units: one logical unit is 0.1 mm, as forms and reports draw.
void SetPageUnits(DC& dc) {
  dc.SetMapMode(MM_ANISOTROPIC);
  dc.SetWindowExt(10, 10);
  int x = (dc.GetDeviceCaps(LOGPIXELSX) * 10 + 127) / 254;
  int y = (dc.GetDeviceCaps(LOGPIXELSY) * 10 + 127) / 254;
  dc.SetViewportExt(x, y);
}

LogFont Face(const char* face, int height, int weight = 400) {
  LogFont lf;
  std::strcpy(lf.lfFaceName, face);
  lf.lfHeight = height;
  lf.lfWeight = weight;
  return lf;
}

// The bounding box of the non-white pixels; empty when there are none.
QRect Ink(const QImage& image) {
  int left = image.width(), top = image.height(), right = -1, bottom = -1;
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

TEST(DcMapModeTest, LogicalToDevice) {
  QImage image = Page(100, 100, 300);
  struct Case {
    int mode;
    Size windowExt, viewportExt;
    Point windowOrg, viewportOrg;
    Point logical, device;
  };
  const Case cases[] = {
      {MM_TEXT, {}, {}, {}, {}, {5, 7}, {5, 7}},
      {MM_TEXT, {}, {}, {10, 20}, {1, 2}, {5, 7}, {-4, -11}},
      {MM_LOMETRIC, {}, {}, {}, {}, {254, -254}, {300, 300}},
      {MM_LOMETRIC, {}, {}, {}, {}, {100, -100}, {118, 118}},
      {MM_LOMETRIC, {}, {}, {0, 2970}, {}, {0, 0}, {0, 3508}},
      {MM_HIMETRIC, {}, {}, {}, {}, {2540, -1270}, {300, 150}},
      {MM_LOENGLISH, {}, {}, {}, {}, {100, -50}, {300, 150}},
      {MM_HIENGLISH, {}, {}, {}, {}, {1000, -1000}, {300, 300}},
      {MM_TWIPS, {}, {}, {}, {}, {1440, -720}, {300, 150}},
      // Page units: 12 pixels per millimetre (300 dpi, rounded).
      {MM_ANISOTROPIC, {10, 10}, {12, 12}, {}, {}, {2100, 2970}, {2520, 3564}},
      {MM_ANISOTROPIC, {10, 10}, {12, 12}, {100, 50}, {10, 20}, {100, 50}, {10, 20}},
      {MM_ANISOTROPIC, {10, 10}, {12, 12}, {}, {}, {-5, 4}, {-6, 5}},
      {MM_ANISOTROPIC, {100, 50}, {200, 200}, {}, {}, {10, 10}, {20, 40}},
      // Isotropic: the axis with the larger unit gives way.
      {MM_ISOTROPIC, {100, 100}, {200, 100}, {}, {}, {50, 50}, {50, 50}},
      {MM_ISOTROPIC, {100, 100}, {100, -300}, {}, {}, {50, 50}, {50, -50}},
  };
  for (const Case& c : cases) {
    DC dc(&image);
    dc.SetMapMode(c.mode);
    if (c.windowExt.cx) dc.SetWindowExt(c.windowExt.cx, c.windowExt.cy);
    if (c.viewportExt.cx) dc.SetViewportExt(c.viewportExt.cx, c.viewportExt.cy);
    dc.SetWindowOrg(c.windowOrg.x, c.windowOrg.y);
    dc.SetViewportOrg(c.viewportOrg.x, c.viewportOrg.y);
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.mode << " (" << c.logical.x << ", " << c.logical.y << ")");
    EXPECT_EQ(dc.LPtoDP(c.logical), c.device);
    EXPECT_EQ(dc.DPtoLP(c.device), c.logical);
  }
}

TEST(DcMapModeTest, ExtentsAndModes) {
  QImage image = Page(10, 10, 254);
  DC dc(&image);
  EXPECT_EQ(dc.SetMapMode(MM_LOMETRIC), MM_TEXT);
  EXPECT_EQ(dc.GetWindowExt(), (Size{254, 254}));
  EXPECT_EQ(dc.GetViewportExt(), (Size{254, -254}));
  // Fixed modes keep their extents.
  dc.SetWindowExt(1, 1);
  EXPECT_EQ(dc.GetWindowExt(), (Size{254, 254}));
  // Anisotropic starts from the extents of the mode before.
  EXPECT_EQ(dc.SetMapMode(MM_ANISOTROPIC), MM_LOMETRIC);
  EXPECT_EQ(dc.GetViewportExt(), (Size{254, -254}));
  // A zero extent is refused (it would divide by zero).
  EXPECT_EQ(dc.SetWindowExt(0, 5), (Size{254, 254}));
  EXPECT_EQ(dc.GetWindowExt(), (Size{254, 254}));
  EXPECT_EQ(dc.SetViewportExt(3, 0), (Size{254, -254}));
  EXPECT_EQ(dc.SetMapMode(99), 0);
  EXPECT_EQ(dc.GetMapMode(), MM_ANISOTROPIC);
  EXPECT_EQ(dc.SetMapMode(MM_TEXT), MM_ANISOTROPIC);
  EXPECT_EQ(dc.GetViewportExt(), (Size{1, 1}));
  EXPECT_EQ(dc.OffsetWindowOrg(5, 6), (Point{0, 0}));
  EXPECT_EQ(dc.OffsetWindowOrg(1, 1), (Point{5, 6}));
  EXPECT_EQ(dc.LPtoDP(Rect{6, 7, 16, 27}), (Rect{0, 0, 10, 20}));
}

TEST(DcPairTest, OneDeviceContextIsSetOnce) {
  QImage image = Page(50, 50, 96);
  DC window(&image);
  DC same(window);  // a second object for the same device context
  EXPECT_EQ(window.Handle(), same.Handle());
  TkrDC pair(&window, &same);
  pair.OffsetWindowOrg(10, 0);
  EXPECT_EQ(window.GetWindowOrg(), (Point{10, 0}));
  EXPECT_EQ(pair.SetMapMode(MM_LOMETRIC), MM_TEXT);
  EXPECT_EQ(pair.SetMapMode(MM_ANISOTROPIC), MM_LOMETRIC);

  QWidget widget;
  TkrWindowDC windowDC(&widget);
  EXPECT_EQ(windowDC.GetOutputDC(), windowDC.GetAttributeDC());
  EXPECT_EQ(windowDC.SetMapMode(MM_TWIPS), MM_TEXT);
}

TEST(DcPairTest, ScreenAndPrinterGetEveryCall) {
  QImage screenImage = Page(50, 50, 96), printerImage = Page(50, 50, 600);
  DC screen(&screenImage), printer(&printerImage);
  screen.SetMapMode(MM_LOMETRIC);
  printer.SetTextColor(MakeRgb(1, 1, 1));
  printer.SetBkColor(MakeRgb(2, 2, 2));
  screen.SetBkColor(MakeRgb(3, 3, 3));
  TkrDC pair(&screen, &printer);

  EXPECT_EQ(pair.SetMapMode(MM_ANISOTROPIC), MM_TEXT);  // the printer's previous mode
  EXPECT_EQ(screen.GetMapMode(), MM_ANISOTROPIC);
  EXPECT_EQ(pair.SetWindowExt(10, 10), (Size{1, 1}));
  EXPECT_EQ(screen.GetWindowExt(), (Size{10, 10}));
  EXPECT_EQ(pair.SetViewportExt(24, 24), (Size{1, 1}));
  EXPECT_EQ(screen.GetViewportExt(), (Size{24, 24}));
  EXPECT_EQ(pair.SetWindowOrg(3, 4), (Point{0, 0}));
  EXPECT_EQ(pair.SetViewportOrg(5, 6), (Point{0, 0}));
  EXPECT_EQ(screen.GetViewportOrg(), (Point{5, 6}));
  screen.SetWindowOrg(100, 100);
  EXPECT_EQ(pair.OffsetWindowOrg(1, 1), (Point{100, 100}));  // the output DC's
  EXPECT_EQ(printer.GetWindowOrg(), (Point{4, 5}));

  EXPECT_EQ(pair.SetTextColor(MakeRgb(9, 9, 9)), MakeRgb(1, 1, 1));
  EXPECT_EQ(screen.GetTextColor(), MakeRgb(9, 9, 9));
  EXPECT_EQ(pair.GetTextColor(), MakeRgb(9, 9, 9));
  // The output DC is set first, yet the attribute DC's colour is answered.
  EXPECT_EQ(pair.SetBkColor(MakeRgb(8, 8, 8)), MakeRgb(2, 2, 2));
  EXPECT_EQ(screen.GetBkColor(), MakeRgb(8, 8, 8));
  pair.SetTextAlign(TA_RIGHT | TA_BASELINE);
  EXPECT_EQ(screen.GetTextAlign(), TA_RIGHT | TA_BASELINE);
  EXPECT_EQ(printer.GetTextAlign(), TA_RIGHT | TA_BASELINE);

  Font font(Face("Courier New", -42));
  pair.SelectFont(font);
  EXPECT_STREQ(screen.GetFont().GetLogFont().lfFaceName, "Courier New");
  EXPECT_STREQ(printer.GetFont().GetLogFont().lfFaceName, "Courier New");
  pair.RestoreFont();
  EXPECT_STREQ(printer.GetFont().GetLogFont().lfFaceName, "");
  pair.SelectPalette(Palette{{1, 2, 3}}, false);
  EXPECT_EQ(printer.RealizePalette(), 3);
  EXPECT_EQ(screen.RealizePalette(), 3);

  QRegion region(0, 0, 10, 10);
  EXPECT_EQ(pair.SelectClipRgn(&region), SIMPLEREGION);
  QRegion clip;
  EXPECT_TRUE(screen.GetClipRegion(clip));
  EXPECT_FALSE(printer.GetClipRegion(clip));
}

// Metrics of the metric-compatible faces at 100 pixels to the em (one logical
// unit one pixel): Arial ascent 1854, descent 434, line gap 67 of 2048;
// Courier New 1705, 615, 0, every character 1229 wide.
TEST(DcFontTest, MetricsOfTheFormFaces) {
  QImage image = Page(10, 10, 254);
  DC dc(&image);
  SetPageUnits(dc);
  struct Case {
    const char* face;
    int height;
    TextMetrics expected;
    int digitsWidth;
  };
  const Case cases[] = {
      {"Arial", -100, {112, 91, 21, 12, 3, 0, 0}, 556},
      {"Courier New", -100, {113, 83, 30, 13, 0, 60, 0}, 600},
      {"Arial", -35, {39, 32, 7, 4, 1, 0, 0}, 195},
      {"Courier New", 113, {113, 83, 30, 13, 0, 60, 0}, 600},  // a cell height
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.face << " " << c.height);
    dc.SelectFont(Font(Face(c.face, c.height)));
    TextMetrics tm;
    ASSERT_TRUE(dc.GetTextMetrics(tm));
    EXPECT_NEAR(tm.tmHeight, c.expected.tmHeight, 1);
    EXPECT_NEAR(tm.tmAscent, c.expected.tmAscent, 1);
    EXPECT_NEAR(tm.tmDescent, c.expected.tmDescent, 1);
    EXPECT_NEAR(tm.tmInternalLeading, c.expected.tmInternalLeading, 1);
    EXPECT_NEAR(tm.tmExternalLeading, c.expected.tmExternalLeading, 1);
    if (c.expected.tmAveCharWidth) {
      EXPECT_NEAR(tm.tmAveCharWidth, c.expected.tmAveCharWidth, 1);
    }
    Size extent = dc.GetTextExtent("0123456789");
    EXPECT_NEAR(extent.cx, c.digitsWidth, 2);
    EXPECT_EQ(extent.cy, tm.tmHeight);
  }
  // Bold is wider.
  dc.SelectFont(Font(Face("Arial", -100)));
  int32_t normal = dc.GetTextExtent("Kundennummer").cx;
  dc.SelectFont(Font(Face("Arial", -100, 700)));
  EXPECT_GT(dc.GetTextExtent("Kundennummer").cx, normal);
}

// The layout does not depend on the device: in page units the same font
// measures the same on a screen-like image, a printer-like image and a PDF page.
TEST(DcFontTest, PageUnitsMeasureAlikeOnEveryDevice) {
  test::TempDir dir;
  QPdfWriter pdf(QString::fromStdString(dir.File("seite.pdf")));
  pdf.setResolution(600);
  QImage screenImage = Page(10, 10, 254), printerImage = Page(10, 10, 600);
  DC screen(&screenImage), printer(&printerImage), page(&pdf);
  EXPECT_EQ(page.GetDeviceCaps(LOGPIXELSY), 600);
  for (DC* dc : {&screen, &printer, &page}) {
    SetPageUnits(*dc);
    dc->SelectFont(Font(Face("Arial", -35)));
  }
  Size expected = screen.GetTextExtent("Rechnungsanschrift");
  for (DC* dc : {&printer, &page}) {
    Size extent = dc->GetTextExtent("Rechnungsanschrift");
    EXPECT_NEAR(extent.cx, expected.cx, 2);
    TextMetrics tm;
    dc->GetTextMetrics(tm);
    EXPECT_NEAR(tm.tmHeight, 39, 2);
  }
}

TEST(DcFontTest, CreateScaledFont) {
  QImage image = Page(10, 10, 254);
  DC dc(&image);
  SetPageUnits(dc);
  dc.SelectFont(Font(Face("Courier New", -50)));
  struct Case {
    int16_t yn, yd;
    int32_t scaledHeight;  // lfHeight of the font made
  };
  const Case cases[] = {{1, 1, -35}, {3, 1, -105}, {1, 2, -18}, {2, 3, -23}, {0, 0, -35}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.yn << "/" << c.yd);
    TkrFont font;
    std::unique_ptr<Font> made(font.CreateScaledFont(dc, 1, 1, c.yn, c.yd));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetLogFont().lfHeight, c.scaledHeight);
    EXPECT_EQ(font.LogFont.lfHeight, -35);
    EXPECT_EQ(font.LogFont.lfClipPrecision, 1);
    EXPECT_EQ(made->GetLogFont().lfClipPrecision, 1);
    // The device's metrics come back in page units.
    EXPECT_NEAR(font.ScaledHeight, 39, 1);
    EXPECT_NEAR(font.InternalLeading, 4, 1);
    EXPECT_NEAR(font.ExternalLeading, 1, 1);
    EXPECT_STREQ(dc.GetFont().GetLogFont().lfFaceName, "Courier New");  // restored
  }
}

TEST(DcDrawTest, TextOutAlignmentAndAxes) {
  struct Case {
    int mode;
    unsigned align;
    Point at;
    // Where the ink lies relative to the reference point's device position.
    bool leftOfPoint, abovePoint;
  };
  const Case cases[] = {
      {MM_TEXT, TA_LEFT | TA_TOP, {100, 60}, false, false},
      {MM_TEXT, TA_RIGHT | TA_TOP, {100, 60}, true, false},
      {MM_TEXT, TA_LEFT | TA_BOTTOM, {100, 60}, false, true},
      {MM_TEXT, TA_RIGHT | TA_BASELINE, {100, 60}, true, true},
      // y up: the text still stands upright below its top.
      {MM_LOMETRIC, TA_LEFT | TA_TOP, {100, -60}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "align " << c.align << " mode " << c.mode);
    QImage image = Page(200, 120, 254);
    Point device;
    {
      DC dc(&image);
      dc.SetMapMode(c.mode);
      dc.SelectFont(Font(Face("Arial", c.mode == MM_TEXT ? -30 : -30)));
      dc.SetTextAlign(c.align);
      dc.SetBkMode(TRANSPARENT);
      EXPECT_TRUE(dc.TextOut(c.at.x, c.at.y, "Wg"));
      device = dc.LPtoDP(c.at);
    }
    QRect ink = Ink(image);
    ASSERT_FALSE(ink.isNull());
    EXPECT_EQ(device, (Point{100, 60}));
    if (c.leftOfPoint)
      EXPECT_LE(ink.right(), 100);
    else
      EXPECT_GE(ink.left(), 100);
    if (c.abovePoint)
      EXPECT_LE(ink.top(), 60 - 15);
    else
      EXPECT_GE(ink.top(), 60);
    EXPECT_GT(ink.width(), 20);
  }
}

TEST(DcDrawTest, DrawTextWrapsCentresAndMeasures) {
  QImage image = Page(400, 300, 254);
  {
    DC dc(&image);
    dc.SelectFont(Font(Face("Courier New", -20)));  // 12 pixels a character
    Rect rect{10, 10, 10 + 12 * 12, 200};
    Rect measured = rect;
    int32_t height =
        dc.DrawText("Ein langer Text mit Umbruch", measured, DT_WORDBREAK | DT_CALCRECT);
    TextMetrics tm;
    dc.GetTextMetrics(tm);
    EXPECT_EQ(height, 3 * tm.tmHeight);  // "Ein langer", "Text mit", "Umbruch"
    EXPECT_EQ(measured.bottom, 10 + height);
    EXPECT_EQ(measured.right, rect.right);
    Rect one{0, 0, 0, 0};
    dc.DrawText("&Datei", one, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_NEAR(one.right, 5 * 12, 1);
    dc.DrawText("&Datei", one, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_NEAR(one.right, 6 * 12, 1);

    Rect centred{0, 250, 400, 300};
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText("MMMM", centred, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  }
  QRect ink = Ink(image);
  EXPECT_NEAR((ink.left() + ink.right()) / 2.0, 200, 3);
  EXPECT_GE(ink.top(), 255);
  EXPECT_LE(ink.bottom(), 295);
}

TEST(DcDrawTest, ClippingAndSavedStates) {
  QImage image = Page(100, 100, 254);
  {
    DC dc(&image);
    int level = dc.SaveDC();
    EXPECT_EQ(level, 1);
    EXPECT_EQ(dc.IntersectClipRect(Rect{10, 10, 30, 40}), SIMPLEREGION);
    dc.SetMapMode(MM_LOMETRIC);
    dc.SetTextColor(MakeRgb(1, 2, 3));
    dc.SaveDC();
    EXPECT_EQ(dc.IntersectClipRect(Rect{50, -50, 60, -60}), NULLREGION);
    EXPECT_TRUE(dc.RestoreDC(-1));
    dc.FillRect(Rect{0, 0, 100, -100}, Brush{BS_SOLID, MakeRgb(255, 0, 0)});
    EXPECT_TRUE(dc.RestoreDC(level));
    EXPECT_EQ(dc.GetMapMode(), MM_TEXT);
    EXPECT_EQ(dc.GetTextColor(), 0u);
    QRegion clip;
    EXPECT_FALSE(dc.GetClipRegion(clip));
    EXPECT_FALSE(dc.RestoreDC(1));
    dc.FillRect(Rect{90, 90, 100, 100}, Brush{BS_SOLID, MakeRgb(0, 0, 255)});
  }
  EXPECT_EQ(image.pixel(10, 10), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(29, 39), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(30, 39), qRgb(255, 255, 255));
  EXPECT_EQ(image.pixel(95, 95), qRgb(0, 0, 255));
}

// A packed DIB: 2 x 2, 24 bits, rows bottom-up.
std::vector<uint8_t> TwoByTwoDib() {
  std::vector<uint8_t> block(40 + 2 * 8, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) block[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  put32(0, 40);
  put32(4, 2);
  put32(8, 2);
  block[12] = 1;
  block[14] = 24;
  put32(20, 16);
  const uint8_t rows[16] = {0,   0, 255, 0, 255, 0, 0, 0,   // bottom: red, green
                            255, 0, 0,   0, 0,   0, 0, 0};  // top: blue, black
  std::memcpy(block.data() + 40, rows, 16);
  return block;
}

TEST(DcDrawTest, PackedDibsBecomeImages) {
  std::vector<uint8_t> dib = TwoByTwoDib();
  QImage picture = DibToImage(dib.data(), dib.size());
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.pixel(0, 0), qRgb(0, 0, 255));
  EXPECT_EQ(picture.pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(picture.pixel(0, 1), qRgb(255, 0, 0));
  EXPECT_EQ(picture.pixel(1, 1), qRgb(0, 255, 0));
  EXPECT_TRUE(DibToImage(dib.data(), dib.size() - 1).isNull());
  EXPECT_TRUE(DibToImage(dib.data(), 39).isNull());
  EXPECT_TRUE(DibToImage(nullptr, 0).isNull());

  // 1 bit with a two-colour table.
  std::vector<uint8_t> mono(40 + 8 + 4, 0);
  mono[0] = 40, mono[4] = 3, mono[8] = 1, mono[12] = 1, mono[14] = 1;
  const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  std::memcpy(mono.data() + 40, table, 8);
  mono[48] = 0xA0;  // 1 0 1
  QImage bits = DibToImage(mono.data(), mono.size());
  ASSERT_FALSE(bits.isNull());
  EXPECT_EQ(bits.pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(bits.pixel(1, 0), qRgb(0, 0, 0));
  EXPECT_EQ(bits.pixel(2, 0), qRgb(255, 255, 255));
  // Run-length coding only with its own bit count.
  mono[16] = 2;
  EXPECT_TRUE(DibToImage(mono.data(), mono.size()).isNull());

  // RLE8, 3 x 2: the bottom row a run of index 1, the top row literal 0 1 0,
  // then the end of the picture; a code cut short leaves colour 0.
  std::vector<uint8_t> rle(40 + 8, 0);
  rle[0] = 40, rle[4] = 3, rle[8] = 2, rle[12] = 1, rle[14] = 8, rle[16] = 1, rle[32] = 2;
  std::memcpy(rle.data() + 40, table, 8);
  const uint8_t code[] = {3, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1};
  rle.insert(rle.end(), code, code + sizeof code);
  QImage runs = DibToImage(rle.data(), rle.size());
  ASSERT_FALSE(runs.isNull());
  EXPECT_EQ(runs.pixel(0, 1), qRgb(255, 255, 255));
  EXPECT_EQ(runs.pixel(2, 1), qRgb(255, 255, 255));
  EXPECT_EQ(runs.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(runs.pixel(1, 0), qRgb(255, 255, 255));
  QImage cut = DibToImage(rle.data(), rle.size() - 8);
  ASSERT_FALSE(cut.isNull());
  EXPECT_EQ(cut.pixel(0, 1), qRgb(255, 255, 255));
  EXPECT_EQ(cut.pixel(1, 0), qRgb(0, 0, 0));

  QImage image = Page(40, 40, 254);
  {
    DC dc(&image);
    // The source's top counts from the bottom row: (0, 1, 1, 2) is the top-left pixel.
    EXPECT_TRUE(dc.StretchDib(Rect{0, 0, 20, 20}, Rect{0, 0, 2, 2}, picture));
    EXPECT_TRUE(dc.StretchDib(Rect{20, 20, 40, 40}, Rect{0, 1, 1, 2}, picture));
  }
  EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(15, 15), qRgb(0, 255, 0));
  EXPECT_EQ(image.pixel(30, 30), qRgb(0, 0, 255));
}

// A square picture, 8 bits with a two-colour table: the top half red, the
// bottom half blue.
TkrDib HalfRedHalfBlue(int side) {
  size_t stride = size_t((side + 3) / 4 * 4);
  size_t size = 40 + 8 + stride * size_t(side);
  auto* block = static_cast<uint8_t*>(std::calloc(size, 1));
  DibInfoHeader info;
  info.biWidth = side;
  info.biHeight = side;
  info.biBitCount = 8;
  info.biClrUsed = 2;
  info.biSizeImage = uint32_t(stride * size_t(side));
  info.Store(block);
  const uint8_t table[8] = {255, 0, 0, 0, 0, 0, 255, 0};  // blue, red
  std::memcpy(block + 40, table, 8);
  for (int row = side / 2; row < side; row++)  // rows count from the bottom
    std::memset(block + 48 + stride * size_t(row), 1, size_t(side));
  TkrDib dib;
  EXPECT_TRUE(dib.AdoptBlock(block, size));
  dib.Status = 1;
  return TkrDib(dib);
}

TEST(TkrDibDrawTest, DisplayModes) {
  const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
  TkrDib dib = HalfRedHalfBlue(4);
  ASSERT_EQ(dib.Status, 1);
  std::unique_ptr<Palette> palette(dib.CreatePalette());
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->colors, (std::vector<ColorRef>{MakeRgb(0, 0, 255), MakeRgb(255, 0, 0)}));

  struct Case {
    int mapMode;
    Rect rect;
    int16_t mode;
    std::vector<std::pair<QPoint, QRgb>> pixels;
  };
  const Case cases[] = {
      // Natural size into a smaller rectangle: the picture's top-left part.
      {MM_TEXT, {10, 10, 12, 12}, 0, {{{10, 10}, red}, {{11, 11}, red}, {{12, 12}, white}}},
      // Natural size counts device pixels, whatever the mapping.
      {MM_LOMETRIC,
       {10, -10, 100, -100},
       0,
       {{{11, 11}, red}, {{13, 13}, blue}, {{14, 14}, white}, {{50, 50}, white}}},
      // Fit: a square in a wide rectangle stays square at the left.
      {MM_TEXT, {0, 0, 40, 20}, 1, {{{19, 5}, red}, {{5, 15}, blue}, {{21, 5}, white}}},
      {MM_TEXT, {0, 0, 40, 20}, 2, {{{39, 5}, red}, {{39, 15}, blue}}},
      {MM_TEXT, {0, 0, 40, 20}, 7, {{{39, 5}, red}, {{39, 15}, blue}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " map mode " << c.mapMode);
    QImage image = Page(120, 120, 254);
    {
      DC dc(&image);
      dc.SetMapMode(c.mapMode);
      dib.DrawRect(dc, dc, c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, c.mode);
      EXPECT_EQ(dc.GetPalette(), nullptr);  // selected only while drawing
    }
    for (const auto& [at, color] : c.pixels)
      EXPECT_EQ(image.pixel(at), color) << at.x() << "," << at.y();
  }

  QImage image = Page(40, 40, 254);
  {
    DC dc(&image);
    TkrDib failed(int16_t(-5));
    failed.Draw(dc, dc, 0, 0, 40, 40, 2);
    dib.Draw(dc, dc, 5, 5, 0, 10, 2);
  }
  EXPECT_TRUE(Ink(image).isNull());
}

// Records what the wrapping hands to TextOut.
class RecordingMetaDC : public TMetaDC {
 public:
  using TMetaDC::TMetaDC;
  struct Line {
    int32_t x, y;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  bool TextOut(int32_t x, int32_t y, const char* text, int count) override {
    lines.push_back({x, y, std::string(text, size_t(count))});
    return true;
  }
  std::vector<Line> lines;
};

TEST(TMetaDCTest, WordWrapMeasuredOnThePrinter) {
  QImage printerImage = Page(10, 10, 254);
  DC printer(&printerImage);
  QPicture picture;
  // Courier New at -100: every character 60 units wide, lines 113 + 13 apart.
  auto run = [&](const char* text, Rect rect, uint16_t format) {
    RecordingMetaDC meta(new DC(&picture, 254, 254), &printer);
    meta.SetMapMode(MM_ANISOTROPIC);
    meta.SelectFont(Font(Face("Courier New", -100)));
    meta.DrawText(text, 3, rect, format);
    return meta.lines;
  };
  using L = RecordingMetaDC::Line;
  // Wider than "langer", narrower than "Ein langer" and "langer Text".
  EXPECT_EQ(run("Ein langer Text", Rect{0, 0, 400, 1000}, 0),
            (std::vector<L>{{0, 0, "Ein "}, {0, 126, "langer "}, {0, 252, "Text"}}));
  EXPECT_EQ(run("Ein langer Text", Rect{0, 0, 1000, 1000}, 0),
            (std::vector<L>{{0, 0, "Ein langer Text"}}));
  // A CR LF always starts a line; a hyphen stays on its line.
  EXPECT_EQ(run("Ab\r\nCd", Rect{0, 0, 1000, 1000}, 0),
            (std::vector<L>{{0, 0, "Ab"}, {0, 126, "Cd"}}));
  EXPECT_EQ(run("Fern-seher", Rect{0, 0, 400, 1000}, 0),
            (std::vector<L>{{0, 0, "Fern-"}, {0, 126, "seher"}}));
  // A word wider than the rectangle stands alone on its line.
  EXPECT_EQ(run("Donaudampfschiff ab", Rect{0, 0, 400, 1000}, 0),
            (std::vector<L>{{0, 0, "Donaudampfschiff "}, {0, 126, "ab"}}));
  // Centred, right-aligned, and with the external leading (0 for this face).
  EXPECT_EQ(run("Ab", Rect{100, 50, 500, 1000}, 0x1), (std::vector<L>{{300, 50, "Ab"}}));
  EXPECT_EQ(run("Ab", Rect{100, 50, 500, 1000}, 0x2), (std::vector<L>{{500, 50, "Ab"}}));
  EXPECT_EQ(run("Ab\r\nCd", Rect{0, 0, 400, 1000}, 0x200),
            (std::vector<L>{{0, 0, "Ab"}, {0, 126, "Cd"}}));
  // A lone CR at the end ends the text.
  EXPECT_EQ(run("Ab\r", Rect{0, 0, 400, 1000}, 0), (std::vector<L>{{0, 0, "Ab"}}));
  EXPECT_TRUE(run("", Rect{0, 0, 400, 1000}, 0).empty());
}

TEST(TMetaDCTest, RecordedPagePlaysBack) {
  QImage printerImage = Page(10, 10, 254);
  DC printer(&printerImage);
  QPicture picture;
  {
    TMetaDC meta(new DC(&picture, 254, 254), &printer);
    meta.SelectFont(Font(Face("Arial", -40)));
    meta.SetBkColor(MakeRgb(255, 255, 255));
    Rect rect{20, 20, 220, 400};
    EXPECT_EQ(meta.DrawText("Ein langer Text, der umbrochen wird", -1, rect, 0), 1);
    EXPECT_EQ(meta.GetOutputDC()->GetTextAlign(), TA_LEFT);  // the state came back
  }
  // A picture plays back pixel for pixel on a device of its own resolution.
  QImage played = Page(300, 400, picture.logicalDpiY());
  {
    QPainter painter(&played);
    painter.drawPicture(0, 0, picture);
  }
  QRect ink = Ink(played);
  ASSERT_FALSE(ink.isNull());
  EXPECT_GE(ink.left(), 20);
  EXPECT_LE(ink.right(), 220);
  EXPECT_GE(ink.top(), 20);
  EXPECT_GT(ink.height(), 80);  // several lines
}

}  // namespace
}  // namespace cvn
