#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "../base/temp_dir.h"
#include "engine/context.h"
#include "engine/storage/btrees.h"
#include "engine/storage/fields.h"

namespace zem {
namespace {

// Keys: an int32 at the start (the order), the rest of the key filled with a
// pattern derived from it so that whole keys are compared back.
bool CompareInts(const uint8_t* a, const uint8_t* b, void*) {
  return LoadI32(a) < LoadI32(b);
}

std::vector<uint8_t> MakeKey(int32_t v, int keyLength) {
  std::vector<uint8_t> k(size_t(keyLength), 0);
  StoreU32(k.data(), uint32_t(v));
  for (int i = 4; i < keyLength; ++i) k[size_t(i)] = uint8_t(v * 7 + i);
  return k;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class BtreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    if (tree) BtreeClose(tree, desc, sizeof desc, false);
  }

  void Create(uint16_t pageSize, uint16_t keyLength, const std::string& name = "T.IND") {
    path = dir.File(name);
    keyLen = keyLength;
    BtreeCreate(tree, ShortStr(path), pageSize, kOpenReadWriteDenyNone, sizeof desc, desc,
                CompareInts, keyLength);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(BtreeStatus(), 0);
  }
  void Reopen(bool flush = true) {
    BtreeClose(tree, desc, sizeof desc, flush);
    ASSERT_EQ(BtreeStatus(), 0);
    BtreeOpen(tree, ShortStr(path), CompareInts, kOpenReadWriteDenyNone, sizeof desc, desc);
    ASSERT_NE(tree, nullptr) << BtreeStatus();
  }
  uint8_t Insert(int32_t v) { return BtreeInsert(tree, MakeKey(v, keyLen).data()); }
  uint8_t Delete(int32_t v) { return BtreeDelete(tree, MakeKey(v, keyLen).data()); }
  // Runs a stepping operation from v; answers the result and the key's value.
  std::pair<int, int32_t> Step(uint8_t (*op)(TBtreeControl*, uint8_t*), int32_t v) {
    auto k = MakeKey(v, keyLen);
    int r = op(tree, k.data());
    if (r == 0) {
      EXPECT_EQ(k, MakeKey(LoadI32(k.data()), keyLen)) << "whole key comes back";
    }
    return {r, LoadI32(k.data())};
  }
  std::vector<int32_t> Forward() {
    std::vector<int32_t> out;
    auto k = MakeKey(0, keyLen);
    if (tree->h.depth == 0 || BtreeFirst(tree, k.data()) != 0) return out;
    do out.push_back(LoadI32(k.data()));
    while (BtreeNext(tree, k.data()) == 0);
    return out;
  }
  std::vector<int32_t> Backward() {
    std::vector<int32_t> out;
    auto k = MakeKey(0, keyLen);
    if (tree->h.depth == 0 || BtreeLast(tree, k.data()) != 0) return out;
    do out.insert(out.begin(), LoadI32(k.data()));
    while (BtreePrior(tree, k.data()) == 0);
    return out;
  }
  // Page p of the file as (leftmost, [(child, value)...]).
  struct Page {
    uint16_t leftmost;
    std::vector<std::pair<uint16_t, int32_t>> entries;
  };
  Page ReadPage(const std::vector<uint8_t>& file, uint16_t pageSize, uint16_t p) {
    const uint8_t* b = file.data() + size_t(p) * pageSize;
    Page page{LoadU16(b), {}};
    for (int i = 0; i < LoadU16(b + 2); ++i) {
      const uint8_t* e = b + 4 + size_t(i) * (keyLen + 2);
      page.entries.push_back({LoadU16(e), LoadI32(e + 2)});
    }
    return page;
  }

