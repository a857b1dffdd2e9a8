/*
 * Imports a customer CSV file into a fresh table, lays out a report grouped by city and prints it.
 * BuildCustomerTable describes the columns to the engine through a callback, appends the rows and
 * builds the index ORTE. MakeCustomerReport sorts by that same index, so both must agree on its
 * name. PrintCustomerReport joins the halves and needs the still open relation whose handle the
 * import returned.
 */
#include "kundenliste.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/datasource/zemrepsrc.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krstring.h"
#include "samplecsv.h"
#include "zemcore.h"

namespace zem::sample {

namespace {

using cvn::TExpressionElement;
using cvn::TGroupPage;
using cvn::TLabelElement;
using cvn::TMaskPage;

struct Column {
  const char* name;
  int16_t type;  // 1 string, 3 number
  int16_t size;  // characters; decimals of a number
};

// The import addresses fields by the names in the CSV header, so the header has to use these
// names. The street's name is split because an e right after \xDF would be read as a further hex
// digit.
const Column kColumns[] = {{"Firma", 1, 30},
                           {"Ansprechpartner", 1, 25},
                           {"Stra\xDF"
                            "e",
                            1, 30},
                           {"PLZ", 1, 5},
                           {"Ort", 1, 25},
                           {"Telefon", 1, 20},
                           {"Umsatz", 3, 2}};

// ZemRltnCreate gets the columns through this callback, numbered from 1: n = 1 fills in Firma from
// kColumns[0].
int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = kColumns[n - 1];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

// Formats of the report: 0 the standard text, 1 bold, 2 a bold heading.
enum { kText = 0, kBold = 1, kTitle = 2 };

// The width comes from the report's paper and margins, so these must be set before the first
// section is made: 2100 - 150 - 150 gives 1800, the right edge of the outermost elements.
TMaskPage* Section(cvn::TkrReport& report, int16_t type, int32_t height) {
  TMaskPage* page = report.Form->CreatePage(type, false);
  page->SetPageSize(int16_t(report.PaperWidth - report.LeftMargin - report.RightMargin),
                    int16_t(height));
  page->Mask = report.Form;
  report.Form->Insert(page);
  return page;
}

void Label(TMaskPage* page, int32_t left, int32_t right, const char* text, int16_t format = kText,
           uint8_t alignment = 0) {
  auto* element = new TLabelElement(page, left, 0, right, 42, text);
  element->SetFormatIndex(format);
  element->Attrs.Alignment = alignment;
  page->InsertElementAt(-1, element);
}

// A formula element; decimals < 0 keeps the element's default of two.
void Formula(TMaskPage* page, int32_t left, int32_t right, const char* formula,
             int16_t format = kText, uint8_t alignment = 0, int decimals = -1) {
  auto* element = new TExpressionElement(page, left, 0, right, 42, formula);
  element->SetFormatIndex(format);
  element->Attrs.Alignment = alignment;
  if (decimals >= 0) element->SetLineCount(uint8_t(decimals));
  page->InsertElementAt(-1, element);
}

// Converts points to tenths of a millimetre, negated: 10 points become -35 and 14 become -49, as
// the integer division drops the fraction.
cvn::TkrFormat* MakeFormat(const char* name, int points, int weight) {
  cvn::TkrFont font("Arial", -(points * 254 / 72), 0);
  font.LogFont.lfWeight = weight;
  return new cvn::TkrFormat(0, name, font);
}

}  // namespace

int BuildCustomerTable(const std::string& csvFile, const std::string& directory,
                       std::string& what) {
  const std::string path = directory + "/KUNDEN.DAT";
  std::remove(path.c_str());
  int16_t result =
      ZemRltnCreate(path.c_str(), "", 0, 2, int16_t(std::size(kColumns)), FillColumn, 0, 0);
  if (result < 0) {
    what = "Anlegen von " + path;
    return result;
  }
  int relation = ZemRltnOpen(path.c_str(), "", 0, -1);
  if (relation <= 0) {
    what =
        "\xD6"
        "ffnen von " +
        path;
    // A handle of 0 counts as a failure too and becomes -1, so that a caller need only test for a
    // negative answer.
    return relation < 0 ? relation : -1;
  }
  auto rows = ReadCsv(csvFile);
  if (rows.empty()) {
    what = csvFile + " ohne Daten";
    return -1;
  }
  int8_t cursor = ZemTableCreate(int8_t(relation));
  for (size_t r = 1; r < rows.size(); r++) {
    if ((result = ZemTableAppend(cursor)) < 0) break;
    // A short row leaves its remaining fields unset; cells beyond the header have no field name
    // and are ignored.
    for (size_t c = 0; c < rows[r].size() && c < rows[0].size(); c++)
      if ((result = ZemTableSetStr(cursor, rows[0][c].c_str(), rows[r][c].c_str())) < 0) break;
    // The break above leaves only the loop over the cells, so result is tested again before the
    // record is confirmed.
    if (result < 0 || (result = ZemTableAppendConfirm(cursor)) < 0) break;
  }
  ZemTableDelete(cursor);
  if (result < 0) {
    what = "Import aus " + csvFile;
    return result;
  }
  if ((result = ZemRltnCreateIndex(int8_t(relation), "ORTE", "Ort", 0, nullptr)) < 0) {
    what = "Index ORTE";
    return result;
  }
  return relation;
}

std::unique_ptr<cvn::TkrReport> MakeCustomerReport() {
  auto report = std::make_unique<cvn::TkrReport>();
  report->New(true);
  // Elements refer to formats by index, so the order of insertion must follow kText, kBold,
  // kTitle.
  report->Form->InsertFormat(MakeFormat("Standard", 10, 400));
  report->Form->InsertFormat(MakeFormat("Fett", 10, 700));
  report->Form->InsertFormat(MakeFormat("Titel", 14, 700));
  report->PaperWidth = 2100;
  report->PaperHeight = 1900;
  report->LeftMargin = report->RightMargin = 150;
  report->TopMargin = report->BottomMargin = 100;
  // Grouping needs the records in city order; otherwise one city could break into several groups,
  // each with its own sum.
  cvn::ReplaceNewString(&report->SortName, "ORTE.IND");

  // Page numbers are whole numbers: their elements show no decimals.
  TMaskPage* header = Section(*report, cvn::ptPageHeader, 84);
  Label(header, 0, 800, "Kundenliste", kBold);
  Label(header, 1400, 1600, "Seite", kText, 2);
  Formula(header, 1620, 1800, "Seite", kText, 0, 0);
  TMaskPage* title = Section(*report, cvn::ptReportHeader, 120);
  Label(title, 0, 1800, "Unsere Kunden nach Ort", kTitle);
  // Two group sections share the expression Ort: this one, ahead of the detail, heads a city, and
  // the one after the detail closes it with the city's sum.
  TMaskPage* city = Section(*report, cvn::ptGroup, 84);
  static_cast<TGroupPage*>(city)->SetGroupExpression("Ort");
  Formula(city, 0, 400, "PLZ + \" \" + Ort", kBold);
  TMaskPage* detail = Section(*report, cvn::ptStandard, 42);
  Formula(detail, 60, 700, "Firma");
  Formula(detail, 720, 1260, "Ansprechpartner");
  Formula(detail, 1400, 1800, "Umsatz", kText, 2);
  TMaskPage* sum = Section(*report, cvn::ptGroup, 84);
  static_cast<TGroupPage*>(sum)->SetGroupExpression("Ort");
  Formula(sum, 60, 1260, "\"Umsatz in \" + Ort");
  Formula(sum, 1400, 1800, "Sum[1](Umsatz)", kBold, 2);
  TMaskPage* total = Section(*report, cvn::ptReportFooter, 84);
  Label(total, 0, 1260, "Gesamtumsatz", kBold);
  Formula(total, 1400, 1800, "Sum(Umsatz)", kBold, 2);
  TMaskPage* footer = Section(*report, cvn::ptPageFooter, 42);
  Label(footer, 0, 800, "Beispieldatenbank");
  Label(footer, 1400, 1600, "Seite", kText, 2);
  Formula(footer, 1620, 1800, "Seite", kText, 0, 0);
  report->UpdateCoupling();
  return report;
}

int16_t PrintCustomerReport(cvn::TkrReport& report, int relation, cvn::TSpooler& spooler) {
  cvn::TZemReportSource source{uint8_t(relation)};
  report.SetDataSource(&source);
  cvn::TZemCompiler compiler;
  int16_t result = report.Print(&source, &compiler, &spooler);
  // The source ends with this function while the report lives on, so the report must not keep a
  // pointer to it.
  report.SetDataSource(nullptr);
  return result;
}

}  // namespace zem::sample
