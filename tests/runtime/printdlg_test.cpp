// The print dialog offscreen: how a destination record is shown and what
// comes back of the choices, the file name's extension, the set-up button,
// browsing for a long path, and a destination the dialog has no button for.
#include "runtime/reports/win/printdlg.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/commondialogs.h"
#include "platform/ui/messagebox.h"
#include "runtime/krlib/win/krprinter.h"
#include "uitest.h"

namespace cvn {
namespace {

TPrintDestination Destination(int16_t kind, const char* file, int16_t format) {
  TPrintDestination d;
  d.Destination = kind;
  std::strncpy(d.FileName, file, sizeof d.FileName - 1);
  d.Format = format;
  return d;
}

class PrintDialogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    zem::ui::SetMessageBoxResponder({});
    zem::ui::ClearDialogAnswers();
  }
  // Runs the dialog; act is called with it once it shows, then OK is pressed
  // (unless act closed it). Answers whether it ended with OK.
  bool Run(TPrintDestination& d, const std::function<void(TPrintPreviewDlg&)>& act) {
    TPrintPreviewDlg dialog(nullptr, &printer_, &d, "Kundenliste", nullptr);
    int result = 0;
    QTimer::singleShot(0, &dialog, [&] {
      act(dialog);
      if (dialog.isVisible()) dialog.EvControl(zem::ui::kIdOk);
    });
    EXPECT_TRUE(test::RunWithTimeout([&] { result = dialog.Execute(); }, 5000));
    return result == zem::ui::kIdOk;
  }
  static void SetName(TPrintPreviewDlg& dialog, const char* name) {
    dialog.SetDlgItemText(kPrintFileName, name);
  }
  TkrPrinter printer_;
};

TEST_F(PrintDialogTest, OutOfRangeValuesShowAsPreviewAndWindowsText) {
  TPrintDestination d = Destination(0, "", 7);
  bool previewChecked = false, textChecked = false, editEnabled = true;
  std::string document;
  ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) {
    previewChecked = dialog.IsChecked(kPrintToPreview);
    textChecked = dialog.IsChecked(kPrintFormatData + 2);
    editEnabled = dialog.Control(kPrintFileName)->isEnabled();
    document = dialog.GetDlgItemText(kPrintDocumentName);
    EXPECT_EQ(d.Destination, 2);
    EXPECT_EQ(d.Format, 3);
  }));
  EXPECT_TRUE(previewChecked);
  EXPECT_TRUE(textChecked);
  EXPECT_FALSE(editEnabled);
  EXPECT_EQ(document, "Kundenliste");
  EXPECT_EQ(d.Destination, 2);
  EXPECT_EQ(d.Format, 3);
}

TEST_F(PrintDialogTest, FileNamesGetTheExtensionOfTheFormat) {
  struct Case {
    const char* name;
    int format;  // the button clicked, 1 to 4
    const char* expected;
  } cases[] = {
      {"/tmp/liste", 4, "/tmp/liste.HTM"},
      {"/tmp/liste", 1, "/tmp/liste.PRD"},
      {"/tmp/liste", 2, "/tmp/liste.TXT"},
      {"/tmp/liste.dat", 4, "/tmp/liste.dat"},
      {"my.dir/report", 3, "my.dir/report.TXT"},
      {"C:\\my.dir\\report", 1, "C:\\my.dir\\report.PRD"},
  };
  for (const Case& c : cases) {
    TPrintDestination d = Destination(1, "", 3);
    ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) {
      // A format button chooses the file as destination.
      dialog.EvCommand(kPrintFormatData + c.format - 1);
      EXPECT_TRUE(dialog.IsChecked(kPrintToFile));
      EXPECT_FALSE(dialog.IsChecked(kPrintToPrinter));
      EXPECT_TRUE(dialog.Control(kPrintFileName)->isEnabled());
      SetName(dialog, c.name);
    }));
    EXPECT_EQ(d.Destination, 3) << c.name;
    EXPECT_EQ(d.Format, c.format) << c.name;
    EXPECT_STREQ(d.FileName, c.expected);
  }
}

TEST_F(PrintDialogTest, AnEmptyFileNameKeepsTheDialogOpen) {
  std::vector<zem::ui::MessageBoxRequest> boxes;
  zem::ui::SetMessageBoxResponder([&](const zem::ui::MessageBoxRequest& r) {
    boxes.push_back(r);
    return zem::ui::IDOK;
  });
  TPrintDestination d = Destination(3, "", 3);
  ASSERT_FALSE(Run(d, [&](TPrintPreviewDlg& dialog) {
    dialog.EvControl(zem::ui::kIdOk);
    EXPECT_TRUE(dialog.isVisible());
    dialog.EvControl(zem::ui::kIdCancel);
  }));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Geben Sie einen Dateinamen an.");
  EXPECT_EQ(boxes[0].caption, "Drucken in Datei");
  EXPECT_EQ(boxes[0].Icon(), zem::ui::MB_ICONEXCLAMATION);
}

