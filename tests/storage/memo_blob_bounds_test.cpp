// Memo and blob files whose size or header lies beyond what 32-bit block
// arithmetic holds: a file grown to its last block is sound, a failed write
// never cuts a file shorter than it was, and a header whose blocks lie
// beyond the file's end is refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/temp_dir.h"
#include "engine/base/bytes.h"
#include "engine/base/linelist.h"
#include "engine/context.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/create_table.h"
#include "engine/storage/memo_files.h"
#include "engine/storage/records.h"
#include "helpers/memo_test_tables.h"
#include "platform/osfiles.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::TempDir;

class MemoBlobBoundsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    testing::CloseTestTables();
    ResetEngineContext();
  }

  // KUNDEN.DAT: a name, a memo with 4-byte links and a picture.
  int MakeTable() {
    auto t = testing::MakeTable(2, {{"Name", kFieldString, 19, 20},
                                    {"Text", kFieldMemo, 3, 1},
                                    {"Bild", kFieldPicture, 3, 1}});
    t->hasMemos = 1;
    t->longMemoLinks = 1;
    t->hasBlobs = 1;
    EXPECT_EQ(CreateTableFile(*t, ShortStr(Path("KUNDEN.DAT")), ShortStr(), kLinkTablesMake, 0, 0),
              0);
    return testing::OpenTestTable(Path("KUNDEN.DAT"));
  }
  std::string Path(const std::string& name) const { return dir_.File(name); }
  static int64_t SizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
  }

  static int32_t WriteMemoText(int h, const std::string& text) {
    int32_t b = 0;
    TLineNode* lines = SplitTextToLineList(text);
    EXPECT_EQ(WriteMemo(h, 0, b, lines), 0);
    return b;
  }
  static std::string ReadMemoText(int h, int32_t b) {
    TLineNode* lines = nullptr;
    ReadMemo(h, b, lines);
    std::string s;
    for (TLineNode* l = lines; l; l = l->next) s += LineNodeText(l);
    FreeLineList(lines);
    return s;
  }
  static int32_t WriteBlob(int h, const std::string& bytes) {
    if (BlobWriteBegin(h, 0, int32_t(bytes.size())) != 0) return 0;
    BlobWriteChunk(int32_t(bytes.size()), bytes.data());
    return BlobWriteEnd();
  }
  // The first 8 bytes of a file (a header's next and last) replaced.
  static void PatchHeader(const std::string& path, int32_t next, int32_t last) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t b[8];
    StoreU32(b, uint32_t(next));
    StoreU32(b + 4, uint32_t(last));
    f.write(reinterpret_cast<const char*>(b), 8);
  }

  TempDir dir_;
};

// A memo file grown to its last possible block (exactly 2 GiB, sparse here;
// it cannot grow beyond) is sound:
// it opens undamaged and takes texts into the blocks freed in it. A write
// that needs a block beyond the last one, and one whose transfer fails, each
// keep the file's length and every memo in it.
TEST_F(MemoBlobBoundsTest, FailedWriteKeepsAMemoFileOfExactlyTwoGigabytes) {
  int h = MakeTable();
  ASSERT_GT(h, 0);
  const int32_t a = WriteMemoText(h, "erstes"), b = WriteMemoText(h, std::string(600, 'z'));
  testing::CloseTestTables();
  const std::string memo = Path("KUNDEN.MMO");
  const int64_t full = int64_t(kMaxMemoBlock + 1) * kMemoBlockSize;
  ASSERT_EQ(full, int64_t(1) << 31);
  if (truncate(memo.c_str(), full) != 0)
    GTEST_SKIP() << "the file system does not allow a file of " << full << " bytes";
  PatchHeader(memo, kMaxMemoBlock + 1, kMaxMemoBlock);
  h = testing::OpenTestTable(Path("KUNDEN.DAT"));
  ASSERT_GT(h, 0);
  EXPECT_FALSE(Relation(h)->memoFileDamaged);

  ReleaseMemoChain(h, a);  // its block heads the free chain
  int32_t field = 0;
  TLineNode* lines = SplitTextToLineList(std::string(700, 'n'));
  EXPECT_NE(WriteMemo(h, 0, field, lines), 0) << "three blocks, one free";
  EXPECT_EQ(field, 0);
  EXPECT_EQ(SizeOf(memo), full);
  {
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles seam(&faulty);
    faulty.FailNth(platform::FaultyOsFiles::kPwrite, 1, EIO);
    lines = SplitTextToLineList("neu");
    EXPECT_NE(WriteMemo(h, 0, field, lines), 0);
    EXPECT_GE(faulty.Calls(platform::FaultyOsFiles::kPwrite), 1) << "the write never failed";
    EXPECT_EQ(field, 0);
    EXPECT_EQ(SizeOf(memo), full);
  }
  EXPECT_EQ(ReadMemoText(h, b), std::string(600, 'z'));

  const int32_t c = WriteMemoText(h, "neu");
  EXPECT_EQ(c, a);
  EXPECT_EQ(ReadMemoText(h, c), "neu");
  EXPECT_FALSE(Relation(h)->memoFileDamaged);
  int32_t next = 0, last = 0;
  ASSERT_EQ(ReadMemoHeader(h, next, last), 0);
  EXPECT_EQ(next, kMaxMemoBlock + 1);
  EXPECT_EQ(last, kMaxMemoBlock);
  EXPECT_EQ(SizeOf(memo), full);
}

