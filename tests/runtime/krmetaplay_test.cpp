// Metafile pictures played onto device contexts: records drawn into images
// and checked by where their pixels land, pictures placed in rectangles by
// display mode, recorded preview pages, and crafted records refused.
#include "runtime/imaging/win/krmetaplay.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPicture>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "picbytes.h"
#include "platform/ui/dc.h"
#include "runtime/imaging/krmeta.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::Put16;
using test::Put32;
using test::Wmf;
using namespace zem::ui;

QImage White(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  image.fill(Qt::white);
  return image;
}

QRect Ink(const QImage& image, QRect within = {}) {
  if (within.isNull()) within = image.rect();
  int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
  for (int y = within.top(); y <= within.bottom(); y++)
    for (int x = within.left(); x <= within.right(); x++)
      if (image.pixel(x, y) != qRgb(255, 255, 255)) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Plays bits held in a buffer of exactly their size, so that a read past the
// last record is seen by the address checks.
bool Play(DC& dc, const Bytes& bits) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bits.size()]);
  std::memcpy(exact.get(), bits.data(), bits.size());
  return PlayMetafile(dc, exact.get(), bits.size());
}

TMetaFile MetaOf(const Bytes& bits, int32_t cx, int32_t cy) {
  TMetaFile meta;
  meta.Status = 1;
  meta.Bits = bits;
  meta.MapMode = kMapModeAnisotropic;
  meta.ExtentX = cx, meta.ExtentY = cy;
  return meta;
}

const QRgb kRed = qRgb(255, 0, 0), kBlue = qRgb(0, 0, 255), kGreen = qRgb(0, 255, 0);
const QRgb kWhite = qRgb(255, 255, 255);

// Window 100,100 extent 1000 x 500 on a 200 x 100 rectangle: one pixel is
// five logical units.
Bytes Scene() {
  Wmf w(4);
  w.Rec(0x020B, {100, 100}).Rec(0x020C, {500, 1000});
  w.Pen(0, 0, 0x0000FF).Brush(0, 0xFF0000).Select(0).Select(1);  // red pen, blue brush
  w.Rectangle(150, 150, 550, 350);                               // pixels 10,10 - 90,50
  w.Rec(0x001E, {});                                             // SaveDC
  w.Brush(0, 0x00FF00).Select(2).Delete(1);  // green brush; the blue one deleted
  w.Ellipse(600, 150, 1000, 350);            // pixels 100,10 - 180,50
  w.Rec(0x0127, {-1});                       // RestoreDC: blue again
  w.Rectangle(150, 400, 350, 550);           // pixels 10,60 - 50,90
  w.Rec(0x0325, {2, 600, 450, 1000, 450});   // red line at pixel row 70, x 100..180
  w.Font(-100, "Arial").Select(1);           // 20 pixels, in the freed slot
  w.Rec(0x0209, {0, 0}).Rec(0x0102, {1});    // black text, transparent
  w.Text(600, 480, "Hi");                    // from pixel 100,76
  w.Delete(0).Delete(1).Delete(2);
  return w.Bits();
}

TEST(MetaPlayTest, RecordsLandWhereTheMappingPutsThem) {
  QImage image = White(200, 100);
  {
    DC dc(&image);
    MetaOf(Scene(), 2000, 1000).Draw(dc, dc, PicRect{0, 0, 200, 100}, 2);
  }
  // Rectangle: red frame on the edges, blue inside, right and bottom outside.
  EXPECT_EQ(image.pixel(10, 30), kRed);
  EXPECT_EQ(image.pixel(89, 30), kRed);
  EXPECT_EQ(image.pixel(50, 10), kRed);
  EXPECT_EQ(image.pixel(50, 30), kBlue);
  EXPECT_EQ(image.pixel(9, 30), kWhite);
  EXPECT_EQ(image.pixel(90, 30), kWhite);
  EXPECT_EQ(image.pixel(50, 50), kWhite);
  // Ellipse: green in the middle, the rectangle's corners left white.
  EXPECT_EQ(image.pixel(140, 30), kGreen);
  EXPECT_EQ(image.pixel(101, 11), kWhite);
  EXPECT_EQ(image.pixel(140, 10), kRed);
  // After RestoreDC the brush saved before is back.
  EXPECT_EQ(image.pixel(30, 75), kBlue);
  EXPECT_EQ(Ink(image, QRect(10, 60, 41, 31)), QRect(QPoint(10, 60), QPoint(49, 89)));
  // Polyline.
  EXPECT_EQ(image.pixel(140, 70), kRed);
  EXPECT_EQ(image.pixel(140, 69), kWhite);
  // Text: dark ink below the line, starting at its left edge, about 20 px high.
  QRect text = Ink(image, QRect(95, 72, 105, 28));
  ASSERT_FALSE(text.isNull());
  EXPECT_GE(text.left(), 100);
  EXPECT_LE(text.left(), 103);
  EXPECT_GE(text.top(), 76);
  EXPECT_LE(text.bottom(), 99);
  EXPECT_GE(text.height(), 10);
  if (const char* out = std::getenv("ZEM_METAPLAY_PNG")) image.save(out);
}

