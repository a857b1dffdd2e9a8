// Printing a family's reports and jobs from the base window: to files in
// each text format and as PDF with the printer's settings restored, a
// report that does not fit its table or its page, and a job that runs from
// its compiled file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "platform/ui/messagebox.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/report.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/win/jobout.h"
#include "runtime/reports/win/spooler.h"
#include "runtime/shell/project.h"
#include "runtime/shell/zembasew.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

// Prints from a base window that is never shown, over a table of three records. Each test writes
// its report or job file, sets the destination and calls PrintObject; message boxes are answered
// with OK and kept as "caption: text" for comparison.
class BasePrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallReportPrintServices();
    RegisterEngineOutputCallbacks();
    ASSERT_EQ(test::CreateTable(dir.File("KUNDEN.DAT"), {{1, "Name", 30}, {3, "Betrag", 2}}), 0);
    relation = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    // Gives Kunde001 to Kunde003, distinct names by which a test can tell that a certain record
    // was printed.
    for (int i = 1; i <= 3; i++) {
      std::string name = "Kunde00" + std::to_string(i);
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", name.c_str()), 0);
      ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    family = std::make_unique<TZemFamily>("Kunden", dir.File("KUNDEN.DAT").c_str());
    // No project is opened here that could bind the family to its table, so the open relation's
    // handle is entered by hand.
    family->Handle = uint8_t(relation);
    base = std::make_unique<TZemBaseWindow>();
    zem::ui::SetMessageBoxResponder([this](const zem::ui::MessageBoxRequest& r) {
      boxes.push_back(r.caption + ": " + r.text);
      return zem::ui::IDOK;
    });
  }
  void TearDown() override {
    // The window and the family go before the tables are closed, as the family still carries the
    // relation's handle. The responder captures this fixture and must be removed before it is
    // gone.
    base.reset();
    family.reset();
    ZemRltnCloseAll();
    ZemGetLastError(nullptr, 0);
    zem::ui::SetMessageBoxResponder({});
    SetPrintServices(nullptr);
  }

  // A report listing the names; column names a field element besides; a
  // page footer as high as the paper leaves no room.
  std::string WriteReport(const char* file, int32_t footerHeight, const char* column = nullptr) {
    TkrReport report;
    report.New(false);
    report.Form->InsertFormat(new TkrFormat);
    // Margins of 100 leave 1280 by 1900 of the paper. The 1200 wide pages fit across; a footer of
    // 2100 is higher than the whole sheet.
    report.PaperWidth = 1480;
    report.PaperHeight = 2100;
    report.LeftMargin = report.TopMargin = report.RightMargin = report.BottomMargin = 100;
    for (int32_t p = 0; p < report.Form->Count; ++p) {
      TMaskPage* page = report.Form->PageAt(p);
      if (page->PageType == ptPageFooter) page->SetPageSize(1200, int16_t(footerHeight));
      // The footer has its height by now and gets no elements; page types other than these two
      // keep what New gave them.
      if (page->PageType != ptStandard) continue;
      page->SetPageSize(1200, 42);
      page->InsertElementAt(-1, new TExpressionElement(page, 0, 0, 400, 42, "Name"));
      // The optional field starts at 500, to the right of the expression ending at 400. A column
      // the table lacks makes the report unfit for it.
      if (column)
        page->InsertElementAt(-1, new TInputField(page, 1, 0, TRect{500, 0, 900, 42}, column));
    }
    report.UpdateCoupling();
    std::string path = dir.File(file);
    TkrFileStream out(path.c_str(), TkrFileStream::kCreate);
    EXPECT_EQ(report.Store(out), 0);
    return path;
  }
  void Destination(const std::string& file, int16_t format) {
    // Changes the window's own destination through the reference, so it must be called before
    // PrintObject and holds until the next call. A name too long for the buffer is cut off.
    TPrintDestination& d = base->PrintDestination();
    std::snprintf(d.FileName, sizeof d.FileName, "%s", file.c_str());
    d.Format = format;
  }

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TZemFamily> family;
  std::unique_ptr<TZemBaseWindow> base;
  std::vector<std::string> boxes;
};

TEST_F(BasePrintTest, AReportToFilesAndPdfKeepsThePrintersSettings) {
  TReportObject report("Liste", WriteReport("LISTE.REP", 0).c_str());
  TkrPrinter* printer = base->GetPrinter();
  ASSERT_NE(printer, nullptr);
  ASSERT_NE(printer->GetDevMode(), nullptr);
  // A copy, not the pointer: the settings are read again through the printer after each run and
  // compared with this state.
  const TDevMode before = *printer->GetDevMode();
  struct Case {
    const char* file;
    int16_t format;
    const char* expected;
  } cases[] = {
      {"liste.txt", 3, "Kunde002"}, {"liste.dos", 2, "Kunde003"}, {"liste.pdf", 1, "%PDF"}};
  // The text formats must contain a record's name, while the PDF is checked only for its file
  // signature.
  for (const Case& c : cases) {
    Destination(dir.File(c.file), c.format);
    EXPECT_TRUE(base->PrintObject(family.get(), &report, 3)) << c.file;
    std::string written = test::ReadFile(dir.File(c.file));
    EXPECT_NE(written.find(c.expected), std::string::npos) << c.file << ": " << written;
    const TDevMode& after = *printer->GetDevMode();
    EXPECT_EQ(after.PaperSize, before.PaperSize) << c.file;
    EXPECT_EQ(after.PaperWidth, before.PaperWidth);
    EXPECT_EQ(after.PaperLength, before.PaperLength);
    EXPECT_EQ(after.Orientation, before.Orientation);
  }
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(base->CurrentSpooler(), nullptr);
}

