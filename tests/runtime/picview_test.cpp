// The picture viewer offscreen: scroll ranges and page steps by display mode,
// painting, the clipboard commands and their enablers, the display-mode
// dialog, and the full-screen window.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dc.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/scroller.h"
#include "runtime/datawin/krpicview.h"
#include "runtime/imaging/win/krdibimage.h"
#include "uitest.h"

namespace cvn {
namespace {

TkrGraphic* SolidGraphic(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  return new TkrDibGraphic(ImageToDib(image).release(), pictBitmap);
}

struct Viewer {
  Viewer() {
    viewer.resize(200, 150);
    viewer.show();
  }
  QRect Client() const { return viewer.ClientRect(); }
  zem::ui::Scroller& Scroller() { return *viewer.GetScroller(); }
  TPictureViewer viewer{nullptr, "Bild"};
};

TEST(PictureViewer, NaturalSizeScrollsWithPageSteps) {
  Viewer v;
  QRect client = v.Client();
  // A picture far larger: a tenth of the range is more than the client, so
  // the page step is half the client.
  v.viewer.SetGraphic(SolidGraphic(client.width() * 20, client.height() * 20, Qt::red));
  EXPECT_EQ(v.Scroller().XRange, client.width() * 19);
  EXPECT_EQ(v.Scroller().YRange, client.height() * 19);
  EXPECT_EQ(v.Scroller().XPage, client.width() / 2);
  EXPECT_EQ(v.Scroller().YPage, client.height() / 2);

  // A little larger: a tenth of the range (the client now inside the bars).
  client = v.Client();
  v.viewer.SetGraphic(SolidGraphic(client.width() + 50, client.height() + 30, Qt::red));
  EXPECT_EQ(v.Scroller().XRange, 50);
  EXPECT_EQ(v.Scroller().XPage, 5);
  EXPECT_EQ(v.Scroller().YPage, 3);

  // Fitting and stretching never scroll.
  for (int16_t mode : {1, 2}) {
    v.viewer.SetDisplayMode(mode);
    v.viewer.UpdateScroller();
    EXPECT_EQ(v.Scroller().XRange, 0);
    EXPECT_EQ(v.Scroller().YRange, 0);
  }
  v.viewer.SetGraphic(nullptr);
  EXPECT_EQ(v.Scroller().XRange, 0);
}

// The scroll bars show only while there is something to scroll: not for an
// empty viewer nor a picture that fits, both for a larger one; the client
// then lies inside them.
TEST(PictureViewer, ScrollBarsOnlyWhileThePictureIsLarger) {
  Viewer v;
  auto shown = [&](zem::ui::ScrollBar* bar) { return bar && bar->isVisible(); };
  auto expectBars = [&](bool horizontal, bool vertical) {
    EXPECT_EQ(shown(v.viewer.HorizontalBar()), horizontal);
    EXPECT_EQ(shown(v.viewer.VerticalBar()), vertical);
    const QRect client = v.Client();
    EXPECT_EQ(client.width(),
              v.viewer.width() - (vertical ? zem::ui::SystemScrollArrowWidth() : 0));
    EXPECT_EQ(client.height(),
              v.viewer.height() - (horizontal ? zem::ui::SystemScrollBarHeight() : 0));
  };
  expectBars(false, false);
  v.viewer.SetGraphic(SolidGraphic(50, 40, Qt::red));
  expectBars(false, false);
  v.viewer.SetGraphic(SolidGraphic(600, 40, Qt::red));
  expectBars(true, false);
  v.viewer.SetGraphic(SolidGraphic(600, 500, Qt::red));
  expectBars(true, true);
  v.viewer.SetGraphic(nullptr);
  expectBars(false, false);
}

TEST(PictureViewer, PaintsByDisplayMode) {
  Viewer v;
  v.viewer.SetGraphic(SolidGraphic(10, 10, Qt::red));
  struct Case {
    int16_t mode;
    QPoint inside, outside;
  } cases[] = {{0, {5, 5}, {50, 50}}, {2, {150, 100}, {-1, -1}}};
  for (const Case& c : cases) {
    v.viewer.SetDisplayMode(c.mode);
    QImage shown = v.viewer.grab().toImage();
    EXPECT_EQ(shown.pixel(c.inside), QColor(Qt::red).rgb()) << c.mode;
    if (c.outside.x() >= 0) EXPECT_NE(shown.pixel(c.outside), QColor(Qt::red).rgb()) << c.mode;
  }
  // A graphic with a negative status draws nothing.
  v.viewer.SetGraphic(new TkrDibGraphic(new TkrDib(-2), pictBitmap));
  v.viewer.SetDisplayMode(2);
  QImage shown = v.viewer.grab().toImage();
  EXPECT_NE(shown.pixel(50, 50), QColor(Qt::black).rgb());
}

bool Enabled(TPictureViewer& viewer, int id) {
  zem::ui::CommandEnabler enabler(id);
  viewer.EvCommandEnable(enabler);
  return enabler.Enabled();
}

TEST(PictureViewer, EnablersFollowGraphicAndReadOnly) {
  Viewer v;
  struct Case {
    bool graphic, readOnly;
    bool cut, copy, paste, del;
  } cases[] = {{false, false, false, false, true, false},
               {true, false, true, true, true, true},
               {true, true, false, true, false, false},
               {false, true, false, false, false, false}};
  for (const Case& c : cases) {
    v.viewer.SetGraphic(c.graphic ? SolidGraphic(4, 4, Qt::blue) : nullptr);
    v.viewer.SetReadOnly(c.readOnly);
    EXPECT_EQ(Enabled(v.viewer, CM_PICTURE_CUT), c.cut);
    EXPECT_EQ(Enabled(v.viewer, CM_PICTURE_COPY), c.copy);
    EXPECT_EQ(Enabled(v.viewer, CM_PICTURE_PASTE), c.paste);
    EXPECT_EQ(Enabled(v.viewer, CM_PICTURE_DELETE), c.del);
    std::unique_ptr<QMenu> menu = v.viewer.CreatePopupMenu();
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(menu->actions()[2]->isEnabled(), c.paste);
  }
}

TEST(PictureViewer, ClipboardCommands) {
  std::vector<zem::ui::MessageBoxRequest> shown;
  zem::ui::SetMessageBoxResponder([&](const zem::ui::MessageBoxRequest& r) {
    shown.push_back(r);
    return zem::ui::IDOK;
  });
  Viewer v;
  QGuiApplication::clipboard()->setText("Text");
  v.viewer.CmPaste();
  EXPECT_EQ(v.viewer.Graphic, nullptr);
  EXPECT_FALSE(v.viewer.Modified);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Die Zwischenablage enth\xE4lt keine Daten in einem bekannten Format.");
  EXPECT_EQ(shown[0].caption, "Zwischenablage");

  QImage image(7, 3, QImage::Format_RGB32);
  image.fill(Qt::green);
  QGuiApplication::clipboard()->setImage(image);
  v.viewer.SetReadOnly(true);  // the messages act whatever the flag says
  v.viewer.CmPaste();
  ASSERT_NE(v.viewer.Graphic, nullptr);
  EXPECT_EQ(v.viewer.Graphic->GetWidth(), 7);
  EXPECT_TRUE(v.viewer.Modified);

  v.viewer.Modified = false;
  QGuiApplication::clipboard()->clear();
  v.viewer.CmCut();
  EXPECT_EQ(v.viewer.Graphic, nullptr);
  EXPECT_TRUE(v.viewer.Modified);
  // The cut picture went to the clipboard and comes back from it.
  v.viewer.CmPaste();
  ASSERT_NE(v.viewer.Graphic, nullptr);
  EXPECT_EQ(v.viewer.Graphic->GetWidth(), 7);
  v.viewer.CmCut();
  v.viewer.Modified = false;
  v.viewer.CmCut();  // nothing to cut
  EXPECT_FALSE(v.viewer.Modified);
  v.viewer.CmDelete();
  EXPECT_TRUE(v.viewer.Modified);
  zem::ui::SetMessageBoxResponder({});
}

TEST(PictureViewer, DisplayModeDialog) {
  Viewer v;
  v.viewer.SetGraphic(SolidGraphic(1000, 1000, Qt::red));
  ASSERT_GT(v.Scroller().XRange, 0);
  for (bool ok : {false, true}) {
    bool zeroChecked = false;
    test::WhenModalShown([&](QWidget* window) {
      auto* dialog = dynamic_cast<zem::ui::Dialog*>(window);
      ASSERT_NE(dialog, nullptr);
      auto radios = dialog->findChildren<QRadioButton*>();
      ASSERT_EQ(radios.size(), 3);
      zeroChecked = radios[0]->isChecked();
      radios[1]->setChecked(true);
      if (ok)
        dialog->CmOk();
      else
        dialog->CmCancel();
    });
    EXPECT_TRUE(test::RunWithTimeout([&] { v.viewer.EvCommand(CM_DISPLAY_MODE); }, 5000));
    EXPECT_TRUE(zeroChecked);
    EXPECT_EQ(v.viewer.DisplayMode, ok ? 1 : 0);
  }
  EXPECT_EQ(v.Scroller().XRange, 0);
}

TEST(ScreenViewer, FullScreenClosesOnKeyOrClick) {
  Viewer v;
  EXPECT_EQ(v.viewer.ShowFullScreen(), nullptr);
  v.viewer.SetGraphic(SolidGraphic(20, 10, Qt::red));
  for (bool key : {true, false}) {
    QPointer<TScreenViewer> screen = v.viewer.ShowFullScreen();
    ASSERT_FALSE(screen.isNull());
    EXPECT_EQ(screen->Graphic, v.viewer.Graphic);
    EXPECT_EQ(screen->size(), zem::ui::ScreenSize());
    QImage shown = screen->grab().toImage();
    QRect client = screen->ClientRect();
    EXPECT_EQ(shown.pixel(client.width() / 2, client.height() / 2), QColor(Qt::red).rgb());
    EXPECT_NE(shown.pixel(5, 5), QColor(Qt::red).rgb());
    if (key)
      QTest::keyClick(screen.data(), Qt::Key_Space);
    else
      QTest::mouseClick(screen.data(), Qt::LeftButton, {}, QPoint(3, 3));
    // Closed outside an event loop, the window's deletion waits for one.
    EXPECT_TRUE(test::WaitUntil([&] { return screen.isNull() || !screen->isVisible(); }, 5000));
    delete screen.data();
  }
  EXPECT_NE(v.viewer.Graphic, nullptr);
}

// On a page of 96 pixels to the inch: the title, one and a half lines of
// 12 points, then the picture at its size on the screen.
TEST(PicturePrintOut, TitleAboveThePictureAtItsScreenSize) {
  QImage page(400, 300, QImage::Format_RGB32);
  page.fill(Qt::white);
  std::unique_ptr<TkrGraphic> graphic(SolidGraphic(30, 20, Qt::red));
  {
    zem::ui::DC dc(&page);
    TPicturePrintOut printout("Bild 1", graphic.get());
    PicRect rect{0, 0, 400, 300};
    printout.PrintPage(dc, 1, rect, 0);
    EXPECT_EQ(rect.top, 24);
  }
  EXPECT_EQ(page.pixel(10, 30), QColor(Qt::red).rgb());
  EXPECT_EQ(page.pixel(10, 50), QColor(Qt::white).rgb());
  EXPECT_EQ(page.pixel(35, 30), QColor(Qt::white).rgb());
  bool inked = false;
  for (int y = 0; y < 40 && !inked; ++y)
    for (int x = 0; x < 100 && !inked; ++x) inked = page.pixel(x, y) != QColor(Qt::white).rgb();
  EXPECT_TRUE(inked);
}

}  // namespace
}  // namespace cvn
