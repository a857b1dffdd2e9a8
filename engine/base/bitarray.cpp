/*
 * Stores sets of bits in heap byte buffers and offers single-bit access, bulk operations on two
 * arrays, counting, and a global set of slots. Single-bit calls pass one existence check first,
 * while two-array calls stop at the shorter length, so neither reaches past a buffer. BitArrayInit
 * allocates and BitArrayFree leaves an empty array that can be freed or initialised again.
 */
#include "engine/base/bitarray.h"

#include <bit>
#include <cstring>

#include "engine/base/base_context.h"

namespace zem {

namespace {

int32_t Common(const TBitArray& a, const TBitArray& b) {
  return a.byteCount < b.byteCount ? a.byteCount : b.byteCount;
}

bool Exists(const TBitArray& a, uint32_t n) {
  return a.bytes && a.byteCount > 0 && n / 8 < uint32_t(a.byteCount);
}

}  // namespace

BitArrayState::~BitArrayState() {
  for (auto& s : slots) BitArrayFree(s);
}

// Overwrites the pointer without releasing it, so an array that already holds bytes must go
// through BitArrayFree first.
void BitArrayInit(TBitArray& a, int32_t byteCount) {
  if (byteCount < 0) byteCount = 0;
  a.byteCount = byteCount;
  a.bytes = byteCount ? new uint8_t[size_t(byteCount)]() : nullptr;
}

void BitArrayFree(TBitArray& a) {
  delete[] a.bytes;
  a.bytes = nullptr;
  a.byteCount = 0;
}

void BitArrayClearAll(TBitArray& a) {
  if (a.bytes && a.byteCount > 0) std::memset(a.bytes, 0, size_t(a.byteCount));
}

void BitArraySet(TBitArray& a, uint32_t n) {
  if (Exists(a, n)) a.bytes[n / 8] |= uint8_t(1u << (n % 8));
}

void BitArrayClear(TBitArray& a, uint32_t n) {
  if (Exists(a, n)) a.bytes[n / 8] &= uint8_t(~(1u << (n % 8)));
}

bool BitArrayTest(const TBitArray& a, uint32_t n) {
  return Exists(a, n) && (a.bytes[n / 8] >> (n % 8) & 1);
}

void BitArrayAnd(TBitArray& a, const TBitArray& other) {
  for (int32_t i = 0; i < Common(a, other); ++i) a.bytes[i] &= other.bytes[i];
}

void BitArrayOr(TBitArray& a, const TBitArray& other) {
  for (int32_t i = 0; i < Common(a, other); ++i) a.bytes[i] |= other.bytes[i];
}

void BitArrayAndNot(TBitArray& a, const TBitArray& other) {
  for (int32_t i = 0; i < Common(a, other); ++i) a.bytes[i] &= uint8_t(~other.bytes[i]);
}

void BitArrayCopy(TBitArray& a, const TBitArray& other) {
  int32_t n = Common(a, other);
  if (n > 0) std::memcpy(a.bytes, other.bytes, size_t(n));
}

int32_t BitArrayCount(const TBitArray& a) {
  int32_t count = 0;
  for (int32_t i = 0; i < a.byteCount; ++i) count += std::popcount(unsigned(a.bytes[i]));
  return count;
}

void BitArrayStoreSlot(const TBitArray& a, uint32_t slot) {
  TBitArray& s = BaseCtx().bitArrays.slots[slot % 16];
  BitArrayFree(s);
  // The slot takes the length of a, so the copy below transfers every byte.
  BitArrayInit(s, a.byteCount);
  BitArrayCopy(s, a);
}

void BitArrayLoadSlot(TBitArray& a, uint32_t slot) {
  // The length of a stays: loading a 2-byte slot into 4 bytes leaves bytes 2 and 3 unchanged.
  BitArrayCopy(a, BaseCtx().bitArrays.slots[slot % 16]);
}

}  // namespace zem
