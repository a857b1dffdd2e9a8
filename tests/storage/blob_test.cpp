#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/blob_files.h"
#include "engine/storage/create_table.h"
#include "engine/storage/journal.h"
#include "engine/storage/netlock.h"
#include "engine/storage/relopen.h"
#include "engine/storage/tablefile.h"
#include "engine/storage/verify.h"
#include "helpers/lock_faults.h"
#include "helpers/memo_test_tables.h"
#include "platform/osfiles.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::MakeTable;
using testing::TempDir;

constexpr int kBlobField = 2;

class BlobTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    testing::CloseTestTables();
    ResetEngineContext();
  }
  // An exclusive table keeps the chains that its records on the disk may
  // still name until its close unless every write reaches the disk: these
  // tests look at the free chain as it is reused, so each write is synced.
  static void SyncEachWrite() { Ctx().net.undoSync = TUndoSync::kAlways; }

  int MakeBlobTable(int32_t key = 0, const char* name = "BILDER.DAT") {
    auto t = MakeTable(2, {{"Name", kFieldString, 19, 20}, {"Bild", kFieldPicture, 3, 1}});
    t->hasBlobs = 1;
    std::string path = dir_.File(name);
    EXPECT_EQ(CreateTableFile(*t, ShortStr(path), ShortStr(), kLinkTablesMake, 0, key), 0);
    return testing::OpenTestTable(path, key);
  }
  std::string BlobBytes() const { return TempDir::Read(dir_.File("BILDER.BLB")); }

  static int32_t Store(int h, const std::string& data, int32_t old = 0) {
    EXPECT_EQ(BlobWriteBegin(h, old, int32_t(data.size())), 0);
    // In uneven pieces, as the interface hands them over.
    for (size_t at = 0; at < data.size(); at += 333) {
      int32_t n = int32_t(std::min<size_t>(333, data.size() - at));
      EXPECT_EQ(BlobWriteChunk(n, data.data() + at), n);
    }
    return BlobWriteEnd();
  }
  static void PutField(int h, int32_t b) {
    TZemTable& t = *Relation(h);
    StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), kBlobField), uint32_t(b));
  }
  static std::string Load(int h, int32_t b) {
    int32_t length = BlobReadBegin(h, b);
    std::string data(size_t(length), '\0');
    int32_t got = 0;
    while (got < length) {
      int32_t n = BlobReadChunk(std::min(length - got, int32_t(100)), data.data() + got);
      if (n <= 0) break;
      got += n;
    }
    BlobReadEnd();
    data.resize(size_t(got));
    return data;
  }
  static std::string Pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + size_t(seed)) % 251);
    return s;
  }
  static int32_t I32(const std::string& bytes, size_t at) {
    return LoadI32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
  }

  TempDir dir_;
};

TEST_F(BlobTest, ThousandBytesTakeTwoBlocks) {
  int h = MakeBlobTable();
  ASSERT_NE(h, 0);
  std::string fresh = BlobBytes();
  ASSERT_EQ(fresh.size(), 512u);
  EXPECT_EQ(fresh.substr(0, 12), std::string("\1\0\0\0\0\0\0\0\0\2\0\0", 12));

  std::string data = Pattern(1000);
  EXPECT_EQ(Store(h, data), 1);
  std::string bytes = BlobBytes();
  ASSERT_EQ(bytes.size(), 3u * 512);
  EXPECT_EQ(I32(bytes, 0), 3);
  EXPECT_EQ(I32(bytes, 4), 2);
  EXPECT_EQ(I32(bytes, 512), 2);
  EXPECT_EQ(I32(bytes, 516), 1000);
  EXPECT_EQ(bytes.substr(520, 504), data.substr(0, 504));
  EXPECT_EQ(bytes.substr(1028, 496), data.substr(504));
  EXPECT_EQ(bytes.substr(1524), std::string(12, '\0'));
  EXPECT_EQ(Load(h, 1), data);
}