  testing::TempDir dir;
  std::string path;
  uint16_t keyLen = 8;
  uint8_t desc[57] = {'D', 'E', 'S', 'C'};
  TBtreeControl* tree = nullptr;
};

TEST_F(BtreeTest, RandomInsertsAndDeletesAgreeWithASet) {
  struct Case {
    uint16_t pageSize, keyLength;
    int operations, range;
  } cases[] = {{96, 20, 6000, 700},
               {74, 8, 6000, 2000},
               {150, 20, 5000, 3000},
               {512, 8, 8000, 4000},
               {4096, 8, 20000, 30000}};
  std::mt19937 rng(20240611);
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.pageSize);
    Create(cs.pageSize, cs.keyLength, "R" + std::to_string(cs.pageSize) + ".IND");
    std::set<int32_t> model;
    std::uniform_int_distribution<int32_t> value(-cs.range, cs.range);
    for (int i = 0; i < cs.operations; ++i) {
      int32_t v = value(rng);
      // Grow during the first half, shrink towards empty in the second.
      bool insert = (rng() % 100) < (i < cs.operations / 2 ? 65u : 30u);
      if (insert) {
        ASSERT_EQ(Insert(v), model.count(v) ? 1 : 0) << i;
        model.insert(v);
      } else {
        ASSERT_EQ(Delete(v), model.count(v) ? 0 : 1) << i;
        model.erase(v);
      }
      ASSERT_EQ(BtreeStatus(), 0);
      if (i % 997 == 0) {
        ASSERT_EQ(BtreeVerify(tree), int64_t(model.size())) << i;
        if (i % 3 == 0) Reopen(i % 2 == 0);
      }
    }
    ASSERT_EQ(BtreeVerify(tree), int64_t(model.size()));
    std::vector<int32_t> expected(model.begin(), model.end());
    EXPECT_EQ(Forward(), expected);
    EXPECT_EQ(Backward(), expected);
    for (int32_t v : expected) ASSERT_EQ(Delete(v), 0);
    EXPECT_EQ(BtreeVerify(tree), 0);
    EXPECT_EQ(tree->h.depth, 1);
    BtreeClose(tree, desc, sizeof desc, true);
  }
}

TEST_F(BtreeTest, SeekAgreesWithLowerBound) {
  Create(74, 8);
  std::set<int32_t> model;
  for (int32_t v = 0; v < 600; v += 3) {
    Insert(v);
    model.insert(v);
  }
  for (int32_t v = -5; v < 610; ++v) {
    auto [r, found] = Step(BtreeSeek, v);
    auto it = model.lower_bound(v);
    if (it == model.end()) {
      EXPECT_EQ(r, 1) << v;
    } else {
      EXPECT_EQ(r, 0) << v;
      EXPECT_EQ(found, *it) << v;
    }
  }
}

// The append path: the search of a new key, then its insert. Keys are a value
// (int32 at 4) with a record number (int32 at 0) behind it in the order, the
// numbers rising as appends give them. A unique index searches with
// BtreeFindPlace, whose compares tell whether a key of the same value is
// there (a duplicate is refused), and its insert takes the kept place without
// a compare; a plain index inserts at once or after a seek of its key, trying
// the places the seek went first (at most two compares per level when they
// fit). Seeks of other keys and pages leaving their slots leave a kept place
// as it is; inserts, deletes and reopens in between make the insert search. The tree agrees with a
// set of (value, number) throughout.
int gCompares = 0;
bool gValuesEqual = false;
bool CompareValueThenNumber(const uint8_t* a, const uint8_t* b, void*) {
  ++gCompares;
  int32_t va = LoadI32(a + 4), vb = LoadI32(b + 4);
  if (va != vb) return va < vb;
  gValuesEqual = true;
  return LoadI32(a) < LoadI32(b);
}

