// Printing reports over a real table as text: sections, groups with their
// statistics, page headers and footers, page numbers, columns and sections
// that go on on the next column or page; and the text spoolers' targets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/context.h"
#include "helpers/station_fixture.h"
#include "include/zemcore.h"
#include "kundenliste.h"
#include "picbytes.h"
#include "runtime/datasource/zemrepsrc.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/report.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/win/spooler.h"
#include "sampleproject.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

const char* const kCities[] = {"Berlin", "Bremen", "Husum", "Kiel", "Ulm"};

class ReportPrintTest : public ::testing::Test {
 protected:
  // KUNDEN: Name, Ort, Betrag; records Kunde001.. with cities in turn and
  // the amount of their number; index ORTE on Ort.
  void MakeTable(int32_t records) {
    ASSERT_EQ(test::CreateTable(dir.File("KUNDEN.DAT"),
                                {{1, "Name", 30}, {1, "Ort", 20}, {3, "Betrag", 2}}),
              0);
    relation = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    for (int32_t i = 1; i <= records; i++) {
      char name[16];
      std::snprintf(name, sizeof name, "Kunde%03d", i);
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", name), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Ort", kCities[i % 5]), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Betrag", std::to_string(i).c_str()), 0);
      ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
    }
    ZemTableDelete(cursor);
    ASSERT_EQ(ZemRltnCreateIndex(relation, "ORTE", "Ort", 0, nullptr), 0);
  }
  void TearDown() override {
    report.reset();
    source.reset();
    ZemRltnCloseAll();
    ZemGetLastError(nullptr, 0);
  }

  TMaskPage* Section(int16_t type, int32_t height) {
    TMaskPage* page = report->Form->CreatePage(type, false);
    page->SetPageSize(1700, int16_t(height));
    page->Mask = report->Form;
    report->Form->Insert(page);
    return page;
  }
  static void Label(TMaskPage* page, int32_t left, int32_t top, int32_t right, const char* text) {
    page->InsertElementAt(-1, new TLabelElement(page, left, top, right, top + 42, text));
  }
  static void Formula(TMaskPage* page, int32_t left, int32_t top, int32_t right,
                      const char* formula) {
    auto* element = new TExpressionElement(page, left, top, right, top + 42, formula);
    page->InsertElementAt(-1, element);
  }

  // A customer list: grouped by city, with a page header and
  // footer that show the page number, and sums per group and in all.
  void MakeCustomerList() {
    report = std::make_unique<TkrReport>();
    report->New(true);
    report->Form->InsertFormat(new TkrFormat);
    report->PaperWidth = 1200;
    report->PaperHeight = 1200;
    report->LeftMargin = report->TopMargin = report->RightMargin = report->BottomMargin = 48;
    ReplaceNewString(&report->SortName, "ORTE.IND");
    Label(Section(ptPageHeader, 84), 0, 0, 400, "Kundenliste");
    Label(report->Form->PageAt(0), 640, 0, 800, "Seite");
    Formula(report->Form->PageAt(0), 800, 0, 1000, "Seite");
    Label(Section(ptReportHeader, 84), 0, 0, 600, "Alle Kunden nach Ort");
    TMaskPage* header = Section(ptGroup, 84);
    static_cast<TGroupPage*>(header)->SetGroupExpression("Ort");
    Formula(header, 0, 0, 600, "Ort");
    TMaskPage* detail = Section(ptStandard, 42);
    Formula(detail, 32, 0, 400, "Name");
    Formula(detail, 480, 0, 800, "Betrag");
    TMaskPage* footer = Section(ptGroup, 84);
    static_cast<TGroupPage*>(footer)->SetGroupExpression("Ort");
    Label(footer, 32, 0, 400, "Summe");
    Formula(footer, 480, 0, 800, "Sum[1](Betrag)");
    TMaskPage* total = Section(ptReportFooter, 84);
    Label(total, 0, 0, 400, "Gesamt");
    Formula(total, 480, 0, 800, "Sum(Betrag)");
    TMaskPage* pageFooter = Section(ptPageFooter, 42);
    Label(pageFooter, 0, 0, 200, "Fuss");
    Formula(pageFooter, 200, 0, 400, "Seite");
    report->UpdateCoupling();
  }

  // Prints the report into text of that kind; the print result in result.
  std::string PrintText(int32_t kind, int16_t& result) {
    source = std::make_unique<TZemReportSource>(uint8_t(relation));
    report->SetDataSource(source.get());
    TZemCompiler compiler;
    test::MemStream out;
    TStreamSpooler spooler("Kundenliste", &out, kind, nullptr);
    result = report->Print(source.get(), &compiler, &spooler);
    test::Bytes bytes = out.Contents();
    return std::string(bytes.begin(), bytes.end());
  }

  // The report into a file of each kind: its target and the files it writes
  // (the HTML run one page per file).
  struct Output {
    const char* what;
    int kind;  // -1 PDF
    std::string target;
    std::vector<std::string> files;
  };
  std::vector<Output> FileOutputs() const {
    return {
        {"text", 0, dir.File("liste.txt"), {dir.File("liste.txt")}},
        {"HTML", 2, dir.File("liste.htm"), {dir.File("liste1.htm"), dir.File("liste2.htm")}},
        {"PDF", -1, dir.File("liste.pdf"), {dir.File("liste.pdf")}},
    };
  }

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TkrReport> report;
  std::unique_ptr<TZemReportSource> source;
};