TEST_F(BlobTest, FreedBlocksArePushedOneByOne) {
  SyncEachWrite();
  int h = MakeBlobTable();
  ASSERT_EQ(Store(h, Pattern(1000)), 1);
  FreeBlobChain(h, 1);
  int32_t next, last;
  ReadBlobHeader(h, next, last);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(last, 2);
  std::string bytes = BlobBytes();
  EXPECT_EQ(I32(bytes, 1024), 1);
  EXPECT_EQ(I32(bytes, 512), 3);
  EXPECT_EQ(bytes.substr(516, 508), std::string(508, '\0'));
  EXPECT_EQ(Store(h, "xy"), 2);
}

// The old chain is freed after the new one is written and the record that
// named it is stored without it.
TEST_F(BlobTest, RewritingFreesTheOldChainOnlyAfterTheNewOne) {
  SyncEachWrite();
  int h = MakeBlobTable();
  ClearRecordBuffer(h);
  int32_t b = Store(h, Pattern(1000));
  PutField(h, b);
  ASSERT_EQ(testing::AppendTestRecord(h), 1);
  b = Store(h, Pattern(600, 3), b);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(Load(h, b), Pattern(600, 3));
  int32_t next, last;
  ReadBlobHeader(h, next, last);
  EXPECT_EQ(next, 5) << "the stored record still names the old chain";
  PutField(h, b);
  ASSERT_EQ(testing::WriteTestRecord(h, 1), 0);
  ReadBlobHeader(h, next, last);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(last, 4);

  // A blob of length 0 is no blob; its old chain is freed.
  EXPECT_EQ(Store(h, "", b), 0);
  PutField(h, 0);
  ASSERT_EQ(testing::WriteTestRecord(h, 1), 0);
  ReadBlobHeader(h, next, last);
  EXPECT_EQ(next, 4);
  EXPECT_EQ(CheckBlobFile(h), 0);
}

// Inside a transaction the chains a rewrite, a file reference or a free would
// give up stay until the commit.
TEST_F(BlobTest, ChainsFreedInATransactionWaitForTheCommit) {
  SyncEachWrite();
  int h = MakeBlobTable();
  int32_t a = Store(h, Pattern(1000));  // blocks 1, 2
  int32_t b = Store(h, Pattern(10));    // block 3
  ASSERT_EQ(BeginTransaction(h), 0);
  int32_t c = Store(h, Pattern(20), a);
  EXPECT_EQ(c, 4);
  EXPECT_GT(StoreBlobFileLink(h, b, ShortStr("/tmp/bild.bmp"), 0), 0);
  FreeBlobChain(h, c);
  int32_t next, last;
  ReadBlobHeader(h, next, last);
  EXPECT_EQ(next, 6);
  EXPECT_EQ(Load(h, a), Pattern(1000));
  EXPECT_EQ(Load(h, b), Pattern(10));
  ASSERT_EQ(CommitTransaction(h), kNetOk);
  ReadBlobHeader(h, next, last);
  EXPECT_EQ(next, 4);  // 1, 2, then 3, then 4 pushed in the order freed
  EXPECT_EQ(last, 5);
}

TEST_F(BlobTest, FailedWriteKeepsTheOldBlob) {
  int h = MakeBlobTable();
  int32_t b = Store(h, Pattern(700));
  std::string before = BlobBytes();
  ASSERT_EQ(BlobWriteBegin(h, b, 2000), 0);
  std::string part = Pattern(900);
  BlobWriteChunk(int32_t(part.size()), part.data());
  EXPECT_EQ(BlobWriteEnd(), b);  // 1100 bytes never came
  EXPECT_NE(BlobStatus(), 0);
  EXPECT_EQ(BlobBytes(), before);
  EXPECT_EQ(Load(h, b), Pattern(700));
  EXPECT_EQ(BlobWriteChunk(1, "x"), -12);
}

TEST_F(BlobTest, EveryKindRoundTripsEnciphered) {
  int h = MakeBlobTable(0x0BADF00D);
  for (int kind = 1; kind <= 12; ++kind) {
    SCOPED_TRACE(kind);
    std::string data(2, '\0');
    data[0] = char(kind);
    data += Pattern(size_t(kind) * 211, kind);
    int32_t b = Store(h, data);
    ASSERT_GT(b, 0);
    EXPECT_EQ(Load(h, b), data);
  }
  EXPECT_EQ(BlobBytes().find(Pattern(200, 5).substr(0, 16)), std::string::npos);
}