TEST_F(BtreeTest, InsertAfterTheSearchOfItsKeyAgreesWithASet) {
  path = dir.File("H.IND");
  auto open = [&] {
    BtreeOpen(tree, ShortStr(path), CompareValueThenNumber, kOpenReadWriteDenyNone, sizeof desc,
              desc);
    ASSERT_NE(tree, nullptr);
  };
  BtreeCreate(tree, ShortStr(path), 96, kOpenReadWriteDenyNone, sizeof desc, desc,
              CompareValueThenNumber, keyLen);
  ASSERT_NE(tree, nullptr);
  using TEntry = std::pair<int32_t, int32_t>;  // value, number
  std::set<TEntry> model;
  auto key = [&](TEntry e) {
    std::vector<uint8_t> k(keyLen, 0);
    StoreU32(k.data(), uint32_t(e.second));
    StoreU32(k.data() + 4, uint32_t(e.first));
    return k;
  };
  auto holds = [&](int32_t v) {
    auto it = model.lower_bound({v, INT32_MIN});
    return it != model.end() && it->first == v;
  };
  std::mt19937 rng(84);
  std::uniform_int_distribution<int32_t> value(0, 4000);
  // A stored entry at or after a random one (the last when none is).
  auto someEntry = [&] {
    auto it = model.lower_bound({value(rng), 0});
    return it != model.end() ? *it : *model.rbegin();
  };
  auto seekElsewhere = [&] {
    auto k = key({value(rng), 0});
    BtreeSeek(tree, k.data());
  };
  auto deleteOne = [&] {
    if (model.empty()) return;
    TEntry e = someEntry();
    ASSERT_EQ(BtreeDelete(tree, key(e).data()), 0);
    model.erase(e);
  };
  auto insertOther = [&](int32_t number) {
    TEntry e{value(rng), number};
    ASSERT_EQ(BtreeInsert(tree, key(e).data()), 0);
    model.insert(e);
  };
  int32_t number = 0;
  int placed = 0, refused = 0, fitting = 0;
  for (int i = 0; i < 8000; ++i) {
    if (rng() % 4 == 0) seekElsewhere();
    if (rng() % 4 == 1) deleteOne();
    TEntry e{value(rng), ++number};
    auto k = key(e);
    switch (rng() % 3) {
      case 0: {  // unique
        gValuesEqual = false;
        ASSERT_EQ(BtreeFindPlace(tree, k.data()), 1) << i;
        ASSERT_EQ(gValuesEqual, holds(e.first)) << i;
        if (gValuesEqual) {
          ++refused;
          continue;
        }
        bool kept = true;
        const int between = int(rng() % 6);
        switch (between) {
          case 0:
            seekElsewhere();
            break;
          case 1:
            deleteOne();
            kept = false;
            break;
          case 2:
            insertOther(++number);
            kept = false;
            break;
          case 3:
            BtreeClose(tree, desc, sizeof desc, i % 2 == 0);
            open();
            kept = false;
            break;
          case 4:  // the path pages leave their slots, the tree stays
            BtreeReleasePages(tree);
            break;
          default:
            break;
        }
        // The number in between went to another key: this one's is still
        // the highest, as an append's is.
        gCompares = 0;
        ASSERT_EQ(BtreeInsert(tree, k.data()), 0) << i;
        if (kept) {
          EXPECT_EQ(gCompares, 0) << i << " after case " << between;
          ++placed;
        }
        break;
      }
      case 1: {  // plain, after the seek of its key
        auto s = k;
        BtreeSeek(tree, s.data());
        gCompares = 0;
        ASSERT_EQ(BtreeInsert(tree, k.data()), 0) << i;
        if (gCompares <= 2 * tree->h.depth) ++fitting;
        break;
      }
      default:  // plain, at once
        ASSERT_EQ(BtreeInsert(tree, k.data()), 0) << i;
        break;
    }
    model.insert(e);
    ASSERT_EQ(BtreeStatus(), 0);
    if (i % 500 == 0) ASSERT_EQ(BtreeVerify(tree), int64_t(model.size())) << i;
  }
  EXPECT_GT(placed, 500);
  EXPECT_GT(refused, 500);
  EXPECT_GT(fitting, 1000);
  // A key that is there: found, no place kept, its insert refused.
  for (int i = 0; i < 50; ++i) {
    auto k = key(someEntry());
    ASSERT_EQ(BtreeFindPlace(tree, k.data()), 0);
    ASSERT_EQ(BtreeInsert(tree, k.data()), 1);
  }
  std::vector<TEntry> walked;
  auto k = key({0, 0});
  if (BtreeFirst(tree, k.data()) == 0) {
    do walked.push_back({LoadI32(k.data() + 4), LoadI32(k.data())});
    while (BtreeNext(tree, k.data()) == 0);
  }
  EXPECT_EQ(walked, std::vector<TEntry>(model.begin(), model.end()));
  EXPECT_EQ(BtreeVerify(tree), int64_t(model.size()));
}