TEST_F(ReportPrintTest, CustomerListAsWindowsText) {
  MakeTable(250);
  MakeCustomerList();
  // Printed as its report file reads back.
  test::MemStream file;
  ASSERT_EQ(report->Store(file), 0);
  file.Seek(0);
  report = std::make_unique<TkrReport>();
  ASSERT_EQ(report->Load(file), 0);
  int16_t result = -99;
  std::string text = PrintText(0, result);
  EXPECT_EQ(result, 0);
  const std::string golden = std::string(ZEM_FIXTURES_DIR) + "/reports/kundenliste.txt";
  if (std::getenv("ZEM_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
  EXPECT_EQ(text, test::ReadFile(golden));
}

// The texts of the non-empty lines, blanks squeezed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string squeezed;
    for (char c : line)
      if (c != '\r' && !(c == ' ' && (squeezed.empty() || squeezed.back() == ' '))) squeezed += c;
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    if (!squeezed.empty()) out.push_back(squeezed);
  }
  return out;
}

TEST_F(ReportPrintTest, WithoutRecordsOnlyHeadersAndFooters) {
  MakeTable(0);
  MakeCustomerList();
  int16_t result = -99;
  std::vector<std::string> lines = Lines(PrintText(0, result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"Alle Kunden nach Ort", "Gesamt 0,00", "Fuss 1,00"}));
}

// Sections out of a report's order print nothing.
TEST_F(ReportPrintTest, SectionsOutOfOrderAreRefused) {
  MakeTable(1);
  report = std::make_unique<TkrReport>();
  report->New(true);
  for (int16_t type : {ptStandard, ptPageHeader, ptStandard, ptPageFooter, ptStandard})
    Section(type, 42);
  int16_t result = 0;
  EXPECT_EQ(PrintText(0, result), "");
  EXPECT_EQ(result, -3);
}

