/*
 * Checks the engine's state stack and its record sort through their public functions. The stack
 * tests push raw bytes with a size and use the entry pointers as marks to unwind to. The sort
 * tests go through add, sort, read and clear, with a comparison function passed to each sort. The
 * fixture resets the engine context before each test, so nothing stays over from the one before.
 * The nested sort test joins both halves: once the inner sort ends, the outer one must continue
 * where it stood and the state stack must be empty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/base/sort.h"
#include "engine/base/stacklib.h"
#include "engine/context.h"

namespace zem {
namespace {

class StateStackTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
};

TEST_F(StateStackTest, PushPopChecksSizes) {
  int32_t small = 0x11223344;
  char big[16] = "sixteen bytes..";
  StateStackPush(&small, 4);
  StateStackPush(big, 16);
  EXPECT_EQ(StateStackTopSize(), 16);
  small = 0;
  std::memset(big, 0, sizeof big);
  // The top entry has 16 bytes, so a pop of 4 is refused. Both variables were zeroed first, so
  // bytes copied by a refused pop would show.
  EXPECT_THROW(StateStackPop(&small, 4), EAssertionFailed);
  try {
    StateStackPop(&small, 4);
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Stack entry to pop has not the correct size"),
              std::string::npos);
  }
  EXPECT_EQ(small, 0);  // nothing was taken by the failed pops
  StateStackPop(big, 16);
  StateStackPop(&small, 4);
  EXPECT_STREQ(big, "sixteen bytes..");
  EXPECT_EQ(small, 0x11223344);
  EXPECT_EQ(StateStackTop(), nullptr);
  EXPECT_THROW(StateStackPop(&small, 4), EAssertionFailed);  // empty
}

TEST_F(StateStackTest, UnwindToMarks) {
  int v = 1;
  TStateEntry* empty = StateStackTop();
  StateStackPush(&v, 4);
  TStateEntry* one = StateStackTop();
  StateStackPush(&v, 4);
  StateStackPush(&v, 4);
  StateStackUnwind(one);
  EXPECT_EQ(StateStackTop(), one);
  StateStackUnwind(empty);
  EXPECT_EQ(StateStackTop(), nullptr);
  StateStackPush(&v, 4);
  // The failed unwind still empties the stack: the entry pushed just before is gone as well.
  EXPECT_THROW(StateStackUnwind(one), EAssertionFailed);  // no longer on the stack
  EXPECT_EQ(StateStackTop(), nullptr);
}

// Entries of every size up to a record's, many more than fit at first: each
// pops its own bytes back, marks stay valid while the buffer grows, and a
// bracket taken out of the middle leaves the entries around it intact.
TEST_F(StateStackTest, ManyEntriesKeepTheirBytesAndMarks) {
  // Entry 0 is empty, entry 19 has 703 % 700 = 3 bytes and entry 100 has 200, each filled with the
  // low byte of its index.
  auto bytes = [](int i) { return std::vector<uint8_t>(size_t(i * 37 % 700), uint8_t(i)); };
  std::vector<TStateEntry*> marks;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> b = bytes(i);
    marks.push_back(StateStackPush(b.data(), uint16_t(b.size())));
    if (i == 150) {
      int32_t unused = -1;
      StateStackPush(&unused, 4);
      StateStackPushMarker(TStateKind::kProtected, 7);
    }
  }
  EXPECT_TRUE(StateStackUnwindTo(marks[299]));
  // The loop below must step from mark 151 straight to mark 150, so both the marker and the 4
  // bytes under it have to go.
  EXPECT_TRUE(StateStackRemoveBracket(TStateKind::kProtected, 7, 1));
  EXPECT_FALSE(StateStackRemoveBracket(TStateKind::kProtected, 7, 1));
  for (int i = 299; i >= 0; --i) {
    ASSERT_EQ(StateStackTop(), marks[size_t(i)]);
    std::vector<uint8_t> b(size_t(StateStackTopSize()), 0xEE);
    ASSERT_EQ(b.size(), bytes(i).size());
    StateStackPop(b.data(), uint16_t(b.size()));
    EXPECT_EQ(b, bytes(i)) << i;
    if (i == 100) {
      // Pushes after pops reuse the space: the entries below stay whole.
      std::vector<uint8_t> again = bytes(1000);
      StateStackPush(again.data(), uint16_t(again.size()));
      std::vector<uint8_t> back(again.size());
      StateStackPop(back.data(), uint16_t(back.size()));
      EXPECT_EQ(back, again);
    }
  }
  EXPECT_EQ(StateStackTop(), nullptr);
}

struct Rec {
  int key;
  char tag[3];
};

// Equal keys give false both ways, so their order comes from the merging alone.
bool ByKey(const void* a, const void* b, void*) {
  return static_cast<const Rec*>(a)->key < static_cast<const Rec*>(b)->key;
}

// Reads from the current position, so after a partial read only the rest is returned.
std::string ReadTags() {
  std::string out;
  while (!SortAtEnd()) {
    Rec r;
    SortReadNext(&r);
    out += std::string(r.tag, 2) + " ";
  }
  return out;
}

class SortTest : public StateStackTest {
 protected:
  void Add(int key, const char* tag) {
    Rec r{key, {tag[0], tag[1], 0}};
    SortAdd(&r, sizeof r);
  }
};

TEST_F(SortTest, EqualKeysComeBackInMergeOrder) {
  // The order of equal keys is fixed but not stable: keys 2 1 2 1 2 return the three 2s as e1, e5,
  // e3. Another merge order fails here even if the keys are sorted.
  struct Case {
    std::vector<int> keys;
    std::string expected;
  } cases[] = {
      {{1, 1, 1}, "e1 e3 e2 "},
      {{1, 1, 1, 1}, "e1 e3 e2 e4 "},
      {{3, 1, 2}, "e2 e3 e1 "},
      {{5}, "e1 "},
      {{}, ""},
      {{2, 1, 2, 1, 2}, "e2 e4 e1 e5 e3 "},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.keys.size(); ++i)
      Add(c.keys[i], ("e" + std::to_string(i + 1)).c_str());
    SortRecords(ByKey);
    EXPECT_EQ(ReadTags(), c.expected);
    SortClear();
  }
}

TEST_F(SortTest, ReadingPastTheEndAndRewind) {
  for (int k : {30, 10, 20}) Add(k, "xx");
  SortRecords(ByKey);
  Rec r{};
  for (int i = 0; i < 3; ++i) SortReadNext(&r);
  EXPECT_EQ(r.key, 30);
  EXPECT_TRUE(SortAtEnd());
  r.key = -1;
  SortReadNext(&r);
  EXPECT_EQ(r.key, -1);  // untouched
  EXPECT_TRUE(SortAtEnd());
  SortRewind();
  SortReadNext(&r);
  EXPECT_EQ(r.key, 10);
  SortClear();
}

// A record added after sorting goes behind the sorted ones, and clearing
// still frees every record (the insertion chain stays whole).
TEST_F(SortTest, AddingAfterSortingKeepsEveryRecord) {
  for (int k : {3, 1, 2}) Add(k, ("a" + std::to_string(k)).c_str());
  SortRecords(ByKey);
  Add(0, "b0");
  Add(5, "b5");
  EXPECT_EQ(ReadTags(), "a1 a2 a3 b0 b5 ");
  // The read above ran to the end, so the full list below shows that sorting also moves the
  // reading position back to the start.
  SortRecords(ByKey);
  EXPECT_EQ(ReadTags(), "b0 a1 a2 a3 b5 ");
  SortClear();
  EXPECT_TRUE(SortAtEnd());
}

TEST_F(SortTest, NestedSortLeavesTheOuterOneAlone) {
  for (int k : {3, 1, 2}) Add(k, ("o" + std::to_string(k)).c_str());
  SortRecords(ByKey);
  Rec r;
  SortReadNext(&r);
  ASSERT_EQ(r.key, 1);
  int outerContext = 0;
  SortSetContext(&outerContext);

  SortBeginNested();
  EXPECT_TRUE(SortAtEnd());
  for (int k : {9, 8}) Add(k, "in");
  SortRecords(ByKey);
  SortReadNext(&r);
  EXPECT_EQ(r.key, 8);
  // One inner record is still unread and nothing was cleared; ending the nested sort has to cope
  // with that.
  SortEndNested();

  EXPECT_EQ(Ctx().sort.context, &outerContext);
  EXPECT_EQ(ReadTags(), "o2 o3 ");
  EXPECT_EQ(StateStackTop(), nullptr);
  SortClear();
}

}  // namespace
}  // namespace zem
