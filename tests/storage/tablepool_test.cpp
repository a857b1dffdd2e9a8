// The table header and record count through the file pool on real files.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/temp_dir.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "engine/storage/tablefile.h"
#include "platform/osfiles.h"
#include "table_builders.h"

namespace zem {
namespace {

using testing::MakeTable;
using testing::TempDir;

// Gives a test pool files in a temporary directory of its own and closes the ones it leaves open.
class TablePoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  void TearDown() override {
    // Some tests close a file themselves to read it back or to open it again; the registered flag
    // keeps those from being closed twice.
    for (auto& f : files_)
      if (f->registered) ClosePoolFile(*f, false);
  }

  // The handle is recorded before the open is checked, so TearDown sees it whatever happens. A
  // failed open is reported but does not end the test, since an ASSERT cannot be used in a
  // function that returns a value.
  std::shared_ptr<TPoolFile> Open(const std::string& path, uint8_t mode) {
    auto f = std::make_shared<TPoolFile>();
    files_.push_back(f);
    EXPECT_EQ(OpenPoolFile(*f, ShortStr(path), mode), 0) << path;
    return f;
  }
  std::shared_ptr<TPoolFile> Create(const std::string& path) {
    auto f = std::make_shared<TPoolFile>();
    files_.push_back(f);
    EXPECT_EQ(CreatePoolFile(*f, ShortStr(path), kOpenReadWriteDenyNone), 0) << path;
    return f;
  }
  // Tests write to and shorten these files, so they work on a copy and the fixture stays as it is.
  std::string CopyFixture(const char* name) {
    return dir_.Write(name, TempDir::Read(std::string(ZEM_FIXTURES_DIR) + "/tables/" + name));
  }