TEST(MetaPlayTest, DisplayModesPlaceThePicture) {
  // A square picture: its window 100 x 100 filled black.
  Wmf w(1);
  w.Rec(0x020C, {100, 100}).Brush(0, 0).Select(0).Rectangle(0, 0, 100, 100);
  struct Case {
    int16_t mode;
    QRect ink;
  } cases[] = {
      {0, QRect(0, 0, 100, 100)},
      {1, QRect(0, 0, 100, 100)},
      {2, QRect(0, 0, 200, 100)},
      {7, QRect(0, 0, 200, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    QImage image = White(200, 100);
    DC dc(&image);
    int before = dc.SaveDC();
    MetaOf(w.Bits(), 1000, 1000).Draw(dc, dc, PicRect{0, 0, 200, 100}, c.mode);
    EXPECT_EQ(Ink(image), c.ink);
    // The DC's state came back.
    EXPECT_EQ(dc.GetMapMode(), MM_TEXT);
    EXPECT_EQ(dc.SaveDC(), before + 1);
  }
}

// The print preview records its pages and replays them at its zoom: the
// metafile is played into the recording, at the place and size it prints.
TEST(MetaPlayTest, RecordedPageShowsThePicture) {
  Wmf w(1);
  w.Rec(0x020C, {100, 100}).Brush(0, 0x00FF00).Select(0).Rectangle(0, 0, 100, 100);
  QPicture picture;
  {
    DC dc(&picture, 96, 96);
    MetaOf(w.Bits(), 1000, 1000).Draw(dc, dc, PicRect{10, 10, 390, 90}, 2);
  }
  QImage image = White(400, 100);
  {
    QPainter painter(&image);
    painter.drawPicture(0, 0, picture);
  }
  QRect ink = Ink(image);
  EXPECT_LE(std::abs(ink.left() - 10), 1);
  EXPECT_LE(std::abs(ink.top() - 10), 1);
  EXPECT_LE(std::abs(ink.right() - 389), 1);
  EXPECT_LE(std::abs(ink.bottom() - 89), 1);
  EXPECT_EQ(image.pixel(200, 50), kGreen);
}

// Regions, pattern brushes and raster operations are drawn, not passed over.
TEST(MetaPlayTest, RegionsPatternBrushesAndRasterOperations) {
  Wmf w(6);
  w.Rec(0x020C, {100, 100});
  w.Brush(0, 0x0000FF);  // 0: red
  // 1: a region of one scan, 10,10 - 40,40.
  w.Rec(0x06FF, {0, 6, 0, 0, 30, 1, 2, 10, 10, 40, 40, 2, 10, 40, 10, 40, 2});
  w.Rec(0x0228, {1, 0});  // FillRegion(region 1, brush 0)
  // 2: a pattern brush of a 2 x 1 DIB, blue and green.
  test::BmpSpec tile;
  tile.width = 2, tile.height = 1, tile.bitCount = 24;
  tile.pixels = {255, 0, 0, 0, 255, 0, 0, 0};  // BGR blue, BGR green, padding
  test::Bytes dib = test::MakeBmp(tile);
  dib.erase(dib.begin(), dib.begin() + 14);
  test::Bytes params;
  Put16(params, 0);
  Put16(params, 0);
  test::Append(params, dib);
  w.Raw(0x0142, params);
  w.Pen(5, 0, 0).Select(3).Select(2);  // 3: no pen; the pattern brush
  w.Rectangle(50, 10, 91, 41);
  w.Rec(0x061D, {0x0009, 0x0055, 40, 30, 50, 10});  // PatBlt DSTINVERT 10,50 30 x 40
  w.Select(0).Rec(0x0104, {7});                     // red brush, R2_XORPEN
  w.Rectangle(60, 60, 91, 91);
  w.Rec(0x0104, {13});
  w.Rec(0x012A, {1});  // InvertRegion(region 1): the red turns cyan
  QImage image = White(100, 100);
  {
    DC dc(&image);
    MetaOf(w.Bits(), 1000, 1000).Draw(dc, dc, PicRect{0, 0, 100, 100}, 2);
  }
  EXPECT_EQ(image.pixel(20, 20), qRgb(0, 255, 255));
  EXPECT_EQ(image.pixel(45, 45), kWhite);
  bool blue = false, green = false;
  for (int x = 55; x < 85; x++) {
    blue = blue || image.pixel(x, 20) == kBlue;
    green = green || image.pixel(x, 20) == kGreen;
  }
  EXPECT_TRUE(blue && green);
  EXPECT_EQ(image.pixel(20, 70), qRgb(0, 0, 0));
  EXPECT_EQ(image.pixel(75, 75), qRgb(0, 255, 255));
}

TEST(MetaPlayTest, CraftedRecordsAreRefused) {
  // Each case: a bad record, then a black 10 x 10 square that must still be
  // drawn (the bad record passed over, nothing drawn for it).
  auto bad = [](void (*add)(Wmf&)) {
    Wmf w(2);
    add(w);
    w.Brush(0, 0).Select(0).Rectangle(0, 0, 10, 10);
    return w.Bits();
  };
  struct Case {
    const char* name;
    void (*add)(Wmf&);
  } cases[] = {
      {"polyline count past the record",
       [](Wmf& w) {
         w.Rec(0x0325, {30000, 50, 50, 90, 90});
       }},
      {"polygon count negative",
       [](Wmf& w) {
         w.Rec(0x0324, {-3, 50, 50, 90, 90});
       }},
      {"polypolygon counts past the record",
       [](Wmf& w) {
         w.Rec(0x0538, {2, 2, 30000, 50, 50, 90, 90});
       }},
      {"polypolygon count of polygons past the record",
       [](Wmf& w) {
         w.Rec(0x0538, {9000, 2});
       }},
      {"text count past the record",
       [](Wmf& w) {
         w.Rec(0x0521, {200, 0x4141, 50, 50});
       }},
      {"text count negative",
       [](Wmf& w) {
         w.Rec(0x0521, {-2, 0x4141, 50, 50});
       }},
      {"ext text count past the record",
       [](Wmf& w) {
         w.Rec(0x0A32, {50, 50, 900, 0, 0x41});
       }},
      {"ext text box missing",
       [](Wmf& w) {
         w.Rec(0x0A32, {50, 50, 0, 6});
       }},
      {"rectangle short", [](Wmf& w) { w.Rec(0x041B, {90}); }},
      {"select an unknown slot", [](Wmf& w) { w.Rec(0x012D, {40000}); }},
      {"delete an unknown slot", [](Wmf& w) { w.Rec(0x01F0, {7}); }},
      {"more objects than the table holds",
       [](Wmf& w) { w.Brush(0, 0x00FF00).Brush(0, 0x00FF00).Brush(0, 0xFF).Delete(0); }},
      {"font without parameters", [](Wmf& w) { w.Rec(0x02FB, {}).Select(0).Delete(0); }},
      {"restore a level never saved", [](Wmf& w) { w.Rec(0x0127, {-5}).Rec(0x0127, {3}); }},
      {"dib truncated",
       [](Wmf& w) {
         w.Rec(0x0F43, {0x20, 0xCC, 0, 2, 2, 0, 0, 50, 50, 50, 50, 40, 0, 2, 0});
       }},
      {"dib huge",
       [](Wmf& w) {
         w.Rec(0x0B41,
               {0x20, 0xCC, 30000, 30000, 0, 0, 50, 50, 50, 50, 40, 0, 30000, 0, 30000, 0, 1, 24});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QImage image = White(100, 100);
    DC dc(&image);
    int before = dc.SaveDC();
    EXPECT_TRUE(Play(dc, bad(c.add)));
    EXPECT_EQ(Ink(image), QRect(0, 0, 10, 10));
    EXPECT_EQ(dc.SaveDC(), before + 1);  // no level of the caller was taken
  }

  // Records that do not walk play nothing at all.
  Bytes past = bad([](Wmf& w) { w.Raw(0x041B, {}, 9000); });
  Bytes header = Wmf().Bits();
  header.resize(12);
  for (const Bytes& bits : {past, header}) {
    QImage image = White(100, 100);
    DC dc(&image);
    EXPECT_FALSE(Play(dc, bits));
    EXPECT_TRUE(Ink(image).isNull());
  }
}

TEST(MetaPlayTest, LevelsLeftSavedAreRestored) {
  Wmf w(1);
  w.Rec(0x001E, {}).Rec(0x0209, {0xFF, 0}).Rec(0x001E, {});
  QImage image = White(10, 10);
  DC dc(&image);
  int before = dc.SaveDC();
  EXPECT_TRUE(Play(dc, w.Bits()));
  EXPECT_EQ(dc.SaveDC(), before + 1);
  EXPECT_EQ(dc.GetTextColor(), 0u);
}

// Shapes in a 600 x 600 window framed by a rectangle of its size, so that
// a renderer that fits the drawing's extent into the picture maps one unit to
// one pixel too. Arcs start and end on the axes of their ellipses. The square
// window and the text set on its baseline leave out where renderers differ
// without either being wrong: text widths stretched to the picture's aspect,
// and where the top of a font lies above its baseline.
Bytes Shapes() {
  Wmf w(1);
  w.Rec(0x0103, {8}).Rec(0x020B, {0, 0}).Rec(0x020C, {600, 600});
  w.Rectangle(0, 0, 600, 600);
  w.Rec(0x0214, {20, 20}).Rec(0x0213, {20, 100});  // line
  w.Rectangle(120, 20, 200, 80);
  w.Ellipse(220, 20, 300, 80);
  w.Rec(0x0817, {150, 100, 150, 20, 200, 100, 100, 20});    // arc: the lower half
  w.Rec(0x081A, {250, 100, 200, 150, 300, 200, 200, 100});  // pie: the upper left quarter
  w.Rec(0x0830, {250, 400, 250, 300, 300, 400, 200, 300});  // chord: the lower half
  w.Font(-40, "Arial").Select(0);
  w.Rec(0x012E, {24});  // text on its baseline
  w.Text(400, 150, "Hallo");
  return w.Bits();
}

Bytes PlaceableOf(const Bytes& bits) {
  Bytes b;
  for (int v : {0xCDD7, 0x9AC6, 0, 0, 0, 600, 600, 576, 0, 0, 0}) Put16(b, uint16_t(v));
  test::Append(b, bits);
  return b;
}

// Our own files are read by other renderers, and the shapes land where
// theirs put them.
TEST(MetaPlayTest, ShapesLandWhereAnotherRendererPutsThem) {
  if (!test::HaveProgram("wmf2gd") || !test::HaveProgram("wmf2svg") ||
      !test::HaveProgram("/usr/bin/python3"))
    GTEST_SKIP() << "libwmf-bin or python3 is not installed";
  test::TempDir dir;
  test::MemStream in(PlaceableOf(Shapes()));
  TMetaFile meta(in);
  ASSERT_EQ(meta.Status, 1);
  test::MemStream out;
  meta.Write(out);
  Bytes written = out.Contents();
  std::string file = dir.File("shapes.wmf");
  test::WriteFile(file, std::string(written.begin(), written.end()));

  std::string svg = dir.File("shapes.svg"), png = dir.File("shapes.png"), pil = dir.File("pil.txt");
  ASSERT_EQ(std::system(("wmf2svg -o " + svg + " " + file + " 2>/dev/null").c_str()), 0);
  EXPECT_NE(test::ReadFile(svg).find("<svg"), std::string::npos);
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                         "im = Image.open(sys.argv[1]); print(im.format, *im.size)' " +
                         file + " > " + pil)
                            .c_str()),
            0);
  EXPECT_EQ(test::ReadFile(pil), "WMF 75 75\n");  // 600 x 600 units of 1/576 inch at 72 dpi
  ASSERT_EQ(std::system(("wmf2gd -t png --maxwidth=600 --maxheight=600 --maxsize -o " + png + " " +
                         file + " 2>/dev/null")
                            .c_str()),
            0);
  QImage theirs(QString::fromStdString(png));
  ASSERT_EQ(theirs.size(), QSize(600, 600));
  theirs = theirs.convertToFormat(QImage::Format_RGB32);
  // Their anti-aliased edges are grey: count only the dark pixels.
  for (int y = 0; y < theirs.height(); y++)
    for (int x = 0; x < theirs.width(); x++)
      if (qGray(theirs.pixel(x, y)) > 160) theirs.setPixel(x, y, kWhite);

  QImage ours = White(600, 600);
  {
    DC dc(&ours);
    meta.Draw(dc, dc, PicRect{0, 0, 600, 600}, 2);
  }
  for (int y = 0; y < ours.height(); y++)
    for (int x = 0; x < ours.width(); x++)
      if (qGray(ours.pixel(x, y)) > 160) ours.setPixel(x, y, kWhite);

  struct Case {
    const char* what;
    QRect region;
    int tolerance;
  } cases[] = {
      {"line", QRect(10, 10, 100, 20), 2},     {"rectangle", QRect(110, 10, 100, 80), 2},
      {"ellipse", QRect(210, 10, 100, 80), 2}, {"arc", QRect(10, 95, 100, 115), 2},
      {"pie", QRect(90, 190, 70, 70), 2},      {"chord", QRect(290, 240, 120, 70), 2},
      {"text", QRect(390, 110, 180, 70), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QRect a = Ink(ours, c.region), b = Ink(theirs, c.region);
    ASSERT_FALSE(a.isNull());
    ASSERT_FALSE(b.isNull());
    EXPECT_NEAR(a.left(), b.left(), c.tolerance);
    EXPECT_NEAR(a.top(), b.top(), c.tolerance);
    EXPECT_NEAR(a.right(), b.right(), c.tolerance);
    EXPECT_NEAR(a.bottom(), b.bottom(), c.tolerance);
  }
}

}  // namespace
}  // namespace cvn