TEST_F(BlobTest, FileReferences) {
  SyncEachWrite();
  int h = MakeBlobTable();
  ClearRecordBuffer(h);
  TZemTable& t = *Relation(h);
  struct Case {
    const char* name;
    int kind;
    int32_t expected;  // > 0: a block
  };
  const Case kCases[] = {
      {"c:\\bild.jpg", 0, 1}, {"bild.JPEG", 0, 2}, {"ton.wav", 0, 3}, {"x.gif", 4, 4},
      {"bild.tif", 0, -1},    {"ohne", 0, -1},     {"a.bmp", 9, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StoreBlobFileLink(h, 0, ShortStr(c.name), c.kind), c.expected);
  }
  std::string bytes = BlobBytes();
  EXPECT_EQ(I32(bytes, 512 + 4), 11 + 4);
  EXPECT_EQ(LoadI16(reinterpret_cast<const uint8_t*>(bytes.data()) + 512 + 8), 11);
  EXPECT_EQ(bytes.substr(512 + 12, 12), std::string("c:\\bild.jpg\0", 12));

  StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), kBlobField), 1);
  ShortStr name;
  GetBlobLinkName(h, kBlobField, name);
  EXPECT_EQ(name, "c:\\bild.jpg");
  // Stored data (even kind) is no reference.
  std::string data("\x0C\0jpegdaten", 11);
  int32_t stored = Store(h, data);
  StoreU32(t.recordBuffer.data() + FieldOffset(t.Fields(), kBlobField), uint32_t(stored));
  GetBlobLinkName(h, kBlobField, name);
  EXPECT_EQ(name, "");

  // Replacing a reference frees the old block once the new one is written
  // and the record is stored with it.
  PutField(h, 1);
  ASSERT_EQ(testing::AppendTestRecord(h), 1);
  EXPECT_EQ(StoreBlobFileLink(h, 1, ShortStr("neu.pcx"), 0), 6);
  PutField(h, 6);
  ASSERT_EQ(testing::WriteTestRecord(h, 1), 0);
  int32_t next, last;
  ReadBlobHeader(h, next, last);
  EXPECT_EQ(next, 1);
}

TEST_F(BlobTest, BlockSizes) {
  // The host's setting: 64..32768, else the previous value stays.
  for (int32_t size : {63, 32769, 0, -512}) {
    SetDefaultBlobBlockSize(size);
    EXPECT_EQ(DefaultBlobBlockSize(), 512);
  }
  SetDefaultBlobBlockSize(64);
  int h = MakeBlobTable();
  EXPECT_EQ(BlobBytes().size(), 64u);
  std::string data = Pattern(300);
  int32_t b = Store(h, data);
  EXPECT_EQ(Load(h, b), data);
  EXPECT_EQ(BlobBytes().size(), 64u * 7);  // the header, then 56 + 5 x 60 data bytes

  // A name that does not fit one block: error 26, nothing changed.
  std::string before = BlobBytes();
  EXPECT_EQ(StoreBlobFileLink(h, b, ShortStr(std::string(48, 'n') + ".bmp"), 0), -2);
  EXPECT_EQ(Ctx().common.lastErrorCode, -26);
  EXPECT_EQ(BlobBytes(), before);
  EXPECT_EQ(StoreBlobFileLink(h, 0, ShortStr(std::string(47, 'n') + ".bmp"), 0), 7);
  testing::CloseTestTables();

  // Large blocks: the transfer buffers follow the block size.
  SetDefaultBlobBlockSize(32768);
  h = MakeBlobTable(0, "GROSS.DAT");
  data = Pattern(70000);
  b = Store(h, data);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(Load(h, b), data);
  testing::CloseTestTables();

  // Header block size 0 reads as 256; one outside 64..32768 marks the file damaged.
  struct Case {
    uint32_t stored;
    int32_t size;
    bool damaged;
  };
  for (Case c : {Case{0, 256, false}, Case{16, 256, true}, Case{1u << 20, 256, true}}) {
    SCOPED_TRACE(c.stored);
    std::string header(256, '\0');
    header[0] = 1;
    header[8] = char(c.stored), header[9] = char(c.stored >> 8), header[10] = char(c.stored >> 16);
    dir_.Write("BILDER.BLB", header);
    h = testing::OpenTestTable(dir_.File("BILDER.DAT"));
    ASSERT_NE(h, 0);
    EXPECT_EQ(Relation(h)->blobBlockSize, c.size);
    EXPECT_EQ(bool(Relation(h)->blobFileDamaged), c.damaged);
    if (c.damaged) {
      EXPECT_NE(BlobWriteBegin(h, 0, 10), 0);
    }
    testing::CloseTestTables();
  }
}