// Printed to HTML, every picture a page refers to lies beside the pages
// under the very name the page writes (file names are case-sensitive).
TEST_F(BasePrintTest, HtmlPagesFindTheirSpacerPicture) {
  TReportObject report("Liste", WriteReport("LISTE.REP", 0).c_str());
  // The folder must exist beforehand, since printing into a missing one ends in an error box.
  std::filesystem::create_directory(dir.File("web"));
  Destination(dir.File("web/liste.htm"), 4);
  EXPECT_TRUE(base->PrintObject(family.get(), &report, 3));
  EXPECT_EQ(
      boxes,
      (std::vector<std::string>{"HTML PrintOut: Do you want to view the generated web page now?"}));
  const std::string page = test::ReadFile(dir.File("web/liste1.htm"));
  int references = 0;
  for (size_t at = page.find("SRC=\""); at != std::string::npos; at = page.find("SRC=\"", at + 1)) {
    // SRC=" is five characters long, so begin is the first character of the name and end its
    // closing quote; SRC="SPACER.GIF" yields SPACER.GIF.
    size_t begin = at + 5, end = page.find('"', begin);
    ASSERT_NE(end, std::string::npos);
    const std::string name = page.substr(begin, end - begin);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("web/" + name))) << name;
    references++;
  }
  // Without this a page with no pictures would pass, as the loop would have checked nothing.
  EXPECT_GT(references, 0) << page;
  EXPECT_NE(page.find("SRC=\"SPACER.GIF\""), std::string::npos);
}

// Printing to a file that cannot be written says so and why.
TEST_F(BasePrintTest, AFileThatCannotBeWrittenIsNamedWithItsReason) {
  TReportObject report("Liste", WriteReport("LISTE.REP", 0).c_str());
  struct Case {
    std::string file;
    int16_t format;
    const char* reason;
  } cases[] = {
      {dir.File("fehlt/liste.txt"), 3, "Die Datei oder ihr Verzeichnis ist nicht vorhanden."},
      {dir.File("fehlt/liste.pdf"), 1, "Die Datei oder ihr Verzeichnis ist nicht vorhanden."},
      {dir.path(), 3, "Der Name bezeichnet ein Verzeichnis."},
  };
  for (const Case& c : cases) {
    boxes.clear();
    Destination(c.file, c.format);
    // PrintObject answers true even though nothing could be written; the failure shows only in the
    // box. The boxes are cleared for each case because the whole list is compared.
    EXPECT_TRUE(base->PrintObject(family.get(), &report, 3));
    EXPECT_EQ(boxes,
              std::vector<std::string>{"Drucken: Drucken nicht m\xF6glich.\r\nDie Datei \"" +
                                       c.file + "\" kann nicht geschrieben werden.\r\n" + c.reason})
        << c.file;
  }
}

TEST_F(BasePrintTest, AReportThatDoesNotFitItsTableOrItsPage) {
  // The table has only Name and Betrag, so the field Fehlt finds no column.
  TReportObject wrong("Liste", WriteReport("FALSCH.REP", 0, "Fehlt").c_str());
  Destination(dir.File("falsch.txt"), 3);
  EXPECT_TRUE(base->PrintObject(family.get(), &wrong, 3));
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(boxes[0].rfind("Liste drucken: Report pa\xDFt nicht zur Tabelle:\r", 0), 0u)
      << boxes[0];
  // The mismatch must be noticed before the output file is created.
  EXPECT_FALSE(std::filesystem::exists(dir.File("falsch.txt")));

  boxes.clear();
  TReportObject tall("Hoch", WriteReport("HOCH.REP", 2100).c_str());
  Destination(dir.File("hoch.txt"), 3);
  EXPECT_TRUE(base->PrintObject(family.get(), &tall, 3));
  ASSERT_EQ(boxes.size(), 1u);
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the e of "eres" is one.
  EXPECT_EQ(boxes[0],
            "Drucken: Report pa\xDFt nicht auf die Seite. Legen Sie gr\xF6\xDF"
            "eres Papier ein oder verkleinern Sie die Report-Bereiche.");

  // Objects that do not print, and a report file that cannot be read.
  TFormObject form("Maske", dir.File("MASKE.FRM").c_str(), 0);
  EXPECT_FALSE(base->PrintObject(family.get(), &form, 3));
  boxes.clear();
  TReportObject missing("Fehlt", dir.File("FEHLT.REP").c_str());
  // A report that cannot be read answers false with one box, unlike the two misfits above, which
  // answer true.
  EXPECT_FALSE(base->PrintObject(family.get(), &missing, 3));
  EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(BasePrintTest, AJobRunsFromItsCompiledFile) {
  const std::string source = dir.File("namen.txt");
  test::WriteFile(source, ".DATA\r\n$Name\r\n");
  ASSERT_EQ(ZemRltnCompileProgram(relation, source.c_str()), 0);
  // With the source gone, the job can only run from what the compiler wrote, although it is still
  // named by the source's path.
  std::filesystem::remove(source);
  TJobObject job("Namen", source.c_str());
  Destination(dir.File("namen.lst"), 3);
  EXPECT_TRUE(base->PrintObject(family.get(), &job, 3));
  // The whole file is compared: one line for each record, in the order they were appended, with
  // nothing before or after.
  EXPECT_EQ(test::ReadFile(dir.File("namen.lst")), "Kunde001\r\nKunde002\r\nKunde003\r\n");
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(base->CurrentSpooler(), nullptr);
}

}  // namespace
}  // namespace cvn