TEST_F(BtreeTest, GeometryAndTooSmallPages) {
  Create(4096, 8);
  EXPECT_EQ(tree->h.entrySize, 10);
  EXPECT_EQ(tree->h.n, 204);
  EXPECT_EQ(tree->h.capacity, 408);
  auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), size_t(14 + sizeof desc));
  EXPECT_EQ(LoadU16(&bytes[0]), 4096);
  EXPECT_EQ(LoadU16(&bytes[2]), 8);
  EXPECT_EQ(LoadU16(&bytes[4]), 10);
  EXPECT_EQ(LoadU16(&bytes[6]), 0);
  EXPECT_EQ(LoadU16(&bytes[8]), 0);
  EXPECT_EQ(LoadU16(&bytes[10]), 204);
  EXPECT_EQ(LoadU16(&bytes[12]), 408);
  EXPECT_EQ(std::memcmp(&bytes[14], desc, sizeof desc), 0);

  TBtreeControl* small = nullptr;
  std::string smallPath = dir.File("SMALL.IND");
  BtreeCreate(small, ShortStr(smallPath), 4 + 2 * 10 - 1, kOpenReadWriteDenyNone, sizeof desc, desc,
              CompareInts, 8);
  EXPECT_EQ(small, nullptr);
  EXPECT_EQ(BtreeStatus(), -1);
  EXPECT_EQ(FileSize(smallPath), -1);
}

TEST_F(BtreeTest, FirstInsertAndRootSplitLayout) {
  // Page size 74, key length 8: entry size 10, n = 3, capacity 6.
  struct Case {
    int32_t extra;      // the seventh key, inserted into the full root leaf
    int32_t separator;  // the key that moves up
    std::vector<int32_t> left, right;
  } cases[] = {
      {70, 40, {10, 20, 30}, {50, 60, 70}},  // pos > n
      {35, 35, {10, 20, 30}, {40, 50, 60}},  // pos = n
      {5, 30, {5, 10, 20}, {40, 50, 60}},    // pos < n
  };
  int round = 0;
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.extra);
    Create(74, 8, "S" + std::to_string(round++) + ".IND");
    ASSERT_EQ(Insert(10), 0);
    EXPECT_EQ(tree->h.depth, 1);
    EXPECT_EQ(tree->h.pageCount, 1);
    for (int32_t v : {20, 30, 40, 50, 60}) ASSERT_EQ(Insert(v), 0);
    EXPECT_EQ(Insert(30), 1);
    EXPECT_EQ(tree->h.pageCount, 1);
    ASSERT_EQ(Insert(cs.extra), 0);
    EXPECT_EQ(tree->h.depth, 2);
    EXPECT_EQ(tree->h.pageCount, 3);
    BtreeFlush(tree, desc, sizeof desc, 0);
    auto file = ReadBytes(path);
    ASSERT_GE(file.size(), size_t(4 * 74));
    Page root = ReadPage(file, 74, 1), right = ReadPage(file, 74, 2), left = ReadPage(file, 74, 3);
    EXPECT_EQ(root.leftmost, 3);
    ASSERT_EQ(root.entries.size(), 1u);
    EXPECT_EQ(root.entries[0].first, 2);
    EXPECT_EQ(root.entries[0].second, cs.separator);
    std::vector<int32_t> l, r;
    for (auto& e : left.entries) {
      l.push_back(e.second);
      EXPECT_EQ(e.first, 0);
    }
    for (auto& e : right.entries) {
      r.push_back(e.second);
      EXPECT_EQ(e.first, 0);
    }
    EXPECT_EQ(l, cs.left);
    EXPECT_EQ(r, cs.right);
    EXPECT_EQ(left.leftmost, 0);
    EXPECT_EQ(right.leftmost, 0);
    EXPECT_EQ(LoadU16(&file[6]), 2);
    EXPECT_EQ(LoadU16(&file[8]), 3);
    BtreeClose(tree, desc, sizeof desc, true);
  }
}

TEST_F(BtreeTest, EdgeAnswersOfSteppingAndSeek) {
  Create(74, 8);
  for (int32_t v = 10; v <= 400; v += 10) ASSERT_EQ(Insert(v), 0);
  ASSERT_GE(tree->h.depth, 3);
  struct Case {
    uint8_t (*op)(TBtreeControl*, uint8_t*);
    int32_t from;
    int answer;
    int32_t key;  // checked when answer is 0
  } cases[] = {
      {BtreeNext, 400, 1, 0},   {BtreePrior, 10, 1, 0}, {BtreeNext, 15, 1, 0},
      {BtreePrior, 15, 1, 0},   {BtreeNext, 10, 0, 20}, {BtreePrior, 400, 0, 390},
      {BtreeSeek, 401, 1, 0},   {BtreeSeek, -7, 0, 10}, {BtreeSeek, 200, 0, 200},
      {BtreeSeek, 201, 0, 210}, {BtreeFirst, 0, 0, 10}, {BtreeLast, 0, 0, 400},
  };
  for (const Case& cs : cases) {
    auto [r, key] = Step(cs.op, cs.from);
    EXPECT_EQ(r, cs.answer) << cs.from;
    if (cs.answer == 0) {
      EXPECT_EQ(key, cs.key) << cs.from;
    }
  }
  // Every inner separator has the right neighbours too.
  std::vector<int32_t> all;
  for (int32_t v = 10; v <= 400; v += 10) all.push_back(v);
  EXPECT_EQ(Forward(), all);
  EXPECT_EQ(Backward(), all);
}