// A failed write cuts off what it appended, but not the bytes the file held
// behind its last block before.
TEST_F(MemoBlobBoundsTest, FailedWriteNeverCutsBelowTheFormerLength) {
  int h = MakeTable();
  ASSERT_GT(h, 0);
  const int32_t a = WriteMemoText(h, "erstes");
  const int32_t p = WriteBlob(h, "Bild!");
  ASSERT_NE(p, 0);
  for (const char* file : {"KUNDEN.MMO", "KUNDEN.BLB"}) {
    SCOPED_TRACE(file);
    const std::string path = Path(file);
    std::ofstream(path, std::ios::app | std::ios::binary) << std::string(100, 'x');
    const int64_t before = SizeOf(path);
    platform::FaultyOsFiles faulty;
    platform::ScopedOsFiles seam(&faulty);
    faulty.FailNth(platform::FaultyOsFiles::kPwrite, 3, EIO);
    if (std::string(file) == "KUNDEN.MMO") {
      int32_t field = 0;
      TLineNode* lines = SplitTextToLineList(std::string(1000, 'n'));
      EXPECT_NE(WriteMemo(h, 0, field, lines), 0);
    } else {
      EXPECT_EQ(WriteBlob(h, std::string(2000, 'n')), 0);
      EXPECT_NE(BlobStatus(), 0);
    }
    EXPECT_GE(faulty.Calls(platform::FaultyOsFiles::kPwrite), 3) << "the write never failed";
    EXPECT_EQ(SizeOf(path), before);
  }
  EXPECT_EQ(ReadMemoText(h, a), "erstes");
  ASSERT_EQ(BlobReadBegin(h, p), 5);
  char got[5];
  EXPECT_EQ(BlobReadChunk(5, got), 5);
  BlobReadEnd();
  EXPECT_EQ(std::string(got, 5), "Bild!");
}

// Headers whose last block (or next block) lies beyond the file: found at
// the open, and found before any write when another station's header is
// read for a change. Nothing in the files changes.
TEST_F(MemoBlobBoundsTest, HeaderBeyondTheFileIsRefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    int32_t next, last;  // -1: the file's block count
  } cases[] = {{"last at the largest number", 1, INT32_MAX},
               {"last one past the end", 1, -1},
               {"next at the largest number", INT32_MAX, 1},
               {"last negative", 1, -5}};
  for (const Case& c : cases) {
    for (bool atOpen : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (atOpen ? " at the open" : " after the open"));
      int h = MakeTable();
      ASSERT_GT(h, 0);
      const int32_t a = WriteMemoText(h, "erstes"), p = WriteBlob(h, "Bild!");
      ASSERT_NE(p, 0);
      const std::string memo = Path("KUNDEN.MMO"), blob = Path("KUNDEN.BLB");
      auto blocks = [&](const std::string& path, int64_t size) {
        return int32_t(SizeOf(path) / size);
      };
      PatchHeader(memo, c.next, c.last == -1 ? blocks(memo, 256) : c.last);
      PatchHeader(blob, c.next, c.last == -1 ? blocks(blob, 512) : c.last);
      if (atOpen) {
        testing::CloseTestTables();
        h = testing::OpenTestTable(Path("KUNDEN.DAT"));
        ASSERT_GT(h, 0);
        EXPECT_TRUE(Relation(h)->memoFileDamaged);
        EXPECT_TRUE(Relation(h)->blobFileDamaged);
      }
      const std::string memoBefore = TempDir::Read(memo), blobBefore = TempDir::Read(blob);

      int32_t field = 0;
      TLineNode* lines = SplitTextToLineList(std::string(700, 'n'));
      EXPECT_NE(WriteMemo(h, 0, field, lines), 0);
      EXPECT_EQ(field, 0);
      FreeMemoChain(h, a);
      EXPECT_EQ(WriteBlob(h, std::string(2000, 'n')), 0);
      EXPECT_EQ(StoreBlobFileLink(h, 0, ShortStr("c:\\bild.jpg"), 0), -2);
      FreeBlobChain(h, p);
      EXPECT_TRUE(Relation(h)->memoFileDamaged);
      EXPECT_TRUE(Relation(h)->blobFileDamaged);
      EXPECT_EQ(TempDir::Read(memo), memoBefore);
      EXPECT_EQ(TempDir::Read(blob), blobBefore);
      testing::CloseTestTables();
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directories(dir_.path());
    }
  }
}

}  // namespace
}  // namespace zem
