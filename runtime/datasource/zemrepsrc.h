// The data source of a report run: walks its cursor forwards only, reads the
// linked records that the report needs for every main record and skips the
// records that do not fulfil the report's selection. Also the report's
// adapter to the engine's page number, group statistics and selection check.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/datasource/datasrc.h"

namespace cvn {

class TZemReportSource : public TZemDataSource {
 public:
  // A new cursor on the relation.
  explicit TZemReportSource(uint8_t relation);
  // An existing cursor; a borrowed one stays with its owner.
  TZemReportSource(int8_t table, bool borrowed);

  // Report mode on the cursor with the relation mask (the engine keeps the
  // mask of before); 0, or kDsLockError when the read of the record with the
  // mask gave way (the engine's error 110 pending; no report mode, nothing to
  // end).
  int StartReport() override;
  void EndReport() override;
  void SetReportRange(uint32_t low, uint32_t high) override;
  // A null text, or one the engine cannot compile, clears the selection.
  void SetSelection(const char* selection) override;
  // Only -1: the first record that fulfils the selection, or the engine's
  // negative code; any other target raises XDataSource.
  int16_t MoveTo(int32_t target) override;
  // Only 1: the next record, main or linked, that fulfils the selection
  // (0), or the engine's negative code at the end; kDsLockError when a read
  // of the walk gave way (the engine's error 110 pending; the walk stops
  // there, what it delivered unchanged); any other count raises.
  int16_t MoveBy(int32_t count) override;
  // Reads the record delivered before the current one again, with the linked
  // records it was delivered with (after the end: the last one delivered).
  int16_t ShowPreviousRecord() override;
  int16_t ShowCurrentRecord() override;

  uint8_t SelectionCode[256] = {};  // first byte 0: no selection
  uint32_t MaskLow = 0;
  uint32_t MaskHigh = 0;
  int16_t LastEvaluation = 0;

 private:
  // How a delivered record is read again: its main record, then the linked
  // reads that led from that record's first combination to it.
  struct TDelivery {
    int32_t Record = 0;  // 0: none
    std::vector<int16_t> Linked;
  };
  void Deliver();
  // 0, or kDsLockError when the main record's read could not have its lock
  // (the cursor stayed where it was) or one of the linked reads could not
  // (the linked records stay on the combination they were on).
  int16_t ReadAgain(const TDelivery& delivery);

  TDelivery reading_, current_, previous_;
};

// What a report asks of the engine while it prints.
class TZemCompiler {
 public:
  virtual ~TZemCompiler() = default;
  virtual void SetPageNo(int32_t n);
  virtual void IncPageNo();
  virtual void ResetStatFuncs(int32_t level);
  virtual void UpdateStatFuncs();
  // True for a null selection, or when it compiles for the source's cursor
  // and its current record is not refused with an error.
  virtual bool CheckSelection(TDataSource* source, const char* selection);
};

}  // namespace cvn