TEST_F(BtreeTest, EmptyTreesAndDepthShrink) {
  Create(74, 8);
  auto k = MakeKey(0, keyLen);
  EXPECT_EQ(BtreeFirst(tree, k.data()), 2);  // depth 0
  ASSERT_EQ(Insert(5), 0);
  ASSERT_EQ(Delete(5), 0);
  EXPECT_EQ(Delete(5), 1);
  EXPECT_EQ(tree->h.depth, 1);
  EXPECT_EQ(BtreeFirst(tree, k.data()), 1);
  EXPECT_EQ(BtreeLast(tree, k.data()), 1);
  EXPECT_EQ(Step(BtreeSeek, 1).first, 1);
  ASSERT_EQ(Insert(6), 0);
  EXPECT_EQ(tree->h.pageCount, 1);
  EXPECT_EQ(Forward(), std::vector<int32_t>{6});

  for (int32_t v = 100; v < 300; ++v) ASSERT_EQ(Insert(v), 0);
  uint16_t depth = tree->h.depth, pages = tree->h.pageCount;
  ASSERT_GE(depth, 3);
  std::vector<uint16_t> depths;
  for (int32_t v = 299; v >= 100; --v) {
    ASSERT_EQ(Delete(v), 0);
    if (depths.empty() || depths.back() != tree->h.depth) depths.push_back(tree->h.depth);
  }
  EXPECT_EQ(Forward(), std::vector<int32_t>{6});
  EXPECT_EQ(tree->h.depth, 1);
  EXPECT_EQ(tree->h.pageCount, pages);
  ASSERT_EQ(depths.size(), size_t(depth));  // one level at a time
  for (size_t i = 0; i < depths.size(); ++i) EXPECT_EQ(depths[i], depth - i);
  EXPECT_EQ(BtreeVerify(tree), 1);
}

TEST_F(BtreeTest, ClearStartsAgainAndFlushingCloseCutsTheFile) {
  Create(128, 8);
  for (int32_t v = 0; v < 500; ++v) ASSERT_EQ(Insert(v), 0);
  Reopen(true);
  uint16_t pages = tree->h.pageCount;
  EXPECT_EQ(FileSize(path), (int64_t(pages) + 1) * 128);
  BtreeClear(tree);
  EXPECT_EQ(tree->h.depth, 0);
  EXPECT_EQ(FileSize(path), (int64_t(pages) + 1) * 128);  // kept until closed
  for (int32_t v = 0; v < 20; ++v) ASSERT_EQ(Insert(v), 0);
  EXPECT_LT(tree->h.pageCount, pages);
  uint16_t now = tree->h.pageCount;
  BtreeClose(tree, desc, sizeof desc, true);
  EXPECT_EQ(FileSize(path), (int64_t(now) + 1) * 128);
  // Without flush the header is left to the flush, dirty pages are written.
  Reopen(false);
  EXPECT_EQ(BtreeVerify(tree), 20);
}

TEST_F(BtreeTest, DescriptionIsReadBackAndWrittenOnlyFrom) {
  Create(128, 8);
  for (int32_t v = 0; v < 50; ++v) Insert(v);
  desc[0] = 'X';
  desc[50] = 7;
  BtreeFlush(tree, desc, sizeof desc, 50);
  auto bytes = ReadBytes(path);
  EXPECT_EQ(bytes[14], 'D');  // before "from": not written
  EXPECT_EQ(bytes[14 + 50], 7);
  uint8_t back[57] = {};
  BtreeReadHeader(tree, back, sizeof back, 50);
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[50], 7);
  BtreeReadHeader(tree, back, sizeof back, 0);
  EXPECT_EQ(back[0], 'D');
  EXPECT_EQ(BtreeVerify(tree), 50);
}

