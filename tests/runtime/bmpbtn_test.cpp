// Bitmap buttons and the bitmap control offscreen: the 3D frame, the bitmap's
// place when released and pressed, its transparent colour, clipping, the
// focus rectangle, double clicks and the template-bound button.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "platform/ui/dialog.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/window.h"
#include "runtime/krlib/win/krbmpbtn.h"
#include "uitest.h"

namespace cvn {
namespace {

using zem::ui::Rect;

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGray = qRgb(128, 128, 128);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kGreen = qRgb(0, 255, 0);

QRgb Face() {
  return zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace).rgb();
}

QRgb At(const QImage& image, int x, int y) {
  return image.pixel(x, y) | 0xFF000000;
}

// A red ring (the transparent colour, from the upper left pixel) around a
// blue square.
QImage RingBitmap(int size) {
  QImage image(size, size, QImage::Format_RGB32);
  image.fill(kRed);
  for (int y = 2; y < size - 2; ++y)
    for (int x = 2; x < size - 2; ++x) image.setPixel(x, y, kBlue);
  return image;
}

// Every pixel tells its place: red = x, green = y (transparent only at 0, 0).
QImage PlaceBitmap(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x, y, 200));
  return image;
}

class Host : public zem::ui::Window {
 public:
  Host() { resize(300, 200); }
  bool EvChildNotify(int id, int code, QWidget*) override {
    if (code == 0) clicks.push_back(id);
    return true;
  }
  std::vector<int> clicks;
};

QImage DrawButton(TBitmapButton& button, unsigned state, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::green);
  {
    zem::ui::DC dc(&image);
    DrawItemStruct item{state, &dc, Rect{0, 0, w, h}};
    button.DrawItem(item);
  }
  return image;
}

