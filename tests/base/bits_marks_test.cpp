/*
 * Exercises two containers: bit sets kept in byte arrays, with in-place combining and numbered
 * storage slots, and linked lists of integers walked by number or by position. The slots live in
 * the engine context, so the bit tests reset it first; the list tests build their own lists.
 * Arrays are sized before use and freed at the end, lists are cleared. Walks return a number and
 * write a status, 0 for a hit and -1 for the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/base/bitarray.h"
#include "engine/base/marklist.h"
#include "engine/context.h"

namespace zem {
namespace {

class BitArrays : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(BitArrays, BitsOutsideTheArrayDoNotExist) {
  TBitArray a;
  BitArrayInit(a, 2);
  // Two bytes hold bits 0 to 15, so 16 is the first number outside and the set must be dropped
  // without a write.
  BitArraySet(a, 16);
  EXPECT_FALSE(BitArrayTest(a, 16));
  EXPECT_EQ(BitArrayCount(a), 0);
  for (uint32_t n : {0u, 7u, 15u}) BitArraySet(a, n);
  EXPECT_EQ(BitArrayCount(a), 3);
  // Bit 0 is the lowest bit of byte 0: bits 0 and 7 give 0x01 + 0x80 = 0x81, and bit 15 is the top
  // bit of byte 1.
  EXPECT_EQ(a.bytes[0], 0x81);
  EXPECT_EQ(a.bytes[1], 0x80);
  BitArrayClear(a, 7);
  EXPECT_FALSE(BitArrayTest(a, 7));
  EXPECT_TRUE(BitArrayTest(a, 15));
  BitArrayClearAll(a);
  EXPECT_EQ(BitArrayCount(a), 0);
  BitArrayFree(a);

  TBitArray none;
  BitArrayInit(none, -5);  // a negative count is an empty array
  EXPECT_EQ(none.byteCount, 0);
  BitArraySet(none, 0);
  EXPECT_FALSE(BitArrayTest(none, 0));
  EXPECT_EQ(BitArrayCount(none), 0);
  BitArrayFree(none);
}

TEST_F(BitArrays, CombiningWorksOverTheCommonLength) {
  TBitArray a, b;
  BitArrayInit(a, 4);
  BitArrayInit(b, 2);
  auto fill = [](TBitArray& x, std::vector<uint8_t> v) {
    for (size_t i = 0; i < v.size(); ++i) x.bytes[i] = v[i];
  };
  // With a = 0F F0 and b = CC 00, AndNot gives 0F & 33 = 03 and F0 & FF = F0. Bytes 2 and 3 of a
  // have no partner in b and stay FF, even under And and Copy.
  struct Case {
    void (*op)(TBitArray&, const TBitArray&);
    std::vector<uint8_t> expected;
  } cases[] = {
      {BitArrayAnd, {0x0C, 0x00, 0xFF, 0xFF}},
      {BitArrayOr, {0xCF, 0xF0, 0xFF, 0xFF}},
      {BitArrayAndNot, {0x03, 0xF0, 0xFF, 0xFF}},
      {BitArrayCopy, {0xCC, 0x00, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    fill(a, {0x0F, 0xF0, 0xFF, 0xFF});
    fill(b, {0xCC, 0x00});
    c.op(a, b);
    EXPECT_EQ(std::vector<uint8_t>(a.bytes, a.bytes + 4), c.expected);
  }
  BitArrayFree(a);
  BitArrayFree(b);
}

TEST_F(BitArrays, SlotsWrapAtSixteen) {
  TBitArray a, b;
  BitArrayInit(a, 3);
  BitArraySet(a, 20);
  // Slot numbers wrap, 17 mod 16 = 1, so this store and the load from slot 1 below meet.
  BitArrayStoreSlot(a, 17);
  EXPECT_EQ(Ctx().bitArrays.slots[1].byteCount, 3);
  BitArrayInit(b, 3);
  BitArrayLoadSlot(b, 1);
  EXPECT_TRUE(BitArrayTest(b, 20));
  TBitArray c;
  BitArrayInit(c, 3);
  BitArraySet(c, 1);
  BitArrayLoadSlot(c, 5);  // empty slot: nothing copied
  EXPECT_TRUE(BitArrayTest(c, 1));
  for (TBitArray* x : {&a, &b, &c}) BitArrayFree(*x);
}

std::vector<int32_t> Numbers(const TMarkList& l) {
  std::vector<int32_t> r;
  for (TMarkNode* n = l.first; n; n = n->next) r.push_back(n->number);
  return r;
}

TEST(MarkList, ToggleRemoveAndAppendKeepTheLinks) {
  TMarkList l;
  for (int n : {3, 5, 7}) MarkListAppend(l, n);
  MarkListToggle(l, 5);
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(l.count, 2);
  // The second toggle finds no 5 and appends it at the end, not at its old place.
  MarkListToggle(l, 5);
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{3, 7, 5}));
  MarkListRemove(l, 5);  // the last one: 7 becomes the last node
  // An append right after removing the last node shows up a stale last pointer: 9 would then be
  // missing from the chain.
  MarkListAppend(l, 9);
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{3, 7, 9}));
  MarkListRemove(l, 42);
  EXPECT_EQ(l.count, 3);
  MarkListReplace(l, 7, 8);
  EXPECT_TRUE(MarkListContains(l, 8));
  EXPECT_FALSE(MarkListContains(l, 7));
  TMarkList copy;
  // The 100 must vanish, as copying replaces what the target held.
  MarkListAppend(copy, 100);
  MarkListCopy(l, copy);
  EXPECT_EQ(Numbers(copy), (std::vector<int32_t>{3, 8, 9}));
  EXPECT_EQ(copy.count, 3);
  MarkListRemove(l, 3);
  MarkListRemove(l, 8);
  MarkListRemove(l, 9);
  EXPECT_EQ(l.first, nullptr);
  EXPECT_EQ(l.last, nullptr);
  MarkListAppend(l, 1);
  EXPECT_EQ(Numbers(l), (std::vector<int32_t>{1}));
  MarkListClear(l);
  MarkListClear(copy);
}

TEST(MarkList, NeighboursByNumber) {
  TMarkList l;
  int16_t st = 0;
  EXPECT_EQ(MarkListFirst(l, st), 0);
  EXPECT_EQ(st, -1);
  MarkListAppend(l, 3);
  MarkListAppend(l, 7);
  struct Case {
    bool next;
    int32_t of;
    int32_t result;
    int16_t status;
  } cases[] = {
      {true, 3, 7, 0},  {true, 7, 0, -1},  {true, 9, 0, -1},
      {false, 7, 3, 0}, {false, 3, 0, -1}, {false, 9, 0, -1},
  };
  for (const auto& c : cases) {
    int32_t r = c.next ? MarkListNext(l, c.of, st) : MarkListPrior(l, c.of, st);
    EXPECT_EQ(r, c.result) << c.of;
    EXPECT_EQ(st, c.status) << c.of;
  }
  EXPECT_EQ(MarkListLast(l, st), 7);
  MarkListClear(l);
}

// Two nodes hold 3, so a number cannot tell which one is meant; the cursor is a 1-based position,
// and 0 stands before the first node.
TEST(MarkList, NavigationByPositionEndsWithDuplicates) {
  TMarkList l;
  for (int n : {3, 5, 3, 8}) MarkListAppend(l, n);
  int16_t st = 0;
  std::vector<int32_t> forward, backward;
  int32_t pos = 0;
  // The guard turns a walk that never reports its end into a failed check instead of a hang.
  for (int guard = 0; guard < 10; ++guard) {
    int32_t n = MarkListNextAt(l, pos, st);
    if (st != 0) break;
    forward.push_back(n);
  }
  EXPECT_EQ(forward, (std::vector<int32_t>{3, 5, 3, 8}));
  EXPECT_EQ(pos, 4);
  // The step that failed left pos at 4, the last node, so the backward walk starts before 8 and
  // yields 3, 5, 3.
  for (int guard = 0; guard < 10; ++guard) {
    int32_t n = MarkListPriorAt(l, pos, st);
    if (st != 0) break;
    backward.push_back(n);
  }
  EXPECT_EQ(backward, (std::vector<int32_t>{3, 5, 3}));
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(MarkListPositionOf(l, 8), 4);
  EXPECT_EQ(MarkListPositionOf(l, 4), 0);
  // Without duplicates, position and number navigation agree.
  TMarkList u;
  for (int n : {4, 2, 9}) MarkListAppend(u, n);
  pos = MarkListPositionOf(u, 2);
  int16_t st2 = 0;
  EXPECT_EQ(MarkListNextAt(u, pos, st), MarkListNext(u, 2, st2));
  EXPECT_EQ(MarkListPriorAt(u, pos, st), MarkListPrior(u, 9, st2));
  MarkListClear(l);
  MarkListClear(u);
}

// Positions come from cursors that callers keep: any value is safe, one
// outside the list ends the walk and stays as it was.
TEST(MarkList, PositionsOutsideTheListEndTheWalk) {
  TMarkList l;
  for (int n : {3, 5}) MarkListAppend(l, n);
  // Stepping towards the list from far outside lands on its nearest end: prior from INT32_MAX
  // gives 5 at position 2. Stepping away changes nothing, so no INT32_MAX + 1 may be formed.
  struct Case {
    int32_t position;
    bool next;
    int32_t expectedNumber, expectedPosition;
    int16_t expectedStatus;
  } cases[] = {
      {INT32_MAX, true, 0, INT32_MAX, -1},
      {INT32_MIN, false, 0, INT32_MIN, -1},
      {INT32_MAX, false, 5, 2, 0},
      {INT32_MIN, true, 3, 1, 0},
      {2, true, 0, 2, -1},
      {1, false, 0, 1, -1},
  };
  for (const auto& c : cases) {
    int32_t pos = c.position;
    int16_t st = 99;
    int32_t n = c.next ? MarkListNextAt(l, pos, st) : MarkListPriorAt(l, pos, st);
    EXPECT_EQ(n, c.expectedNumber) << c.position << (c.next ? " next" : " prior");
    EXPECT_EQ(pos, c.expectedPosition) << c.position;
    EXPECT_EQ(st, c.expectedStatus) << c.position;
  }
  MarkListClear(l);
}

}  // namespace
}  // namespace zem
