// The picture control offscreen: painting with and without a picture, the
// name box, the transfer of a bitmap, the three picture buttons (files that
// cannot be read leave the picture alone), the open-picture dialog and the
// import options dialog.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QRadioButton>
#include <memory>
#include <string>
#include <vector>

#include "picbytes.h"
#include "platform/ui/commondialogs.h"
#include "platform/ui/controls.h"
#include "platform/ui/gadgets.h"
#include "platform/ui/messagebox.h"
#include "runtime/imaging/win/krdibctrl.h"
#include "runtime/imaging/win/krdibimage.h"
#include "uitest.h"

namespace cvn {
namespace {

// Callers that hand the bitmap to a control call release(), since the control then owns it; the
// others keep the pointer and with it the ownership.
std::unique_ptr<TkrDib> Solid(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(color);
  return ImageToDib(image);
}

// Records message boxes and beeps.
struct Boxes {
  // The hooks are process-wide and capture this, so the object must stay where it was built and
  // outlive whatever may show a box. Answering IDOK at once keeps a message box from blocking the
  // test.
  Boxes() {
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      shown.push_back(r);
      return zem::ui::IDOK;
    });
    zem::ui::SetBeepHook([this](int) { beeps++; });
  }
  // Besides removing the hooks, this drops queued dialog answers that nobody took, which would
  // otherwise be served to a file dialog of a later test.
  ~Boxes() {
    zem::ui::SetMessageBoxResponder({});
    zem::ui::SetBeepHook({});
    zem::ui::ClearDialogAnswers();
  }
  std::vector<zem::ui::MessageBoxRequest> shown;
  int beeps = 0;
};