// The sample's customer report as Windows text: the footer of each city
// names the city of its header, not the next one.
TEST_F(ReportPrintTest, SampleReportFootersNameTheirCity) {
  std::string what;
  relation = int8_t(zem::sample::BuildCustomerTable(std::string(ZEM_EXAMPLES_DIR) + "/kunden.csv",
                                                    dir.path(), what));
  ASSERT_GT(relation, 0) << what;
  report = zem::sample::MakeCustomerReport();
  test::MemStream out;
  int16_t result = -99;
  {
    TStreamSpooler spooler("Kundenliste", &out, 0, nullptr);
    result = zem::sample::PrintCustomerReport(*report, relation, spooler);
  }
  EXPECT_EQ(result, 0);
  test::Bytes bytes = out.Contents();
  const std::string text(bytes.begin(), bytes.end());
  const std::string golden = std::string(ZEM_FIXTURES_DIR) + "/reports/beispiel.txt";
  if (std::getenv("ZEM_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
  EXPECT_EQ(text, test::ReadFile(golden));

  std::string city;
  int footers = 0;
  for (const std::string& line : Lines(text)) {
    // A group header: the postcode and the city.
    if (line.size() > 6 && line[5] == ' ' && line.find_first_not_of("0123456789") == 5)
      city = line.substr(6);
    if (line.rfind("Umsatz in ", 0) == 0) {
      footers++;
      EXPECT_EQ(line.rfind("Umsatz in " + city + " ", 0), 0u) << line;
    }
  }
  EXPECT_EQ(footers, 13);
}

// Two group levels over Ort and the amount's tens: a change of the inner
// group prints its footer and header only; a change of the outer one both
// footers (innermost first) and both headers. Footers show their group's
// last record, also at the end when the selection left out the records after it.
TEST_F(ReportPrintTest, GroupChangesPrintFootersInnermostFirstThenHeaders) {
  MakeTable(0);
  int8_t cursor = ZemTableCreate(relation);
  for (auto [ort, betrag] :
       {std::pair{"Kiel", "11"}, {"Kiel", "12"}, {"Kiel", "21"}, {"Ulm", "22"}, {"Zell", "23"}}) {
    ASSERT_EQ(ZemTableAppend(cursor), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Name", betrag), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Ort", ort), 0);
    ASSERT_EQ(ZemTableSetStr(cursor, "Betrag", betrag), 0);
    ASSERT_EQ(ZemTableAppendConfirm(cursor), 0);
  }
  ZemTableDelete(cursor);
  report = std::make_unique<TkrReport>();
  report->New(true);
  report->Form->InsertFormat(new TkrFormat);
  report->PaperHeight = 4000;
  Section(ptPageHeader, 0);
  const char* groups[] = {"Ort", "Int(Betrag / 10)"};
  for (int j = 0; j < 2; j++) {
    TMaskPage* header = Section(ptGroup, 42);
    static_cast<TGroupPage*>(header)->SetGroupExpression(groups[j]);
    Label(header, 0, 0, 200, j == 0 ? "H1" : "H2");
    Formula(header, 200, 0, 400, "Ort");
  }
  Formula(Section(ptStandard, 42), 0, 0, 200, "Name");
  for (int j = 1; j >= 0; j--) {
    TMaskPage* footer = Section(ptGroup, 42);
    static_cast<TGroupPage*>(footer)->SetGroupExpression(groups[j]);
    Label(footer, 0, 0, 200, j == 0 ? "F1" : "F2");
    Formula(footer, 200, 0, 400, "Ort + Name");
    Formula(footer, 400, 0, 600, j == 0 ? "Sum[1](Betrag)" : "Sum[2](Betrag)");
  }
  Section(ptPageFooter, 0);
  report->UpdateCoupling();
  ReplaceNewString(&report->Selection, "Ort <> \"Zell\"");
  int16_t result = -99;
  std::vector<std::string> lines = Lines(PrintText(0, result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"H1 Kiel", "H2 Kiel", "11", "12", "F2 Kiel12 23,00",
                                             "H2 Kiel", "21", "F2 Kiel21 21,00", "F1 Kiel21 44,00",
                                             "H1 Ulm", "H2 Ulm", "22", "F2 Ulm22 22,00",
                                             "F1 Ulm22 22,00"}));
}

