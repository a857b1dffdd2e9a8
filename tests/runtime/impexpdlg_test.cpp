// The export dialog: the text-layout sample, the controls that follow the
// file type, the transfer record and the check of the file name.
#include "runtime/tools/impexpdlg.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <cstring>
#include <string>

#include "platform/ui/messagebox.h"
#include "platform/ui/uitext.h"
#include "runtime/datawin/datafram.h"
#include "uitest.h"

namespace cvn {
namespace {

// The numbers are those of the dialog's separator buttons, and 0 means none, which runs the fields
// together. With 203 each field has its own line and an extra blank line ends the record.
TEST(ExportPreview, SampleRecordsPerSeparator) {
  const std::string words = "Tollek;Selvinja;12.5.1998;Wien;23.78\r\n";
  const std::string commas = "Tollek,Selvinja,12.5.1998,Wien,23.78\r\n";
  const std::string quoted = "\"Tollek\",\"Selvinja\",\"12.5.1998\",\"Wien\",\"23.78\"\r\n";
  const std::string lines = "Tollek\r\nSelvinja\r\n12.5.1998\r\nWien\r\n23.78\r\n\r\n";
  const std::string together = "TollekSelvinja12.5.1998Wien23.78\r\n";
  struct Case {
    int separator;
    std::string record;
  } cases[] = {{201, words}, {202, commas}, {203, lines}, {204, quoted}, {0, together}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.separator);
    EXPECT_EQ(ExportPreviewText(c.separator), c.record + c.record + c.record);
  }
}

// Opens the export dialog on a record that selects the table file and the comma. Message boxes are
// collected in "boxes" and answered with OK rather than shown; TearDown removes the responder
// because it captures this fixture. The record is declared before the dialog, which keeps a
// pointer to it, and so outlives it.
class ImportExportDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = TExportRecord{};
    record.TableFile = 1;
    record.TextFile = 0;
    record.Semicolon = 0;
    record.Comma = 1;
    std::strcpy(record.Condition, "Ort = \"Wien\"");
    dialog = std::make_unique<TImportExportDlg>(nullptr, "Export aus Tabelle KUNDEN", true);
    dialog->SetTransferBuffer(&record);
    ASSERT_TRUE(dialog->Create());
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      return zem::ui::IDOK;
    });
  }
  void TearDown() override { zem::ui::SetMessageBoxResponder({}); }
  std::string Preview() { return zem::ui::FromQString(dialog->Preview()->toPlainText()); }

  TExportRecord record;
  std::unique_ptr<TImportExportDlg> dialog;
  std::vector<std::string> boxes;
};

TEST_F(ImportExportDialogTest, TextControlsAndPreviewFollowTheFileType) {
  auto textControlsEnabled = [&](bool on) {
    for (int id : {210, 211, 201, 202, 203, 204, 250})
      EXPECT_EQ(dialog->Choice(id)->isEnabled(), on) << id;
    EXPECT_EQ(dialog->Control(TImportExportDlg::kSeparatorLabel)->isEnabled(), on);
  };
  textControlsEnabled(false);
  EXPECT_EQ(Preview(), "");
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Export aus Tabelle KUNDEN"));

  dialog->Choice(TImportExportDlg::kTextFile)->click();
  textControlsEnabled(true);
  // The preview's CR LF pairs come back from the text widget as single line feeds.
  const std::string comma = "Tollek,Selvinja,12.5.1998,Wien,23.78\n";
  EXPECT_EQ(Preview(), comma + comma + comma);

  dialog->Choice(204)->click();
  EXPECT_EQ(Preview().substr(0, 10), "\"Tollek\",\"");
  EXPECT_EQ(dialog->Preview()->document()->blockCount(), 4);  // three lines and the end

  dialog->Choice(203)->click();
  std::string shown = Preview();
  int wordLines = 0, emptyLines = 0;
  size_t start = 0;
  // Each pass takes the text up to one line feed; if it is found right at the start, the line is
  // empty. Three records of five fields give 15 lines with words and 3 without.
  for (size_t end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1)
    (end == start ? emptyLines : wordLines)++;
  EXPECT_EQ(wordLines, 15);
  EXPECT_EQ(emptyLines, 3);
  EXPECT_EQ(shown.substr(0, 38), "Tollek\nSelvinja\n12.5.1998\nWien\n23.78\n\n");

  dialog->Choice(TImportExportDlg::kTableFile)->click();
  textControlsEnabled(false);
  EXPECT_EQ(Preview(), "");

  // On import there is no column-name line to write.
  TImportExportDlg import(nullptr, "Import", false);
  // The second dialog reads the same record, now with the text file selected, so the separators
  // are enabled and only the import direction can keep the column names off.
  record.TextFile = 1;
  record.TableFile = 0;
  import.SetTransferBuffer(&record);
  ASSERT_TRUE(import.Create());
  EXPECT_TRUE(import.Choice(201)->isEnabled());
  EXPECT_FALSE(import.Choice(TImportExportDlg::kColumnNames)->isEnabled());
}

TEST_F(ImportExportDialogTest, OkNeedsAFileNameAndWritesTheRecord) {
  EXPECT_FALSE(dialog->Choice(TImportExportDlg::kTransaction)->isEnabled());
  EXPECT_TRUE(dialog->Choice(TImportExportDlg::kTransaction)->isChecked());
  // With no name, OK must do no more than show one message and leave the dialog open.
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(boxes, (std::vector<std::string>{"Export/Import: Geben Sie einen Dateinamen ein."}));
  EXPECT_TRUE(dialog->isVisible());

  test::TempDir dir;
  std::string file = dir.File("NEU.TXT");  // does not exist
  dialog->SetDlgItemText(TImportExportDlg::kFileName, file.c_str());
  // The order matters: the separators are disabled until the text file is selected, and clicking a
  // disabled button does nothing.
  dialog->Choice(TImportExportDlg::kTextFile)->click();
  dialog->Choice(204)->click();
  dialog->Choice(TImportExportDlg::kColumnNames)->click();
  dialog->EvControl(zem::ui::kIdOk);
  EXPECT_EQ(dialog->result(), zem::ui::kIdOk);
  // The record is written only by the accepted OK. ForWindows and Transaction are 1 without a
  // click in this test, so they come from the dialog's initial state, and the condition set in
  // SetUp must survive the transfer unchanged.
  EXPECT_EQ(record.TableFile, 0);
  EXPECT_EQ(record.TextFile, 1);
  EXPECT_EQ(record.ForDos, 0);
  EXPECT_EQ(record.ForWindows, 1);
  EXPECT_EQ(record.Comma, 0);
  EXPECT_EQ(record.Quotes, 1);
  EXPECT_EQ(record.ColumnNames, 1);
  EXPECT_EQ(record.Transaction, 1);
  EXPECT_EQ(std::string(record.FileName), file);
  EXPECT_STREQ(record.Condition, "Ort = \"Wien\"");
}

}  // namespace
}  // namespace cvn