TEST(Frame3DTest, RaisedAndSunkenLeaveTheEndPointsOut) {
  struct Case {
    int16_t style;
    int x, y;
    QRgb color;
  };
  // A 10 x 8 frame at (1, 1): right = 10, lower = 8.
  const Case cases[] = {
      {kFrameRaised, 1, 1, kWhite},  {kFrameRaised, 1, 8, kBlack}, {kFrameRaised, 10, 1, kGreen},
      {kFrameRaised, 10, 8, kBlack}, {kFrameRaised, 2, 7, kGray},  {kFrameRaised, 9, 7, kGray},
      {kFrameRaised, 9, 2, kGreen},  {kFrameRaised, 9, 1, kWhite}, {kFrameRaised, 2, 2, kGreen},
      {kFrameSunken, 1, 1, kBlack},  {kFrameSunken, 1, 8, kWhite}, {kFrameSunken, 10, 1, kGreen},
      {kFrameSunken, 10, 8, kWhite}, {kFrameSunken, 2, 2, kGray},  {kFrameSunken, 2, 7, kGray},
      {kFrameSunken, 8, 2, kGray},   {kFrameSunken, 9, 2, kGreen}, {kFrameSunken, 9, 7, kGreen},
  };
  for (const Case& c : cases) {
    QImage image(12, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    {
      zem::ui::DC dc(&image);
      DrawFrame3D(dc, 1, 1, 10, 8, c.style);
    }
    EXPECT_EQ(At(image, c.x, c.y), c.color) << c.style << " at " << c.x << "," << c.y;
  }
}

TEST(BitmapButtonTest, PressedShowsTheBitmapTwoPixelsFurtherInASunkenFrame) {
  zem::ui::ResourceModule module;
  module.AddBitmap(300, RingBitmap(10));
  Host host;
  TBitmapButton button(&host, 5, "Weiter", 0, 0, 40, 30, 300, false, &module);
  ASSERT_NE(button.Bitmap(), nullptr);
  // Released: raised frame, bitmap at ((40 - 10) / 2, (30 - 10) / 2).
  QImage up = DrawButton(button, 0, 40, 30);
  EXPECT_EQ(At(up, 0, 0), kWhite);
  EXPECT_EQ(At(up, 39, 29), kBlack);
  EXPECT_EQ(At(up, 17, 12), kBlue);
  EXPECT_EQ(At(up, 15, 10), Face());  // the transparent ring shows the face
  EXPECT_EQ(At(up, 16, 11), Face());
  EXPECT_EQ(At(up, 24, 19), Face());
  EXPECT_EQ(At(up, 5, 5), Face());
  // Pressed: sunken frame, bitmap 2 pixels right and lower.
  QImage down = DrawButton(button, ODS_SELECTED, 40, 30);
  EXPECT_EQ(At(down, 0, 0), kBlack);
  EXPECT_EQ(At(down, 39, 29), kWhite);
  EXPECT_EQ(At(down, 17, 12), Face());
  EXPECT_EQ(At(down, 19, 14), kBlue);
  EXPECT_EQ(At(down, 24, 19), kBlue);
  EXPECT_EQ(At(down, 25, 20), Face());

  // The window draws the pressed state while the button is down.
  host.show();
  button.setDown(true);
  QImage grabbed = button.grab().toImage();
  EXPECT_EQ(At(grabbed, 0, 0), kBlack);
  EXPECT_EQ(At(grabbed, 19, 14), kBlue);
}

TEST(BitmapButtonTest, ALargerBitmapIsCentredWithNegativeOffsetsAndClipped) {
  zem::ui::ResourceModule module;
  module.AddBitmap(301, PlaceBitmap(61, 50));
  Host host;
  TBitmapButton button(&host, 5, "", 0, 0, 40, 30, 301, false, &module);
  QImage image = DrawButton(button, 0, 40, 30);
  // Offsets (40 - 61) / 2 = -10 and (30 - 50) / 2 = -10, truncated.
  EXPECT_EQ(At(image, 0, 0), qRgb(10, 10, 200));
  EXPECT_EQ(At(image, 20, 15), qRgb(30, 25, 200));
  EXPECT_EQ(At(image, 39, 29), qRgb(49, 39, 200));
}

TEST(BitmapButtonTest, WithoutABitmapOnlyFaceFrameAndFocusRectangle) {
  Host host;
  TBitmapButton none(&host, 6, "Abbrechen", 0, 0, 40, 30, 0, false);
  EXPECT_EQ(none.Bitmap(), nullptr);
  // A missing resource also gives a button without a bitmap.
  TBitmapButton missing(&host, 7, "", 0, 0, 40, 30, 999, false);
  EXPECT_EQ(missing.Bitmap(), nullptr);

  QImage plain = DrawButton(none, 0, 40, 30);
  QImage focused = DrawButton(none, ODS_FOCUS, 40, 30);
  EXPECT_EQ(At(plain, 20, 15), Face());
  EXPECT_EQ(At(focused, 20, 15), Face());
  // The focus rectangle runs 2 pixels inside the client rectangle, every
  // other pixel inverted.
  QRgb inverted = Face() ^ 0x00FFFFFF;
  EXPECT_EQ(At(focused, 2, 2), inverted);
  EXPECT_EQ(At(focused, 3, 2), Face());
  EXPECT_EQ(At(focused, 4, 2), inverted);
  EXPECT_EQ(At(focused, 1, 1), At(plain, 1, 1));
  int changed = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (At(focused, x, y) != At(plain, x, y)) {
        ++changed;
        EXPECT_TRUE(x == 2 || x == 37 || y == 2 || y == 27) << x << "," << y;
      }
  EXPECT_EQ(changed, ((36 + 26) * 2 - 4) / 2);
}

TEST(BitmapButtonTest, ADoubleClickActsAsTwoClicks) {
  Host host;
  TBitmapButton button(&host, 8, "", 10, 10, 40, 30, 0, false);
  host.show();
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(20, 15));
  ASSERT_EQ(host.clicks.size(), 1u);
  host.clicks.clear();
  // Through the window system: press, release, press (a double click),
  // release.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  QTest::mouseDClick(host.windowHandle(), Qt::LeftButton, {}, QPoint(30, 25));
  EXPECT_EQ(host.clicks, (std::vector<int>{8, 8}));
  EXPECT_FALSE(button.isDown());
  // A double click that comes without its own press still presses the
  // button, and the release completes the click.
  host.clicks.clear();
  QTest::mouseDClick(&button, Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_TRUE(button.isDown());
  QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_EQ(host.clicks, (std::vector<int>{8}));
}

TEST(BitmapButtonTest, TemplateButtonIsReplacedAndReachesTheDialog) {
  zem::ui::ResourceModule module;
  module.AddBitmap(302, RingBitmap(8));
  zem::ui::DialogTemplate dlg;
  dlg.caption = "Assistent";
  dlg.cx = 200;
  dlg.cy = 100;
  zem::ui::DialogItem item;
  item.kind = zem::ui::DialogItem::Kind::Button;
  item.id = 40;
  item.x = 10;
  item.y = 10;
  item.cx = 40;
  item.cy = 14;
  item.text = "&Weiter >";
  dlg.items.push_back(item);
  module.AddDialog(900, dlg);

  struct Dlg : zem::ui::Dialog {
    using zem::ui::Dialog::Dialog;
    void EvControl(int id) override { controls.push_back(id); }
    std::vector<int> controls;
  } dialog(nullptr, 900, &module);
  QWidget* placeholder = dialog.Control(40);
  ASSERT_NE(placeholder, nullptr);
  TBitmapButton button(&dialog, 40, 302, &module);
  ASSERT_NE(button.Bitmap(), nullptr);
  EXPECT_EQ(button.geometry(), placeholder->geometry());
  ASSERT_TRUE(dialog.Create());
  EXPECT_FALSE(placeholder->isVisible());
  EXPECT_TRUE(button.isVisible());
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(dialog.controls, (std::vector<int>{40}));
  dialog.CloseWindow(2);
}

TEST(WinButtonTest, UsesTheSystemButtonClass) {
  Host host;
  TWinButton button(&host, zem::ui::kIdHelp, "Hilfe");
  EXPECT_STREQ(button.GetClassName(), "Button");
  EXPECT_EQ(button.Id(), zem::ui::kIdHelp);
}

// ---- bitmap control ----

TEST(BitmapCtlTest, CentredWhenSmallerFromTheEdgeWhenLargerAndFaceAfterCleanup) {
  Host host;
  // Smaller: (50 - 10) / 2 = 20, (40 - 11) / 2 = 14.
  TBitmapCtl small(&host, 1, 0, 0, 50, 40, new QImage(PlaceBitmap(10, 11)));
  // Wider than the control, lower than it: x from 0, y centred.
  TBitmapCtl wide(&host, 2, 60, 0, 30, 40, new QImage(PlaceBitmap(45, 20)));
  EXPECT_EQ(small.BitmapSize(), QSize(10, 11));
  EXPECT_STREQ(small.GetClassName(), "x&qBitmapCtl");
  host.show();

  QImage a = small.grab().toImage();
  EXPECT_EQ(At(a, 19, 14), Face());
  EXPECT_EQ(At(a, 20, 14), qRgb(0, 0, 200));  // unscaled, no transparent colour
  EXPECT_EQ(At(a, 29, 24), qRgb(9, 10, 200));
  EXPECT_EQ(At(a, 30, 25), Face());

  QImage b = wide.grab().toImage();
  EXPECT_EQ(At(b, 0, 10), qRgb(0, 0, 200));
  EXPECT_EQ(At(b, 29, 29), qRgb(29, 19, 200));
  EXPECT_EQ(At(b, 5, 9), Face());
  EXPECT_EQ(At(b, 5, 30), Face());

  small.CleanupWindow();
  EXPECT_EQ(small.Bitmap(), nullptr);
  QImage c = small.grab().toImage();
  EXPECT_EQ(At(c, 25, 20), Face());

  TBitmapCtl empty(&host, 3, 0, 50, 20, 20, nullptr);
  EXPECT_EQ(empty.BitmapSize(), QSize());
  EXPECT_EQ(At(empty.grab().toImage(), 10, 10), Face());
}

}  // namespace
}  // namespace cvn