// A detail section taller than the content goes on from the element where
// it stopped: at the top of the next column, and with one column on the
// next page. A group header that does not fit in the space left goes to the
// next page with all its elements.
TEST_F(ReportPrintTest, SectionsGoOnInTheNextColumnOrPage) {
  MakeTable(2);
  for (int16_t columns : {2, 1}) {
    SCOPED_TRACE(columns);
    report = std::make_unique<TkrReport>();
    report->New(true);
    report->Form->InsertFormat(new TkrFormat);
    report->PaperWidth = 1600;
    report->PaperHeight = 1000;
    report->Columns = columns;
    Section(ptPageHeader, 0);
    TMaskPage* header = Section(ptGroup, 500);
    static_cast<TGroupPage*>(header)->SetGroupExpression("Name");
    Label(header, 0, 0, 200, "G-a");
    Label(header, 0, 420, 200, "G-b");
    TMaskPage* detail = Section(ptStandard, 1050);
    for (int k = 0; k < 3; k++)
      Formula(detail, 0, k * 500, 400, (std::string("Name + \"-") + char('0' + k) + "\"").c_str());
    TMaskPage* footer = Section(ptGroup, 0);
    static_cast<TGroupPage*>(footer)->SetGroupExpression("Name");
    Label(Section(ptPageFooter, 42), 0, 0, 200, "Fuss");
    report->UpdateCoupling();
    int16_t result = -99;
    std::vector<std::string> lines = Lines(PrintText(0, result));
    EXPECT_EQ(result, 0);
    std::vector<std::string> expected =
        columns == 2
            ? std::vector<std::string>{"G-a",        "G-b",        "Kunde001-0", "Kunde001-1",
                                       "Fuss",       "Kunde001-2", "G-a",        "G-b",
                                       "Kunde002-0", "Kunde002-1", "Fuss",       "Kunde002-2",
                                       "Fuss"}
            : std::vector<std::string>{"G-a",        "G-b",        "Fuss",       "Kunde001-0",
                                       "Kunde001-1", "Fuss",       "Kunde001-2", "G-a",
                                       "G-b",        "Fuss",       "Kunde002-0", "Kunde002-1",
                                       "Fuss",       "Kunde002-2", "Fuss"};
    EXPECT_EQ(lines, expected);
  }
}

// Through the printer spooler into a PDF file of the report's paper: the
// text stands where the layout puts it.
TEST_F(ReportPrintTest, CustomerListIntoPdf) {
  if (!test::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  MakeTable(40);
  MakeCustomerList();
  TkrPrinter printer;
  printer.SetPaperSize(int16_t(report->PaperWidth), int16_t(report->PaperHeight));
  std::string file = dir.File("liste.pdf");
  source = std::make_unique<TZemReportSource>(uint8_t(relation));
  report->SetDataSource(source.get());
  TZemCompiler compiler;
  {
    TPrtSpooler spooler("Kundenliste", file.c_str(), &printer);
    EXPECT_EQ(report->Print(source.get(), &compiler, &spooler), 0);
  }
  std::string text = test::ShellOutput("pdftotext -layout '" + file + "' -");
  std::vector<std::string> pages;
  std::istringstream in(text);
  for (std::string page; std::getline(in, page, '\f');) pages.push_back(page);
  ASSERT_GE(pages.size(), 2u);
  std::vector<std::string> first = Lines(pages[0]);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[0], "Alle Kunden nach Ort");
  EXPECT_EQ(first[1], "Berlin");
  EXPECT_EQ(first[2], "Kunde005 5,00");
  // The amount stands right of the name, in the column the layout gives.
  std::istringstream raw(pages[0]);
  std::string line;
  while (std::getline(raw, line) && line.find("Kunde005") == std::string::npos) {
  }
  EXPECT_GT(line.find("5,00"), line.find("Kunde005") + 8);
  std::vector<std::string> second = Lines(pages[1]);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second[0], "Kundenliste Seite 2,00");
  EXPECT_EQ(Lines(pages.back()).back(), "Fuss " + std::to_string(pages.size()) + ",00");
}

// A report source whose continuous read, first record or n-th next record
// gives way as the engine's reads do when a read lock cannot be had.
class LockedReportSource : public TZemReportSource {
 public:
  using TZemReportSource::TZemReportSource;
  int16_t StartContinousRead() override {
    return startLocked ? kDsLockError : TZemReportSource::StartContinousRead();
  }
  int16_t MoveTo(int32_t target) override {
    return firstLocked ? kDsLockError : TZemReportSource::MoveTo(target);
  }
  int16_t MoveBy(int32_t count) override {
    return ++moves >= lockedMove ? kDsLockError : TZemReportSource::MoveBy(count);
  }
  int16_t ShowPreviousRecord() override {
    return previousLocked ? kDsLockError : TZemReportSource::ShowPreviousRecord();
  }
  int16_t ShowCurrentRecord() override {
    return currentLocked ? kDsLockError : TZemReportSource::ShowCurrentRecord();
  }
  bool startLocked = false;
  bool firstLocked = false;
  bool previousLocked = false;  // the footers' read again of the record before
  bool currentLocked = false;   // the read again of the current one after them
  int32_t lockedMove = INT32_MAX;
  int32_t moves = 0;
};

