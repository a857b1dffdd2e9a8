// The report data source and the report's engine adapter.
#include "runtime/datasource/zemrepsrc.h"

#include "include/zemcore.h"

namespace cvn {

TZemReportSource::TZemReportSource(uint8_t relation) : TZemDataSource(relation) {}

TZemReportSource::TZemReportSource(int8_t table, bool borrowed) : TZemDataSource(table, borrowed) {}

// The masks reach the engine only here, so SetReportRange has to come before this call. An answer
// other than kDsLockError becomes 0.
int TZemReportSource::StartReport() {
  return ZemTableStartReport(table_, MaskLow, MaskHigh) == kDsLockError ? kDsLockError : 0;
}

void TZemReportSource::EndReport() {
  ZemTableEndReport(table_);
}

void TZemReportSource::SetReportRange(uint32_t low, uint32_t high) {
  MaskLow = low;
  MaskHigh = high;
}

// Compiling goes into a local buffer, so a text that fails leaves no partial code in
// SelectionCode.
void TZemReportSource::SetSelection(const char* selection) {
  uint8_t code[256] = {};
  if (selection == nullptr || ZemTokenizeSelection(table_, code, selection) != 0) {
    SelectionCode[0] = 0;
    return;
  }
  for (int i = 0; i < 256; i++) SelectionCode[i] = code[i];
}

// LastEvaluation is 0 when the record fulfils the selection. Another value sends the search on to
// MoveBy, which passes it to the linked read.
int16_t TZemReportSource::MoveTo(int32_t target) {
  if (target != -1) throw XDataSource(0, 0, "ZemReportSource::MoveTo");
  current_ = previous_ = {};
  int32_t r = ZemTableFirst(table_);
  if (r < 0) return int16_t(r);
  reading_ = {ZemTableGetRecNo(table_), {}};
  if (r == 0) return MoveBy(1);
  LastEvaluation = ZemEvalSelection(table_, SelectionCode);
  if (LastEvaluation != 0) return MoveBy(1);
  Deliver();
  return int16_t(r);
}

int16_t TZemReportSource::MoveBy(int32_t count) {
  if (count != 1) throw XDataSource(0, 0, "ZemReportSource::MoveBy");
  for (;;) {
    // A read whose lock gave way is no end: the walk stops where it stood.
    const int16_t linked = ZemTableReadNextLinked(table_, LastEvaluation);
    if (linked == kDsLockError) return kDsLockError;
    if (linked >= 1) {
      // The list keeps the argument of each linked read so that ReadAgain can repeat them. If main
      // record 7 is delivered, then linked reads with 0 and 2 follow before the next match, that
      // delivery is record 7 with {0, 2}.
      reading_.Linked.push_back(LastEvaluation);
    } else {
      int32_t r;
      while ((r = ZemTableMoveBy(table_, 1)) <= 0) {
        // Tested before the end branch, which would clear current_. An answer of 0 just moves on
        // again.
        if (r == kDsLockError) return kDsLockError;
        if (r < 0) {
          // After the end the last record delivered is the one before.
          if (current_.Record != 0) previous_ = std::move(current_);
          current_ = {};
          return int16_t(r);
        }
      }
      reading_ = {ZemTableGetRecNo(table_), {}};
    }
    LastEvaluation = ZemEvalSelection(table_, SelectionCode);
    if (LastEvaluation == 0) {
      Deliver();
      return 0;
    }
  }
}

// reading_ is copied, not moved, because MoveBy goes on appending to its list while the main
// record stays the same.
void TZemReportSource::Deliver() {
  previous_ = std::move(current_);
  current_ = reading_;
}

// The linked reads must run in their recorded order, as each starts from the combination the one
// before left.
int16_t TZemReportSource::ReadAgain(const TDelivery& delivery) {
  const int32_t r = ZemTableSetRecNo(table_, delivery.Record);
  if (r == kDsLockError) return kDsLockError;
  if (r <= 0) return 0;
  for (int16_t position : delivery.Linked)
    if (ZemTableReadNextLinked(table_, position) == kDsLockError) return kDsLockError;
  return 0;
}

int16_t TZemReportSource::ShowPreviousRecord() {
  if (previous_.Record == 0) return 0;
  return ReadAgain(previous_) == kDsLockError ? kDsLockError : int16_t(1);
}

int16_t TZemReportSource::ShowCurrentRecord() {
  return current_.Record != 0 ? ReadAgain(current_) : int16_t(0);
}

void TZemCompiler::SetPageNo(int32_t n) {
  ZemVarsSetPageNo(n);
}
void TZemCompiler::IncPageNo() {
  ZemVarsIncPageNo();
}
void TZemCompiler::ResetStatFuncs(int32_t level) {
  ZemVarsResetStatFuncs(level);
}
void TZemCompiler::UpdateStatFuncs() {
  ZemVarsUpdateStatFuncs();
}

// A positive evaluation passes too: the current record need not match, only a negative answer
// fails. The source's own SelectionCode is not touched.
bool TZemCompiler::CheckSelection(TDataSource* source, const char* selection) {
  if (selection == nullptr) return true;
  if (source == nullptr) return false;
  uint8_t code[256] = {};
  int8_t cursor = source->GetTableHandle();
  if (ZemTokenizeSelection(cursor, code, selection) != 0) return false;
  return ZemEvalSelection(cursor, code) >= 0;
}

}  // namespace cvn
