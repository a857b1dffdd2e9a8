/*
 * Runs the file helpers on real files in a temporary directory: existence test, forced erase,
 * whole-file transfer and path expansion. The transfer and copy calls answer a status number, 0
 * for success. One test replaces the operating system layer with a stub, and another changes the
 * working directory of the process and has to restore it.
 */
#include "engine/base/fileutil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/temp_dir.h"
#include "engine/base/lowfiles.h"
#include "engine/context.h"
#include "platform/osfiles.h"

namespace zem {
namespace {

using testing::TempDir;

class FileUtilTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetEngineContext(); }
  TempDir dir_;
};

TEST_F(FileUtilTest, FileExistsOnlyForVisiblePlainFiles) {
  dir_.Write("KUNDEN.DAT", "x");
  dir_.Write(".hidden", "x");
  std::filesystem::create_directory(dir_.File("SUB"));
  struct Case {
    std::string name;
    bool exists;
  } cases[] = {
      {"KUNDEN.DAT", true}, {".hidden", false},  {"SUB", false},
      {"NONE.DAT", false},  {"SUB/NONE", false}, {"", false},
  };
  // The empty name is passed as it is, since joining it to the directory would test a different
  // path.
  for (const auto& c : cases)
    EXPECT_EQ(FileExistsStr(ShortStr(c.name.empty() ? "" : dir_.File(c.name))), c.exists) << c.name;
  EXPECT_FALSE(FileExistsStr(ShortStr("/dev/null")));
}

TEST_F(FileUtilTest, EraseFileForcedDeletesReadOnlyFilesAndIgnoresFailures) {
  std::string path = dir_.Write("RO.DAT", "x");
  chmod(path.c_str(), 0444);
  EraseFileForced(ShortStr(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EraseFileForced(ShortStr(path));  // absent: nothing happens
}

TEST_F(FileUtilTest, WholeFileWriteAndRead) {
  std::string path = dir_.Write("W.DAT", std::string(100, 'o'));
  char data[] = "0123456789";
  // Ten bytes replace a hundred; without emptying the file first, 90 old characters would follow
  // them.
  EXPECT_EQ(ReadOrWriteWholeFile(ShortStr(path), true, data, 10), 0);
  EXPECT_EQ(TempDir::Read(path), "0123456789");  // emptied first
  // The read fills ten bytes, and the zeros behind them end the string for the comparison below.
  char buf[20] = {};
  EXPECT_EQ(ReadOrWriteWholeFile(ShortStr(path), false, buf, 20), 0);  // shorter file: fine
  EXPECT_STREQ(buf, "0123456789");
  // Status 2 stands for a missing file, 3 for a missing directory.
  EXPECT_EQ(ReadOrWriteWholeFile(ShortStr(dir_.File("NONE")), false, buf, 20), 2);
  EXPECT_EQ(ReadOrWriteWholeFile(ShortStr(dir_.File("NODIR/X")), true, buf, 20), 3);
}

// A system that writes nothing and names no error (errno 0) must still make
// the write fail: the file does not hold what the caller asked for.
TEST_F(FileUtilTest, WritesThatMakeNoProgressFail) {
  struct WritesNothing : platform::OsFiles {
    ssize_t Pwrite(int, const void*, size_t, off_t) override {
      errno = 0;
      return 0;
    }
  } writesNothing;
  std::string src = dir_.Write("SRC.DAT", "source");
  char data[] = "0123456789";
  // Declared after the stub and therefore destroyed before it, so the installed layer does not
  // outlive its object.
  platform::ScopedOsFiles seam(&writesNothing);
  EXPECT_NE(ReadOrWriteWholeFile(ShortStr(dir_.File("W.DAT")), true, data, 10), 0);
  EXPECT_NE(CopyFileKeepDate(ShortStr(src), ShortStr(dir_.File("C.DAT"))), 0);
}

TEST_F(FileUtilTest, ExpandFileName) {
  // Relative names resolve against the working directory, which the whole process shares. The loop
  // uses EXPECT, so a mismatch still reaches the chdir back.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"KUNDEN.DAT", dir_.File("KUNDEN.DAT")},
      {"./A/../B.DAT", dir_.File("B.DAT")},
      {"SUB\\X.DAT", dir_.File("SUB/X.DAT")},
      {"/srv//daten/./K.DAT", "/srv/daten/K.DAT"},
      {"/../..", "/"},
      {"/srv/daten/", "/srv/daten/"},
  };
  // Expansion works on the text alone: the directory A is not created, yet "./A/../B.DAT"
  // resolves. Going above the root stays at the root, and a trailing slash is kept.
  for (const auto& c : cases) {
    ShortStr out;
    ExpandFileNameStr(ShortStr(c.in), out);
    EXPECT_EQ(out.str(), c.out) << c.in;
  }
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace zem