// A run whose read gives way (its continuous read, the first record, a
// record pages later) answers the lock error and leaves nothing that looks
// like a report, as a run the user stops: no text file, no HTML page, no
// PDF file. With every read each of them is written.
TEST_F(ReportPrintTest, ARunWhoseReadGaveWayFailsAndLeavesNoOutput) {
  MakeTable(100);
  MakeCustomerList();
  TkrPrinter printer;
  printer.SetPaperSize(int16_t(report->PaperWidth), int16_t(report->PaperHeight));
  const std::vector<Output> outputs = FileOutputs();
  struct Read {
    const char* what;
    bool start, first;
    int32_t move;
    int16_t answer;
  } reads[] = {
      {"every read", false, false, INT32_MAX, 0},
      {"the continuous read", true, false, INT32_MAX, kDsLockError},
      {"the first record", false, true, INT32_MAX, kDsLockError},
      {"a record pages later", false, false, 60, kDsLockError},
  };
  for (const Output& output : outputs) {
    for (const Read& read : reads) {
      SCOPED_TRACE(std::string(output.what) + ", " + read.what);
      auto locked = std::make_unique<LockedReportSource>(uint8_t(relation));
      locked->startLocked = read.start;
      locked->firstLocked = read.first;
      locked->lockedMove = read.move;
      report->SetDataSource(locked.get());
      TZemCompiler compiler;
      std::unique_ptr<TSpooler> spooler;
      if (output.kind < 0)
        spooler = std::make_unique<TPrtSpooler>("Kundenliste", output.target.c_str(), &printer);
      else
        spooler = std::make_unique<TStreamSpooler>("Kundenliste", output.target.c_str(),
                                                   output.kind, nullptr);
      EXPECT_EQ(report->Print(locked.get(), &compiler, spooler.get()), read.answer);
      if (read.move != INT32_MAX) EXPECT_GE(spooler->PageCounter, 2) << "no page was written";
      spooler.reset();
      report->SetDataSource(nullptr);
      locked.reset();
      for (const std::string& file : output.files) {
        EXPECT_EQ(std::filesystem::exists(file), read.answer == 0) << file;
        std::remove(file.c_str());
      }
    }
  }
}

// A related list whose first read gives way.
class LockedRelatedSource : public TZemDataSource {
 public:
  using TZemDataSource::TZemDataSource;
  int16_t MoveTo(int32_t) override { return kDsLockError; }
};

// A choice field of related texts printed as text; while locked its list's
// read gives way, otherwise it has no list and prints its column's name.
class LockedRelationField : public TRelationField {
 public:
  LockedRelationField(TMaskPage* page, const TRect& rect, const bool& locked)
      : TRelationField(page, 0, rect, "Name"), locked_(locked) {
    PlainOutput = 1;
  }
  void RefreshData() override {
    delete Source;
    Source = locked_ ? new LockedRelatedSource(GetTableHandle(), true) : nullptr;
  }

 private:
  const bool& locked_;
};

