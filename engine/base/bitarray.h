// Bit arrays: sets of record numbers or positions as bits (bit n in byte
// n div 8, value 2^(n mod 8)), kept by the macro language in variables and in
// 16 global slots, and marked by the full-text search.
#pragma once

#include <cstdint>

namespace zem {

struct TBitArray {
  int32_t byteCount = 0;
  uint8_t* bytes = nullptr;
};

struct BitArrayState {
  TBitArray slots[16];  // each slot owns its bytes

  BitArrayState() = default;
  BitArrayState(const BitArrayState&) = delete;
  BitArrayState& operator=(const BitArrayState&) = delete;
  ~BitArrayState();
};

// Allocates byteCount bytes, all clear; a negative count counts as 0.
void BitArrayInit(TBitArray& a, int32_t byteCount);
void BitArrayFree(TBitArray& a);
void BitArrayClearAll(TBitArray& a);
// Bits at or beyond 8 * byteCount do not exist: setting does nothing, testing
// answers false.
void BitArraySet(TBitArray& a, uint32_t n);
void BitArrayClear(TBitArray& a, uint32_t n);
bool BitArrayTest(const TBitArray& a, uint32_t n);
// Byte by byte over the common length; the rest of a stays as it is.
void BitArrayAnd(TBitArray& a, const TBitArray& other);
void BitArrayOr(TBitArray& a, const TBitArray& other);
void BitArrayAndNot(TBitArray& a, const TBitArray& other);
void BitArrayCopy(TBitArray& a, const TBitArray& other);
int32_t BitArrayCount(const TBitArray& a);
// slot mod 16.
void BitArrayStoreSlot(const TBitArray& a, uint32_t slot);
void BitArrayLoadSlot(TBitArray& a, uint32_t slot);

}  // namespace zem
