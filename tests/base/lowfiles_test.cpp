/*
 * Exercises the file pool, which lets more files be registered than may hold a system handle at
 * once. The context keeps a budget of 20 handles; when it is used up, the least recently used
 * unpinned file loses its handle and gets one again at its next access. The tests follow this
 * through the open and registered fields and the context's counters. A second process, driven by
 * text commands, checks sharing and range locks, and a faulty system layer supplies errors. The
 * block cipher and the file copy are tested here too.
 */
#include "engine/base/lowfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "engine/base/crypt.h"
#include "engine/context.h"
#include "helpers/station_process.h"
#include "platform/files.h"
#include "platform/osfiles.h"

namespace zem {
namespace {

using testing::TempDir;

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  // Files that a test leaves registered must go out of the pool while their TPoolFile objects
  // still exist.
  void TearDown() override {
    for (auto& f : files_)
      if (f.registered) ClosePoolFile(f, false);
  }
  // n files "F<i>.DAT", each holding its own number as text.
  void MakeFiles(int n) {
    // Sized before the first open. The pool can close files that were not passed to the current
    // call, so it refers to these objects, and a vector that grew later would move them.
    files_.resize(size_t(n));
    for (int i = 0; i < n; ++i)
      dir_.Write(Name(i), "file" + std::to_string(i) + std::string(100, '.'));
  }
  static std::string Name(int i) { return "F" + std::to_string(i) + ".DAT"; }
  ShortStr Path(int i) const { return ShortStr(dir_.File(Name(i))); }
  std::vector<int> OpenOnes() const {
    std::vector<int> r;
    for (size_t i = 0; i < files_.size(); ++i)
      if (files_[i].open) r.push_back(int(i));
    return r;
  }

  TempDir dir_;
  std::vector<TPoolFile> files_;
};

TEST_F(PoolTest, BudgetClosesLeastRecentlyUsedAndReopensTransparently) {
  MakeFiles(25);
  EXPECT_EQ(Ctx().pool.handleBudget, 20);
  // The first 20 opens use up the budget. Opens 20 to 24 then each take the handle of the oldest
  // file, so 0 to 4 end up closed but still registered.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(OpenPoolFile(files_[size_t(i)], Path(i), 0x42), 0) << i;
  EXPECT_EQ(Ctx().pool.handleBudget, 0);
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 25);
  std::vector<int> expected;
  for (int i = 5; i < 25; ++i) expected.push_back(i);
  EXPECT_EQ(OpenOnes(), expected);

  char buf[5] = {};
  ASSERT_EQ(ReadPoolBlock(files_[0], 0, 5, 0, buf), 0);
  EXPECT_EQ(std::string(buf, 5), "file0");
  EXPECT_TRUE(files_[0].open);
  EXPECT_FALSE(files_[5].open);  // the least recently used of the others
  EXPECT_TRUE(files_[6].open);
  EXPECT_EQ(Ctx().pool.handleBudget, 0);

  // Touch 6 so that 7 becomes the least recently used, then reopen 1.
  ASSERT_EQ(ReadPoolBlock(files_[6], 0, 5, 0, buf), 0);
  // From oldest to newest the open files are now 7 to 24, then 0, then 6, so reopening 1 costs
  // file 7 its handle.
  ASSERT_EQ(ReadPoolBlock(files_[1], 0, 5, 0, buf), 0);
  EXPECT_EQ(std::string(buf, 5), "file1");
  EXPECT_TRUE(files_[6].open);
  EXPECT_FALSE(files_[7].open);

  // A file without a handle gives none back, only its registration. The budget therefore ends at
  // 20 although 25 files are closed.
  for (auto& f : files_) ClosePoolFile(f, false);
  EXPECT_EQ(Ctx().pool.handleBudget, 20);
  EXPECT_EQ(Ctx().pool.registeredPoolFiles, 0);
  EXPECT_EQ(Ctx().pool.poolRing, nullptr);
}

TEST_F(PoolTest, ShortReadFailsClosesAndNextReadReopens) {
  files_.resize(1);
  dir_.Write("A.DAT", std::string(1000, 'x'));
  ASSERT_EQ(OpenPoolFile(files_[0], ShortStr(dir_.File("A.DAT")), 0x42), 0);
  char buf[512];
  // 900 + 512 runs past the 1000 bytes, and a partial block counts as a failure. The handle goes
  // back to the budget, but the registration stays, which is what allows the next read to reopen
  // the file.
  EXPECT_EQ(ReadPoolBlock(files_[0], 900, 512, 0, buf), 2);
  EXPECT_FALSE(files_[0].open);
  EXPECT_TRUE(files_[0].registered);
  EXPECT_EQ(Ctx().pool.handleBudget, 20);
  // 488 + 512 ends exactly at byte 1000, so the block is complete.
  EXPECT_EQ(ReadPoolBlock(files_[0], 488, 512, 0, buf), 0);
  EXPECT_TRUE(files_[0].open);
  EXPECT_EQ(ReadPoolBlock(files_[0], -1, 1, 0, buf), 2);
}