  TempDir dir_;
  // Declared after dir_ and therefore destroyed before it: the file objects go first, then the
  // directory.
  std::vector<std::shared_ptr<TPoolFile>> files_;
};

int32_t StoredInt32(const std::string& file, size_t offset) {
  int32_t v = 0;
  // Goes from the highest byte down, as numbers are stored low byte first: 0x87 0xD6 0x12 0x00
  // builds up 0x12, 0x12D6, 0x12D687 = 1234567. The cast keeps bytes above 0x7F from counting as
  // negative.
  for (int i = 3; i >= 0; --i) v = v * 256 + uint8_t(file[offset + size_t(i)]);
  return v;
}

TEST_F(TablePoolTest, FixturesReadThroughThePool) {
  struct Case {
    const char* file;
    int16_t version;
    int32_t headerLength;
    const char* number2;  // the float field of record 2
  } cases[] = {{"KUNDEN2.DAT", 2, 1019, "-1.50"}, {"KUNDEN1.DAT", 1, 224, "-1.50"}};
  for (const Case& c : cases) {
    std::string path = CopyFixture(c.file);
    const std::string before = TempDir::Read(path);
    TZemTable t;
    t.tableFile = Open(path, kOpenReadWriteDenyNone);
    TIndexDirectory dir;
    ASSERT_EQ(ReadTableHeader(t, dir), 0) << c.file;
    EXPECT_EQ(t.version, c.version);
    EXPECT_EQ(t.headerLength, c.headerLength);
    EXPECT_EQ(t.recordCount, 2);
    EXPECT_EQ(RepairRecordCount(t), 0);
    EXPECT_EQ(t.recordCount, 2);
    // Cleared so that the 2 expected below can only come from the file.
    t.recordCount = 0;
    ASSERT_EQ(ReadRecordCount(t), 0);
    EXPECT_EQ(t.recordCount, 2);

    std::vector<uint8_t> rec(size_t(t.recordLength));
    // Record 2 starts at 1019 + 24 = 1043 in the version 2 file and at 224 + 20 = 244 in the
    // version 1 file.
    ASSERT_EQ(ReadPoolBlock(*t.tableFile, int32_t(RecordOffset(t, 2)), uint16_t(t.recordLength), 0,
                            rec.data()),
              0);
    EXPECT_EQ(FormatFieldValue(t, 2, rec.data(), t.Fields()).str(), c.number2) << c.file;
    // Reading and an agreeing count leave the file as it was.
    EXPECT_EQ(TempDir::Read(path), before) << c.file;
  }
}

TEST_F(TablePoolTest, RecordCountRepairIsWrittenBack) {
  for (int16_t version : {int16_t(2), int16_t(1)}) {
    std::string path = dir_.File("REP" + std::to_string(version) + ".DAT");
    auto t = MakeTable(version, {{"Name", kFieldString, 9, 9}, {"Nr", kFieldInteger, 1, 10}});
    t->tableFile = Create(path);
    t->recordCount = 10;
    // Must come before the records are written: it sets headerLength, which is the position of
    // record 1.
    ASSERT_EQ(WriteTableHeader(*t, TIndexDirectory()), 0);
    // Nine whole records and half of a tenth.
    std::vector<uint8_t> data(size_t(t->recordLength) * 19 / 2, 'x');
    ASSERT_EQ(WritePoolBlock(*t->tableFile, t->headerLength, uint16_t(data.size()), 0, data.data()),
              0);
    // Closed first, so that the table below starts from the file alone and shares no state with
    // the one that wrote it.
    ClosePoolFile(*t->tableFile, false);

    TZemTable back;
    back.tableFile = Open(path, kOpenReadWriteDenyNone);
    TIndexDirectory dir;
    ASSERT_EQ(ReadTableHeader(back, dir), 0);
    EXPECT_EQ(back.recordCount, 10);
    ASSERT_EQ(RepairRecordCount(back), 0);
    EXPECT_EQ(back.recordCount, 9);
    // The count opens a version 1 header; in version 2 it stands at offset 6.
    size_t countAt = version < 2 ? 0 : 6;
    EXPECT_EQ(StoredInt32(TempDir::Read(path), countAt), 9) << version;
  }
}

TEST_F(TablePoolTest, ReadOnlyFileKeepsItsStoredCount) {
  std::string path = CopyFixture("KUNDEN2.DAT");
  std::string bytes = TempDir::Read(path);
  // 1066 - 1019 leaves 47 bytes, room for one whole record of 24.
  bytes.resize(bytes.size() - 1);  // record 2 is no longer whole
  dir_.Write("KUNDEN2.DAT", bytes);
  TZemTable t;
  t.tableFile = Open(path, kOpenReadDenyNone);
  TIndexDirectory dir;
  ASSERT_EQ(ReadTableHeader(t, dir), 0);
  // The repair succeeds in memory only: the count in use drops to 1 while the file, open for
  // reading, keeps its bytes.
  ASSERT_EQ(RepairRecordCount(t), 0);
  EXPECT_EQ(t.recordCount, 1);
  EXPECT_EQ(TempDir::Read(path), bytes);
}

TEST_F(TablePoolTest, CountByRelationHandle) {
  auto owned = MakeTable(2, {{"Nr", kFieldInteger, 1, 10}});
  owned->tableFile = Create(dir_.File("H.DAT"));
  ASSERT_EQ(WriteTableHeader(*owned, TIndexDirectory()), 0);
  int h = AddOpenRelation(std::move(owned));
  ASSERT_EQ(h, 1);
  // The table now belongs to the list of open relations and is reached through its handle; owned
  // is empty after the move.
  Relation(h)->recordCount = 1234567;
  ASSERT_EQ(WriteRecordCount(h), 0);
  // Without this the final comparison would hold even if nothing were read.
  Relation(h)->recordCount = 0;
  ASSERT_EQ(ReadRecordCount(h), 0);
  EXPECT_EQ(Relation(h)->recordCount, 1234567);
  EXPECT_EQ(StoredInt32(TempDir::Read(dir_.File("H.DAT")), size_t(RecordCountOffset(h))), 1234567);
  // Drops the relation only; the pool file is still in files_ and TearDown closes it if need be.
  DropOpenRelationsFrom(1);
}

// A header of more than 32767 bytes goes to and from the file in pieces.
TEST_F(TablePoolTest, LargeHeaderRoundTrip) {
  auto t = MakeTable(2, {});
  for (int i = 0; i < kMaxFields; ++i) {
    TFieldDescriptor f{};
    f.SetName(ShortStr("F" + std::to_string(i)));
    f.displayByte = 1;
    f.typeByte = kFieldChar;
    t->fields.push_back(f);
  }
  // MakeTable saw no fields, so the count and the record length have to be set once the list is
  // filled.
  t->fieldCount = kMaxFields;
  t->recordLength = int16_t(RecordLengthOf(t->Fields(), t->fieldCount));
  std::string path = dir_.File("BIG.DAT");
  t->tableFile = Create(path);
  ASSERT_EQ(WriteTableHeader(*t, TIndexDirectory()), 0);
  // 46702 bytes. Character fields add no extra blocks, so the descriptors alone bring the header
  // over the limit of one transfer.
  EXPECT_EQ(t->headerLength, 14 + 677 + 46 * 1000 + 11);
  EXPECT_EQ(TempDir::Read(path).size(), size_t(t->headerLength));
  TZemTable back;
  back.tableFile = t->tableFile;
  TIndexDirectory dir;
  ASSERT_EQ(ReadTableHeader(back, dir), 0);
  EXPECT_EQ(back.fieldCount, kMaxFields);
  // Fields are numbered from 1 but the names from F0, so the last of 1000 is F999. It would be
  // missing if a later piece were lost or misplaced.
  EXPECT_EQ(back.Field(1000).Name().str(), "F999");
}

// Headers of real files that would lead the reader astray are refused.
TEST_F(TablePoolTest, CraftedFilesAreRefused) {
  const std::string good = TempDir::Read(std::string(ZEM_FIXTURES_DIR) + "/tables/KUNDEN2.DAT");
  struct Case {
    const char* what;
    size_t offset;
    std::string bytes;
    size_t cutTo;  // 0: keep the length
  } cases[] = {
      {"stored sizes above the record length", 10, std::string("\x05\x00", 2), 0},
      {"field count 1001", 12, std::string("\xE9\x03", 2), 0},
      {"record length 10001", 10, std::string("\x11\x27", 2), 0},
      {"header longer than the file", 0, "", 1000},
      {"more fields than the file holds", 12, std::string("\x40\x00", 2), 0},
  };
  for (const Case& c : cases) {
    std::string bytes = good;
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    if (c.cutTo) bytes.resize(c.cutTo);
    std::string path = dir_.Write("BAD.DAT", bytes);
    TZemTable t;
    t.tableFile = Open(path, kOpenReadWriteDenyNone);
    TIndexDirectory dir;
    EXPECT_EQ(ReadTableHeader(t, dir), kIllegalFileStructure) << c.what;
    // The next case writes the same path again, so the file is closed before its bytes are
    // compared.
    ClosePoolFile(*t.tableFile, false);
    EXPECT_EQ(TempDir::Read(path), bytes) << c.what;
  }
}

TEST_F(TablePoolTest, FileLayerFailuresEndTheTransfer) {
  std::string path = CopyFixture("KUNDEN2.DAT");
  platform::FaultyOsFiles faulty;
  // Declared after faulty, so it goes out of scope first and the replaced layer never outlives the
  // object it points to.
  platform::ScopedOsFiles seam(&faulty);
  TZemTable t;
  t.tableFile = Open(path, kOpenReadWriteDenyNone);
  TIndexDirectory dir;
  // The third read lies in the middle of the header, so part of it has already arrived. The call
  // answers 2, and the same table can be read again once the fault is spent.
  faulty.FailNth(platform::FaultyOsFiles::kPread, 3, EIO);
  EXPECT_EQ(ReadTableHeader(t, dir), 2);
  ASSERT_EQ(ReadTableHeader(t, dir), 0);

  t.recordCount = 5;
  faulty.FailNth(platform::FaultyOsFiles::kPwrite, 1, ENOSPC);
  EXPECT_EQ(WriteRecordCount(t), 3);
  // A fault fires once, so it is set anew for each call. A failed write answers 3, a failed read
  // 2.
  faulty.FailNth(platform::FaultyOsFiles::kPwrite, 1, ENOSPC);
  EXPECT_EQ(WriteTableHeader(t, dir), 3);
  faulty.FailNth(platform::FaultyOsFiles::kPread, 1, EIO);
  EXPECT_EQ(ReadRecordCount(t), 2);
  // The failed read leaves the count in memory alone, and neither failed write reached the file,
  // which still holds 2.
  EXPECT_EQ(t.recordCount, 5);
  EXPECT_EQ(StoredInt32(TempDir::Read(path), 6), 2);
}

}  // namespace
}  // namespace zem
