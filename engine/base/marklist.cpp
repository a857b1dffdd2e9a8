/*
 * Keeps singly linked lists of record numbers, each with head, tail and count, and steps through
 * them by number, by node position or through a TMarkWalk. Appending, removing, replacing and
 * clearing relink or rewrite nodes and then give the list a fresh stamp from one counter shared by
 * the whole process. A walk compares that stamp and the list's address with its own to decide
 * whether its vector copy still holds. Lookups that find nothing answer 0 with status -1, or false
 * from a walk.
 */
#include "engine/base/marklist.h"

#include <algorithm>

namespace zem {

namespace {

// Incremented before use, so the first stamp is 1 and 0 stays reserved for a list that was never
// changed.
uint64_t lastStamp = 0;

void Stamp(TMarkList& list) {
  list.stamp = ++lastStamp;
}

}  // namespace

void MarkListInit(TMarkList& list) {
  list = TMarkList();
}

void MarkListClear(TMarkList& list) {
  for (TMarkNode* n = list.first; n;) {
    TMarkNode* next = n->next;
    delete n;
    n = next;
  }
  list = TMarkList();
  // Must follow the reset, which sets the stamp back to 0; a cleared list counts as changed.
  Stamp(list);
}

int16_t MarkListAppend(TMarkList& list, int32_t number) {
  auto* n = new TMarkNode{number, nullptr};
  if (list.last)
    list.last->next = n;
  else
    list.first = n;
  list.last = n;
  list.count++;
  Stamp(list);
  return 0;
}

bool MarkListContains(const TMarkList& list, int32_t number) {
  for (TMarkNode* n = list.first; n; n = n->next)
    if (n->number == number) return true;
  return false;
}

void MarkListRemove(TMarkList& list, int32_t number) {
  TMarkNode* prev = nullptr;
  for (TMarkNode* n = list.first; n; prev = n, n = n->next) {
    if (n->number != number) continue;
    (prev ? prev->next : list.first) = n->next;
    // When the tail goes, its predecessor becomes the tail; for a single node that is null,
    // matching the emptied first.
    if (list.last == n) list.last = prev;
    delete n;
    list.count--;
    Stamp(list);
    return;
  }
}

int16_t MarkListToggle(TMarkList& list, int32_t number) {
  if (MarkListContains(list, number))
    MarkListRemove(list, number);
  else
    MarkListAppend(list, number);
  return 0;
}

void MarkListReplace(TMarkList& list, int32_t oldNumber, int32_t newNumber) {
  // Changes the first match in place, so the node keeps its position; an absent number leaves the
  // stamp alone too.
  for (TMarkNode* n = list.first; n; n = n->next)
    if (n->number == oldNumber) {
      n->number = newNumber;
      Stamp(list);
      return;
    }
}

void MarkListCopy(const TMarkList& source, TMarkList& target) {
  // Copying a list onto itself would clear it before it is read.
  if (&source == &target) return;
  MarkListClear(target);
  for (TMarkNode* n = source.first; n; n = n->next) MarkListAppend(target, n->number);
}

namespace {

int32_t Answer(const TMarkNode* n, int16_t& status) {
  status = n ? 0 : -1;
  return n ? n->number : 0;
}

}  // namespace

int32_t MarkListFirst(const TMarkList& list, int16_t& status) {
  return Answer(list.first, status);
}
int32_t MarkListLast(const TMarkList& list, int16_t& status) {
  return Answer(list.last, status);
}

int32_t MarkListNext(const TMarkList& list, int32_t number, int16_t& status) {
  // Searches from the start by value: in 5, 7, 5, 9 the number after 5 is 7 each time, so repeated
  // calls never reach 9. MarkListNextAt does.
  for (TMarkNode* n = list.first; n; n = n->next)
    if (n->number == number) return Answer(n->next, status);
  return Answer(nullptr, status);
}

int32_t MarkListPrior(const TMarkList& list, int32_t number, int16_t& status) {
  TMarkNode* prev = nullptr;
  for (TMarkNode* n = list.first; n; prev = n, n = n->next)
    if (n->number == number) return Answer(prev, status);
  return Answer(nullptr, status);
}

int32_t MarkListPositionOf(const TMarkList& list, int32_t number) {
  int32_t pos = 1;
  for (TMarkNode* n = list.first; n; n = n->next, ++pos)
    if (n->number == number) return pos;
  return 0;
}

int32_t MarkListAt(const TMarkList& list, int32_t position, int16_t& status) {
  if (position < 1 || position > list.count) return Answer(nullptr, status);
  TMarkNode* n = list.first;
  for (int32_t i = 1; n && i < position; ++i) n = n->next;
  return Answer(n, status);
}

int32_t MarkListNextAt(const TMarkList& list, int32_t& position, int16_t& status) {
  // Beyond the last node there is no next one (and no position + 1 to form).
  int32_t p = position < 0 ? 1 : (position > list.count ? list.count + 1 : position + 1);
  // With 3 nodes, position 3 gives p = 4, which MarkListAt rejects, so the position stays 3; a
  // negative position starts at node 1.
  int32_t number = MarkListAt(list, p, status);
  if (status == 0) position = p;
  return number;
}

int32_t MarkListPriorAt(const TMarkList& list, int32_t& position, int16_t& status) {
  // Any position behind the last node leads back to it: with 3 nodes, 4 and 9 both give 3.
  // Position 1 gives 0, which fails and leaves 1.
  int32_t p = position > list.count + 1 ? list.count : (position < 1 ? 0 : position - 1);
  int32_t number = MarkListAt(list, p, status);
  if (status == 0) position = p;
  return number;
}

// Walks ------------------------------------------------------------------------------

void TMarkWalk::Refresh(const TMarkList& list) {
  // Stamp 0 is shared by all unchanged lists and proves nothing, so such a list is copied again on
  // each call.
  if (list_ == &list && stamp_ == list.stamp && list.stamp != 0) return;
  list_ = &list;
  stamp_ = list.stamp;
  numbers_.clear();
  numbers_.reserve(size_t(list.count > 0 ? list.count : 0));
  for (TMarkNode* n = list.first; n; n = n->next) numbers_.push_back(n->number);
  // A new copy loses the place: Next and Prior answer false until Find, First or Last sets it
  // again.
  at_ = -1;
}

int32_t TMarkWalk::Find(const TMarkList& list, int32_t number) {
  Refresh(list);
  // Asking the own place first saves the search and keeps a walk on the second of two equal
  // numbers instead of throwing it back to the first.
  if (at_ >= 0 && at_ < int32_t(numbers_.size()) && numbers_[size_t(at_)] == number) return at_;
  auto it = std::find(numbers_.begin(), numbers_.end(), number);
  at_ = it == numbers_.end() ? -1 : int32_t(it - numbers_.begin());
  return at_;
}

bool TMarkWalk::Next(const TMarkList& list, int32_t& number) {
  Refresh(list);
  if (at_ < 0 || at_ + 1 >= int32_t(numbers_.size())) return false;
  number = numbers_[size_t(++at_)];
  return true;
}

bool TMarkWalk::Prior(const TMarkList& list, int32_t& number) {
  Refresh(list);
  if (at_ <= 0 || at_ > int32_t(numbers_.size())) return false;
  number = numbers_[size_t(--at_)];
  return true;
}

bool TMarkWalk::First(const TMarkList& list, int32_t& number) {
  Refresh(list);
  if (numbers_.empty()) return false;
  at_ = 0;
  number = numbers_.front();
  return true;
}

bool TMarkWalk::Last(const TMarkList& list, int32_t& number) {
  Refresh(list);
  if (numbers_.empty()) return false;
  at_ = int32_t(numbers_.size()) - 1;
  number = numbers_.back();
  return true;
}

}  // namespace zem
