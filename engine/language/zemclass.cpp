/*
 * Keeps fixed-size records in one block of bytes, and moves texts to and from a stream behind a
 * two-byte length. Records are copied byte by byte, so they must be of a kind that a plain memory
 * copy can duplicate. Add ends in Insert, at the end or, in a sorted array, at the place FindItem
 * works out, so compareProc must be set before a sorted Add or a search. The stream functions
 * share ReadLength and WriteCounted, which hold the format.
 */
#include "engine/language/zemclass.h"

#include <cstring>

#include "engine/base/common.h"

namespace zem {

namespace {

constexpr const char* kUnit = "ZemClass";

}  // namespace

TDynArray::TDynArray(int32_t initialCapacity, int32_t itemSize)
    : itemSize_(itemSize > 0 ? itemSize : 1) {
  flag = 1;
  SetCapacity(initialCapacity);
}

TDynArray::~TDynArray() = default;

// The limit itself is allowed: Insert passes count_, so that an index equal to the count appends,
// while access to a record passes count_ - 1, which on an empty array is -1 and rejects index 0
// too.
void TDynArray::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index > limit) AssertionFailure("List index out of bounds", kUnit);
}

int32_t TDynArray::SetCapacity(int32_t n) {
  if (n < 0) AssertionFailure("Negative capacity", kUnit);
  data_.resize(size_t(n) * size_t(itemSize_));
  capacity_ = n;
  if (count_ > n) count_ = n;
  return n;
}

void TDynArray::Clear() {
  count_ = 0;
}

void TDynArray::GetItem(int32_t index, void* dest) const {
  CheckIndex(index, count_ - 1);
  std::memcpy(dest, At(index), size_t(itemSize_));
}

void TDynArray::SetItem(int32_t index, const void* source) {
  CheckIndex(index, count_ - 1);
  std::memmove(At(index), source, size_t(itemSize_));
}

void TDynArray::Insert(int32_t index, const void* record) {
  CheckIndex(index, count_);
  if (count_ == capacity_) SetCapacity(capacity_ + kGrowth);
  // Source and target overlap, hence memmove. With 3 records, an insert at 1 shifts 2 of them up.
  std::memmove(At(index + 1), At(index), size_t(count_ - index) * size_t(itemSize_));
  std::memcpy(At(index), record, size_t(itemSize_));
  ++count_;
}

void TDynArray::Add(const void* record) {
  if (sortOrder == 0) {
    Insert(count_, record);
    return;
  }
  int32_t index;
  if (FindItem(index, record) && !duplicates) throw EListError("Duplicates not allowed.");
  Insert(index, record);
}

void TDynArray::Delete(int32_t index) {
  CheckIndex(index, count_ - 1);
  std::memmove(At(index), At(index + 1), size_t(count_ - index - 1) * size_t(itemSize_));
  --count_;
}

int32_t TDynArray::IndexOf(const void* key) const {
  if (!compareProc) AssertionFailure("Need CompareProc for FindItem.", kUnit);
  for (int32_t i = 0; i < count_; ++i)
    if (compareProc(At(i), key) == 0) return i;
  return -1;
}

bool TDynArray::FindItem(int32_t& index, const void* key) const {
  if (sortOrder == 0) {
    index = IndexOf(key);
    if (index >= 0) return true;
    index = count_;
    return false;
  }
  if (sortOrder != 1) AssertionFailure("Cannot FindItem with descending SortOrder", kUnit);
  if (!compareProc) AssertionFailure("Need CompareProc for FindItem.", kUnit);
  int32_t low = 0, high = count_ - 1;
  while (low <= high) {
    int32_t middle = low + (high - low) / 2;
    int32_t c = compareProc(At(middle), key);
    if (c == 0) {
      index = middle;
      return true;
    }
    if (c < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  // The search ends with low on the first record after the key. For 10, 20, 30 and key 25, low
  // goes to 2, then high falls to 1, and index is 2.
  index = low;
  return false;
}

// Stream texts ------------------------------------------------------------

namespace {

bool ReadLength(TStream& stream, int32_t& n) {
  uint8_t bytes[2] = {0, 0};
  bool ok = stream.Read(bytes, 2) == 2;
  // The cast to int16 turns FF FF into -1, which is refused below.
  n = int16_t(uint16_t(bytes[0] | (bytes[1] << 8)));
  if (!ok || n < 0) {
    n = 0;
    return false;
  }
  return true;
}

bool WriteCounted(TStream& stream, const char* chars, size_t n) {
  if (n > size_t(kMaxStreamText)) return false;
  uint8_t bytes[2] = {uint8_t(n & 0xFF), uint8_t(n >> 8)};
  if (stream.Write(bytes, 2) != 2) return false;
  return n == 0 || stream.Write(chars, int32_t(n)) == int32_t(n);
}

}  // namespace

bool ReadPCharFromStream(TStream& stream, std::unique_ptr<char[]>& text) {
  int32_t n;
  bool ok = ReadLength(stream, n);
  text = std::make_unique<char[]>(size_t(n) + 1);  // zero-filled
  if (n > 0 && stream.Read(text.get(), n) != n) ok = false;
  return ok;
}

bool WritePCharToStream(TStream& stream, const char* text) {
  if (!text) text = "";
  return WriteCounted(stream, text, std::strlen(text));
}

bool ReadStringFromStream(TStream& stream, std::string& text) {
  int32_t n;
  bool ok = ReadLength(stream, n);
  text.assign(size_t(n), '\0');
  if (n > 0) {
    int32_t got = stream.Read(text.data(), n);
    if (got != n) {
      // Cuts off the zeros assigned above that no byte of the stream replaced.
      text.resize(size_t(got > 0 ? got : 0));
      ok = false;
    }
  }
  return ok;
}

bool WriteStringToStream(TStream& stream, std::string_view text) {
  return WriteCounted(stream, text.data(), text.size());
}

}  // namespace zem