TEST_F(PoolTest, OpenFailuresReportOperatingSystemStatus) {
  files_.resize(1);
  // A write open reads the attributes first: a missing file answers -1.
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(dir_.File("NONE.DAT")), 0x42), -1);
  // A read open passes on the status for what it met: 2 for a missing file, 3 for a missing
  // directory and, below, 5 for a path that is itself a directory.
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(dir_.File("NONE.DAT")), 0x40), 2);
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(dir_.File("NODIR/NONE.DAT")), 0x40), 3);
  EXPECT_EQ(CreatePoolFile(files_[0], ShortStr(dir_.File("NODIR/NONE.DAT")), 0x42), 3);
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(dir_.path()), 0x40), 5);
  // A failed open must leave no trace: no registration, no used handle and no entry in the ring.
  EXPECT_FALSE(files_[0].registered);
  EXPECT_EQ(Ctx().pool.handleBudget, 20);
  EXPECT_EQ(Ctx().pool.poolRing, nullptr);
  char c;
  EXPECT_EQ(ReadPoolBlock(files_[0], 0, 1, 0, &c), 2);  // never opened: no crash
}

TEST_F(PoolTest, CreateEmptiesAndWritesGrowTheFile) {
  files_.resize(1);
  std::string path = dir_.Write("C.DAT", "old contents");
  ASSERT_EQ(CreatePoolFile(files_[0], ShortStr(path), 0x42), 0);
  EXPECT_EQ(PoolFileSize(files_[0]), 0);
  // Writing past the end is allowed and extends the file: offset 10 plus 3 bytes gives size 13.
  ASSERT_EQ(WritePoolBlock(files_[0], 10, 3, 0, "abc"), 0);
  EXPECT_EQ(PoolFileSize(files_[0]), 13);
  ASSERT_EQ(TruncatePoolFile(files_[0], 11), 0);
  EXPECT_EQ(PoolFileSize(files_[0]), 11);
  ASSERT_EQ(TruncatePoolFile(files_[0], 50), 0);  // beyond the end: nothing
  EXPECT_EQ(PoolFileSize(files_[0]), 11);
  ASSERT_EQ(ErasePoolFile(files_[0]), 0);
  EXPECT_FALSE(files_[0].registered);
  struct stat st;
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

TEST_F(PoolTest, WriteIfChangedLeavesIdenticalBytesAlone) {
  files_.resize(1);
  std::string path = dir_.Write("H.DAT", std::string(2000, 'h'));
  // A date far in the past reveals a write, because the system would set the modification time to
  // the present.
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
  ASSERT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x42), 0);
  auto mtime = [&] {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
  };

  // 1024 bytes are still compared; the block of 1025 below is refused with 3 and leaves the file
  // untouched.
  std::string same(1024, 'h');
  EXPECT_EQ(WritePoolBlockIfChanged(files_[0], 100, 1024, same.data()), 0);
  EXPECT_EQ(mtime(), 1000000000);

  std::string tooLong(1025, 'h');
  EXPECT_EQ(WritePoolBlockIfChanged(files_[0], 0, 1025, tooLong.data()), 3);
  EXPECT_EQ(mtime(), 1000000000);

  // The block ends at 2010 in a file of 2000 bytes. The ten bytes that exist are equal, but the
  // missing ten make it count as changed.
  EXPECT_EQ(WritePoolBlockIfChanged(files_[0], 1990, 20, std::string(20, 'h').data()), 0);
  EXPECT_EQ(PoolFileSize(files_[0]), 2010);  // the file was shorter: written
  EXPECT_NE(mtime(), 1000000000);

  EXPECT_EQ(WritePoolBlockIfChanged(files_[0], 5, 2, "XY"), 0);
  ClosePoolFile(files_[0], false);
  // The four bytes from offset 4 show the new pair at 5 and 6 and an unchanged neighbour on either
  // side.
  EXPECT_EQ(TempDir::Read(path).substr(4, 4), "hXYh");
}