TEST_F(BlobTest, DamagedChainsAreNeverFreed) {
  SyncEachWrite();
  int h = MakeBlobTable();
  int32_t a = Store(h, Pattern(1200));  // blocks 1..3
  int32_t b = Store(h, Pattern(100));   // block 4
  TZemTable& t = *Relation(h);
  auto patchLink = [&](int32_t block, int32_t link) {
    uint8_t buf[512];
    ReadPoolBlock(*t.blobFile, block * 512, 512, 0, buf);
    StoreU32(buf, uint32_t(link));
    WritePoolBlock(*t.blobFile, block * 512, 512, 0, buf);
  };
  struct Case {
    const char* what;
    int32_t link;  // of block 2
  };
  for (Case c : {Case{"loop", 1}, Case{"beyond last", 9}, Case{"zero", 0}}) {
    SCOPED_TRACE(c.what);
    patchLink(2, c.link);
    t.blobFileDamaged = 0;
    std::string before = BlobBytes();
    FreeBlobChain(h, a);
    EXPECT_TRUE(t.blobFileDamaged);
    EXPECT_EQ(BlobBytes(), before);
  }
  // Reading a chain that loops stops with status 1 and marks the file damaged.
  patchLink(2, 1);
  t.blobFileDamaged = 0;
  EXPECT_LT(Load(h, a).size(), 1200u);
  EXPECT_EQ(BlobStatus(), 1);
  EXPECT_TRUE(t.blobFileDamaged);
  EXPECT_EQ(Load(h, b), Pattern(100));
}

TEST_F(BlobTest, CheckFindsLoopsAndSharedChains) {
  SyncEachWrite();
  int h = MakeBlobTable();
  TZemTable& t = *Relation(h);
  int32_t a = Store(h, Pattern(1200));  // blocks 1..3
  int32_t b = Store(h, Pattern(100));   // block 4
  auto setRecords = [&](std::vector<int32_t> blocks) {
    std::vector<uint8_t> record(size_t(t.recordLength), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
      StoreU32(record.data() + FieldOffset(t.Fields(), kBlobField), uint32_t(blocks[i]));
      WritePoolBlock(*t.tableFile, int32_t(RecordOffset(t, int32_t(i + 1))),
                     uint16_t(t.recordLength), 0, record.data());
    }
    t.recordCount = int32_t(blocks.size());
    WriteRecordCount(t);
  };
  setRecords({a, b});
  EXPECT_EQ(CheckBlobFile(h), 0);
  setRecords({a});
  EXPECT_EQ(CheckBlobFile(h), 1);  // block 4 belongs to nothing
  setRecords({a, b, a});
  EXPECT_EQ(CheckBlobFile(h), -5);
  FreeBlobChain(h, b);
  setRecords({a, b});
  EXPECT_EQ(CheckBlobFile(h), -4);
  setRecords({a});
  uint8_t buf[512];
  ReadPoolBlock(*t.blobFile, 2 * 512, 512, 0, buf);
  StoreU32(buf, 1);
  WritePoolBlock(*t.blobFile, 2 * 512, 512, 0, buf);
  EXPECT_EQ(CheckBlobFile(h), -3);
}

