// The shared dialogs offscreen: the centred dialog's help contexts and place,
// the one-line input, the progress and printing dialogs, the folder browser,
// the tool-tip relay, the start logo and the about box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/commondialogs.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/uitext.h"
#include "runtime/imaging/win/krdibimage.h"
#include "runtime/imaging/win/krlogo.h"
#include "runtime/krlib/win/krctrls.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprintsvc.h"
#include "runtime/krlib/win/krwnds20.h"
#include "uitest.h"

namespace cvn {
namespace {

using zem::ui::DialogItem;
using zem::ui::ProgramResources;

// Gives null if the id belongs to another kind of control or to none; the tests use the result
// directly, so the id must be that of a label.
QLabel* Label(zem::ui::Dialog& dialog, int id) {
  return qobject_cast<QLabel*>(dialog.Control(id));
}

QPushButton* Button(zem::ui::Dialog& dialog, int id) {
  return qobject_cast<QPushButton*>(dialog.Control(id));
}

// Halves are cut by integer division. For dialogs the callers pass the size of the frame, not of
// the client area, since pos() counts from the frame's corner.
QPoint ScreenCentreFor(QSize size) {
  QSize screen = zem::ui::ScreenSize();
  return QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2);
}

// A frame that records the help requests that reach it.
class HelpFrame : public zem::ui::MdiFrame {
 public:
  HelpFrame() : zem::ui::MdiFrame("Rahmen") {}
  // Records without calling the base, so the test sees the id and no help is opened.
  void EvHelp(bool fromMenu, int id) override { requests.push_back(id); }
  std::vector<int> requests;
};

TEST(CenteredDialog, HelpContextFromButtonAndF1) {
  zem::ui::DialogTemplate t;
  t.cx = 120;
  t.cy = 40;
  DialogItem help;
  help.kind = DialogItem::Kind::Button;
  help.id = 9;
  help.x = 60;
  help.y = 20;
  help.cx = 50;
  help.cy = 14;
  help.text = "&Hilfe";
  t.items = {help};
  // The template has to be registered before the dialog is built, as the dialog looks it up by its
  // id. The registry is shared, hence the Clear() at the end.
  ProgramResources().AddDialog(12900, t);

  HelpFrame frame;
  frame.show();
  // The title is split after \xF6 because a hex escape takes in every hex digit that follows, and
  // the two f of the next word would become part of it.
  TCenteredDlg dialog(&frame, 12900,
                      "Bild \xF6"
                      "ffnen",
                      12900);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Bild öffnen"));
  EXPECT_EQ(dialog.pos(), ScreenCentreFor(dialog.frameGeometry().size()));

  Button(dialog, 9)->click();
  QTest::keyClick(Button(dialog, 9), Qt::Key_F1);
  zem::ui::HelpInfo carried;
  carried.dwContextId = 4711;
  dialog.EvHelp(carried);
  // The button and F1 both send the dialog's own context raised by 10000, 12900 becoming 22900. A
  // context carried in the help request, here 4711, goes through unchanged.
  EXPECT_EQ(frame.requests, (std::vector<int>{22900, 22900, 4711}));
  ProgramResources().Clear();
}

// No template is registered under this id. Execute() returns -1 instead of a button's id, so a
// caller can tell this from OK or Cancel.
TEST(CenteredDialog, MissingTemplateDoesNotRun) {
  TCenteredDlg dialog(nullptr, 4242, nullptr, 0);
  EXPECT_EQ(dialog.Template(), nullptr);
  EXPECT_EQ(dialog.Execute(), -1);
  EXPECT_FALSE(dialog.Create());
}

// Runs the input dialog; `act` works on it while it is shown.
int RunInput(char* buffer, int maxLength, int mode, std::function<void(TInputStringDlg&)> act) {
  // Execute() blocks until the dialog ends, so act is registered first and must itself close the
  // dialog, or the timeout fails the test. The result is 1 for OK and 2 for Cancel, the ids of the
  // two buttons.
  TInputStringDlg dialog(nullptr, "Eingabe", "Ihr Name:", buffer, maxLength, mode);
  int result = 0;
  test::WhenModalShown([&](QWidget*) { act(dialog); });
  EXPECT_TRUE(test::RunWithTimeout([&] { result = dialog.Execute(); }, 5000));
  return result;
}

// Mode 1 masks only what is displayed; the buffer still receives the typed text. The limit of 10
// leaves out the terminating null, so the buffer has 11 bytes.
TEST(InputStringDialog, PromptEchoAndTransfer) {
  struct Case {
    int mode;
    const char* typed;
    const char* shown;
  } cases[] = {{0, "geheim", "geheim"}, {1, "geheim", "******"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    char buffer[11] = "alt";
    int result = RunInput(buffer, 10, c.mode, [&](TInputStringDlg& dialog) {
      EXPECT_EQ(dialog.GetDlgItemText(200), "Ihr Name:");
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Eingabe"));
      auto* edit = qobject_cast<QLineEdit*>(dialog.Control(201));
      EXPECT_EQ(edit->text(), QStringLiteral("alt"));
      edit->clear();
      QTest::keyClicks(edit, c.typed);
      EXPECT_EQ(edit->displayText(), QString::fromLatin1(c.shown));
      // Return in the edit field acts as OK, which is what copies the text to the buffer.
      QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(buffer, c.typed);
  }
}

TEST(InputStringDialog, LimitAndCancel) {
  char buffer[6] = "abc";
  int result = RunInput(buffer, 5, 0, [](TInputStringDlg& dialog) {
    auto* edit = qobject_cast<QLineEdit*>(dialog.Control(201));
    QTest::keyClicks(edit, "defghij");
    // The limit counts the text already there: "abc" leaves room for two more characters, so "de"
    // is taken and "fghij" dropped.
    EXPECT_EQ(edit->text(), QStringLiteral("abcde"));
    Button(dialog, 2)->click();
  });
  EXPECT_EQ(result, 2);
  EXPECT_STREQ(buffer, "abc");

  // OK stops at the buffer's limit.
  result = RunInput(buffer, 5, 0, [](TInputStringDlg& dialog) {
    QTest::keyClicks(dialog.Control(201), "xyz");
    Button(dialog, 1)->click();
  });
  EXPECT_EQ(result, 1);
  // Cancel left "abc" in the buffer, so this run starts from it again; x and y fit, z doesn't.
  EXPECT_STREQ(buffer, "abcxy");
}

TEST(ProgressDialog, CancelSetsFlagAndDialogStays) {
  for (bool allowCancel : {false, true}) {
    SCOPED_TRACE(allowCancel);
    // The flag is global. Setting it beforehand shows that the dialog's constructor resets it, so
    // a cancel from an earlier run can't stop the next one.
    SetProgressCancelFlag(1);
    {
      TProgressDlg dialog(nullptr, "Index aufbauen", allowCancel);
      EXPECT_EQ(GetProgressCancelFlag(), 0);
      ASSERT_EQ(GetPrimaryProgressBar(), dialog.Bar());
      EXPECT_EQ(dialog.Bar()->Id(), 201);
      ASSERT_TRUE(dialog.Create());
      EXPECT_EQ(Button(dialog, 2)->isEnabled(), allowCancel);
      // The label with id 201 in the template only marks the place: the bar takes over its id and
      // the label is hidden.
      EXPECT_FALSE(Label(dialog, 201)->isVisible());
      EXPECT_TRUE(dialog.Bar()->isVisible());

      // Called directly, past the button, so the case without cancelling shows that the handler
      // checks the permission itself and doesn't rely on the button being disabled.
      dialog.EvControl(2);
      EXPECT_EQ(GetProgressCancelFlag(), allowCancel ? 1 : 0);
      // Neither closing nor Escape ends the dialog; it goes away only when the code that runs the
      // work destroys it.
      EXPECT_FALSE(dialog.close());
      QTest::keyClick(&dialog, Qt::Key_Escape);
      EXPECT_TRUE(dialog.isVisible());
    }
    // The destructor withdraws the bar, so progress reported afterwards can't reach a deleted
    // widget.
    EXPECT_EQ(GetPrimaryProgressBar(), nullptr);
  }
}

// A progress box is as wide as its title needs beside the title bar's
// buttons: the long title of deleting marked records is not cut.
TEST(ProgressDialog, WideEnoughForItsTitle) {
  const char* title = "Markierte Datens\xE4tze l\xF6schen";
  TProgressDlg dialog(nullptr, title, false);
  ASSERT_TRUE(dialog.Create());
  // Measured in bold, with 100 pixels added for the title bar's buttons.
  QFont bold = QApplication::font();
  bold.setBold(true);
  const int titleWidth = QFontMetrics(bold).horizontalAdvance(zem::ui::ToQString(title));
  EXPECT_GE(dialog.width(), titleWidth + 100) << titleWidth;
  // The bar spans the box, the button stays in its middle.
  const QRect bar = dialog.Bar()->geometry();
  // Compares the left margin with the right one. QRect::right() is the last pixel inside, hence
  // the -1; 2 pixels of rounding are allowed.
  EXPECT_LE(std::abs(bar.left() - (dialog.width() - 1 - bar.right())), 2);
  const QRect cancel = Button(dialog, 2)->geometry();
  EXPECT_LE(std::abs(cancel.center().x() - dialog.width() / 2), 2);
}

// Fixed names make the expected lines independent of the printers installed on the machine.
class FakePrinterServices : public TkrPrintServices {
 public:
  std::string PrinterDeviceName(const TkrPrinter*) override { return "Laser 5"; }
  std::string PrinterOutputPort(const TkrPrinter*) override { return "LPT1:"; }
};

TEST(AbortDialog, LinesCancelAndLongNames) {
  FakePrinterServices services;
  SetPrintServices(&services);
  struct Case {
    std::string document, file;
    std::string line1, line3;
  } cases[] = {
      {"Rechnung", "", "Rechnung", "LPT1:"},
      {"Rechnung", "/tmp/r.txt", "Rechnung", "in Datei /tmp/r.txt"},
      {std::string(300, 'D'), "/t/" + std::string(300, 'F'), std::string(103, 'D'),
       "in Datei /t/" + std::string(91, 'F')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line3);
    PrintAbortFlag = false;
    TAbortDlg dialog(nullptr, c.document.c_str(), c.file.c_str(), nullptr);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Drucken"));
    EXPECT_EQ(dialog.GetDlgItemText(101), c.line1);
    EXPECT_EQ(dialog.GetDlgItemText(102), "Laser 5");
    EXPECT_EQ(dialog.GetDlgItemText(103), c.line3);
    EXPECT_EQ(dialog.pos(), ScreenCentreFor(dialog.frameGeometry().size()));

    // Cancel only sets the flag and changes the texts. The dialog stays up until its owner, which
    // has to look at the flag, takes it down.
    Button(dialog, 2)->click();
    EXPECT_TRUE(PrintAbortFlag);
    EXPECT_EQ(dialog.GetDlgItemText(102), "");
    EXPECT_EQ(dialog.GetDlgItemText(103), "ABGEBROCHEN");
    EXPECT_TRUE(dialog.isVisible());
  }
  PrintAbortFlag = false;
  // The services object lives on this function's stack, so the global pointer to it must be reset
  // before the return.
  SetPrintServices(nullptr);
}

// The length given is that of the text without its null: 10 characters, "/home/anwe", fill the 11
// bytes. On Cancel the result is false and the old text stays.
TEST(FolderBrowser, ChosenFolderIsCutCancelLeavesDestination) {
  char destination[11] = "vorher";
  zem::ui::DialogAnswer answer;
  answer.ok = false;
  zem::ui::QueueDialogAnswer(answer);
  EXPECT_FALSE(BrowseForFolder(nullptr, "Verzeichnis", destination, 10));
  EXPECT_STREQ(destination, "vorher");

  answer.ok = true;
  answer.text = "/home/anwender/bilder";
  zem::ui::QueueDialogAnswer(answer);
  EXPECT_TRUE(BrowseForFolder(nullptr, "Verzeichnis", destination, 10));
  EXPECT_STREQ(destination, "/home/anwe");
}

class RecordingToolTip : public TToolTipWindow {
 public:
  void RelayEvent(const TRelayedMessage& message) override { messages.push_back(message); }
  std::vector<TRelayedMessage> messages;
};

// Five inputs, two relayed: 0x201 is the left button going down and 0x205 the right one going up,
// both on the edit field. The click on the dialog itself and the key press are not passed on.
TEST(ToolTipRelay, RelaysMouseMessagesOfChildrenOnly) {
  TInputStringDlg dialog(nullptr, "Eingabe", "Text", nullptr, 10, 0);
  ASSERT_TRUE(dialog.Create());
  RecordingToolTip tip;
  ASSERT_TRUE(InstallToolTipRelay(&dialog, &tip));
  QWidget* edit = dialog.Control(201);
  QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(4, 5));
  QTest::mouseRelease(edit, Qt::RightButton, {}, QPoint(4, 5));
  QTest::mouseClick(&dialog, Qt::LeftButton);
  QTest::keyClick(edit, Qt::Key_A);
  ASSERT_EQ(tip.messages.size(), 2u);
  EXPECT_EQ(tip.messages[0].Window, edit);
  EXPECT_EQ(tip.messages[0].Message, 0x201u);
  EXPECT_EQ(tip.messages[0].Position, QPoint(4, 5));
  EXPECT_EQ(tip.messages[1].Message, 0x205u);

  // The relay is kept in globals, so it has to be removed while the dialog and the tip window
  // still exist.
  RemoveToolTipRelay(&dialog);
  EXPECT_EQ(g_hwndDlg, nullptr);
  QTest::mouseClick(edit, Qt::LeftButton);
  EXPECT_EQ(tip.messages.size(), 2u);
}

// EXPECT_DEATH runs its block in a child process, so a relay installed there never reaches this
// one, and the second block starts without any. Only one relay can exist at a time, and only its
// own window may remove it.
TEST(ToolTipRelayDeathTest, SecondRelayAndWrongRemovalStop) {
  RecordingToolTip tip;
  QWidget first, second;
  EXPECT_DEATH(
      {
        InstallToolTipRelay(&first, &tip);
        InstallToolTipRelay(&second, &tip);
      },
      "g_hwndDlg == 0 && g_hwndTT == 0, file krdlgs20, line 334");
  EXPECT_DEATH(
      {
        InstallToolTipRelay(&first, &tip);
        RemoveToolTipRelay(&second);
      },
      "hwndDlg == g_hwndDlg, file krdlgs20, line 347");
}

std::unique_ptr<TkrDib> Picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0, 80, 160));
  QPainter painter(&image);
  painter.setPen(QPen(Qt::yellow, 3));
  painter.drawEllipse(image.rect().adjusted(6, 6, -6, -6));
  // The painter must be finished before the image is converted, as it still holds the image until
  // then.
  painter.end();
  return ImageToDib(image);
}