// The footers of a group read its last record again and the walk reads the
// current one again after them; a choice field reads its related texts. A
// read of these that gives way stops the run as a stopped one: the lock
// error, and no file. With every read the file is written.
TEST_F(ReportPrintTest, AReadAgainOrARelatedListWhoseLockGaveWayFailsTheRun) {
  MakeTable(20);
  MakeCustomerList();
  bool relatedLocked = false;
  for (int32_t i = 0; i < report->Form->Count; ++i)
    if (TMaskPage* page = report->Form->PageAt(i); page->PageType == ptStandard)
      page->InsertElementAt(-1,
                            new LockedRelationField(page, TRect{900, 0, 1100, 42}, relatedLocked));
  struct Read {
    const char* what;
    bool previous, current, related;
    int16_t answer;
  } reads[] = {
      {"every read", false, false, false, 0},
      {"a group footer's read again", true, false, false, kDsLockError},
      {"the read again after the footers", false, true, false, kDsLockError},
      {"a choice field's related texts", false, false, true, kDsLockError},
  };
  const std::string file = dir.File("liste.txt");
  for (const Read& read : reads) {
    SCOPED_TRACE(read.what);
    auto locked = std::make_unique<LockedReportSource>(uint8_t(relation));
    locked->previousLocked = read.previous;
    locked->currentLocked = read.current;
    relatedLocked = read.related;
    report->SetDataSource(locked.get());
    TZemCompiler compiler;
    auto spooler = std::make_unique<TStreamSpooler>("Kundenliste", file.c_str(), 0, nullptr);
    EXPECT_EQ(report->Print(locked.get(), &compiler, spooler.get()), read.answer);
    spooler.reset();
    report->SetDataSource(nullptr);
    locked.reset();
    EXPECT_EQ(std::filesystem::exists(file), read.answer == 0);
    std::remove(file.c_str());
  }
}

