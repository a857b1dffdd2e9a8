// Metafile pictures played onto device contexts: records drawn into images
// and checked by where their pixels land, pictures placed in rectangles by
// display mode, the print preview's placeholder, and crafted records refused.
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

TEST(MetaPlayTest, RecordedPageShowsThePlaceholder) {
  Wmf w(1);
  w.Rec(0x020C, {100, 100}).Brush(0, 0x00FF00).Select(0).Rectangle(0, 0, 100, 100);
  QPicture picture;
  {
    DC dc(&picture, 96, 96);
    MetaOf(w.Bits(), 1000, 1000).Draw(dc, dc, PicRect{10, 10, 390, 90}, 1);
  }
  QImage image = White(400, 100);
  {
    QPainter painter(&image);
    painter.drawPicture(0, 0, picture);
  }
  // The frame at the rectangle's edges, text inside, never the picture.
  EXPECT_EQ(Ink(image), QRect(QPoint(10, 10), QPoint(389, 89)));
  EXPECT_TRUE(Ink(image, QRect(12, 12, 300, 30)).isValid());
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++) ASSERT_NE(image.pixel(x, y), kGreen);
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

}  // namespace
}  // namespace cvn
