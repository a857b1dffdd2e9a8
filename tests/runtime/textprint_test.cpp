// Reports printed as text and into PDF over a real table: a value of several
// lines keeps every line, the further ones under the first in its column,
// with CR LF as the only line end, and what follows moves below them; a
// record whose lines cross the page's end goes on at the next page, never
// over the footer; a group heading never ends a page without its first
// record, also under a page header that grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "include/zemcore.h"
#include "picbytes.h"
#include "runtime/datasource/fmttext.h"
#include "runtime/datasource/zemrepsrc.h"
#include "runtime/forms/fieldelem.h"
#include "runtime/forms/report.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krprinter.h"
#include "runtime/reports/win/spooler.h"
#include "testtables.h"
#include "uitest.h"

namespace cvn {
namespace {

struct Row {
  const char* name;
  const char* note;
  const char* city;
};

class TextPrintTest : public ::testing::Test {
 protected:
  // KUNDEN: Name, Notiz, Ort; one record per row; index ORTE on Ort.
  void MakeTable(const std::vector<Row>& rows) {
    ASSERT_EQ(test::CreateTable(dir.File("KUNDEN.DAT"),
                                {{1, "Name", 20}, {1, "Notiz", 200}, {1, "Ort", 20}}),
              0);
    relation = ZemRltnOpen(dir.File("KUNDEN.DAT").c_str(), "", 0, -1);
    ASSERT_GT(relation, 0);
    int8_t cursor = ZemTableCreate(relation);
    for (const Row& row : rows) {
      ASSERT_EQ(ZemTableAppend(cursor), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Name", row.name), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Notiz", row.note), 0);
      ASSERT_EQ(ZemTableSetStr(cursor, "Ort", row.city), 0);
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

  void NewReport(int32_t paperHeight) {
    report = std::make_unique<TkrReport>();
    report->New(true);
    report->Form->InsertFormat(new TkrFormat);
    report->PaperWidth = 1600;
    report->PaperHeight = paperHeight;
  }
  TMaskPage* Section(int16_t type, int32_t height) {
    TMaskPage* page = report->Form->CreatePage(type, false);
    page->SetPageSize(1600, int16_t(height));
    page->Mask = report->Form;
    report->Form->Insert(page);
    return page;
  }
  static void Formula(TMaskPage* page, int32_t left, int32_t right, const char* formula) {
    page->InsertElementAt(-1, new TExpressionElement(page, left, 0, right, 42, formula));
  }
  static void Label(TMaskPage* page, int32_t left, int32_t right, const char* text) {
    page->InsertElementAt(-1, new TLabelElement(page, left, 0, right, 42, text));
  }

  std::string PrintText(int16_t& result) {
    source = std::make_unique<TZemReportSource>(uint8_t(relation));
    report->SetDataSource(source.get());
    TZemCompiler compiler;
    test::MemStream out;
    TStreamSpooler spooler("Kunden", &out, 0, nullptr);
    result = report->Print(source.get(), &compiler, &spooler);
    test::Bytes bytes = out.Contents();
    return std::string(bytes.begin(), bytes.end());
  }

  // Prints through the PDF printer; the words of its pages with their boxes
  // in points (pdftotext -bbox).
  struct Word {
    std::string text;
    double left, top, right, bottom;
  };
  // With the page (from 0) of each word.
  std::vector<Word> PrintPdfWords(int16_t& result, std::vector<int>* pages = nullptr) {
    TkrPrinter printer;
    printer.SetPaperSize(int16_t(report->PaperWidth), int16_t(report->PaperHeight));
    std::string file = dir.File("liste.pdf");
    source = std::make_unique<TZemReportSource>(uint8_t(relation));
    report->SetDataSource(source.get());
    TZemCompiler compiler;
    {
      TPrtSpooler spooler("Kunden", file.c_str(), &printer);
      result = report->Print(source.get(), &compiler, &spooler);
    }
    std::string html = test::ShellOutput("pdftotext -bbox '" + file + "' -");
    static const std::regex kWord(
        "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" "
        "yMax=\"([0-9.]+)\">([^<]*)</word>");
    std::vector<Word> words;
    for (std::sregex_iterator i(html.begin(), html.end(), kWord), end; i != end; ++i) {
      words.push_back({(*i)[5], std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]),
                       std::stod((*i)[4])});
      if (pages) {
        const std::string before = html.substr(0, size_t(i->position()));
        int page = -1;
        for (size_t at = before.find("<page "); at != std::string::npos;
             at = before.find("<page ", at + 1))
          page++;
        pages->push_back(page);
      }
    }
    return words;
  }

