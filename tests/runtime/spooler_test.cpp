// The printer's paper, margins, selection and saved settings, and the
// spoolers' targets: standard output, nowhere, files, a full device, DOS
// text, PDF through the printer spooler and its abort; the printing dialog's
// page count and its "Abbrechen" during a print.
#include "runtime/reports/win/spooler.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QPrinter>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/krlib/win/krdlgs20.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/textctx.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

// One page per text: the text at (0, 0).
int16_t PrintPages(TSpooler& spooler, const std::vector<std::string>& pages) {
  spooler.SetMapping(0);
  if (spooler.StartDoc() < 0) return -1;
  int16_t result = 0;
  for (size_t i = 0; i < pages.size() && result >= 0; i++) {
    if (!spooler.StartPage()) return -1;
    if (TSgmlContext* context = spooler.GetContext()) {
      context->AddFormat(new TkrFormat);
      context->BeginPage();
      context->DrawAlignedText(0, 0, 1000, 42, 0, 0, 0, pages[i].c_str());
      context->EndPage();
    }
    result = spooler.EndPage(i + 1 == pages.size());
  }
  int16_t end = spooler.EndDoc();
  return result < 0 ? result : end;
}

TEST(PrinterTest, PaperTableAndSizes) {
  int16_t w = 0, h = 0;
  struct Entry {
    int code;
    int16_t w, h;
  };
  for (Entry e : {Entry{1, 2159, 2794},
                  {6, 1357, 2159},
                  {8, 2970, 4200},
                  {9, 2100, 2970},
                  {11, 1280, 2100},
                  {22, 1016, 2794},
                  {24, 1000, 1000},
                  {26, 1000, 1000},
                  {39, 3778, 2794},
                  {41, 2159, 3302}}) {
    ASSERT_TRUE(GetPaperTableEntry(e.code, w, h));
    EXPECT_EQ(std::pair(w, h), std::pair(e.w, e.h)) << e.code;
  }
  EXPECT_FALSE(GetPaperTableEntry(0, w, h));
  EXPECT_FALSE(GetPaperTableEntry(42, w, h));

  TkrPrinter printer;
  struct Case {
    int16_t w, h, code, orientation;
    int16_t gotW, gotH;
  };
  for (Case c : {Case{2970, 2100, 9, 2, 2970, 2100}, Case{2100, 2970, 9, 1, 2100, 2970},
                 Case{1480, 2100, 256, 1, 1480, 2100}, Case{2100, 1280, 11, 2, 2100, 1280}}) {
    printer.SetPaperSize(c.w, c.h);
    int16_t code = 0;
    printer.GetPaperSize(code, w, h);
    EXPECT_EQ(code, c.code) << c.w << "x" << c.h;
    EXPECT_EQ(printer.GetDevMode()->Orientation, c.orientation);
    EXPECT_EQ(std::pair(w, h), std::pair(c.gotW, c.gotH));
    EXPECT_EQ(printer.GetDevMode()->Fields & 12, c.code == 256 ? 12u : 0u);
  }

  // Push and pop bring paper and orientation back.
  printer.SetPaperSize(2100, 2970);
  printer.PushDevMode();
  printer.SetPaperSize(1480, 2100);
  printer.SetOrientation(2);
  printer.PopDevMode();
  int16_t code = 0;
  printer.GetPaperSize(code, w, h);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(printer.GetDevMode()->Orientation, 1);

  // A printer that cannot be set up: code 8, and nothing changes it.
  printer.DropDevMode();
  printer.SetPaperSize(2100, 2970);
  printer.SetOrientation(2);
  printer.GetPaperSize(code, w, h);
  EXPECT_EQ(code, 8);
  EXPECT_EQ(std::pair(w, h), std::pair(int16_t(2970), int16_t(4200)));
}

TEST(PrinterTest, MarginsAndSelection) {
  TkrPrinter printer;
  printer.SetPaperSize(2100, 2970);
  TRect m;
  printer.DeviceMargins = QMarginsF(5, 5, 5, 5);  // a printable area of 200 x 287 mm
  printer.GetMargins(m);
  EXPECT_EQ(m.left, 50);
  EXPECT_EQ(m.top, 50);
  EXPECT_EQ(m.right, 50);
  EXPECT_EQ(m.bottom, 50);
  printer.DeviceMargins = QMarginsF(0, 0, 0, 0);
  printer.GetMargins(m);
  EXPECT_EQ(m.left, 0);
  EXPECT_EQ(m.bottom, 0);

  TkrPrinter::SetPrinterNameSource([] { return QStringList{"PDF", "HP Laser"}; });
  EXPECT_EQ(printer.SelectPrinter("hp laser"), 0);
  EXPECT_EQ(printer.GetDeviceName(), "HP Laser");
  EXPECT_STREQ(printer.GetDevMode()->DeviceName, "HP Laser");
  EXPECT_EQ(printer.SelectPrinter("Laser"), -1);
  EXPECT_EQ(printer.GetDeviceName(), "HP Laser");
  TkrPrinter::SetPrinterNameSource(nullptr);
}

