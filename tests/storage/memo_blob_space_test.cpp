// The space of the memo and blob files under the default setting (an
// exclusive table whose writes are not synced as they happen): the chains
// that records give up wait until the records that drop them are on the
// disk, yet the files stay within a bound over many rewrites, the close
// frees what waited, and the next open reuses it. A memo file with 2-byte
// links at its last block gets the waiting chains back before it answers
// "full".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/base/bytes.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/memo_files.h"
#include "records_tables.h"
#include "table_fixture.h"

namespace zem {
namespace {

constexpr int kName = 2, kMemo = 3, kPicture = 4;
constexpr int kRecords = 4;

struct Row {
  const char* name;
  uint8_t memoSizeByte;  // 3: 4-byte links, 1: 2-byte links
  int32_t filled;        // the blocks a filler memo takes before the records (0: none)
  int rounds;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class MemoBlobSpaceTest : public testing::TableTest, public ::testing::WithParamInterface<Row> {
 protected:
  std::string Path() const { return dir_.File("KUNDEN.DAT"); }
  int64_t SizeOf(const char* file) const {
    struct stat st;
    return stat(dir_.File(file).c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
  }

  int Open() {
    int16_t error = 0;
    int h = testing::OpenTestTable(Path(), error);
    EXPECT_EQ(error, 0);
    return h;
  }

  // A memo of three blocks and a blob of three blocks, both telling whose
  // they are and when they were written.
  static std::string MemoText(const std::string& tag) {
    std::string s = "Notiz " + tag + " ";
    return s + std::string(600 - s.size(), 'm');
  }
  static std::string BlobBytes(const std::string& tag) {
    std::string s = "Bild " + tag + " ";
    return s + std::string(1400 - s.size(), 'b');
  }

  // Writes field memo and picture of the record buffer anew (the old chains
  // are given up); false when a write failed.
  bool WriteChains(int h, const std::string& tag) {
    TZemTable& t = *Relation(h);
    if (MemoWriteBegin(h) != 0) return false;
    const std::string text = MemoText(tag);
    MemoWriteChunk(int32_t(text.size()), text.data());
    const int32_t m = MemoWriteEnd(h, MemoFieldBlock(t, kMemo));
    EXPECT_EQ(MemoStatus(), 0) << "memo " << tag;
    if (MemoStatus() != 0) return false;
    PutMemoFieldBlock(t, kMemo, m);
    const std::string bytes = BlobBytes(tag);
    if (BlobWriteBegin(h, MemoFieldBlock(t, kPicture), int32_t(bytes.size())) != 0) return false;
    BlobWriteChunk(int32_t(bytes.size()), bytes.data());
    const int32_t b = BlobWriteEnd();
    EXPECT_EQ(BlobStatus(), 0) << "blob " << tag;
    if (BlobStatus() != 0) return false;
    PutMemoFieldBlock(t, kPicture, b);
    return true;
  }

  void Append(int h, const std::string& name, const std::string& tag) {
    ClearRecordBuffer(h);
    testing::PutText(h, kName, name);
    ASSERT_TRUE(WriteChains(h, tag));
    AssignAutoNumber(h);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0) << name;
    expected_[name] = tag;
  }

  int32_t Find(int h, const std::string& name) {
    TZemTable& t = *Relation(h);
    for (int32_t n = 1; n <= t.recordCount; ++n)
      if (ReadRelationRecord(h, n) == 0 && testing::GetText(h, kName) == name) return n;
    return 0;
  }

  void Rewrite(int h, const std::string& name, const std::string& tag) {
    TZemTable& t = *Relation(h);
    t.currentRecord = Find(h, name);
    ASSERT_NE(t.currentRecord, 0) << name;
    std::vector<uint8_t> old = t.recordBuffer;
    ASSERT_TRUE(WriteChains(h, tag));
    bool changed = false;
    ASSERT_EQ(UpdateRelationRecord(h, old.data(), changed, 0, false, true, false), 0) << name;
    expected_[name] = tag;
  }

  void Delete(int h, const std::string& name) {
    TZemTable& t = *Relation(h);
    t.currentRecord = Find(h, name);
    ASSERT_NE(t.currentRecord, 0) << name;
    ASSERT_EQ(DeleteRelationRecord(h, true, true, 0), 0) << name;
    expected_.erase(name);
  }

  // Every record holds the memo and blob last written for it, and both files
  // pass their checks (every block in one chain or free).
  void ExpectSound(int h) {
    TZemTable& t = *Relation(h);
    std::map<std::string, std::string> found;
    for (int32_t n = 1; n <= t.recordCount; ++n) {
      ASSERT_EQ(ReadRelationRecord(h, n), 0);
      const std::string name = testing::GetText(h, kName);
      if (name == "Fueller") continue;
      std::string memo(size_t(std::max(MemoReadBegin(h, MemoFieldBlock(t, kMemo)), 0)), '\0');
      MemoReadChunk(int32_t(memo.size()), memo.data());
      MemoReadEnd();
      const auto tag = expected_.find(name);
      ASSERT_NE(tag, expected_.end()) << name;
      EXPECT_EQ(memo, MemoText(tag->second)) << name;
      std::string blob(size_t(std::max(BlobReadBegin(h, MemoFieldBlock(t, kPicture)), 0)), '\0');
      BlobReadChunk(int32_t(blob.size()), blob.data());
      BlobReadEnd();
      EXPECT_EQ(blob, BlobBytes(tag->second)) << name;
      found[name] = tag->second;
    }
    EXPECT_EQ(found, expected_);
    EXPECT_EQ(CheckMemoFile(h), 0);
    EXPECT_EQ(CheckBlobFile(h), 0);
  }

  // A memo file whose blocks 1..filled are one memo (2-byte links), the
  // next block free at its end.
  void FillMemoFile(int32_t filled) {
    std::string file(size_t(filled + 1) * kMemoBlockSize, 'x');
    uint8_t* p = reinterpret_cast<uint8_t*>(file.data());
    std::fill(p, p + kMemoBlockSize, 0);
    StoreU16(p, uint16_t(filled + 1));
    StoreU16(p + 2, uint16_t(filled));
    for (int32_t b = 1; b <= filled; ++b) StoreU16(p + b * kMemoBlockSize, uint16_t(b + 1));
    p[int64_t(filled) * kMemoBlockSize + 100] = 0x1A;
    std::ofstream(dir_.File("KUNDEN.MMO"), std::ios::binary | std::ios::trunc) << file;
  }

  std::map<std::string, std::string> expected_;
};

TEST_P(MemoBlobSpaceTest, GivenUpChainsStayWithinABoundAndAreReusedAfterTheClose) {
  const Row& row = GetParam();
  auto layout = testing::MakeTable(2, {{"Nr", kFieldAutoNumber, 3, 8},
                                       {"Name", kFieldString, 30, 30},
                                       {"Notiz", kFieldMemo, row.memoSizeByte, 10},
                                       {"Bild", kFieldPicture, 3, 1}});
  layout->hasAutoNumber = 1;
  layout->autoNumberField = 1;
  layout->autoNumberCounter = 1;
  SetKeyPart(layout->idKeyDescription.data(), 1, {kName, 31, kFieldString});
  layout->hasMemos = 1;
  layout->longMemoLinks = row.memoSizeByte == 3;
  layout->hasBlobs = 1;
  ASSERT_EQ(testing::CreateTestTable(*layout, Path()), 0);
  if (row.filled > 0) FillMemoFile(row.filled);
  int h = Open();
  ASSERT_GT(h, 0);
  ASSERT_EQ(MemoLinkSizeOf(*Relation(h)), row.memoSizeByte == 3 ? 4 : 2);
  if (row.filled > 0) {
    ClearRecordBuffer(h);
    testing::PutText(h, kName, "Fueller");
    PutMemoFieldBlock(*Relation(h), kMemo, 1);
    AssignAutoNumber(h);
    ASSERT_EQ(AppendRelationRecord(h, true, 0), 0);
  }
  for (int i = 1; i <= kRecords; ++i)
    Append(h, "K" + std::to_string(i), "K" + std::to_string(i) + " neu");
  // The records' chains, three blocks of each file per record.
  const int64_t memoLive = kRecords * 3 * kMemoBlockSize, blobLive = kRecords * 3 * 512;

  // Rewrites of every record and a deletion and an append in each round:
  // the chains given up that were on the disk before wait for the close,
  // those written since go at once, so the files grow by the records' chains
  // at most (a 2-byte memo file not past its last block). In the open that
  // made the table, and in the next.
  int added = kRecords;
  for (const char* open : {"first open", "next open"}) {
    SCOPED_TRACE(open);
    if (std::string(open) == "next open") {
      CloseRelationsFrom(1);
      h = Open();
      ASSERT_GT(h, 0);
      ExpectSound(h);
    }
    const int64_t memoBound = row.filled > 0 ? int64_t(65536) * kMemoBlockSize
                                             : SizeOf("KUNDEN.MMO") + 2 * memoLive,
                  blobBound = SizeOf("KUNDEN.BLB") + 2 * blobLive;
    for (int round = 1; round <= row.rounds; ++round) {
      const std::string r = " " + std::to_string(round);
      for (const auto& [name, tag] : std::map<std::string, std::string>(expected_))
        Rewrite(h, name, name + r);
      Delete(h, expected_.begin()->first);
      ++added;
      Append(h, "K" + std::to_string(added), "K" + std::to_string(added) + r);
      ASSERT_FALSE(HasFailure()) << "round" << r;
      ASSERT_LE(SizeOf("KUNDEN.MMO"), memoBound) << "round" << r;
      ASSERT_LE(SizeOf("KUNDEN.BLB"), blobBound) << "round" << r;
    }
  }
  CloseRelationsFrom(1);

  // The close freed what waited: the files pass their checks, and a round of
  // rewrites after the next open takes the freed blocks.
  h = Open();
  ASSERT_GT(h, 0);
  ExpectSound(h);
  const int64_t memoSize = SizeOf("KUNDEN.MMO"), blobSize = SizeOf("KUNDEN.BLB");
  for (const auto& [name, tag] : std::map<std::string, std::string>(expected_))
    Rewrite(h, name, name + " danach");
  EXPECT_EQ(SizeOf("KUNDEN.MMO"), memoSize);
  EXPECT_EQ(SizeOf("KUNDEN.BLB"), blobSize);
  CloseRelationsFrom(1);
  h = Open();
  ASSERT_GT(h, 0);
  ExpectSound(h);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MemoBlobSpaceTest,
    ::testing::Values(Row{"FourByteLinks", 3, 0, 200},
                      // Room for the records' chains and three blocks more.
                      Row{"TwoByteLinksAtTheLimit", 1, 65535 - kRecords * 3 - 3, 6}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zem