// Converting to RGB32 makes pixel() comparable with QColor::rgb(), whatever format the grab has.
QImage Grab(QWidget& widget) {
  return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(DibControl, PaintsFaceAndPictureScaledToFit) {
  TDibControl control(nullptr, 1000, "", 0, 0, 100, 100);
  QRgb face = zem::ui::GetSysColor(zem::ui::SysColor::ButtonFace).rgb();
  QImage empty = Grab(control);
  EXPECT_EQ(empty.pixel(50, 50), face);
  EXPECT_EQ(empty.pixel(0, 0), face);

  // 20 x 10 fits as 100 x 50 at the top; the face shows below.
  control.SetDib(Solid(20, 10, Qt::red).release());
  // The scale is the smaller of 100/20 and 100/10, that is 5. The points at y 5 and 45 therefore
  // lie in the picture, those at 60 and 95 below its lower edge at 50.
  QImage shown = Grab(control);
  EXPECT_EQ(shown.pixel(50, 5), QColor(Qt::red).rgb());
  EXPECT_EQ(shown.pixel(95, 45), QColor(Qt::red).rgb());
  EXPECT_EQ(shown.pixel(50, 60), face);
  EXPECT_EQ(shown.pixel(50, 95), face);
  EXPECT_EQ(control.DrawMode, 1);
}

TEST(DibControl, NameBoxFollowsThePicture) {
  QWidget parent;
  // The edit and the control are created with the parent and never deleted here; the parent takes
  // them down with it.
  auto* edit = new zem::ui::Edit(&parent, 1004, 260);
  auto* control = new TDibControl(&parent, 1000, "", 0, 0, 50, 50);
  control->SetNameBox(edit);
  control->UpdateNameDisplay();
  EXPECT_EQ(edit->Text(), "");

  // A picture that isn't embedded shows its Name in the box, an embedded one a fixed word instead.
  auto* linked = new TkrPicture;
  linked->Name = "/bilder/haus.bmp";
  linked->Embedded = false;
  control->SetPicture(linked);
  EXPECT_EQ(edit->Text(), "/bilder/haus.bmp");

  // Pasting replaces only the graphic: the name goes, the link mark stays.
  control->SetDib(Solid(4, 4, Qt::blue).release());
  // SetDib keeps the same TkrPicture object and changes its content, so the pointer held by the
  // test is still good here. With the link mark kept and the name gone, the box has nothing to
  // show.
  EXPECT_EQ(control->GetPicture(), linked);
  EXPECT_FALSE(linked->Embedded);
  EXPECT_EQ(edit->Text(), "");

  // A fresh TkrPicture counts as embedded, though it has no graphic yet. The pointer in linked
  // isn't used from here on, as the control has been given another picture.
  control->SetPicture(new TkrPicture);
  EXPECT_EQ(edit->Text(), "Eingebettet");
  control->SetPicture(nullptr);
  EXPECT_EQ(edit->Text(), "");
}

TEST(DibControl, TransferCopiesTheBitmap) {
  TDibControl control(nullptr, 1000, "", 0, 0, 50, 50);
  TkrDib* buffer = nullptr;
  // Size only answers how much a transfer takes; it neither reads nor writes the buffer. Set and
  // Get return the same 4.
  EXPECT_EQ(control.Transfer(&buffer, zem::ui::TransferDirection::Size), 4);
  EXPECT_EQ(control.GetPicture(), nullptr);

  // Without a picture, or with a picture that is no bitmap: "Wrong Type",
  // the buffer untouched.
  try {
    control.Transfer(&buffer, zem::ui::TransferDirection::Get);
    ADD_FAILURE() << "no exception";
  } catch (const TXBase& x) {
    EXPECT_STREQ(x.Why, "Wrong Type");
  }
  // A picture object alone isn't enough for Get: without a bitmap graphic it throws just as it
  // does with no picture.
  control.SetPicture(new TkrPicture);
  EXPECT_THROW(control.Transfer(&buffer, zem::ui::TransferDirection::Get), TXBase);
  EXPECT_EQ(buffer, nullptr);

  // Set makes a copy: source stays with its unique_ptr, and the control holds a different TkrDib.
  // If the control kept the pointer itself, both would free it.
  std::unique_ptr<TkrDib> source = Solid(3, 2, Qt::green);
  TkrDib* in = source.get();
  EXPECT_EQ(control.Transfer(&in, zem::ui::TransferDirection::Set), 4);
  EXPECT_EQ(in, source.get());
  auto* graphic = dynamic_cast<TkrDibGraphic*>(control.GetPicture()->Graphic);
  ASSERT_NE(graphic, nullptr);
  EXPECT_NE(graphic->Dib, source.get());
  EXPECT_EQ(graphic->Type, pictBitmap);

  // Get replaces the pointer in the buffer by a new copy. The bitmap that was there is given up to
  // Transfer, so it must come from the heap, and the caller deletes only what it finds in out
  // afterwards.
  TkrDib* out = new TkrDib(*source);
  TkrDib* old = out;
  EXPECT_EQ(control.Transfer(&out, zem::ui::TransferDirection::Get), 4);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, old);
  EXPECT_NE(out, graphic->Dib);
  EXPECT_EQ(out->Width(), 3);
  EXPECT_EQ(out->Height(), 2);
  delete out;
}

// Both load buttons act on the same picture control, and that control writes to the dialog's name
// box, so a picture from either source updates the same display.
TEST(OpenPictureDialog, ChildrenAndClear) {
  TOpenPictureDlg dialog(nullptr);
  ASSERT_NE(dialog.Template(), nullptr);
  EXPECT_EQ(dialog.HelpId, 12900);
  EXPECT_EQ(dialog.PictureControl()->NameBox(), dialog.NameBox());
  EXPECT_TRUE(dialog.NameBox()->isReadOnly());
  EXPECT_EQ(dialog.FileButton()->Control, dialog.PictureControl());
  EXPECT_EQ(dialog.ClipboardButton()->Control, dialog.PictureControl());
  EXPECT_TRUE(dialog.ClipboardButton()->isHidden());
  EXPECT_EQ(dialog.PictureControl()->GetPicture(), nullptr);
  EXPECT_EQ(dialog.FileButton()->text(), QString::fromUtf8("Öffnen..."));

  // Clearing puts in an empty picture rather than none, so a cleared control differs from the null
  // of an untouched one.
  dialog.ClearButton()->click();
  TkrPicture* picture = dialog.PictureControl()->GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(picture->IsEmpty());
  EXPECT_EQ(dialog.NameBox()->Text(), "Eingebettet");
}