TEST(StreamSpoolerTest, Targets) {
  test::TempDir dir;
  // "NULL" keeps nothing; "null" is a file.
  {
    TStreamSpooler spooler("Liste", "NULL", 0, nullptr);
    EXPECT_EQ(PrintPages(spooler, {"eins", "zwei"}), 1);
  }
  EXPECT_FALSE(std::ifstream("NULL").good());
  std::string lower = dir.File("null");
  {
    TStreamSpooler spooler("Liste", lower.c_str(), 0, nullptr);
    EXPECT_EQ(PrintPages(spooler, {"eins", "zwei"}), 1);
  }
  EXPECT_EQ(test::ReadFile(lower), "eins\r\nzwei\r\n");

  // An empty target writes to standard output.
  ::testing::internal::CaptureStdout();
  {
    TStreamSpooler spooler("Liste", "", 0, nullptr);
    EXPECT_EQ(PrintPages(spooler, {"eins"}), 1);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "eins\r\n");

  // A full device: the page that cannot be written ends the print.
  {
    TStreamSpooler spooler("Liste", "/dev/full", 0, nullptr);
    EXPECT_EQ(PrintPages(spooler, {"eins"}), -4);
  }
  // A directory that does not exist: the document does not start.
  {
    TStreamSpooler spooler("Liste", dir.File("fehlt/x.txt").c_str(), 0, nullptr);
    EXPECT_EQ(spooler.StartDoc(), -1);
  }
  // Stream spoolers of the four kinds; none for another kind.
  TReportPrintServices services;
  for (int kind : {0, 1, 2, 3}) {
    std::unique_ptr<TSpooler> spooler(services.NewStreamSpooler("Liste", "x", kind, nullptr));
    EXPECT_NE(spooler, nullptr) << kind;
  }
  EXPECT_EQ(services.NewStreamSpooler("Liste", "x", 4, nullptr), nullptr);
  // The page files of a target name.ext are name1.ext, name2.ext, ...
  TStreamSpooler pages("Liste", "/tmp/d/LIST.HTM", 2, nullptr);
  EXPECT_EQ(pages.PageFileName(3), "/tmp/d/LIST3.HTM");
}

// A print into files that are there (a text file; the page files of an
// HTML print): stopped with the abort flag, or failed, it leaves them byte
// for byte and no work file; completed, it replaces them.
TEST(StreamSpoolerTest, AFileThereIsReplacedOnlyByACompletedPrint) {
  test::TempDir dir;
  struct Case {
    int kind;
    const char* target;
    std::vector<std::string> files;
  } cases[] = {{0, "liste.txt", {"liste.txt"}}, {2, "liste.htm", {"liste1.htm", "liste2.htm"}}};
  auto entries = [&] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    for (const std::string& file : c.files) std::ofstream(dir.File(file)) << "alt " << file;
    const size_t before = entries();
    for (int stop : {0, 1}) {
      TStreamSpooler spooler("Liste", dir.File(c.target).c_str(), c.kind, nullptr);
      spooler.SetMapping(0);
      ASSERT_EQ(spooler.StartDoc(), 0);
      for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(spooler.StartPage());
        TSgmlContext* context = spooler.GetContext();
        ASSERT_TRUE(context);
        context->AddFormat(new TkrFormat);
        context->BeginPage();
        context->DrawAlignedText(0, 0, 1000, 42, 0, 0, 0, "neu");
        context->EndPage();
        // Stopped, or failed, at the second page.
        if (page == 1) {
          if (stop == 0)
            PrintAbortFlag = true;
          else
            spooler.Failed = true;
        }
        spooler.EndPage(int16_t(page));
      }
      EXPECT_EQ(spooler.EndDoc(), -3);
      PrintAbortFlag = false;
      for (const std::string& file : c.files)
        EXPECT_EQ(test::ReadFile(dir.File(file)), "alt " + file);
      EXPECT_EQ(entries(), before) << "a work file stayed";
    }
    {
      TStreamSpooler spooler("Liste", dir.File(c.target).c_str(), c.kind, nullptr);
      EXPECT_EQ(PrintPages(spooler, {"neu eins", "neu zwei"}), 1);
    }
    for (const std::string& file : c.files)
      EXPECT_NE(test::ReadFile(dir.File(file)).find("neu"), std::string::npos) << file;
    EXPECT_EQ(entries(), before);
  }
}

TEST(StreamSpoolerTest, DosTextIsCodePage850) {
  test::TempDir dir;
  std::string file = dir.File("dos.txt");
  {
    TStreamSpooler spooler(
        "Gr\xF6\xDF"
        "e",
        file.c_str(), 1, nullptr);
    EXPECT_EQ(PrintPages(spooler, {"Gr\xF6\xDF"
                                   "e \xC4rger"}),
              1);
  }
  EXPECT_EQ(test::ReadFile(file),
            "Gr\x94\xE1"
            "e \x8Erger\r\n");
  EXPECT_EQ(test::ShellOutput("iconv -f CP850 -t UTF-8 '" + file + "'"), "Größe Ärger\r\n");
}

class PdfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  }
};