TEST_F(BtreeTest, BadHeadersAreRefused) {
  Create(74, 8);
  for (int32_t v = 0; v < 100; ++v) Insert(v);
  BtreeClose(tree, desc, sizeof desc, true);
  const auto good = ReadBytes(path);
  uint16_t pages = LoadU16(&good[8]);
  struct Case {
    const char* what;
    int offset;
    uint16_t value;
  } cases[] = {
      {"page size below two entries", 0, 23},
      {"key length beyond 260", 2, 261},
      {"entry size not key + 2", 4, 11},
      {"depth beyond 20", 6, 21},
      {"page count beyond the file", 8, uint16_t(pages + 1)},
      {"n not computed", 10, 2},
      {"capacity not 2n", 12, 7},
      {"no pages but a depth", 8, 0},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto bad = good;
    StoreU16(&bad[size_t(cs.offset)], cs.value);
    WriteBytes(path, bad);
    BtreeOpen(tree, ShortStr(path), CompareInts, kOpenReadWriteDenyNone, sizeof desc, desc);
    EXPECT_EQ(tree, nullptr);
    EXPECT_EQ(BtreeStatus(), 1);
  }
  WriteBytes(path, std::vector<uint8_t>(good.begin(), good.begin() + 30));
  BtreeOpen(tree, ShortStr(path), CompareInts, kOpenReadWriteDenyNone, sizeof desc, desc);
  EXPECT_EQ(tree, nullptr);
  EXPECT_EQ(BtreeStatus(), 1);
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
}

TEST_F(BtreeTest, BadPagesFailWithStatusOne) {
  Create(74, 8);
  for (int32_t v = 0; v < 100; ++v) Insert(v);
  BtreeClose(tree, desc, sizeof desc, true);
  const auto good = ReadBytes(path);
  uint16_t pages = LoadU16(&good[8]);
  struct Case {
    const char* what;
    int offset;  // within the root page
    uint16_t value;
  } cases[] = {
      {"entry count beyond 2n", 2, 7},
      {"leftmost child beyond the page count", 0, uint16_t(pages + 1)},
      {"entry child beyond the page count", 4, uint16_t(pages + 5)},
      {"inner page without a child", 0, 0},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    auto bad = good;
    StoreU16(&bad[74 + size_t(cs.offset)], cs.value);
    WriteBytes(path, bad);
    BtreeOpen(tree, ShortStr(path), CompareInts, kOpenReadWriteDenyNone, sizeof desc, desc);
    ASSERT_NE(tree, nullptr);
    auto k = MakeKey(50, keyLen);
    EXPECT_EQ(BtreeSeek(tree, k.data()), 2);
    EXPECT_EQ(BtreeStatus(), 1);
    EXPECT_EQ(Insert(1000), 2);
    EXPECT_EQ(BtreeStatus(), 1);
    EXPECT_EQ(BtreeVerify(tree), -1);
    BtreeClose(tree, desc, sizeof desc, false);
  }
}

TEST_F(BtreeTest, InsertionPastTheLastPageNumberIsRefused) {
  // Page size 74, key length 30: n = 1, so a full root holds two keys.
  Create(74, 30);
  ASSERT_EQ(Insert(1), 0);
  ASSERT_EQ(Insert(2), 0);
  BtreeClose(tree, desc, sizeof desc, true);
  // Pretend the file already holds 65534 pages: a root split needs two more.
  auto bytes = ReadBytes(path);
  StoreU16(&bytes[8], 65534);
  bytes.resize(size_t(65535) * 74);
  WriteBytes(path, bytes);
  BtreeOpen(tree, ShortStr(path), CompareInts, kOpenReadWriteDenyNone, sizeof desc, desc);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(Insert(3), 2);
  EXPECT_EQ(BtreeStatus(), 1);
  EXPECT_EQ(tree->h.pageCount, 65534);
  EXPECT_EQ(tree->h.depth, 1);
  EXPECT_EQ(Forward(), (std::vector<int32_t>{1, 2}));
  // One free page number is not enough either; deleting still works.
  EXPECT_EQ(Delete(2), 0);
  EXPECT_EQ(Insert(3), 0);
}

