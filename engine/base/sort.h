// The list sort: records of any size are collected in memory, sorted with the
// caller's compare procedure by a merge sort on a linked list (only links
// move, never records), and handed back in order. The state is global, so a
// sort inside a sort is bracketed by SortBeginNested and SortEndNested, which
// keep the outer sort on the state stack.
#pragma once

#include <cstdint>

namespace zem {

// True when record a sorts before record b.
using SortCompareProc = bool (*)(const void* a, const void* b, void* context);

struct TSortNode {
  uint8_t* record;  // heap copy
  int16_t size;     // at most 32767 bytes
  TSortNode* nextSorted;
  TSortNode* nextAdded;
};

// The sort state block that a nested sort saves.
struct TSortBlock {
  TSortNode* first = nullptr;      // first added: start of the insertion chain
  TSortNode* head = nullptr;       // first in sort order
  TSortNode* read = nullptr;       // next record to hand back
  TSortNode* last = nullptr;       // end of the sorted list (the last added until sorted)
  TSortNode* lastAdded = nullptr;  // end of the insertion chain
};

struct SortState {
  TSortBlock block;
  void* context = nullptr;
  uint8_t nested = 0;  // depth of SortBeginNested, saved with the block
  // Saved, changed and restored by index building; the sort never reads it.
  int32_t sortLimit = 20000;
  // For tests: the number of records SortAdd still takes before it runs out
  // of memory (negative: no limit).
  int32_t addsBeforeShortage = -1;

  SortState() = default;
  SortState(const SortState&) = delete;
  SortState& operator=(const SortState&) = delete;
  ~SortState();
};

// Appends a copy of the record; sizes outside 0..32767 are refused. Out of
// memory throws std::bad_alloc.
void SortAdd(const void* record, int32_t size);
void SortSetContext(void* context);
void SortRecords(SortCompareProc compare);
void SortRewind();
// Copies the record at the read position into the buffer and advances;
// nothing at the end.
void SortReadNext(void* buffer);
bool SortAtEnd();
void SortClear();
void SortBeginNested();
void SortEndNested();

}  // namespace zem