TEST(StartLogo, CentredAndClosesAfterItsTime) {
  // The logo deletes itself when its time is up, so it is made with new and watched through a
  // QPointer, which turns null at that moment.
  QPointer<TStartLogo> logo = new TStartLogo(nullptr, Picture(400, 300).release(), 150);
  logo->Create();
  EXPECT_EQ(logo->size(), QSize(400, 300));
  if (zem::ui::ScreenSize() == QSize(800, 600)) {
    // (800 - 400) / 2 = 200 and (600 - 300) / 2 = 150, written out so that this check doesn't lean
    // on the helper's formula.
    EXPECT_EQ(logo->pos(), QPoint(200, 150));
  } else {
    EXPECT_EQ(logo->pos(), ScreenCentreFor(QSize(400, 300)));
  }
  EXPECT_TRUE(logo->Timers().IsRunning(1));
  EXPECT_TRUE(test::WaitUntil([&] { return logo.isNull(); }, 5000));
}

// A bitmap whose file couldn't be loaded is accepted and counts as 0 x 0.
TEST(StartLogo, UnreadablePictureIsEmpty) {
  auto* unreadable = new TkrDib;
  unreadable->LoadFile("/nonexistent/LOGO.BMP");
  TStartLogo logo(nullptr, unreadable, 10000);
  EXPECT_EQ(logo.DibSize(), QSize(0, 0));
}

