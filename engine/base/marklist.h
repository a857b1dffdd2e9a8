// Mark lists: the record numbers a cursor or a relation has marked, in the
// order they were marked (the record set behind access by marks). A number
// appended twice occurs twice; only MarkListToggle and the callers prevent it.
#pragma once

#include <cstdint>
#include <vector>

namespace zem {

struct TMarkNode {
  int32_t number;
  TMarkNode* next;
};

struct TMarkList {
  int32_t count = 0;
  TMarkNode* first = nullptr;
  TMarkNode* last = nullptr;
  // Renewed by every change with a number no list of the process had before
  // (0: the list was never changed); a walk knows from it that its copy holds.
  uint64_t stamp = 0;
};

// Empties a list whose memory holds no nodes yet (nothing is freed).
void MarkListInit(TMarkList& list);
void MarkListClear(TMarkList& list);
int16_t MarkListAppend(TMarkList& list, int32_t number);
bool MarkListContains(const TMarkList& list, int32_t number);
// Removes the first node holding the number.
void MarkListRemove(TMarkList& list, int32_t number);
int16_t MarkListToggle(TMarkList& list, int32_t number);
void MarkListReplace(TMarkList& list, int32_t oldNumber, int32_t newNumber);
void MarkListCopy(const TMarkList& source, TMarkList& target);

// status 0, or -1 (result 0) for an empty list.
int32_t MarkListFirst(const TMarkList& list, int16_t& status);
int32_t MarkListLast(const TMarkList& list, int16_t& status);
// The number after / before the first node holding the number; status -1
// (result 0) when it is absent or has no neighbour on that side.
int32_t MarkListNext(const TMarkList& list, int32_t number, int16_t& status);
int32_t MarkListPrior(const TMarkList& list, int32_t number, int16_t& status);

// Navigation by node position (1 = first node). A cursor that walks its marks
// keeps the position, so a number marked twice cannot send it round in a
// circle; without duplicates the results equal MarkListNext/MarkListPrior.
// position 0 stands before the first node.
int32_t MarkListPositionOf(const TMarkList& list, int32_t number);  // 0 when absent
int32_t MarkListAt(const TMarkList& list, int32_t position, int16_t& status);
// Moves the position to the next / prior node and answers its number; at the
// end status -1, result 0 and the position unchanged.
int32_t MarkListNextAt(const TMarkList& list, int32_t& position, int16_t& status);
int32_t MarkListPriorAt(const TMarkList& list, int32_t& position, int16_t& status);

// Walks a list in either direction in constant time per step: a copy of its
// numbers, taken again whenever the list changed (a long list walked node by
// node from its start would cost a full pass per step).
class TMarkWalk {
 public:
  // The place of number: the walk's own place when it holds number, else the
  // first node holding it; -1 when absent.
  int32_t Find(const TMarkList& list, int32_t number);
  // The number after / before the one the walk stands on (after Find); false
  // at either end.
  bool Next(const TMarkList& list, int32_t& number);
  bool Prior(const TMarkList& list, int32_t& number);
  bool First(const TMarkList& list, int32_t& number);
  bool Last(const TMarkList& list, int32_t& number);

 private:
  void Refresh(const TMarkList& list);
  const TMarkList* list_ = nullptr;
  uint64_t stamp_ = 0;
  std::vector<int32_t> numbers_;
  int32_t at_ = -1;
};

}  // namespace zem
