/*
 * Implements growable arrays of owned item pointers: plain, sorted, and of strings. Insertions end
 * in InsertAt, which enlarges a full array through SetCapacity, and the freeing operations end in
 * FreeAt, which hands the pointer to the virtual DeleteItem. Search gives the sorted collection
 * both its lookups and its insertion positions. Because an override of Error may return, the
 * operations stop right after reporting a bad index or a failed allocation.
 */
#include "runtime/krlib/krobject.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/krlib/krcollate.h"
#include "runtime/krlib/krstream.h"

namespace cvn {

// ---- TkrCollection ----

TkrCollection::TkrCollection(int32_t limit, int32_t delta) : Delta(delta) {
  SetCapacity(limit);
}

TkrCollection::~TkrCollection() {
  // Only the base DeleteItem can be reached from here, so a class whose items are not TkrObjects
  // must empty itself in its own destructor first.
  FreeAllItems();
  SetCapacity(0);
}

void TkrCollection::Error(int32_t code, int32_t info) {
  if (code == -1) {
    char text[64];
    std::snprintf(text, sizeof text, "Collection Index out of Range. Index = %d", int(info));
    throw xmsg(text);
  }
  throw xmsg("Collection Error");
}

int32_t TkrCollection::IndexOf(void* item) {
  for (int32_t i = 0; i < Count; ++i)
    if (Items[i] == item) return i;
  return -1;
}

void TkrCollection::Insert(void* item) {
  InsertAt(Count, item);
}

void TkrCollection::DeleteItem(void* item) {
  delete static_cast<TkrObject*>(item);
}

// The new array is allocated before the old one is released, so a failed allocation leaves the
// items and Limit as they were. A request below Count is raised: with 12 items, 5 becomes 12.
void TkrCollection::SetCapacity(int32_t n) {
  if (n < Count) n = Count;
  if (n == Limit) return;
  void** items = nullptr;
  if (n > 0) {
    items = static_cast<void**>(std::malloc(size_t(n) * sizeof(void*)));
    if (!items) {
      Error(-2, n);
      return;
    }
    if (Count > 0) std::memcpy(items, Items, size_t(Count) * sizeof(void*));
  }
  if (Limit != 0) std::free(Items);
  Items = items;
  Limit = n;
}

// True when 0 <= index < Count; otherwise the index error (and false should
// Error return: the operation then leaves the collection alone).
bool TkrCollection::CheckIndex(int32_t index) {
  if (index >= 0 && index < Count) return true;
  Error(-1, index);
  return false;
}

void* TkrCollection::ItemAt(int32_t index) {
  if (index >= 0 && index < Count) return Items[index];
  Error(-1, index);
  return nullptr;
}

void TkrCollection::InsertAt(int32_t index, void* item) {
  if (index < 0 || index > Count) {
    Error(-1, index);
    return;
  }
  if (Count == Limit) {
    if (Delta <= 0) {  // a collection without growth step holds what it was made for
      Error(-1, index);
      return;
    }
    int64_t grown = int64_t(Limit) + Delta;
    if (grown > INT32_MAX) {
      Error(-2, INT32_MAX);
      return;
    }
    SetCapacity(int32_t(grown));
    if (Count == Limit) return;  // the growth failed and Error returned
  }
  if (index < Count)
    std::memmove(Items + index + 1, Items + index, size_t(Count - index) * sizeof(void*));
  Items[index] = item;
  ++Count;
}

void TkrCollection::RemoveAt(int32_t index) {
  if (!CheckIndex(index)) return;
  // Lowered first, so that Count - index is the number of pointers behind the gap: removing index
  // 1 of 5 moves 3.
  --Count;
  if (index < Count)
    std::memmove(Items + index, Items + index + 1, size_t(Count - index) * sizeof(void*));
}

void TkrCollection::FreeAt(int32_t index) {
  if (!CheckIndex(index)) return;
  void* item = Items[index];
  // Unlinked before it is destroyed, so the slot is gone by the time the item's destructor runs.
  RemoveAt(index);
  DeleteItem(item);
}

void TkrCollection::ReplaceAt(int32_t index, void* item) {
  if (!CheckIndex(index)) return;
  // The previous pointer is overwritten, not destroyed; a caller that has to free it must fetch it
  // beforehand.
  Items[index] = item;
}

void TkrCollection::Remove(void* item) {
  int32_t index = IndexOf(item);
  // A sorted collection finds the first item with an equal key; when that is
  // another object and the item itself is held, the item itself goes, so the
  // collection never keeps a pointer its caller believes removed.
  if (index >= 0 && Items[index] != item) {
    int32_t exact = TkrCollection::IndexOf(item);
    if (exact >= 0) index = exact;
  }
  // An item that is not held arrives as -1 and ends in the index error.
  RemoveAt(index);
}

void* TkrCollection::FirstThat(TestFunc test, void* argument) {
  for (int32_t i = 0; i < Count; ++i)
    if (test(Items[i], argument)) return Items[i];
  return nullptr;
}

void TkrCollection::ForEach(ActionFunc action, void* argument) {
  for (int32_t i = 0; i < Count; ++i) action(Items[i], argument);
}

void TkrCollection::FreeAllItems() {
  // Going backwards spares moving the rest; the test against Count covers item destructors that
  // remove further items meanwhile.
  for (int32_t i = Count - 1; i >= 0; --i)
    if (i < Count) FreeAt(i);
  Count = 0;
}

// ---- TkrSortedCollection ----

void* TkrSortedCollection::GetKey(void* item) {
  return item;
}

bool TkrSortedCollection::Search(void* key, int32_t& index) {
  int32_t lo = 0, hi = Count - 1;
  bool found = false;
  while (lo <= hi) {
    int32_t mid = (lo + hi) >> 1;
    int32_t c = Compare(GetKey(Items[mid]), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // An equal item moves hi left too. With Duplicates the search thus goes on to the first
      // equal one: for 5 in 3 5 5 5 8 it meets index 2, then 0, then 1, and ends with lo = 1.
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // hi is already mid - 1, so this ends the loop with index at the item met.
        if (!Duplicates) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

int32_t TkrSortedCollection::IndexOf(void* item) {
  int32_t index;
  void* key = GetKey(item);
  if (!Search(key, index)) return -1;
  if (Duplicates)
    while (index < Count && Compare(key, GetKey(Items[index])) != 0) ++index;
  return index < Count ? index : -1;
}

void TkrSortedCollection::Insert(void* item) {
  int32_t index;
  if (!Search(GetKey(item), index) || Duplicates) InsertAt(index, item);
}

// ---- TkrStrCollection ----

TkrStrCollection::~TkrStrCollection() {
  FreeAllItems();  // while DeleteItem is still this class's
}

void TkrStrCollection::DeleteItem(void* item) {
  delete[] static_cast<char*>(item);
}

int32_t TkrStrCollection::Compare(void* key1, void* key2) {
  return CompareStringsLocale(static_cast<const char*>(key1), static_cast<const char*>(key2));
}

// ---- TkrStringList ----

TkrStringList::~TkrStringList() {
  FreeAllItems();
}

void TkrStringList::DeleteItem(void* item) {
  delete[] static_cast<char*>(item);
}

int32_t TkrStringList::Find(const char* text) {
  for (int32_t i = 0; i < Count; ++i)
    if (CompareStringsLocale(static_cast<const char*>(Items[i]), text) == 0) return i;
  return -1;
}

char* TkrStringList::ReadItem(TkrStream& stream) {
  return stream.ReadString();
}

void TkrStringList::WriteItem(TkrStream& stream, const char* item) {
  stream.WriteString(item);
}

}  // namespace cvn