TEST_F(BtreeTest, MemoryShortageReleasesOtherTrees) {
  TBtreeControl* other = nullptr;
  BtreeCreate(other, ShortStr(dir.File("O.IND")), 74, kOpenReadWriteDenyNone, sizeof desc, desc,
              CompareInts, 8);
  ASSERT_NE(other, nullptr);
  for (int32_t v = 0; v < 30; ++v) BtreeInsert(other, MakeKey(v, 8).data());
  EXPECT_FALSE(other->released);
  Create(74, 8);
  Ctx().btrees.failPageAllocations = 1;
  EXPECT_EQ(Insert(1), 0);
  EXPECT_TRUE(other->released);
  Ctx().btrees.failPageAllocations = 2;
  BtreeReleasePages(tree);
  EXPECT_EQ(Insert(2), 2);
  EXPECT_EQ(BtreeStatus(), -2);
  EXPECT_EQ(Forward(), std::vector<int32_t>{1});
  BtreeClose(other, desc, sizeof desc, true);
  BtreeOpen(other, ShortStr(dir.File("O.IND")), CompareInts, kOpenReadWriteDenyNone, sizeof desc,
            desc);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(BtreeVerify(other), 30);
  BtreeClose(other, desc, sizeof desc, false);
}

TEST_F(BtreeTest, PageCacheKeepsItsBoundAndFollowsAnotherWriter) {
  SetBtreePageCacheLimit(8 * 512);
  Create(512, 8);
  std::mt19937 rng(99);
  std::set<int32_t> model;
  for (int i = 0; i < 6000; ++i) {
    int32_t v = int32_t(rng() % 20000);
    if (rng() % 4 == 0) {
      ASSERT_EQ(Delete(v), model.erase(v) ? 0 : 1);
    } else {
      ASSERT_EQ(Insert(v), model.insert(v).second ? 0 : 1);
    }
    ASSERT_LE(Ctx().btrees.pageCacheBytes, Ctx().btrees.pageCacheLimit);
    if (i % 500 == 0) BtreeFlush(tree, desc, sizeof desc, 0);
  }
  std::vector<int32_t> expected(model.begin(), model.end());
  EXPECT_EQ(Forward(), expected);
  EXPECT_EQ(Backward(), expected);
  // Walking while keys come and go just ahead of the current one.
  auto k = MakeKey(0, keyLen);
  ASSERT_EQ(BtreeFirst(tree, k.data()), 0);
  for (int steps = 0;; ++steps) {
    int32_t cur = LoadI32(k.data());
    if (steps % 3 == 0 && !model.count(cur + 1)) {
      ASSERT_EQ(Insert(cur + 1), 0);
      model.insert(cur + 1);
    } else if (steps % 5 == 0 && model.upper_bound(cur) != model.end()) {
      int32_t gone = *model.upper_bound(cur);
      ASSERT_EQ(Delete(gone), 0);
      model.erase(gone);
    }
    auto next = model.upper_bound(cur);
    if (next == model.end()) {
      EXPECT_EQ(BtreeNext(tree, k.data()), 1);
      break;
    }
    ASSERT_EQ(BtreeNext(tree, k.data()), 0) << cur;
    ASSERT_EQ(LoadI32(k.data()), *next) << "after " << cur;
  }
  BtreeFlush(tree, desc, sizeof desc, 0);

  // Another writer on the same file: its keys show once the header is read
  // again, not the pages cached before.
  TBtreeControl* other = nullptr;
  BtreeOpen(other, ShortStr(path), CompareInts, kOpenReadWriteDenyNone, sizeof desc, desc);
  ASSERT_NE(other, nullptr);
  for (int32_t v = -500; v < 0; ++v) ASSERT_EQ(BtreeInsert(other, MakeKey(v, 8).data()), 0);
  BtreeFlush(other, desc, sizeof desc, 0);
  BtreeClose(other, desc, sizeof desc, false);
  BtreeReadHeader(tree, desc, sizeof desc, 0);
  ASSERT_EQ(BtreeStatus(), 0);
  EXPECT_EQ(Step(BtreeFirst, 0), (std::pair<int, int32_t>{0, -500}));
  EXPECT_EQ(BtreeVerify(tree), int64_t(model.size()) + 500);
}