  test::TempDir dir;
  int8_t relation = 0;
  std::unique_ptr<TkrReport> report;
  std::unique_ptr<TZemReportSource> source;
};

// The lines of a text that ends its lines with CR LF alone; an LF without
// its CR fails the test.
std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    EXPECT_TRUE(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        << "a bare line end at " << i << " in " << ::testing::PrintToString(text);
    std::string line = text.substr(start, i - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A table of customers whose notes have several lines, whatever their line
// ends: every line of a note stands in the note's column, the city after it
// moves down by the note's growth and so below its lines, and the next
// customer starts below the city.
TEST_F(TextPrintTest, ValuesOfSeveralLinesKeepTheirColumns) {
  MakeTable({{"K1", "Zeile1\r\nZeile2", "Bonn"},
             {"K2", "LF-1\nLF-2\nLF-3", "Bonn"},
             {"K3", "CR-1\rCR-2", "Bonn"},
             {"K4", "eine Zeile", "Bonn"}});
  NewReport(4000);
  Section(ptPageHeader, 0);
  TMaskPage* detail = Section(ptStandard, 42);
  Formula(detail, 0, 320, "Name");
  Formula(detail, 400, 1100, "Notiz");
  Formula(detail, 1200, 1600, "Ort");
  Section(ptPageFooter, 0);
  report->UpdateCoupling();
  int16_t result = -99;
  std::vector<std::string> lines = CrLfLines(PrintText(result));
  EXPECT_EQ(result, 0);
  const std::string note(25, ' '), city(50, ' ');
  auto row = [&](const char* name, const char* text, bool withCity) {
    std::string line = name;
    line.resize(25, ' ');
    line += text;
    if (!withCity) return line;
    line.resize(75, ' ');
    return line + "Bonn";
  };
  EXPECT_EQ(lines, (std::vector<std::string>{
                       row("K1", "Zeile1", false), row("", "Zeile2", false), row("", "", true),
                       row("K2", "LF-1", false), row("", "LF-2", false), row("", "LF-3", false),
                       row("", "", true), row("K3", "CR-1", false), row("", "CR-2", false),
                       row("", "", true), row("K4", "eine Zeile", true)}));
}

// Six lines per page: after Bonn's four customers the heading of Köln would
// be the page's last line; it goes to the next page with Köln's first
// customer. A heading with room for its first record stays where it is.
TEST_F(TextPrintTest, AGroupHeadingGoesToTheNextPageWithItsFirstRecord) {
  MakeTable({{"B1", "", "Bonn"},
             {"B2", "", "Bonn"},
             {"B3", "", "Bonn"},
             {"B4", "", "Bonn"},
             {"K1", "", "K\xF6ln"},
             {"K2", "", "K\xF6ln"},
             {"M1", "", "Mainz"}});
  NewReport(42 * 7);
  ReplaceNewString(&report->SortName, "ORTE.IND");
  Section(ptPageHeader, 0);
  TMaskPage* header = Section(ptGroup, 42);
  static_cast<TGroupPage*>(header)->SetGroupExpression("Ort");
  Formula(header, 0, 600, "\"50667 \" + Ort");
  Formula(Section(ptStandard, 42), 100, 600, "Name");
  static_cast<TGroupPage*>(Section(ptGroup, 0))->SetGroupExpression("Ort");
  Label(Section(ptPageFooter, 42), 0, 200, "Fuss");
  report->UpdateCoupling();
  int16_t result = -99;
  std::vector<std::string> lines;
  for (const std::string& line : CrLfLines(PrintText(result))) {
    std::istringstream words(line);
    std::string word, squeezed;
    while (words >> word) squeezed += (squeezed.empty() ? "" : " ") + word;
    if (!squeezed.empty()) lines.push_back(squeezed);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"50667 Bonn", "B1", "B2", "B3", "B4", "Fuss", "50667 K\xF6ln",
                                      "K1", "K2", "50667 Mainz", "M1", "Fuss"}));
}

// Into PDF: a note of several lines takes as many lines as it has, what
// follows it in the section moves down by its growth, and the group's total
// line below holds its own words only; no word is drawn over another.
TEST_F(TextPrintTest, ValuesOfSeveralLinesTakeTheirLinesOnPages) {
  if (!test::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  MakeTable({{"K1", "eine Zeile", "Bonn"},
             {"K2", "Zeile1\r\nZeile2", "Bonn"},
             {"K3", "LF-1\nLF-2\nLF-3", "Kiel"}});
  NewReport(2000);
  report->LeftMargin = report->TopMargin = report->RightMargin = report->BottomMargin = 48;
  ReplaceNewString(&report->SortName, "ORTE.IND");
  Section(ptPageHeader, 0);
  TMaskPage* header = Section(ptGroup, 42);
  static_cast<TGroupPage*>(header)->SetGroupExpression("Ort");
  Formula(header, 0, 800, "\"Kunden in \" + Ort");
  // The note twice: as a formula and in a field.
  TMaskPage* detail = Section(ptStandard, 42);
  Formula(detail, 0, 200, "Name");
  Formula(detail, 250, 700, "Notiz");
  auto* field = new TInputField(detail, 1, ikText, TRect{750, 0, 1150, 42}, "Notiz");
  field->PlainOutput = 1;
  detail->InsertElementAt(-1, field);
  Formula(detail, 1200, 1500, "Ort");
  TMaskPage* footer = Section(ptGroup, 42);
  static_cast<TGroupPage*>(footer)->SetGroupExpression("Ort");
  Formula(footer, 0, 800, "\"Umsatz in \" + Ort");
  Section(ptPageFooter, 0);
  report->UpdateCoupling();
  int16_t result = -99;
  std::vector<Word> words = PrintPdfWords(result);
  EXPECT_EQ(result, 0);
  auto find = [&](const std::string& text, size_t from = 0) -> const Word* {
    for (size_t i = from; i < words.size(); i++)
      if (words[i].text == text) return &words[i];
    return nullptr;
  };
  for (const char* text : {"Zeile1", "Zeile2", "LF-1", "LF-2", "LF-3", "Umsatz"})
    ASSERT_NE(find(text), nullptr) << text;
  auto count = [&](const std::string& text) {
    return std::count_if(words.begin(), words.end(), [&](const Word& w) { return w.text == text; });
  };
  EXPECT_EQ(count("Zeile2"), 2);
  EXPECT_EQ(count("LF-3"), 2);
  auto sameLine = [](const Word& a, const Word& b) { return std::abs(a.top - b.top) < 1; };

  for (size_t i = 0; i < words.size(); i++)
    for (size_t j = i + 1; j < words.size(); j++) {
      const Word &a = words[i], &b = words[j];
      bool overlap = a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 &&
                     b.top < a.bottom - 0.5;
      EXPECT_FALSE(overlap) << a.text << " over " << b.text;
    }
  // Each group's total line: "Umsatz in <city>" and nothing else.
  for (const Word& total : words) {
    if (total.text != "Umsatz") continue;
    std::vector<std::string> line;
    for (const Word& w : words)
      if (sameLine(w, total)) line.push_back(w.text);
    EXPECT_EQ(line.size(), 3u) << ::testing::PrintToString(line);
    EXPECT_EQ(line[0] + " " + line[1], "Umsatz in") << ::testing::PrintToString(line);
  }
  // Each note's lines one under the other, above the total.
  const Word* umsatz = find("Umsatz");
  for (const Word& z1 : words) {
    if (z1.text != "Zeile1") continue;
    const Word* z2 = nullptr;
    for (const Word& w : words)
      if (w.text == "Zeile2" && std::abs(w.left - z1.left) < 1) z2 = &w;
    ASSERT_NE(z2, nullptr);
    EXPECT_GT(z2->top, z1.bottom - 0.5);
    EXPECT_LT(z2->bottom, umsatz->top + 0.5);
    // The city follows the note in the section: it moved down by the note's
    // growth, to its last line or below.
    const Word* bonn = nullptr;
    for (const Word& w : words)
      if (w.text == "Bonn" && w.left > z1.right && w.top > z2->top - 0.5 && w.top < umsatz->top)
        bonn = &w;
    EXPECT_NE(bonn, nullptr) << "the city moves down with what follows the note";
  }
  EXPECT_GT(find("LF-3")->top, find("LF-2")->top);
  EXPECT_GT(find("LF-2")->top, find("LF-1")->top);
}

// A page header whose value of six lines leaves too little room for a group
// heading with its first record: the heading starts the page's content
// below the header all the same, and the report prints to its end.
TEST_F(TextPrintTest, AReportWhosePageHeaderGrowsPrintsToItsEnd) {
  MakeTable({{"B1", "", "Bonn"},
             {"B2", "", "Bonn"},
             {"B3", "", "Bonn"},
             {"B4", "", "Bonn"},
             {"K1", "", "K\xF6ln"},
             {"K2", "", "K\xF6ln"},
             {"M1", "", "Mainz"}});
  NewReport(42 * 8);
  ReplaceNewString(&report->SortName, "ORTE.IND");
  Label(Section(ptPageHeader, 42), 0, 600, "Kopf1\r\nKopf2\r\nKopf3\r\nKopf4\r\nKopf5\r\nKopf6");
  TMaskPage* header = Section(ptGroup, 42);
  static_cast<TGroupPage*>(header)->SetGroupExpression("Ort");
  Formula(header, 0, 600, "\"50667 \" + Ort");
  Formula(Section(ptStandard, 42), 100, 600, "Name");
  static_cast<TGroupPage*>(Section(ptGroup, 0))->SetGroupExpression("Ort");
  Label(Section(ptPageFooter, 42), 0, 200, "Fuss");
  report->UpdateCoupling();
  int16_t result = -99;
  std::vector<std::string> lines;
  for (const std::string& line : CrLfLines(PrintText(result))) {
    std::istringstream words(line);
    std::string word, squeezed;
    while (words >> word) squeezed += (squeezed.empty() ? "" : " ") + word;
    if (!squeezed.empty()) lines.push_back(squeezed);
  }
  EXPECT_EQ(result, 0);
  const std::vector<std::string> head = {"Kopf1", "Kopf2", "Kopf3", "Kopf4", "Kopf5", "Kopf6"};
  std::vector<std::string> expected = {"50667 Bonn",    "B1", "B2",  "B3", "B4",
                                       "50667 K\xF6ln", "K1", "Fuss"};
  for (const char* page : {"K2", "50667 Mainz", "M1"}) {
    expected.insert(expected.end(), head.begin(), head.end());
    expected.push_back(page);
    expected.push_back("Fuss");
  }
  EXPECT_EQ(lines, expected);
}

// A value's lines joined by LF: prefix1 .. prefixN.
std::string NumberedLines(const std::string& prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; i++) text += (i > 1 ? "\n" : "") + prefix + std::to_string(i);
  return text;
}

// Eight lines a page, the eighth the footer's. A record of three lines that
// would cross the page's end starts the next page whole; one of fourteen,
// more than a page holds, starts where it stands and goes on page after page
// with every line; the footer stays on its line on every page.
TEST_F(TextPrintTest, ValuesOfSeveralLinesGoOnAtTheNextPage) {
  MakeTable({{"K1", "eine Zeile", "Bonn"},
             {"K2", NumberedLines("B", 4).c_str(), "Bonn"},
             {"K3", NumberedLines("A", 3).c_str(), "Bonn"},
             {"K4", NumberedLines("Z", 14).c_str(), "Bonn"},
             {"K5", "Ende", "Bonn"}});
  NewReport(42 * 8);
  Section(ptPageHeader, 0);
  TMaskPage* detail = Section(ptStandard, 42);
  Formula(detail, 0, 320, "Name");
  Formula(detail, 400, 1100, "Notiz");
  Label(Section(ptPageFooter, 42), 0, 200, "Fuss");
  report->UpdateCoupling();
  int16_t result = -99;
  const std::vector<std::string> lines = CrLfLines(PrintText(result));
  EXPECT_EQ(result, 0);
  ASSERT_EQ(lines.size() % 8, 0u) << ::testing::PrintToString(lines);
  std::vector<std::string> squeezed;
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(lines[i] == "Fuss", i % 8 == 7) << "line " << i << ": " << lines[i];
    std::istringstream words(lines[i]);
    std::string word, line;
    while (words >> word) line += (line.empty() ? "" : " ") + word;
    if (!line.empty()) squeezed.push_back(line);
  }
  std::vector<std::string> expected = {"K1 eine Zeile", "K2 B1", "B2", "B3", "B4",
                                       "Fuss",          "K3 A1", "A2", "A3", "K4 Z1"};
  for (int i = 2; i <= 14; i++) {
    expected.push_back("Z" + std::to_string(i));
    if (i == 4 || i == 11) expected.push_back("Fuss");
  }
  expected.push_back("K5 Ende");
  expected.push_back("Fuss");
  EXPECT_EQ(squeezed, expected);
}