// The blob check, the memo check and the table check of a shared table,
// each lock call failing in turn: one that cannot have its read lock says so
// and holds no lock; it never reports the file sound or damaged unchecked.
TEST_F(BlobTest, ChecksWhoseReadLockGivesWaySaySo) {
  ApplyNetParams(1, ShortStr("Anna"), ShortStr(dir_.path()), ShortStr(), ShortStr());
  auto layout = MakeTable(
      2,
      {{"Name", kFieldString, 19, 20}, {"Bild", kFieldPicture, 3, 1}, {"Notiz", kFieldMemo, 3, 1}});
  layout->hasBlobs = 1;
  layout->hasMemos = 1;
  const std::string path = dir_.File("BILDER.DAT");
  ASSERT_EQ(CreateTableFile(*layout, ShortStr(path), ShortStr(), kLinkTablesMake, 0, 0), 0);
  int16_t error = 0;
  const int h = OpenRelationSlot(ShortStr(path), ShortStr(), 0, kAllRights, error);
  ASSERT_GT(h, 0) << error;
  ASSERT_TRUE(Relation(h)->net.shared);
  ClearRecordBuffer(h);
  PutField(h, Store(h, Pattern(1200)));
  ASSERT_EQ(testing::AppendTestRecord(h), 1);
  struct Case {
    const char* what;
    std::function<int(int)> check;
    int sound;
    int gaveWay;
  };
  const Case cases[] = {
      {"CheckBlobFile", [](int r) { return int(CheckBlobFile(r)); }, 0, -kNetLockingError},
      {"CheckMemoFile", [](int r) { return int(CheckMemoFile(r)); }, 0, -kNetLockingError},
      {"VerifyTable", [](int r) { return int(VerifyTable(r)); }, kVerifySound, kVerifyLocking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int gaveWay = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("lock call " + std::to_string(n));
      bool fired = false;
      const int answer = testing::WithLockCallFailing(n, fired, [&] { return c.check(h); });
      if (answer == c.gaveWay) {
        EXPECT_TRUE(fired);
        EXPECT_EQ(Relation(h)->net.readNesting, 0);
        ++gaveWay;
      } else {
        // A failed call of a release leaves it for the next lock call.
        EXPECT_EQ(answer, c.sound);
      }
      if (!fired || HasFailure()) break;
      // A release left for later is made now.
      ASSERT_TRUE(NetLockRead(h));
      NetUnlockRead(h);
    }
    EXPECT_GT(gaveWay, 0) << "no read lock gave way";
  }
  CloseRelationsFrom(1);
}

TEST_F(BlobTest, FreeChainThatLoopsIsNotWrittenIntoABlob) {
  SyncEachWrite();
  int h = MakeBlobTable();
  int32_t a = Store(h, Pattern(1000));  // blocks 1 and 2
  int32_t b = Store(h, Pattern(100));   // block 3
  FreeBlobChain(h, a);                  // the free chain 2, 1, 4
  TZemTable& t = *Relation(h);
  uint8_t buf[512];
  ReadPoolBlock(*t.blobFile, 512, 512, 0, buf);
  StoreU32(buf, 2);  // now 2, 1, 2, ...
  WritePoolBlock(*t.blobFile, 512, 512, 0, buf);
  EXPECT_EQ(Store(h, Pattern(1500, 5), b), b);
  EXPECT_NE(BlobStatus(), 0);
  EXPECT_TRUE(t.blobFileDamaged);
  EXPECT_EQ(Load(h, b), Pattern(100));
}

TEST_F(BlobTest, CopyBetweenTables) {
  int h = MakeBlobTable(111);
  int32_t b = Store(h, Pattern(1500));
  int other = MakeBlobTable(222, "ZWEI.DAT");
  ASSERT_NE(other, 0);
  Store(other, "platz");
  int32_t c = CopyBlob(h, other, b);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(Load(other, c), Pattern(1500));
  EXPECT_EQ(CopyBlob(h, other, 0), 0);
}

}  // namespace
}  // namespace zem