TEST_F(PoolTest, EncipheredBlocksRoundTripAndLeaveCallerDataPlain) {
  files_.resize(1);
  ASSERT_EQ(CreatePoolFile(files_[0], ShortStr(dir_.File("K.DAT")), 0x42), 0);
  // The literal is split before the "e" because a hex escape takes in all hex digits that follow
  // it.
  std::string plain =
      "Kunde M\xFCller, Hauptstra\xDF"
      "e 1";
  // Kept to show that enciphering does not happen in the caller's own buffer.
  std::string copy = plain;
  const uint32_t key = 0x12345678;
  ASSERT_EQ(WritePoolBlock(files_[0], 7, uint16_t(plain.size()), key, plain.data()), 0);
  EXPECT_EQ(plain, copy);
  std::string onDisk(plain.size(), '\0');
  ASSERT_EQ(ReadPoolBlock(files_[0], 7, uint16_t(onDisk.size()), 0, onDisk.data()), 0);
  EXPECT_NE(onDisk, plain);
  std::string back(plain.size(), '\0');
  ASSERT_EQ(ReadPoolBlock(files_[0], 7, uint16_t(back.size()), key, back.data()), 0);
  EXPECT_EQ(back, plain);
}

TEST(BlockCipher, RoundTripsOverKeysAndLengths) {
  // The fixed seed gives the same keys and data on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  std::vector<uint32_t> keys = {0, 1, 0xFFFFFFFF, 0x80000000, 0x0000FFFF, 0x12345678};
  for (int i = 0; i < 200; ++i) keys.push_back(rng());
  const uint16_t lengths[] = {0, 1, 2, 3, 7, 255, 511, 512, 1023, 4096, 65535};
  std::vector<uint8_t> data(65535);
  for (auto& b : data) b = uint8_t(rng());
  for (uint32_t key : keys) {
    for (uint16_t n : lengths) {
      std::vector<uint8_t> buf(data.begin(), data.begin() + n);
      EncipherFileBlock(buf.data(), n, key);
      // A very short block could come out unchanged by chance, so a difference is demanded from 16
      // bytes on.
      if (n >= 16) {
        EXPECT_NE(0, std::memcmp(buf.data(), data.data(), n)) << key << " " << n;
      }
      DecipherFileBlock(buf.data(), n, key);
      // The comparison is skipped for length 0, where data() of an empty vector may be null.
      ASSERT_EQ(0, n ? std::memcmp(buf.data(), data.data(), n) : 0) << key << " " << n;
    }
  }
}

TEST(BlockCipher, KeysAndNeighbouringBlocksDiffer) {
  std::vector<uint8_t> a(64, 0), b(64, 0);
  EncipherFileBlock(a.data(), 64, 1);
  EncipherFileBlock(b.data(), 64, 2);
  EXPECT_NE(a, b);
  // The backward pass spreads a change at the end over the whole block.
  std::vector<uint8_t> c(64, 0), d(64, 0);
  d[63] = 1;
  EncipherFileBlock(c.data(), 64, 7);
  EncipherFileBlock(d.data(), 64, 7);
  EXPECT_NE(c[0], d[0]);
}

TEST_F(PoolTest, DenyWriteKeepsOtherProcessesFromWriting) {
  files_.resize(2);
  std::string path = dir_.Write("T.DAT", "table");
  // The number after the command is the other process's slot for the file, and the mode is written
  // in hex without prefix. Its answer begins with the status, so "0 table" is a successful read.
  testing::StationProcess other;
  ASSERT_TRUE(other.Running());

  // As the answers show, mode 0x22 keeps other writers out but lets readers in, while 0x42
  // tolerates other writers. Status 32 is the sharing refusal.
  ASSERT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x22), 0);
  EXPECT_EQ(other.Ask("open 0 " + path + " 42"), "32");
  EXPECT_EQ(other.Ask("open 1 " + path + " 22"), "32");
  EXPECT_EQ(other.Ask("open 2 " + path + " 40"), "0");  // reading is allowed
  EXPECT_EQ(other.Ask("read 2 0 5"), "0 table");
  EXPECT_EQ(other.Ask("close 2"), "0");
  ClosePoolFile(files_[0], false);
  EXPECT_EQ(other.Ask("open 0 " + path + " 42"), "0");

  // The other process writes: an exclusive open here fails, a shared one works.
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x22), 32);
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0xA0), 32);
  EXPECT_EQ(OpenPoolFile(files_[1], ShortStr(path), 0x42), 0);
  EXPECT_EQ(other.Ask("close 0"), "0");
  // The refusal also holds between two files of the same process, not just against the other
  // station.
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x22), 32);  // files_[1] writes here
  ClosePoolFile(files_[1], false);
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x22), 0);
}

