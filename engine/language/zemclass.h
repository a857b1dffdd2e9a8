// ZemClass: a growable array of fixed-size records kept back to back and
// searched with the owner's compare procedure (the external-procedure lists
// and the module model use it), and the stream form of texts in compiled
// program files.
//
// Text on a stream:
// Offset Width Field
//      0     2 length n (int16, little-endian; 0..32767)
//      2     n characters, no terminator
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/stream.h"

namespace zem {

// Raised by Add of a sorted array that allows no duplicates.
class EListError : public std::runtime_error {
 public:
  explicit EListError(const char* message) : std::runtime_error(message) {}
};

// 0 when the record equals the key, negative when it sorts before it.
using TDynCompareProc = int32_t (*)(const void* record, const void* key);

class TDynArray {
 public:
  static constexpr int32_t kGrowth = 16;

  // flag 1, no compare procedure, count 0, no duplicates, unsorted; then the
  // capacity is set to initialCapacity.
  TDynArray(int32_t initialCapacity, int32_t itemSize);
  virtual ~TDynArray();
  TDynArray(const TDynArray&) = delete;
  TDynArray& operator=(const TDynArray&) = delete;

  // Moves the records after index down by one.
  virtual void Delete(int32_t index);
  // The first record whose comparison with key gives 0, or -1. Needs a
  // compare procedure.
  virtual int32_t IndexOf(const void* key) const;
  // Unsorted: inserts at the end. Sorted: inserts where FindItem places it;
  // EListError when it is found and duplicates are not allowed.
  virtual void Add(const void* record);

  // Reallocates to n records, keeping what fits; count is cut to n.
  int32_t SetCapacity(int32_t n);
  // count 0; the block stays.
  void Clear();
  void GetItem(int32_t index, void* dest) const;
  void SetItem(int32_t index, const void* source);
  // Grows the block by 16 records when it is full.
  void Insert(int32_t index, const void* record);
  // Unsorted: index = IndexOf(key), or count when not found. Sorted
  // ascending: binary search; index = where the key belongs when not found.
  bool FindItem(int32_t& index, const void* key) const;

  int32_t Capacity() const { return capacity_; }
  int32_t Count() const { return count_; }
  int32_t ItemSize() const { return itemSize_; }

  uint8_t flag = 0;  // 1 after construction; no operation uses it
  TDynCompareProc compareProc = nullptr;
  uint8_t duplicates = 0;  // duplicates allowed (sorted arrays)
  uint8_t sortOrder = 0;   // 0 unsorted (every list of the engine), 1 ascending

 private:
  uint8_t* At(int32_t index) { return data_.data() + size_t(index) * size_t(itemSize_); }
  const uint8_t* At(int32_t index) const {
    return data_.data() + size_t(index) * size_t(itemSize_);
  }
  void CheckIndex(int32_t index, int32_t limit) const;

  int32_t capacity_ = 0;
  int32_t count_ = 0;
  int32_t itemSize_;
  std::vector<uint8_t> data_;
};

// Stream texts. The readers answer false when the stream ends early or holds a
// negative length (the text then holds what was read); the writers answer
// false, writing nothing, for a text longer than 32767 characters.
inline constexpr int32_t kMaxStreamText = 32767;
bool ReadPCharFromStream(TStream& stream, std::unique_ptr<char[]>& text);
bool WritePCharToStream(TStream& stream, const char* text);
bool ReadStringFromStream(TStream& stream, std::string& text);
bool WriteStringToStream(TStream& stream, std::string_view text);

}  // namespace zem