// Pages changed in place wait in the cache for the flush; a cache too small
// for them writes each as it leaves; a discard forgets what is not written.
TEST_F(BtreeTest, ChangedPagesWaitForTheFlush) {
  Create(512, 8);
  std::set<int32_t> model;
  for (int32_t v = 0; v < 4000; v += 2) {
    ASSERT_EQ(Insert(v), 0);
    model.insert(v);
  }
  BtreeFlush(tree, desc, sizeof desc, 0);
  const std::vector<uint8_t> flushed = ReadBytes(path);
  const std::set<int32_t> before = model;
  // Half-full leaves (not the last one) take these without a split: no page
  // is added.
  for (int32_t v = 1; v < 3000; v += 40) {
    ASSERT_EQ(Insert(v), 0);
    model.insert(v);
  }
  EXPECT_EQ(ReadBytes(path), flushed);
  EXPECT_EQ(Forward(), std::vector<int32_t>(model.begin(), model.end()));
  BtreeDiscardChanges(tree, desc, sizeof desc, 0);
  ASSERT_EQ(BtreeStatus(), 0);
  EXPECT_EQ(Forward(), std::vector<int32_t>(before.begin(), before.end()));

  SetBtreePageCacheLimit(4 * 512);
  for (int32_t v = 3; v < 4000; v += 40) ASSERT_EQ(Insert(v), 0);
  for (int32_t v = 0; v < 4000; v += 100) ASSERT_EQ(Delete(v), 0);
  model = before;
  for (int32_t v = 3; v < 4000; v += 40) model.insert(v);
  for (int32_t v = 0; v < 4000; v += 100) model.erase(v);
  EXPECT_NE(ReadBytes(path), flushed);
  Reopen();
  EXPECT_EQ(BtreeVerify(tree), int64_t(model.size()));
  EXPECT_EQ(Forward(), std::vector<int32_t>(model.begin(), model.end()));
}

// Lowering the cache bound while changed pages wait writes them first and
// empties the cache; the tree keeps every key and stays within the new bound.
TEST_F(BtreeTest, LowerCacheBoundWritesTheWaitingPagesFirst) {
  EXPECT_EQ(SetBtreePageCacheLimit(size_t(1) << 20), kBtreeDefaultPageCacheBytes);
  Create(512, 8);
  std::set<int32_t> model;
  for (int32_t v = 0; v < 3000; v += 2) {
    ASSERT_EQ(Insert(v), 0);
    model.insert(v);
  }
  BtreeFlush(tree, desc, sizeof desc, 0);
  for (int32_t v = 1; v < 3000; v += 30) {
    ASSERT_EQ(Insert(v), 0);
    model.insert(v);
  }
  ASSERT_GT(tree->dirtyPages, 0u);
  EXPECT_EQ(SetBtreePageCacheLimit(3 * 512), size_t(1) << 20);
  EXPECT_EQ(tree->dirtyPages, 0u);
  EXPECT_LE(Ctx().btrees.pageCacheBytes, 3u * 512);
  for (int32_t v = 5; v < 3000; v += 30) {
    ASSERT_EQ(Insert(v), 0);
    model.insert(v);
    ASSERT_LE(Ctx().btrees.pageCacheBytes, 3u * 512);
  }
  EXPECT_EQ(Forward(), std::vector<int32_t>(model.begin(), model.end()));
  Reopen();
  EXPECT_EQ(BtreeVerify(tree), int64_t(model.size()));
}

// Until it is set, the cache bound grows with the open trees' files (from
// the default up to the memory ceiling); once set it stays where it was put.
TEST_F(BtreeTest, CacheBoundFollowsTheTreesUntilSet) {
  const size_t ceiling = size_t(6) << 20;
  Ctx().btrees.pageCacheMemoryBound = ceiling;
  Create(512, 8);
  for (int32_t v = 0; v < 250000; ++v) ASSERT_EQ(Insert(v), 0);
  const size_t file = (size_t(tree->h.pageCount) + 1) * 512;
  ASSERT_GT(file, kBtreeDefaultPageCacheBytes);
  const size_t fitted = Ctx().btrees.pageCacheLimit;
  EXPECT_GT(fitted, kBtreeDefaultPageCacheBytes);
  EXPECT_LE(fitted, std::min(file, ceiling));
  EXPECT_LE(Ctx().btrees.pageCacheBytes, fitted);

  EXPECT_EQ(SetBtreePageCacheLimit(size_t(1) << 20), fitted);
  for (int32_t v = 250000; v < 300000; ++v) ASSERT_EQ(Insert(v), 0);
  EXPECT_EQ(Ctx().btrees.pageCacheLimit, size_t(1) << 20);
  EXPECT_LE(Ctx().btrees.pageCacheBytes, size_t(1) << 20);
  EXPECT_EQ(BtreeVerify(tree), 300000);
}

}  // namespace
}  // namespace zem
