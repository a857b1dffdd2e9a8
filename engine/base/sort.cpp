/*
 * Collects copies of records in memory, merge sorts them and hands them out one by one from a read
 * pointer. Each node is in two chains: nextAdded keeps the order of arrival and serves for
 * freeing, while nextSorted is relinked by sorting and followed when reading. The state lies in
 * the base context, and a nested sort puts it on the state stack until it ends.
 */
#include "engine/base/sort.h"

#include <cstring>
#include <new>

#include "engine/base/base_context.h"
#include "engine/base/stacklib.h"

namespace zem {

namespace {

SortState& Sort() {
  return BaseCtx().sort;
}

void FreeAll(TSortBlock& b) {
  // Follows nextAdded, which sorting never relinks, so every node is reached once.
  TSortNode* n = b.first;
  while (n) {
    TSortNode* next = n->nextAdded;
    delete[] n->record;
    delete n;
    n = next;
  }
  b = TSortBlock();
}

// Merge sort of a chain linked by nextSorted; answers the new head.
TSortNode* MergeSort(TSortNode* list, SortCompareProc compare, void* context) {
  if (!list || !list->nextSorted) return list;
  // Deal the records alternately to two lists.
  TSortNode *a = nullptr, *b = nullptr, **aEnd = &a, **bEnd = &b;
  bool toA = true;
  for (TSortNode* n = list; n;) {
    TSortNode* next = n->nextSorted;
    // Cuts the node loose so that each dealt list ends properly.
    n->nextSorted = nullptr;
    if (toA) {
      *aEnd = n;
      aEnd = &n->nextSorted;
    } else {
      *bEnd = n;
      bEnd = &n->nextSorted;
    }
    toA = !toA;
    n = next;
  }
  a = MergeSort(a, compare, context);
  b = MergeSort(b, compare, context);
  // The second list's head is asked first: on a tie the first list wins.
  TSortNode* head = nullptr;
  TSortNode** end = &head;
  while (a && b) {
    // A true answer means b's record comes first. Dealing can still reorder equal records: 1, 2, 3
    // deal into 1, 3 and 2, and merge as 1, 3, 2.
    TSortNode** take = compare(b->record, a->record, context) ? &b : &a;
    TSortNode* n = *take;
    *take = n->nextSorted;
    *end = n;
    end = &n->nextSorted;
  }
  *end = a ? a : b;
  return head;
}

}  // namespace

SortState::~SortState() {
  FreeAll(block);
}

void SortAdd(const void* record, int32_t size) {
  // Sizes are stored in an int16_t; a record outside 0..32767 is left out without a report.
  if (size < 0 || size > 32767) return;
  SortState& s = Sort();
  // 0 fails before anything is allocated, a positive value counts down with each add, and a
  // negative one sets no limit.
  if (s.addsBeforeShortage == 0) throw std::bad_alloc();
  if (s.addsBeforeShortage > 0) --s.addsBeforeShortage;
  TSortBlock& b = s.block;
  auto* n = new TSortNode{new uint8_t[size ? size_t(size) : 1], int16_t(size), nullptr, nullptr};
  if (size) std::memcpy(n->record, record, size_t(size));
  if (!b.first) {
    b.first = b.head = b.read = n;
  } else {
    // After a sort, last and lastAdded can be different nodes, so each chain is extended at its
    // own tail.
    b.last->nextSorted = n;
    b.lastAdded->nextAdded = n;
  }
  b.last = b.lastAdded = n;
}

void SortSetContext(void* context) {
  Sort().context = context;
}

void SortRecords(SortCompareProc compare) {
  SortState& s = Sort();
  s.block.head = MergeSort(s.block.head, compare, s.context);
  // Merging does not yield the tail, so it is looked up here for later calls of SortAdd.
  TSortNode* last = s.block.head;
  while (last && last->nextSorted) last = last->nextSorted;
  s.block.last = last;
  s.block.read = s.block.head;
}

void SortRewind() {
  Sort().block.read = Sort().block.head;
}

void SortReadNext(void* buffer) {
  TSortBlock& b = Sort().block;
  if (!b.read) return;
  // The size is not reported, so buffer must have room for the record; at the end it stays
  // untouched.
  if (b.read->size) std::memcpy(buffer, b.read->record, size_t(b.read->size));
  b.read = b.read->nextSorted;
}

bool SortAtEnd() {
  return Sort().block.read == nullptr;
}

void SortClear() {
  FreeAll(Sort().block);
}

void SortBeginNested() {
  SortState& s = Sort();
  StateStackPushVar(s.block);
  StateStackPushVar(s.context);
  StateStackPushVar(s.nested);
  s.block = TSortBlock();
  s.context = &s.block;
  s.nested++;
}

void SortEndNested() {
  SortState& s = Sort();
  // Frees the nested records before the pops bring back the outer block; the pops run in reverse
  // order of the pushes.
  SortClear();
  StateStackPopVar(s.nested);
  StateStackPopVar(s.context);
  StateStackPopVar(s.block);
}

}  // namespace zem
