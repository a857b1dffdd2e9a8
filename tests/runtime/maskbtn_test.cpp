// The owner-drawn push button and the side button of edits.
#include "runtime/datawin/maskbtn.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <vector>

#include "platform/ui/commands.h"
#include "runtime/forms/textelem.h"
#include "uitest.h"

namespace cvn::test {
namespace {

// A parent that records the buttons' WM_COMMAND.
class CommandRecorder : public QWidget, public zem::ui::CommandTarget {
 public:
  // Only the id is kept, so a test can count how often a button fired and in what order, but not
  // with which notification code.
  bool EvChildNotify(int id, int code, QWidget*) override {
    commands.push_back(id);
    return true;
  }
  std::vector<int> commands;
};

struct ButtonFixture {
  explicit ButtonFixture(int16_t flags) {
    element.Flags = flags;
    element.FrameStyle = 1;
    element.Color = 0x00C0C0C0;
    // Once setParent has run, Qt deletes the button together with the parent, so the fixture holds
    // a bare pointer and needs no destructor.
    button = new TMaskButton(nullptr, &element, "OK");
    button->setParent(&parent);
    button->SetId(401);
    // These are edges, not a size: 90 - 10 makes the face 80 wide and 40 - 10 makes it 30 high, so
    // x = 79 is its last column.
    button->SetBounds({10, 10, 90, 40});
    parent.resize(200, 100);
    parent.show();
    button->CreateHandle();
    button->show();
    parent.activateWindow();
    WaitUntil([&] { return parent.isActiveWindow(); }, 2000);
  }
  QImage Face() {
    QImage image(button->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    button->render(&image);
    return image;
  }
  CommandRecorder parent;
  TMaskElement element{nullptr, 0, 0, 0, 100, 30};
  TMaskButton* button;
};

TEST(MaskButton, AClickInsideSendsTheCommandOutsideNothing) {
  ButtonFixture f(0);
  f.button->setFocus();
  ASSERT_TRUE(WaitUntil([&] { return f.button->hasFocus(); }, 2000));
  QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(f.button->IsPressed());
  // x = 200 lies outside the 80 wide button, so this release ends the press without a command.
  QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(200, 5));
  EXPECT_FALSE(f.button->IsPressed());
  EXPECT_TRUE(f.parent.commands.empty());
  QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(6, 6));
  EXPECT_EQ(f.parent.commands, (std::vector<int>{401}));
  // Space presses and releases like the mouse.
  QTest::keyPress(f.button, Qt::Key_Space);
  EXPECT_TRUE(f.button->IsPressed());
  QTest::keyRelease(f.button, Qt::Key_Space);
  EXPECT_EQ(f.parent.commands, (std::vector<int>{401, 401}));
}

TEST(MaskButton, AFlatFaceHasNoEdgesAndAFocusRectangleOverAll) {
  ButtonFixture flat(kFlatButtonFlag);
  ButtonFixture raised(0);
  EXPECT_EQ(flat.button->FocusRect(), flat.button->rect());
  // The inset is 2 on each side: a raised face of 80 by 30 leaves a focus rectangle of 76 by 26.
  EXPECT_EQ(raised.button->FocusRect(), raised.button->rect().adjusted(2, 2, -2, -2));
  QImage f = flat.Face();
  QImage r = raised.Face();
  // 3D: a white edge top left, black bottom right, grey inside it.
  EXPECT_EQ(r.pixelColor(0, 5), QColor(Qt::white));
  // Row 5 lies clear of the top and bottom edges, so x alone picks the edge: 79 is the outermost
  // column on the right and 78 the one inside it.
  EXPECT_EQ(r.pixelColor(79, 5), QColor(Qt::black));
  EXPECT_EQ(r.pixelColor(78, 5), QColor(0x80, 0x80, 0x80));
  // Flat: one outline in the pen's colour, the face's colour within.
  EXPECT_EQ(f.pixelColor(0, 5), f.pixelColor(79, 5));
  EXPECT_EQ(f.pixelColor(1, 5), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_EQ(f.pixelColor(78, 5), QColor(0xC0, 0xC0, 0xC0));
  // Pressed 3D: grey top left.
  raised.button->SetPressed(true);
  // The face has to be rendered anew, since the image r still shows the button as it was before
  // the press.
  EXPECT_EQ(raised.Face().pixelColor(0, 5), QColor(0x80, 0x80, 0x80));
}

}  // namespace
}  // namespace cvn::test
