// Printing a report to text: two group levels and 30 elements per detail
// section over 50,000 records, written to a stream that keeps nothing. It
// prints records per second; there is no peer to compare with.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "include/zemcore.h"
#include "runtime/datasource/zemrepsrc.h"
#include "runtime/forms/report.h"
#include "runtime/forms/textelem.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/reports/win/spooler.h"

namespace {

using namespace cvn;

// ZEM_BENCH_RECORDS asks for fewer (or more) records for a quick look.
const int32_t kRecords = [] {
  const char* n = std::getenv("ZEM_BENCH_RECORDS");
  // atoi gives 0 for text that is no number, so "abc", "0" and "-5" all fall back to 50000, while
  // "2000" is taken as it is.
  return n && std::atoi(n) > 0 ? std::atoi(n) : 50000;
}();
constexpr int kElements = 30;

struct Column {
  int16_t type;
  const char* name;
  int16_t size;
};
// MakeTable passes the column count as a literal 3, which has to change along with this table.
const Column kColumns[] = {{1, "Name", 30}, {1, "Ort", 20}, {3, "Betrag", 2}};

// Callback for ZemRltnCreate that describes one column. n counts from 1, so n = 3 yields "Betrag".
// The names are shorter than 40 characters, so strncpy also writes the closing zero.
int16_t FillColumn(int16_t n, ZemFieldSpec* spec, int32_t) {
  const Column& c = kColumns[n - 1];
  std::strncpy(spec->name, c.name, 40);
  spec->type = c.type;
  spec->size = c.size;
  return 0;
}

// KUNDEN with its index ORTE, in a directory of its own.
int8_t MakeTable(const std::string& dir) {
  std::string path = dir + "/KUNDEN.DAT";
  if (ZemRltnCreate(path.c_str(), "", 0, 2, 3, FillColumn, 0, 0) != 0) return 0;
  int8_t relation = ZemRltnOpen(path.c_str(), "", 0, -1);
  int8_t cursor = ZemTableCreate(relation);
  const char* cities[] = {"Berlin", "Bremen", "Husum", "Kiel", "Ulm", "Essen", "Trier"};
  for (int32_t i = 1; i <= kRecords; i++) {
    // Room for "Kunde", the ten digits of the largest int32_t and the closing zero.
    char name[16];
    std::snprintf(name, sizeof name, "Kunde%05d", i);
    ZemTableAppend(cursor);
    ZemTableSetStr(cursor, "Name", name);
    ZemTableSetStr(cursor, "Ort", cities[i % 7]);
    // Amounts cycle through 0 to 999, so the second group expression, Betrag / 100, stays below
    // 10.
    ZemTableSetStr(cursor, "Betrag", std::to_string(i % 1000).c_str());
    ZemTableAppendConfirm(cursor);
  }
  ZemTableDelete(cursor);
  ZemRltnCreateIndex(relation, "ORTE", "Ort", 0, nullptr);
  return relation;
}

// Sections enter the form in the order of the calls. Pass a group only with ptGroup, because the
// page is then cast to TGroupPage.
TMaskPage* AddSection(TkrReport& report, int16_t type, int32_t height, const char* group) {
  TMaskPage* page = report.Form->CreatePage(type, false);
  page->SetPageSize(1700, int16_t(height));
  page->Mask = report.Form;
  report.Form->Insert(page);
  if (group) static_cast<TGroupPage*>(page)->SetGroupExpression(group);
  return page;
}

void AddFormula(TMaskPage* page, int32_t left, int32_t top, const char* formula) {
  page->InsertElementAt(-1, new TExpressionElement(page, left, top, left + 280, top + 42, formula));
}

std::unique_ptr<TkrReport> MakeReport() {
  auto report = std::make_unique<TkrReport>();
  report->New(true);
  report->Form->InsertFormat(new TkrFormat);
  ReplaceNewString(&report->SortName, "ORTE.IND");
  AddFormula(AddSection(*report, ptPageHeader, 50, nullptr), 0, 0, "Seite");
  const char* groups[] = {"Ort", "Int(Betrag / 100)"};
  for (const char* group : groups) AddFormula(AddSection(*report, ptGroup, 50, group), 0, 0, group);
  TMaskPage* detail = AddSection(*report, ptStandard, 5 * 42, nullptr);
  // Six elements to a row, five rows of 42. For example, i = 8 lands at left 580, top 42 and shows
  // "Betrag".
  for (int i = 0; i < kElements; i++)
    AddFormula(detail, (i % 6) * 290, (i / 6) * 42,
               i % 3 == 0   ? "Name"
               : i % 3 == 1 ? "Ort"
                            : "Betrag");
  // Closing group sections run from the inner level outwards, mirroring the opening ones: Sum[2]
  // belongs to the amount group, Sum[1] to "Ort".
  for (int j = 1; j >= 0; j--)
    AddFormula(AddSection(*report, ptGroup, 50, groups[j]), 0, 0,
               j == 0 ? "Sum[1](Betrag)" : "Sum[2](Betrag)");
  AddFormula(AddSection(*report, ptPageFooter, 50, nullptr), 0, 0, "Seite");
  report->UpdateCoupling();
  return report;
}

// The table and the report are built once, before the timed loop; the source, compiler and spooler
// are made anew inside it.
void BM_PrintReportToText(benchmark::State& state) {
  char pattern[] = "/tmp/zem_report_benchXXXXXX";
  std::string dir = mkdtemp(pattern);
  int8_t relation = MakeTable(dir);
  if (relation <= 0) {
    state.SkipWithError("the table could not be made");
    return;
  }
  std::unique_ptr<TkrReport> report = MakeReport();
  for (auto _ : state) {
    TZemReportSource source{uint8_t(relation)};
    report->SetDataSource(&source);
    TZemCompiler compiler;
    TNullStream out;
    TStreamSpooler spooler("Kunden", &out, 0, nullptr);
    benchmark::DoNotOptimize(report->Print(&source, &compiler, &spooler));
    // The source is a local of the loop body, so the report must let go of its pointer before the
    // source is destroyed.
    report->SetDataSource(nullptr);
  }
  state.counters["records/s"] = benchmark::Counter(double(kRecords) * double(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  // Relations are closed before their directory is deleted.
  ZemRltnCloseAll();
  std::filesystem::remove_all(dir);
}
// One fixed iteration, so the library does not choose a repeat count itself.
BENCHMARK(BM_PrintReportToText)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The string table must be set before the benchmarks run, since MakeReport creates a TkrFormat.
int main(int argc, char** argv) {
  // Formats are named from the program's string table.
  cvn::SetDefaultStringModule(cvn::ProgramStringTable());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