TEST_F(PrintDialogTest, SetupChoosesThePrinterAndBrowseTheFile) {
  TPrintDestination d = Destination(3, "/tmp/liste.txt", 2);
  ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) {
    zem::ui::QueueDialogAnswer({});
    dialog.EvCommand(kPrintSetup);
    EXPECT_TRUE(dialog.IsChecked(kPrintToPrinter));
    EXPECT_FALSE(dialog.IsChecked(kPrintToFile));
    EXPECT_TRUE(dialog.IsChecked(kPrintFormatData + 1));
    EXPECT_FALSE(dialog.Control(kPrintFileName)->isEnabled());
    EXPECT_EQ(dialog.GetDlgItemText(kPrintPrinterName), printer_.GetDeviceName());
    // The printer's name is shown once, not again as its port.
    EXPECT_NE(dialog.GetDlgItemText(kPrintPort), printer_.GetDeviceName());
  }));
  EXPECT_EQ(d.Destination, 1);
  EXPECT_EQ(d.Format, 2);

  // A long path from the file dialog arrives whole.
  std::string path = "/tmp/" + std::string(190, 'a') + "/liste.htm";
  d = Destination(1, "", 3);
  ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) {
    zem::ui::QueueDialogAnswer({true, path, 1, {}});
    dialog.EvCommand(kPrintBrowse);
    EXPECT_TRUE(dialog.IsChecked(kPrintToFile));
  }));
  EXPECT_EQ(d.Destination, 3);
  EXPECT_EQ(std::string(d.FileName), path);
  // Cancelled browsing keeps the name and still chooses the file.
  ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) {
    dialog.EvCommand(kPrintToPrinter);
    zem::ui::QueueDialogAnswer({false, "", 1, {}});
    dialog.EvCommand(kPrintBrowse);
  }));
  EXPECT_EQ(d.Destination, 3);
  EXPECT_EQ(std::string(d.FileName), path);
}

// The destinations' group box leaves room for its first button: its frame
// runs above the button, not across it.
TEST_F(PrintDialogTest, TheDestinationBoxFramesItsFirstButton) {
  TPrintDestination d = Destination(1, "", 3);
  ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) {
    QGroupBox* box = nullptr;
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>())
      if (group->title() == "Druckziel") box = group;
    QRadioButton* first = nullptr;
    for (QRadioButton* radio : dialog.findChildren<QRadioButton*>())
      if (radio->text() == "&Drucker") first = radio;
    ASSERT_TRUE(box && first);
    // The frame's top line: the first row that differs from the face at
    // the box's right end, where no title is drawn.
    QImage image = box->grab().toImage();
    const int x = image.width() - 8;
    int frameTop = -1;
    for (int y = 1; y < image.height() && frameTop < 0; ++y)
      if (image.pixel(x, y) != image.pixel(x, 0)) frameTop = y;
    ASSERT_GE(frameTop, 0);
    EXPECT_LT(box->y() + frameTop, first->y());
    EXPECT_GT(box->y() + box->height(), first->y() + first->height());
  }));
}

TEST_F(PrintDialogTest, AWmlDestinationStaysUntilAnotherFormatIsChosen) {
  TPrintDestination d = Destination(3, "/tmp/karte.wml", 5);
  ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) {
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(dialog.IsChecked(kPrintFormatData + i));
  }));
  EXPECT_EQ(d.Format, 5);
  EXPECT_EQ(d.Destination, 3);
  ASSERT_TRUE(Run(d, [&](TPrintPreviewDlg& dialog) { dialog.EvCommand(kPrintFormatData + 3); }));
  EXPECT_EQ(d.Format, 4);
  // Cancel changes nothing of the record but what showing it corrected.
  d = Destination(9, "x", 0);
  ASSERT_FALSE(Run(d, [&](TPrintPreviewDlg& dialog) {
    dialog.EvCommand(kPrintToFile);
    dialog.EvControl(zem::ui::kIdCancel);
  }));
  EXPECT_EQ(d.Destination, 2);
  EXPECT_EQ(d.Format, 3);
  EXPECT_STREQ(d.FileName, "x");
}

}  // namespace
}  // namespace cvn