TEST_F(PoolTest, PinnedFileKeepsItsHandleAndLocks) {
  MakeFiles(22);
  testing::StationProcess other;
  ASSERT_TRUE(other.Running());
  ASSERT_EQ(OpenPoolFile(files_[0], Path(0), 0x42), 0);
  // Closing the descriptor would also release the range lock taken below, so a pinned file must be
  // passed over when a handle is needed.
  ASSERT_EQ(PinPoolFile(files_[0]), 0);
  int fd = PoolFileDescriptor(files_[0]);
  ASSERT_EQ(platform::LockRange(fd, 1000, 10), 0);
  // 22 files compete for 20 handles, so two must give way. File 0 is the oldest but pinned, and
  // the choice falls on 1 and 2.
  for (int i = 1; i < 22; ++i) ASSERT_EQ(OpenPoolFile(files_[size_t(i)], Path(i), 0x42), 0);
  EXPECT_TRUE(files_[0].open);
  EXPECT_EQ(files_[0].file.handle, fd);
  EXPECT_FALSE(files_[1].open);  // the least recently used unpinned file went instead
  // A failed read does not close a pinned file either.
  char buf[512];
  // The file holds 105 bytes, so a block of 512 fails; an unpinned file would lose its handle
  // here.
  EXPECT_EQ(ReadPoolBlock(files_[0], 0, 512, 0, buf), 2);
  EXPECT_TRUE(files_[0].open);
  EXPECT_EQ(other.Ask("open 0 " + Path(0).str() + " 42"), "0");
  // The lock covers 1000 to 1009. Byte 1005 is inside and refused with 33, while the range from
  // 1010 starts right behind it and is granted.
  EXPECT_EQ(other.Ask("lock 0 1005 1"), "33");
  EXPECT_FALSE(platform::RangeLockedByOther(fd, 1000, 100));  // our own lock
  EXPECT_EQ(other.Ask("lock 0 1010 5"), "0");
  // The other process now holds 1010 to 1014, which lies within the tested 1000 to 1099.
  EXPECT_TRUE(platform::RangeLockedByOther(fd, 1000, 100));
  UnpinPoolFile(files_[0]);
  ASSERT_EQ(platform::UnlockRange(fd, 1000, 10), 0);
  EXPECT_EQ(other.Ask("lock 0 1005 1"), "0");
}

TEST_F(PoolTest, QueueEmptyWhenEveryOpenFileIsPinned) {
  MakeFiles(21);
  // The 21st open takes the handle of file 0, which leaves exactly the 20 files that are pinned
  // next.
  for (int i = 0; i < 21; ++i) ASSERT_EQ(OpenPoolFile(files_[size_t(i)], Path(i), 0x40), 0);
  ASSERT_FALSE(files_[0].open);
  for (int i = 1; i < 21; ++i) ASSERT_EQ(PinPoolFile(files_[size_t(i)]), 0);
  char c;
  // With no handle to free, reading a registered file throws, whereas opening a new one below
  // answers status 4.
  EXPECT_THROW(ReadPoolBlock(files_[0], 0, 1, 0, &c), EFileQueueEmpty);
  TPoolFile extra;
  EXPECT_EQ(OpenPoolFile(extra, Path(0), 0x40), 4);
  // File 20 becomes the one candidate that may be closed, although it is the most recently opened.
  UnpinPoolFile(files_[20]);
  EXPECT_EQ(ReadPoolBlock(files_[0], 0, 1, 0, &c), 0);
  EXPECT_FALSE(files_[20].open);
}

TEST_F(PoolTest, TooManyOpenFilesFromTheSystemFreesSixHandles) {
  MakeFiles(11);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(OpenPoolFile(files_[size_t(i)], Path(i), 0x42), 0);
  EXPECT_EQ(Ctx().pool.handleBudget, 10);
  platform::FaultyOsFiles faulty;
  platform::ScopedOsFiles seam(&faulty);
  // The next system open fails once as if the process had no descriptors left. The pool must then
  // free some of its own and try again within the same call.
  faulty.FailNth(platform::FaultyOsFiles::kOpen, 1, EMFILE);
  ASSERT_EQ(OpenPoolFile(files_[10], Path(10), 0x42), 0);
  // Of ten open files six are closed and the new one is added, which makes five. The budget drops
  // from 10 to 0, so the pool stays at the number the system has just allowed.
  EXPECT_EQ(Ctx().pool.handleBudget, 0);
  std::vector<int> expected = {6, 7, 8, 9, 10};
  EXPECT_EQ(OpenOnes(), expected);
  char buf[5];
  ASSERT_EQ(ReadPoolBlock(files_[0], 0, 5, 0, buf), 0);  // evicts 6
  EXPECT_FALSE(files_[6].open);
}