TEST_F(PdfTest, PrinterSpoolerWritesPagesIntoAFile) {
  test::TempDir dir;
  std::string file = dir.File("liste.pdf");
  TkrPrinter printer;
  printer.SetPaperSize(2100, 2970);
  {
    TPrtSpooler spooler("Liste", file.c_str(), &printer);
    ASSERT_TRUE(spooler.IsUsable());
    EXPECT_EQ(PrintPages(spooler, {"Erste Seite", "Zweite Seite"}), 1);
    int32_t w = 0, h = 0;
    spooler.GetPageSize(w, h);
    EXPECT_EQ(std::pair(w, h), std::pair(2100, 2970));
  }
  std::string text = test::ShellOutput("pdftotext -layout '" + file + "' -");
  EXPECT_NE(text.find("Erste Seite"), std::string::npos) << text;
  EXPECT_NE(text.find("\fZweite Seite"), std::string::npos) << text;
  EXPECT_EQ(test::ShellOutput("pdfinfo '" + file + "' | grep '^Page size'").find("595"), 17u);
}

// The abort flag set while a page is drawn stops the document: the page
// answers -3 and the half-written file is removed.
TEST_F(PdfTest, AbortFlagStopsTheDocument) {
  test::TempDir dir;
  std::string file = dir.File("halb.pdf");
  TkrPrinter printer;
  TPrtSpooler spooler("Liste", file.c_str(), &printer);
  spooler.SetMapping(0);
  ASSERT_EQ(spooler.StartDoc(), 0);
  ASSERT_TRUE(spooler.StartPage());
  PrintAbortFlag = true;
  EXPECT_EQ(spooler.EndPage(0), -3);
  EXPECT_EQ(spooler.EndDoc(), -3);
  PrintAbortFlag = false;
  EXPECT_FALSE(std::ifstream(file).good());
}

TEST(PrintServicesTest, AbortDialogShowsTheDeviceName) {
  InstallReportPrintServices();
  TkrPrinter* printer = PrintServices().NewPrinter();
  TAbortDlg dialog(nullptr, "Liste", "", printer);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.GetDlgItemText(102), printer->GetDeviceName());
  EXPECT_FALSE(printer->GetDeviceName().empty());
  // A file the printer does not write: the destination given instead.
  TAbortDlg text(nullptr, "Liste", "/tmp/liste.txt", printer, "Windows-Text");
  ASSERT_TRUE(text.Create());
  EXPECT_EQ(text.GetDlgItemText(102), "Windows-Text");
  EXPECT_EQ(text.GetDlgItemText(103), "in Datei /tmp/liste.txt");
  PrintServices().DeletePrinter(printer);
  SetPrintServices(nullptr);
}

// The printing dialog follows the spooler: it shows the number of each page
// as it starts, and lets the user's click on "Abbrechen" through while the
// print runs, which stops the print at that page and leaves no file; text
// files and printer-data files alike.
TEST(PrintProgressTest, TheDialogCountsThePagesAndAbbrechenStopsThePrint) {
  InstallReportPrintServices();
  test::TempDir dir;
  TkrPrinter printer;
  for (bool pdf : {false, true}) {
    SCOPED_TRACE(pdf ? "printer data" : "text");
    const std::string file = dir.File(pdf ? "liste.pdf" : "liste.txt");
    std::unique_ptr<TSpooler> spooler;
    if (pdf)
      spooler = std::make_unique<TPrtSpooler>("Liste", file.c_str(), &printer);
    else
      spooler = std::make_unique<TStreamSpooler>("Liste", file.c_str(), 0, nullptr);
    TAbortDlg dialog(nullptr, "Liste", file.c_str(), &printer);
    ASSERT_TRUE(dialog.Create());
    auto* cancel = qobject_cast<QAbstractButton*>(dialog.Control(2));
    ASSERT_NE(cancel, nullptr);
    dialog.Follow(spooler.get());
    std::vector<std::string> texts;
    auto shows = spooler->OnPage;
    spooler->OnPage = [&](int32_t page) {
      // The click waits among the events until the print lets them through.
      if (page == 3) QMetaObject::invokeMethod(cancel, "click", Qt::QueuedConnection);
      shows(page);
      texts.push_back(dialog.GetDlgItemText(104));
    };
    EXPECT_EQ(PrintPages(*spooler, {"1", "2", "3", "4", "5", "6"}), -3);
    EXPECT_EQ(texts, (std::vector<std::string>{"Seite 1", "Seite 2", "Seite 3"}));
    EXPECT_TRUE(PrintAbortFlag);
    EXPECT_EQ(dialog.GetDlgItemText(103), "ABGEBROCHEN");
    EXPECT_FALSE(std::ifstream(file).good());
    dialog.Follow(nullptr);
    EXPECT_FALSE(spooler->OnPage);
  }
  // The next document starts afresh.
  TStreamSpooler again("Liste", dir.File("neu.txt").c_str(), 0, nullptr);
  EXPECT_EQ(PrintPages(again, {"eins"}), 1);
  EXPECT_FALSE(PrintAbortFlag);
  SetPrintServices(nullptr);
}

}  // namespace
}  // namespace cvn