// Into PDF, in a field and in a formula: records of five lines, some of
// which cross a page's end, each stand whole on one page; a value of forty
// lines, more than a page holds, has every line once, in order, over the
// pages; no word stands on or below a page's footer.
TEST_F(TextPrintTest, EveryLineOfAValueIsOnAPageAboveTheFooter) {
  if (!test::HaveProgram("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  std::vector<std::string> names, notes;
  for (int r = 1; r <= 9; r++) {
    names.push_back("K" + std::to_string(r));
    notes.push_back(NumberedLines("R" + std::to_string(r) + "-", r == 5 ? 1 : 5));
  }
  names.push_back("Lang");
  notes.push_back(NumberedLines("Z", 40));
  names.push_back("Letzter");
  notes.push_back("Ende");
  std::vector<Row> rows;
  for (size_t i = 0; i < names.size(); i++)
    rows.push_back({names[i].c_str(), notes[i].c_str(), "Bonn"});
  MakeTable(rows);
  for (bool field : {false, true}) {
    SCOPED_TRACE(field ? "field" : "formula");
    NewReport(1000);
    report->LeftMargin = report->TopMargin = report->RightMargin = report->BottomMargin = 48;
    Section(ptPageHeader, 0);
    TMaskPage* detail = Section(ptStandard, 42);
    Formula(detail, 0, 300, "Name");
    if (field) {
      auto* element = new TInputField(detail, 1, ikText, TRect{350, 0, 1000, 42}, "Notiz");
      element->PlainOutput = 1;
      detail->InsertElementAt(-1, element);
    } else {
      Formula(detail, 350, 1000, "Notiz");
    }
    Label(Section(ptPageFooter, 42), 0, 200, "Fuss");
    report->UpdateCoupling();
    int16_t result = -99;
    std::vector<int> pages;
    std::vector<Word> words = PrintPdfWords(result, &pages);
    EXPECT_EQ(result, 0);
    // Each page's footer, and every other word above it.
    std::map<int, const Word*> footers;
    for (size_t i = 0; i < words.size(); i++)
      if (words[i].text == "Fuss") footers[pages[i]] = &words[i];
    ASSERT_GE(footers.size(), 3u);
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < words.size(); i++) {
      if (words[i].text == "Fuss") continue;
      ASSERT_TRUE(footers.count(pages[i])) << "page " << pages[i];
      EXPECT_LT(words[i].bottom, footers[pages[i]]->top + 0.5)
          << words[i].text << " on page " << pages[i];
      EXPECT_TRUE(at.emplace(words[i].text, i).second) << words[i].text << " twice";
    }
    for (size_t r = 0; r < notes.size(); r++) {
      std::vector<std::string> noteLines = SplitValueLines(notes[r]);
      for (size_t l = 0; l < noteLines.size(); l++) {
        ASSERT_TRUE(at.count(noteLines[l])) << noteLines[l] << " is missing";
        const size_t i = at[noteLines[l]];
        if (l == 0) continue;
        const size_t before = at[noteLines[l - 1]];
        // Five lines stay together; the long value goes on at the next page.
        if (noteLines.size() == 5) {
          EXPECT_EQ(pages[i], pages[before]) << noteLines[l];
        }
        if (pages[i] == pages[before]) {
          EXPECT_GT(words[i].top, words[before].bottom - 0.5) << noteLines[l];
        } else {
          EXPECT_EQ(pages[i], pages[before] + 1) << noteLines[l];
        }
      }
    }
    EXPECT_GT(pages[at["Z40"]], pages[at["Z1"]]) << "the forty lines go on at the next page";
  }
}

}  // namespace
}  // namespace cvn
