/*
 * Checks a growable array of fixed-size records and the helpers that store length-prefixed text in
 * a stream. Records go into the array by address and come back as one string of keys and tags, so
 * order and content are compared together. Sorting and searching depend on a compare callback that
 * the tests assign first. The text tests write through both helper pairs into memory, then read
 * the same bytes back in order.
 */
#include "engine/language/zemclass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/base/common.h"

namespace zem {
namespace {

struct TRec {
  int32_t key;
  char tag;
  char pad[3];
};

// The second argument points at a bare key, not at a record. Because key is the first field of
// TRec, the address of a whole record serves as well.
int32_t CompareKey(const void* record, const void* key) {
  int32_t a = static_cast<const TRec*>(record)->key, b = *static_cast<const int32_t*>(key);
  return a < b ? -1 : a > b ? 1 : 0;
}

std::string Keys(const TDynArray& a) {
  std::string s;
  for (int32_t i = 0; i < a.Count(); ++i) {
    TRec r;
    a.GetItem(i, &r);
    s += std::to_string(r.key) + r.tag + " ";
  }
  return s;
}

TEST(DynArrayTest, GrowsBy16AndKeepsRecordsInPlace) {
  TDynArray a(10, sizeof(TRec));
  EXPECT_EQ(a.flag, 1);
  EXPECT_EQ(a.Capacity(), 10);
  for (int i = 0; i < 11; ++i) {
    TRec r{i, 'a', {}};
    a.Add(&r);
  }
  // The eleventh record does not fit in 10, so the block grows by 16 to 26.
  EXPECT_EQ(a.Capacity(), 26);
  TRec r{99, 'z', {}};
  a.Insert(0, &r);
  // After the insert, index 5 holds key 4, which is why 4a is missing below.
  a.Delete(5);
  EXPECT_EQ(Keys(a), "99z 0a 1a 2a 3a 5a 6a 7a 8a 9a 10a ");
  a.Delete(a.Count() - 1);  // the last one: only the count drops
  EXPECT_EQ(a.Count(), 10);
  a.SetItem(1, &r);
  EXPECT_EQ(Keys(a).substr(0, 8), "99z 99z ");
  a.SetCapacity(3);  // the count follows a smaller block
  EXPECT_EQ(a.Count(), 3);
  a.Clear();
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Capacity(), 3);
}

TEST(DynArrayTest, FindingRecords) {
  TDynArray a(10, sizeof(TRec));
  int32_t key = 5, index = 0;
  EXPECT_THROW(a.IndexOf(&key), EAssertionFailed);  // no compare procedure
  a.compareProc = &CompareKey;
  TRec recs[] = {{3, 'a', {}}, {5, 'b', {}}, {5, 'c', {}}};
  for (TRec& r : recs) a.Add(&r);
  EXPECT_EQ(a.IndexOf(&key), 1);  // the lower of two equal records
  EXPECT_TRUE(a.FindItem(index, &key));
  EXPECT_EQ(index, 1);
  key = 4;
  // The keys happen to ascend, but sortOrder was not set, so a miss yields no insertion point such
  // as 1.
  EXPECT_FALSE(a.FindItem(index, &key));
  EXPECT_EQ(index, 3);  // not found: the count
}

TEST(DynArrayTest, AscendingOrder) {
  TDynArray a(2, sizeof(TRec));
  a.compareProc = &CompareKey;
  a.sortOrder = 1;
  for (int32_t k : {7, 2, 9, 4}) {
    TRec r{k, 's', {}};
    a.Add(&r);
  }
  EXPECT_EQ(Keys(a), "2s 4s 7s 9s ");
  TRec dup{4, 'd', {}};
  // With duplicates at its initial value an equal key is refused and not stored: the count of 5
  // below is four records plus the one accepted later.
  EXPECT_THROW(a.Add(&dup), EListError);
  a.duplicates = 1;
  a.Add(&dup);
  EXPECT_EQ(a.Count(), 5);
  a.sortOrder = 2;
  int32_t index, key = 4;
  EXPECT_THROW(a.FindItem(index, &key), EAssertionFailed);
}

TEST(DynArrayTest, IndexesOutsideTheRecordsAreRefused) {
  TDynArray a(4, sizeof(TRec));
  TRec r{1, 'a', {}};
  EXPECT_THROW(a.GetItem(0, &r), EAssertionFailed);
  EXPECT_THROW(a.Delete(0), EAssertionFailed);
  // An empty array has no position 1 to insert at; the capacity of 4 does not widen the range.
  EXPECT_THROW(a.Insert(1, &r), EAssertionFailed);
  a.Add(&r);
  EXPECT_THROW(a.SetItem(1, &r), EAssertionFailed);
  EXPECT_THROW(a.Insert(-1, &r), EAssertionFailed);
  EXPECT_EQ(a.Count(), 1);
}

// A stream over a byte string; reads stop at its end.
class TBytesStream : public TStream {
 public:
  std::string bytes;
  size_t at = 0;
  int32_t Read(void* buffer, int32_t count) override {
    size_t n = std::min(size_t(count), bytes.size() - at);
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return int32_t(n);
  }
  // Appends wherever the read position stands, so text can be written and then read from the start
  // without a seek.
  int32_t Write(const void* buffer, int32_t count) override {
    bytes.append(static_cast<const char*>(buffer), size_t(count));
    return count;
  }
  int32_t Seek(int32_t offset, uint16_t) override { return int32_t(at = size_t(offset)); }
};

TEST(StreamTextTest, Texts) {
  struct Case {
    std::string text;
    std::string bytes;
  } cases[] = {
      {"", std::string("\0\0", 2)},
      {"abc", std::string("\3\0abc", 5)},
      {std::string(300, 'x'), std::string("\x2C\x01", 2) + std::string(300, 'x')},
      {std::string(32767, 'm'), std::string("\xFF\x7F", 2) + std::string(32767, 'm')},
  };
  // The prefix is a 16-bit length, low byte first: 300 is 0x012C, stored as 2C 01.
  for (const Case& c : cases) {
    TBytesStream s;
    ASSERT_TRUE(WriteStringToStream(s, c.text));
    ASSERT_TRUE(WritePCharToStream(s, c.text.c_str()));
    EXPECT_EQ(s.bytes, c.bytes + c.bytes) << c.text.size();
    std::string back;
    std::unique_ptr<char[]> pchar;
    EXPECT_TRUE(ReadStringFromStream(s, back));
    EXPECT_TRUE(ReadPCharFromStream(s, pchar));
    EXPECT_EQ(back, c.text);
    EXPECT_EQ(std::string(pchar.get()), c.text);
  }
}

TEST(StreamTextTest, DamagedOrTooLong) {
  TBytesStream s;
  EXPECT_FALSE(WriteStringToStream(s, std::string(32768, 'x')));
  EXPECT_FALSE(WritePCharToStream(s, std::string(40000, 'x').c_str()));
  EXPECT_TRUE(s.bytes.empty());

  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {std::string("\xFF\xFF", 2), ""},  // negative length
      {std::string("\x05\x00"
                   "ab",
                   4),
       "ab"},                        // ends early
      {std::string("\x05", 1), ""},  // no whole length
  };
  for (const Case& c : cases) {
    TBytesStream a, b;
    a.bytes = b.bytes = c.bytes;
    std::string text;
    std::unique_ptr<char[]> pchar;
    EXPECT_FALSE(ReadStringFromStream(a, text));
    EXPECT_FALSE(ReadPCharFromStream(b, pchar));
    EXPECT_EQ(text, c.text);
    // Even a failed read hands over a terminated buffer: a length of 5 followed by two bytes gives
    // "ab".
    EXPECT_EQ(std::string(pchar.get()), c.text);
  }
}

}  // namespace
}  // namespace zem