TEST(DibControlButton, BaseClickBeeps) {
  Boxes boxes;
  TOpenPictureDlg dialog(nullptr);
  // Declared after the dialog, the button is destroyed first and leaves its parent's child list;
  // in the reverse order the dialog would try to delete an object on the stack.
  TDibControlButton button(&dialog, 1003, dialog.PictureControl());
  button.click();
  EXPECT_EQ(boxes.beeps, 1);
}

struct FileCase {
  const char* name;
  test::Bytes bytes;
};

// With these storage options only linking is left, so no options dialog may appear. If one did,
// click() would block in it and RunWithTimeout would report the failure.
TEST(DibFromFileBtn, LinkOnlyLoadsWithoutAsking) {
  Boxes boxes;
  test::TempDir dir;
  std::string path = dir.File("ROT.BMP");
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(path), "BMP"));
  TOpenPictureDlg dialog(nullptr);
  dialog.FileButton()->SetStorageOptions(true, false);
  dialog.FileButton()->TypeMask = 96 | 2;
  zem::ui::DialogAnswer answer;
  answer.text = path;
  // The answer must be queued before the click, because the file dialog takes it from the queue
  // instead of asking a user.
  zem::ui::QueueDialogAnswer(answer);
  EXPECT_TRUE(test::RunWithTimeout([&] { dialog.FileButton()->click(); }, 5000));
  TkrPicture* picture = dialog.PictureControl()->GetPicture();
  ASSERT_NE(picture, nullptr);
  EXPECT_FALSE(picture->Embedded);
  EXPECT_STREQ(picture->Name.c_str(), path.c_str());
  ASSERT_NE(picture->Graphic, nullptr);
  EXPECT_EQ(picture->Graphic->GetWidth(), 8);
  EXPECT_EQ(dialog.NameBox()->Text(), path);
  EXPECT_TRUE(boxes.shown.empty());

  // Cancel in the file dialog changes nothing.
  zem::ui::DialogAnswer cancel;
  cancel.ok = false;
  zem::ui::QueueDialogAnswer(cancel);
  dialog.FileButton()->click();
  // Comparing the pointer, not just the content, shows that the picture object wasn't replaced by
  // an equal one.
  EXPECT_EQ(dialog.PictureControl()->GetPicture(), picture);
}

