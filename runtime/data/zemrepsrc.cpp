// The report data source and the report's engine adapter.
#include "runtime/data/zemrepsrc.h"

#include "include/zemcore.h"

namespace cvn {

TZemReportSource::TZemReportSource(uint8_t relation) : TZemDataSource(relation) {}

TZemReportSource::TZemReportSource(int8_t table, bool borrowed)
    : TZemDataSource(table, borrowed) {}

// Uses the range as it stands at this moment, so SetReportRange must be called before.
int TZemReportSource::StartReport() {
  ZemTableStartReport(table_, MaskLow, MaskHigh);
  return 0;
}

void TZemReportSource::EndReport() { ZemTableEndReport(table_); }

void TZemReportSource::SetReportRange(uint32_t low, uint32_t high) {
  MaskLow = low;
  MaskHigh = high;
}

void TZemReportSource::SetSelection(const char* selection) {
  // Tokenized into a local buffer first, so a failure cannot leave half a code in SelectionCode. A
  // null or faulty selection empties the code without an error; CheckSelection can tell
  // beforehand.
  uint8_t code[256] = {};
  if (selection == nullptr || ZemTokenizeSelection(table_, code, selection) != 0) {
    SelectionCode[0] = 0;
    return;
  }
  for (int i = 0; i < 256; i++) SelectionCode[i] = code[i];
}

// A report only runs forward, so -1, the first record, is the sole target accepted.
int16_t TZemReportSource::MoveTo(int32_t target) {
  if (target != -1) throw XDataSource(0, 0, "ZemReportSource::MoveTo");
  int32_t r = ZemTableFirst(table_);
  if (r < 0) return int16_t(r);
  if (r == 0) return MoveBy(1);
  // The first record must pass the selection too; if it does not, MoveBy looks for the next one
  // that does.
  LastEvaluation = ZemEvalSelection(table_, SelectionCode);
  return LastEvaluation == 0 ? int16_t(r) : MoveBy(1);
}

int16_t TZemReportSource::MoveBy(int32_t count) {
  if (count != 1) throw XDataSource(0, 0, "ZemReportSource::MoveBy");
  for (;;) {
    // Linked records come before the next record of the table, and the last evaluation is passed
    // along to find them. Once there are none, the table moves on; 0 tries again and a negative
    // result ends the report.
    if (ZemTableReadNextLinked(table_, LastEvaluation) < 1) {
      int32_t r;
      while ((r = ZemTableMoveBy(table_, 1)) <= 0)
        if (r < 0) return int16_t(r);
    }
    LastEvaluation = ZemEvalSelection(table_, SelectionCode);
    if (LastEvaluation == 0) return 0;
  }
}

void TZemCompiler::SetPageNo(int32_t n) { ZemVarsSetPageNo(n); }
void TZemCompiler::IncPageNo() { ZemVarsIncPageNo(); }
void TZemCompiler::ResetStatFuncs(int32_t level) { ZemVarsResetStatFuncs(level); }
void TZemCompiler::UpdateStatFuncs() { ZemVarsUpdateStatFuncs(); }

bool TZemCompiler::CheckSelection(TDataSource* source, const char* selection) {
  if (selection == nullptr) return true;
  if (source == nullptr) return false;
  uint8_t code[256] = {};
  int8_t cursor = source->GetTableHandle();
  if (ZemTokenizeSelection(cursor, code, selection) != 0) return false;
  // Some selections can be tokenized but not evaluated, so it is evaluated once. 0 and positive
  // results both count as valid, since only errors are negative.
  return ZemEvalSelection(cursor, code) >= 0;
}

}  // namespace cvn