class AboutClient : public TkrMdiClient {
 public:
  void GetVersionInfo(char* name, char* line2, char* line3, char* line4, char* description,
                      int& version, int& revision) override {
    std::strcpy(name, "Calveron Laufzeit");
    std::strcpy(line2, "Lizenziert f\xFCr: Muster GmbH");
    std::strcpy(line3, "Seriennummer 0815-4711");
    std::strcpy(line4, "Einzelplatz-Ausgabe");
    // Fills the description to 255 characters plus the null, so the caller's buffer must hold 256.
    // The copy below takes 28 bytes, without the terminator, so the text runs on into the x.
    std::memset(description, 'x', 255);
    description[255] = '\0';
    std::memcpy(description, "Datenbanksystem f\xFCr Windows ", 28);
    version = 302;
    revision = 5;
  }
  // Ownership passes to the caller, which gets a new bitmap on each call.
  TkrDib* GetAboutBitmap() override { return Picture(120, 120).release(); }
};

TEST(AboutBox, TextsPictureAndVersionLine) {
  AboutClient client;
  // The checks run inside the callback; without this flag a box that never appeared would leave
  // them all unexecuted and the test green.
  bool seen = false;
  test::WhenModalShown([&](QWidget* window) {
    auto* dialog = dynamic_cast<TInfoDlg*>(window);
    ASSERT_NE(dialog, nullptr);
    seen = true;
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Info"));
    EXPECT_EQ(dialog->GetDlgItemText(210), "Calveron Laufzeit");
    EXPECT_EQ(dialog->GetDlgItemText(211), "Lizenziert f\xFCr: Muster GmbH");
    // The order on screen differs from that of the parameters: line4 goes to 212 and line3 to 213.
    EXPECT_EQ(dialog->GetDlgItemText(212), "Einzelplatz-Ausgabe");
    EXPECT_EQ(dialog->GetDlgItemText(213), "Seriennummer 0815-4711");
    // The version comes as one number with two decimals: 302 gives 3 and 02, with the leading zero
    // kept.
    EXPECT_EQ(dialog->GetDlgItemText(214), "Version 3.02   Revision 5");
    EXPECT_EQ(dialog->GetDlgItemText(215).size(), 255u);
    EXPECT_EQ(dialog->Picture()->geometry(),
              dialog->Control(200)->geometry().adjusted(3, 3, -3, -3));
    EXPECT_EQ(dialog->pos(), ScreenCentreFor(dialog->frameGeometry().size()));
    if (const char* dir = std::getenv("ZEM_SCREENSHOT_DIR"))
      dialog->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/aboutbox.png"));
    QTest::keyClick(dialog, Qt::Key_Return);
  });
  EXPECT_TRUE(test::RunWithTimeout([&] { client.ShowAbout(); }, 5000));
  EXPECT_TRUE(seen);
}

// With a null bitmap the dialog is still created and Picture() still returns a control, one of
// size 0 x 0.
TEST(AboutBox, WithoutPictureTheControlStaysEmpty) {
  TInfoDlg dialog(nullptr, kInfoDialog, nullptr);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.Picture()->DibSize(), QSize(0, 0));
}

}  // namespace
}  // namespace cvn
