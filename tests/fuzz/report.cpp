// Report files: arbitrary bytes read as a report file; what was read is
// written as a report file of the current version, which reads back to the
// same report: written again it gives the same bytes.
#include "runtime/forms/report.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/krlib/krstrtab.h"
#include "runtime/reportbytes.h"

using namespace cvn;
using namespace zem::fuzz;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::cerr << what << "\n";
  std::abort();
}

std::string Written(TkrReport& report) {
  TMemStream out(1024, 4096);
  if (report.Store(out) != 0) return std::string();
  return Contents(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  // Formats of old bodies are named from the program's string table.
  static const bool strings = (SetDefaultStringModule(ProgramStringTable()), true);
  (void)strings;
  TMemStream in(1024, 1024);
  in.Write(data, int32_t(size));
  in.Seek(0);
  TkrReport report;
  if (report.Load(in) != 0) return 0;
  // Every section index of the layout lies inside the form.
  TReportLayout layout = report.GetLayout();
  bool ordered = layout.Details >= 0 &&
                 report.Form->PageAt(layout.PageHeader())->PageType == ptPageHeader &&
                 report.Form->PageAt(layout.PageFooter())->PageType == ptPageFooter;
  for (int32_t i = 0; ordered && i < layout.Details; i++)
    ordered = report.Form->PageAt(layout.FirstDetail() + i)->PageType == ptStandard;
  for (int32_t j = 0; ordered && j < layout.Groups; j++)
    ordered = report.Form->PageAt(layout.GroupHeader(j))->PageType == ptGroup &&
              report.Form->PageAt(layout.GroupFooter(j))->PageType == ptGroup;
  if (!ordered) Fail("a report was read whose sections do not stand in order");
  std::string once = Written(report);
  if (once.empty()) Fail("a report that was read could not be written");

  TMemStream back(1024, 4096);
  back.Write(once.data(), int32_t(once.size()));
  back.Seek(0);
  TkrReport again;
  if (again.Load(back) != 0) Fail("a written report does not read back");
  if (back.GetPos() != back.GetSize()) Fail("a written report reads back short");
  if (Written(again) != once) Fail("a written report reads back differently");
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  for (int32_t version : {10, 20, 23, 29, 35, 39, 40, 43}) {
    test::ReportSpec spec;
    spec.version = version;
    std::vector<test::PageSpec> pages = test::ReportSections(version);
    if (version < 24)
      pages = {pages[0], pages[1], pages[3], pages[5], pages[6], pages[2], pages[4]};
    spec.form.pages = pages;
    test::Bytes file = test::MakeReportFile(spec);
    seeds.Add("report" + std::to_string(version), std::string(file.begin(), file.end()));
  }
}