TEST_F(PoolTest, FailedWriteClosesAndReportsThree) {
  files_.resize(1);
  ASSERT_EQ(CreatePoolFile(files_[0], ShortStr(dir_.File("W.DAT")), 0x42), 0);
  platform::FaultyOsFiles faulty;
  platform::ScopedOsFiles seam(&faulty);
  // The single failure costs the file its handle but not its registration, so the same write
  // succeeds when repeated. A failed read, further down, behaves the same with status 2 in place
  // of 3.
  faulty.FailNth(platform::FaultyOsFiles::kPwrite, 1, ENOSPC);
  EXPECT_EQ(WritePoolBlock(files_[0], 0, 4, 0, "data"), 3);
  EXPECT_FALSE(files_[0].open);
  EXPECT_EQ(WritePoolBlock(files_[0], 0, 4, 0, "data"), 0);
  faulty.FailNth(platform::FaultyOsFiles::kPread, 1, EIO);
  char buf[4];
  EXPECT_EQ(ReadPoolBlock(files_[0], 0, 4, 0, buf), 2);
  EXPECT_EQ(ReadPoolBlock(files_[0], 0, 4, 0, buf), 0);
  EXPECT_EQ(std::string(buf, 4), "data");
}

TEST_F(PoolTest, ReadOnlyAttributeOnlyWithTheSetting) {
  files_.resize(1);
  std::string path = dir_.Write("R.DAT", "r");
  auto writable = [&] {
    struct stat st;
    // Tests the owner's write bit itself, because trying to write would succeed for root even on a
    // read-only file.
    stat(path.c_str(), &st);
    return (st.st_mode & S_IWUSR) != 0;
  };
  // Off by default: closing with the flag leaves the file writable.
  ASSERT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x42), 0);
  ClosePoolFile(files_[0], true);
  EXPECT_TRUE(writable());

  // With the setting on, a close with true takes the write permission away, and a later write open
  // has to restore it before it can succeed.
  Ctx().pool.keepReadOnlyWhenClosed = true;
  ASSERT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x42), 0);
  ClosePoolFile(files_[0], true);
  EXPECT_FALSE(writable());
  // A 0xA0 open leaves the attribute as it is, unlike the 0x40 open below.
  ASSERT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0xA0), 0);
  EXPECT_FALSE(writable());
  ClosePoolFile(files_[0], false);
  EXPECT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x40), 0);
  EXPECT_TRUE(writable());  // read opens clear it too while the setting is on
  ClosePoolFile(files_[0], true);
  ASSERT_EQ(OpenPoolFile(files_[0], ShortStr(path), 0x42), 0);
  EXPECT_TRUE(writable());
  ASSERT_EQ(WritePoolBlock(files_[0], 0, 1, 0, "w"), 0);
  ClosePoolFile(files_[0], true);
  EXPECT_FALSE(writable());
}

TEST_F(PoolTest, CopyKeepsContentsAndDate) {
  std::string big(100000, '\0');
  // As 7 is odd, the products run through all 256 byte values, zero and line ends included.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7);
  std::string src = dir_.Write("SRC.DAT", big);
  struct timespec old[2] = {{1200000000, 0}, {1200000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), old, 0), 0);
  // The old target is twice as long as the source, so a copy that did not shorten it would leave a
  // tail of "z".
  dir_.Write("DST.DAT", std::string(200000, 'z'));
  EXPECT_EQ(CopyFileKeepDate(ShortStr(src), ShortStr(dir_.File("DST.DAT"))), 0);
  EXPECT_EQ(TempDir::Read(dir_.File("DST.DAT")), big);
  struct stat st;
  stat(dir_.File("DST.DAT").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(CopyFileKeepDate(ShortStr(dir_.File("NONE")), ShortStr(dir_.File("X"))), 2);
  // Emptying the target would destroy the source when both are the same file, hence the check that
  // the contents survive.
  EXPECT_EQ(CopyFileKeepDate(ShortStr(src), ShortStr(src)), 5);  // onto itself: refused
  EXPECT_EQ(TempDir::Read(src), big);
}

}  // namespace
}  // namespace zem
