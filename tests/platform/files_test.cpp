/*
 * Runs the platform's file calls on real files in a temporary directory and checks the status
 * numbers, attributes and contents that result, with status 0 for success. The OsSeam tests put a
 * FaultyOsFiles behind Os(), so that a chosen call fails or writes not yet synced are undone. The
 * PrivateDirectories tests steer the base folder through environment variables, which ScopedEnv
 * sets and puts back, and check the path returned and the directory's mode bits.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/temp_dir.h"
#include "platform/dirlist.h"
#include "platform/osfiles.h"

namespace zem::platform {
namespace {

using zem::testing::TempDir;

TEST(OsStatus, ErrnoMapsToWindowsStatus) {
  TempDir dir;
  // ENOENT alone does not settle the status: the folder in the path decides. NONE.DAT in the
  // existing folder gives 2, the same name under the missing NODIR gives 3, and an empty path
  // gives 2.
  struct Case {
    int err;
    std::string path;
    int status;
  } cases[] = {
      {0, "", 0},
      {ENOENT, "", 2},
      {ENOENT, dir.File("NONE.DAT"), 2},
      {ENOENT, dir.File("NODIR/NONE.DAT"), 3},
      {ENOTDIR, "", 3},
      {EMFILE, "", 4},
      {ENFILE, "", 4},
      {EACCES, "", 5},
      {EPERM, "", 5},
      {EROFS, "", 5},
      {EAGAIN, "", 32},
      {EBADF, "", 6},
      {ENOSPC, "", 112},
      {EIO, "", 31},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusFromErrno(c.err, c.path), c.status) << c.err;
}

// A file's attributes read one by one and from a directory listing agree.
TEST(Attributes, ListingAndSingleFileAgree) {
  TempDir dir;
  dir.Write("PLAIN.DAT", "x");
  dir.Write(".hidden", "x");
  chmod(dir.Write("RO.DAT", "x").c_str(), 0444);
  std::filesystem::create_directory(dir.File("SUB"));
  // A FIFO is neither a regular file nor a directory, so no archive bit is expected. Nobody opens
  // its other end, so an ordinary blocking open for reading would hang here.
  ASSERT_EQ(mkfifo(dir.File("PIPE").c_str(), 0600), 0);
  struct Case {
    const char* name;
    uint32_t attributes;
  } cases[] = {
      {"PLAIN.DAT", kAttrArchive},
      {".hidden", kAttrArchive | kAttrHidden},
      {"RO.DAT", kAttrArchive | kAttrReadOnly},
      {"SUB", kAttrDirectory},
      {"PIPE", kAttrSystem},
  };
  std::vector<DirListEntry> entries;
  ASSERT_EQ(ListDirectory(dir.path(), entries), 0);
  for (const auto& c : cases) {
    uint32_t single = 0;
    EXPECT_EQ(GetFileAttributes(dir.File(c.name), &single), 0) << c.name;
    EXPECT_EQ(single, c.attributes) << c.name;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const DirListEntry& e) { return e.name == c.name; });
    ASSERT_NE(it, entries.end()) << c.name;
    EXPECT_EQ(it->attributes, c.attributes) << c.name;
  }
}

TEST(OsStatus, SharingModesWithinOneProcess) {
  TempDir dir;
  std::string path = dir.Write("T.DAT", "t");
  int a = -1, b = -1;
  // The two flags are create and truncate. Reader a denies writing, so the second open, which
  // wants to write, gets 32 although it denies nothing itself, and b stays -1. Two readers that
  // both deny writing can coexist.
  ASSERT_EQ(OpenShared(path, FileAccess::kRead, FileShare::kDenyWrite, false, false, &a), 0);
  EXPECT_EQ(OpenShared(path, FileAccess::kReadWrite, FileShare::kDenyNone, false, false, &b), 32);
  EXPECT_EQ(b, -1);
  EXPECT_EQ(OpenShared(path, FileAccess::kRead, FileShare::kDenyWrite, false, false, &b), 0);
  CloseFile(b);
  CloseFile(a);
  // Truncation happens only after the sharing check.
  ASSERT_EQ(OpenShared(path, FileAccess::kReadWrite, FileShare::kDenyWrite, false, false, &a), 0);
  // Truncating as part of the open call itself would empty the file before the refusal, and the
  // contents would no longer be "t".
  EXPECT_EQ(OpenShared(path, FileAccess::kReadWrite, FileShare::kDenyNone, true, true, &b), 32);
  EXPECT_EQ(TempDir::Read(path), "t");
  CloseFile(a);
}

TEST(OsSeam, FailsTheNthCall) {
  TempDir dir;
  FaultyOsFiles faulty;
  // Declared after the object it points to, so it is destroyed first.
  ScopedOsFiles seam(&faulty);
  // Only the second open fails: the calls below give 0, then 5 for EACCES, then 0 again.
  faulty.FailNth(FaultyOsFiles::kOpen, 2, EACCES);
  int fd = -1;
  std::string path = dir.File("A");
  EXPECT_EQ(OpenShared(path, FileAccess::kReadWrite, FileShare::kDenyNone, true, false, &fd), 0);
  CloseFile(fd);
  EXPECT_EQ(OpenShared(path, FileAccess::kReadWrite, FileShare::kDenyNone, true, false, &fd), 5);
  EXPECT_EQ(OpenShared(path, FileAccess::kReadWrite, FileShare::kDenyNone, true, false, &fd), 0);
  CloseFile(fd);
  EXPECT_EQ(faulty.Calls(FaultyOsFiles::kOpen), 3);
}

// A lock test that cannot be made must not pass for a free range: stations
// would take a living station for dead.
TEST(OsSeam, RangeTestThatFailsCountsAsLocked) {
  TempDir dir;
  int fd = -1;
  ASSERT_EQ(
      OpenShared(dir.File("A"), FileAccess::kReadWrite, FileShare::kDenyNone, true, false, &fd), 0);
  EXPECT_FALSE(RangeLockedByOther(fd, 100, 1));
  FaultyOsFiles faulty;
  ScopedOsFiles seam(&faulty);
  faulty.FailNth(FaultyOsFiles::kLock, 1, ENOLCK);
  EXPECT_TRUE(RangeLockedByOther(fd, 100, 1));
  CloseFile(fd);
}

TEST(OsSeam, DropsUnsyncedWrites) {
  TempDir dir;
  std::string path = dir.Write("J.DAT", "0123456789");
  FaultyOsFiles faulty;
  ScopedOsFiles seam(&faulty);
  int fd = -1;
  ASSERT_EQ(OpenShared(path, FileAccess::kReadWrite, FileShare::kDenyNone, false, false, &fd), 0);
  ASSERT_EQ(Os().Pwrite(fd, "ab", 2, 0), 2);
  // Fixes "ab23456789" as the synced state. The three calls after it turn the file into
  // "ab23XY6789", then append "tail", then cut it to "ab2".
  ASSERT_EQ(Os().Fsync(fd), 0);
  ASSERT_EQ(Os().Pwrite(fd, "XY", 2, 4), 2);
  ASSERT_EQ(Os().Pwrite(fd, "tail", 4, 10), 4);
  ASSERT_EQ(Os().Ftruncate(fd, 3), 0);
  CloseFile(fd);
  // Closing was no sync, so this goes back past the cut and both later writes to the state at the
  // Fsync.
  faulty.DropUnsyncedWrites();
  EXPECT_EQ(TempDir::Read(path), "ab23456789");
}

// Sets environment values for its lifetime (null unsets).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    // Copied at once, since the setenv or unsetenv below may invalidate the pointer from getenv.
    // had_ keeps an unset variable apart from an empty one.
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Uses lstat, so a link shows its own mode and not its target's. A failure gives 0, which matches
// none of the modes expected here.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(PrivateDirectories, MadeInTheirFolderOrInTmp) {
  TempDir dir;
  mkdir(dir.File("home").c_str(), 0755);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  ScopedEnv cache("XDG_CACHE_HOME", nullptr);
  ScopedEnv home("HOME", dir.File("home").c_str());
  std::string error;
  EXPECT_EQ(PrivateDirectory(PrivateBase::kRuntime, "laufend", &error), dir.File("laufend"))
      << error;
  EXPECT_EQ(ModeOf(dir.File("laufend")), 0700u);
  // The cache folder is made as well when missing.
  EXPECT_EQ(PrivateDirectory(PrivateBase::kCache, "arbeit", &error), dir.File("home/.cache/arbeit"))
      << error;
  EXPECT_EQ(ModeOf(dir.File("home/.cache/arbeit")), 0700u);
  {
    ScopedEnv set("XDG_CACHE_HOME", dir.path().c_str());
    EXPECT_EQ(PrivateDirectory(PrivateBase::kCache, "arbeit"), dir.File("arbeit"));
  }
  // Without an absolute folder: /tmp/<name>-<uid>.
  ScopedEnv relative("XDG_RUNTIME_DIR", "relativ");
  // The process id keeps parallel runs apart, as /tmp is shared. This directory lies outside dir,
  // so the test has to remove it itself.
  const std::string name = "zemtest-" + std::to_string(getpid());
  const std::string tmp = "/tmp/" + name + "-" + std::to_string(geteuid());
  EXPECT_EQ(PrivateDirectory(PrivateBase::kRuntime, name), tmp);
  EXPECT_EQ(ModeOf(tmp), 0700u);
  rmdir(tmp.c_str());
  for (const char* bad : {"", "a/b", ".", ".."})
    EXPECT_EQ(PrivateDirectory(PrivateBase::kRuntime, bad), "") << bad;
}

// What another user could have planted in the folder is not used: a link
// (even to a private directory of this user), a directory others may enter,
// a file, another user's directory (tried when running as root).
TEST(PrivateDirectories, RefusesWhatIsNotTheUsersOwnAndClosed) {
  TempDir dir;
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
  mkdir(dir.File("ziel").c_str(), 0700);
  struct Case {
    const char* name;
    bool (*plant)(const std::string& path, const std::string& target);
  } cases[] = {
      {"link", [](const std::string& p,
                  const std::string& t) { return symlink(t.c_str(), p.c_str()) == 0; }},
      {"offen",
       [](const std::string& p, const std::string&) {
         // The umask can take bits away from mkdir's mode but not from chmod's, so the write bit
         // for others is really set.
         return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0757) == 0;
       }},
      {"gruppe",
       [](const std::string& p, const std::string&) {
         return mkdir(p.c_str(), 0700) == 0 && chmod(p.c_str(), 0770) == 0;
       }},
      {"datei", [](const std::string& p, const std::string&) { return bool(std::ofstream(p)); }},
      {"fremd",
       [](const std::string& p, const std::string&) {
         // Without root this stops before mkdir and reports the row as not planted, the one row
         // allowed to do so.
         return geteuid() == 0 && mkdir(p.c_str(), 0700) == 0 &&
                chown(p.c_str(), 65534, 65534) == 0;
       }},
  };
  for (const Case& c : cases) {
    if (!c.plant(dir.File(c.name), dir.File("ziel"))) {
      EXPECT_STREQ(c.name, "fremd") << "not planted";
      continue;
    }
    std::string error;
    EXPECT_EQ(PrivateDirectory(PrivateBase::kRuntime, c.name, &error), "") << c.name;
    EXPECT_NE(error.find("not a private directory"), std::string::npos) << c.name << ": " << error;
  }
  // A refusal must leave the directory as it was: others could write to it, so it may already hold
  // their files, and closing it now would not remove them.
  EXPECT_EQ(ModeOf(dir.File("offen")), 0757u) << "changed, not refused";
}

TEST(PrivateDirectories, AnOwnWorkFolderOthersMayOnlyReadIsClosed) {
  TempDir dir;
  ScopedEnv cache("XDG_CACHE_HOME", dir.path().c_str());
  ASSERT_EQ(mkdir(dir.File("alt").c_str(), 0700), 0);
  ASSERT_EQ(chmod(dir.File("alt").c_str(), 0755), 0);  // as earlier versions made it
  std::string error;
  // 0755 gives others no write permission, so the folder is narrowed to 0700 and used, unlike 0757
  // and 0770 above, which are refused.
  EXPECT_EQ(PrivateDirectory(PrivateBase::kCache, "alt", &error), dir.File("alt")) << error;
  EXPECT_EQ(ModeOf(dir.File("alt")), 0700u);
}

}  // namespace
}  // namespace zem::platform