// A run that fails pages after its start (the page header grows over the
// whole page from page 2 on: the page takes nothing, -3) drops what it wrote
// as a stopped one: no text file, no HTML page, no PDF file. A run whose
// document cannot start (the target is a folder) wrote nothing and removes
// nothing.
TEST_F(ReportPrintTest, AFailedRunLeavesNoOutputAndRemovesNothingItDidNotWrite) {
  MakeTable(100);
  MakeCustomerList();
  report->Form->PageAt(0)->SetPageSize(1700, int16_t(report->PaperHeight));
  TkrPrinter printer;
  printer.SetPaperSize(int16_t(report->PaperWidth), int16_t(report->PaperHeight));
  const std::vector<Output> outputs = FileOutputs();
  for (const Output& output : outputs) {
    SCOPED_TRACE(output.what);
    source = std::make_unique<TZemReportSource>(uint8_t(relation));
    report->SetDataSource(source.get());
    TZemCompiler compiler;
    std::unique_ptr<TSpooler> spooler;
    if (output.kind < 0)
      spooler = std::make_unique<TPrtSpooler>("Kundenliste", output.target.c_str(), &printer);
    else
      spooler = std::make_unique<TStreamSpooler>("Kundenliste", output.target.c_str(), output.kind,
                                                 nullptr);
    EXPECT_EQ(report->Print(source.get(), &compiler, spooler.get()), -3);
    EXPECT_EQ(spooler->PageCounter, 2) << "page 1 was not written before the failure";
    spooler.reset();
    for (const std::string& file : output.files)
      EXPECT_FALSE(std::filesystem::exists(file)) << file;
  }

  // The text file's name is a folder: the document cannot start.
  const std::string folder = dir.File("ordner.txt");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  TZemCompiler compiler;
  TStreamSpooler spooler("Kundenliste", folder.c_str(), 0, nullptr);
  EXPECT_EQ(report->Print(source.get(), &compiler, &spooler), -1);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// The sample's customer report, each customer with the article of its order
// (AUFTRAG.Artikel, read over the link with the report's relations), printed
// into a text file while another station holds the orders' write lock and
// then asks for the customers' one: the report's first read with its
// relations holds the customers and waits for the orders, the other station
// waits for the customers, and one of the two gives way. The other station
// asks again until it is this one that gives way: the run then answers the
// lock error (error 110 pending) and leaves no file; printed once the other
// station let go, the report is there. Lock-free reads are off here, so the
// report's read surely holds the customers' shared lock while it waits: a
// lock-free read holds none, and with nothing crossing the other station
// would get the customers at once and the report print in full.
TEST(ReportStationTest, AReportWhoseLinkedReadGivesWayPrintsNothing) {
  test::TempDir dir;
  std::string what;
  ASSERT_EQ(zem::sample::WriteSampleProject(ZEM_EXAMPLES_DIR, dir.path(), what), 0) << what;
  zem::testing::StationProcess other;
  ASSERT_TRUE(other.Running());
  zem::testing::Share(other, 2, "dort", dir.path());
  zem::testing::ShareHere(1, "hier", dir.path(), dir.File("work"));
  struct Cleanup {
    bool lockFree = zem::Ctx().net.lockFreeReads;
    ~Cleanup() {
      zem::Ctx().net.lockFreeReads = lockFree;
      ZemUnBuildRelations();
      ZemRltnCloseAll();
      ZemNetParams p;
      ZemGetDefaultNetParams(&p);
      ZemSetNetParams(&p);
      ZemGetLastError(nullptr, 0);
    }
  } cleanup;
  zem::Ctx().net.lockFreeReads = false;
  const int8_t customers = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
  ASSERT_GT(customers, 0);
  ASSERT_GT(ZemRltnOpen(dir.File("AUFTRAG.DAT").c_str(), "", 0, -1), 0);
  ASSERT_EQ(ZemBuildRelations("$AUFTRAG[Kunde]=$KUNDEN[Firma]\0"), 0);
  std::unique_ptr<TkrReport> report = zem::sample::MakeCustomerReport();
  for (int32_t i = 0; i < report->Form->Count; i++)
    if (TMaskPage* section = report->Form->PageAt(i); section->PageType == ptStandard)
      section->InsertElementAt(
          -1, new TExpressionElement(section, 1260, 0, 1400, 42, "AUFTRAG.Artikel"));
  const std::string file = dir.File("liste.txt");
  auto print = [&] {
    TZemReportSource source{uint8_t(customers)};
    report->SetDataSource(&source);
    TZemCompiler compiler;
    TStreamSpooler spooler("Kundenliste", file.c_str(), 0, nullptr);
    int16_t result = report->Print(&source, &compiler, &spooler);
    report->SetDataSource(nullptr);
    return result;
  };

  ASSERT_EQ(other.Ask("relopen " + dir.path() + " AUFTRAG.DAT"), "1 0");
  ASSERT_EQ(other.Ask("relopen " + dir.path() + " KUNDEN.DAT"), "2 0");
  ASSERT_EQ(zem::testing::FirstWord(other.Ask("lockwrite 1")), "1");
  std::atomic<bool> printed{false};
  bool waited = false;
  int asked = 0;
  std::string answer;
  std::thread station([&] {
    // The report's read waits for the orders (their header counts the wait)
    // while it holds the customers (their header counts its shared lock).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!printed && std::chrono::steady_clock::now() < deadline) {
      int state = 0, stations = 0, waits = 0;
      std::istringstream(other.Ask("header 1")) >> state >> stations >> waits;
      int customersState = 0;
      std::istringstream(other.Ask("header 2")) >> customersState;
      if (waits > 0 && customersState > 0) {
        waited = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Each request whose wait gives way answers "0"; the one this station's
    // giving way lets in answers "1".
    if (waited) {
      do {
        answer = zem::testing::FirstWord(other.Ask("lockwrite 2"));
        ++asked;
      } while (answer == "0" && asked < 100000);
      other.Ask("unlockwrite 2");
    }
    other.Ask("unlockwrite 1");
  });
  const int16_t result = print();
  printed = true;
  station.join();
  ASSERT_TRUE(waited) << "the report's read did not wait for the orders holding the customers";
  ASSERT_EQ(answer, "1") << "this station never gave way in " << asked << " crossings";
  EXPECT_EQ(result, kDsLockError);
  EXPECT_EQ(ZemGetLastError(nullptr, 0), -110);
  EXPECT_FALSE(std::filesystem::exists(file)) << test::ReadFile(file);

  // With the locks free the same print writes the whole report.
  EXPECT_EQ(print(), 0);
  const std::string text = test::ReadFile(file);
  EXPECT_NE(text.find("Gesamtumsatz"), std::string::npos) << text;
  for (const char* article : {"Mehl", "Backpapi", "Sauertei"})  // the first customer's orders
    EXPECT_NE(text.find(article), std::string::npos) << article << " missing: " << text;
}

}  // namespace
}  // namespace cvn