TEST(DibFromFileBtn, UnreadableFilesLeaveThePicture) {
  test::TempDir dir;
  test::Bytes truncated = test::MakeBmp({.width = 64, .height = 64, .bitCount = 24});
  // One row of this picture alone would need 2147483647 * 3 = 6442450941 bytes, more than 32 bits
  // can count, so the size must be rejected and not wrapped to a small one.
  test::Bytes huge = test::MakeBmp({.width = 0x7FFFFFFF, .height = 0x7FFFFFFF, .bitCount = 24});
  FileCase cases[] = {{"KURZ.BMP", truncated},
                      {"RIESIG.BMP", huge},
                      {"LEER.GIF", {}},
                      {"TEXT.TXT", {'a', 'b'}},
                      {"FEHLT.BMP", {}}};
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each file, so that the count of exactly one box belongs to this file
    // alone.
    Boxes boxes;
    std::string path = dir.File(c.name);
    // LEER.GIF and FEHLT.BMP both have no bytes, but only the first is written: one case is an
    // empty file, the other a path that doesn't exist.
    if (std::string(c.name) != "FEHLT.BMP")
      test::WriteFile(path, std::string(c.bytes.begin(), c.bytes.end()));
    TOpenPictureDlg dialog(nullptr);
    dialog.FileButton()->SetStorageOptions(true, false);
    // Clearing first gives the control a picture object, so an unchanged pointer means that the
    // old picture was kept; null before and after would prove less.
    dialog.ClearButton()->click();
    TkrPicture* before = dialog.PictureControl()->GetPicture();
    zem::ui::DialogAnswer answer;
    answer.text = path;
    zem::ui::QueueDialogAnswer(answer);
    EXPECT_TRUE(test::RunWithTimeout([&] { dialog.FileButton()->click(); }, 5000));
    EXPECT_EQ(dialog.PictureControl()->GetPicture(), before);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Could not read the image.");
    EXPECT_EQ(boxes.shown[0].caption, "Reading Image");
    EXPECT_EQ(boxes.shown[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
  }
}

TEST(DibFromFileBtn, BothWaysAskWithLinkChecked) {
  test::TempDir dir;
  std::string path = dir.File("BLAU.BMP");
  QImage image(5, 5, QImage::Format_RGB32);
  image.fill(Qt::blue);
  ASSERT_TRUE(image.save(QString::fromStdString(path), "BMP"));
  // The pick is the index of the radio button: 0 embeds and 1 links. Cancelling there loads
  // nothing, although a file was already chosen.
  struct Case {
    int pick;  // -1 cancel
    bool loaded;
    bool embedded;
  } cases[] = {{-1, false, false}, {0, true, true}, {1, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pick);
    Boxes boxes;
    TOpenPictureDlg dialog(nullptr);
    zem::ui::DialogAnswer answer;
    answer.text = path;
    zem::ui::QueueDialogAnswer(answer);
    // Noted inside the callback and checked after the click: the options dialog is gone by then,
    // and flags still false also reveal that it never appeared.
    bool checkedLink = false, copyDisabled = false;
    // The file dialog is answered from the queue, so the modal window this waits for is the
    // options dialog that follows it.
    test::WhenModalShown([&](QWidget* window) {
      auto* options = dynamic_cast<TDibImportOptionsDlg*>(window);
      ASSERT_NE(options, nullptr);
      checkedLink = options->Radio(1)->isChecked() && !options->Radio(0)->isChecked();
      copyDisabled = !options->Radio(2)->isEnabled() && options->Radio(0)->isEnabled();
      if (c.pick < 0) {
        options->CmCancel();
      } else {
        options->Radio(c.pick)->setChecked(true);
        options->CmOk();
      }
    });
    EXPECT_TRUE(test::RunWithTimeout([&] { dialog.FileButton()->click(); }, 5000));
    EXPECT_TRUE(checkedLink);
    EXPECT_TRUE(copyDisabled);
    TkrPicture* picture = dialog.PictureControl()->GetPicture();
    EXPECT_EQ(picture != nullptr, c.loaded);
    if (picture) {
      EXPECT_EQ(picture->Embedded, c.embedded);
      EXPECT_EQ(dialog.NameBox()->Text(), c.embedded ? "Eingebettet" : path);
    }
  }
}

// With at most one way allowed there is nothing to ask: the function returns true at once with the
// index of that way, or 0 when none is allowed. Starting choice at -1 shows that it is written
// each time.
TEST(ImportChoice, DefaultsWithoutAsking) {
  struct Case {
    bool embed, link, copy;
    int choice;
  } cases[] = {{false, true, false, 1},
               {false, false, true, 2},
               {true, false, false, 0},
               {false, false, false, 0}};
  for (const Case& c : cases) {
    int choice = -1;
    EXPECT_TRUE(ChooseImportOption(nullptr, c.embed, c.link, c.copy, choice));
    EXPECT_EQ(choice, c.choice);
  }
}

TEST(DibFromClipboardBtn, PastesABitmapOrComplains) {
  Boxes boxes;
  TOpenPictureDlg dialog(nullptr);
  QGuiApplication::clipboard()->setText("kein Bild");
  // The button is hidden in this dialog, yet click() works, since Qt asks only whether a button is
  // enabled.
  dialog.ClipboardButton()->click();
  EXPECT_EQ(dialog.PictureControl()->GetPicture(), nullptr);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Die Zwischenablage enth\xE4lt keine geeigneten Bilddaten.");
  EXPECT_EQ(boxes.shown[0].caption, "Bild einf\xFCgen");
  EXPECT_EQ(boxes.shown[0].Icon(), zem::ui::MB_ICONEXCLAMATION);

  QImage image(6, 4, QImage::Format_RGB32);
  image.fill(Qt::green);
  QGuiApplication::clipboard()->setImage(image);
  dialog.ClipboardButton()->click();
  TkrPicture* picture = dialog.PictureControl()->GetPicture();
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(picture->Graphic, nullptr);
  EXPECT_EQ(picture->Graphic->GetWidth(), 6);
  // Still the one box from the text attempt: a successful paste reports nothing.
  EXPECT_EQ(boxes.shown.size(), 1u);
}

}  // namespace
}  // namespace cvn
