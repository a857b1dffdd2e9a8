/*
 * Checks how paths are made absolute against a base file, made relative to it again, and split or
 * completed with a separator. Stored paths may use drive letters and backslashes, while absolute
 * results are in the form of the file system, so expected values for drive paths go through Disk,
 * which applies the same mapping. Drive mappings are global and are cleared after each test.
 */
#include "runtime/krlib/krpath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/paths.h"

namespace cvn {
namespace {

// A stored path as the file system sees it (drive mapping, '/').
std::string Disk(const std::string& stored) {
  // Normalisation works on UTF-8 while the path functions use code page 1252, hence the conversion
  // on the way in and out.
  return zem::platform::Utf8ToCp1252(
      zem::platform::NormalizeStoredPath(zem::platform::Cp1252ToUtf8(stored)));
}

struct Absolute {
  const char* path;
  const char* base;
  int32_t result;
  std::string expected;
};

class KrPathTest : public ::testing::Test {
 protected:
  void TearDown() override { zem::platform::ClearDriveMappings(); }

  void Check(const Absolute& c) {
    char out[260];
    // The preset text reveals whether a failing call wrote to the buffer: with a null base the
    // result is -1 and the text stays.
    std::strcpy(out, "untouched");
    EXPECT_EQ(MakeAbsolutePath(out, c.path, c.base, 259), c.result) << c.path << " @ " << c.base;
    EXPECT_EQ(std::string(out), c.expected) << c.path << " @ " << c.base;
  }
};

TEST_F(KrPathTest, MakeAbsolutePath) {
  // The part of the base after its last separator is dropped first, then each ".." removes one
  // directory. From C:\A one step up reaches the drive, so a second one gives -2. From /srv/Daten
  // two steps reach the root and the third gives -2.
  Absolute cases[] = {
      {"..\\BILDER\\A.BMP", "C:\\DB\\PROJ\\P.PRJ", 0, Disk("C:\\DB\\BILDER\\A.BMP")},
      {"D:\\X", "C:\\A\\B.PRJ", 0, Disk("D:\\X")},
      {"\\X", "C:\\A\\B.PRJ", 0, Disk("C:\\X")},
      {"..\\..\\..\\X", "C:\\A\\B.PRJ", -2, Disk("C:")},
      {".\\A.BMP", "C:\\DB\\PROJ\\P.PRJ", 0, Disk("C:\\DB\\PROJ\\A.BMP")},
      {"bilder\\a.bmp", "/srv/Daten/Proj/p.prj", 0, "/srv/Daten/Proj/bilder/a.bmp"},
      {"..\\Bilder\\A.bmp", "/srv/Daten/Proj/p.prj", 0, "/srv/Daten/Bilder/A.bmp"},
      {"..\\..\\x", "/srv/Daten/p.prj", 0, "/x"},
      {"..\\..\\..\\x", "/srv/Daten/p.prj", -2, ""},
      {"\\x\\y", "/srv/p.prj", 0, "/x/y"},
      {"/etc/x", "/srv/p.prj", 0, "/etc/x"},
      {"A.BMP", "/srv/bilder/", 0, "/srv/bilder/A.BMP"},  // a directory base
      {"..\\A.BMP", "P.PRJ", 0, "..\\A.BMP"},             // base without directory
      {"A.BMP", nullptr, -1, "untouched"},
  };
  for (const Absolute& c : cases) Check(c);

  char small[3];
  // A result longer than the limit leaves an empty text instead of a shortened path, and the
  // return value is still 0.
  EXPECT_EQ(MakeAbsolutePath(small, "\\X", "C:\\A\\B.PRJ", 2), 0);
  EXPECT_STREQ(small, "");
}

TEST_F(KrPathTest, MakeAbsolutePathFollowsTheDriveMapping) {
  zem::platform::SetDriveMapping('C', "/mnt/laufwerk-c");
  char out[260];
  EXPECT_EQ(MakeAbsolutePath(out, "..\\BILDER\\A.BMP", "C:\\DB\\PROJ\\P.PRJ", 259), 0);
  EXPECT_EQ(std::string(out), Disk("C:\\DB\\BILDER\\A.BMP"));
  EXPECT_EQ(std::strchr(out, '\\'), nullptr);
}

TEST_F(KrPathTest, MakeRelativePath) {
  // Directories are matched without regard to case. In the first row C:\DB is shared and PROJ
  // remains in the base, which makes one "..\" before BILDER\A.BMP. Different drives share
  // nothing, so the path is returned whole.
  struct Case {
    const char* path;
    const char* base;
    const char* expected;
  } cases[] = {
      {"C:\\DB\\BILDER\\A.BMP", "C:\\DB\\PROJ\\P.PRJ", "..\\BILDER\\A.BMP"},
      {"C:\\DB\\PROJ\\F.FRM", "C:\\DB\\PROJ\\P.PRJ", "F.FRM"},
      {"c:\\db\\proj\\Bilder\\F.bmp", "C:\\DB\\PROJ\\P.PRJ", "Bilder\\F.bmp"},  // case kept
      {"D:\\X.BMP", "C:\\DB\\P.PRJ", "D:\\X.BMP"},
      {"/srv/daten/bilder/a.bmp", "/srv/daten/proj/P.PRJ", "..\\bilder\\a.bmp"},
      {"/srv/daten/proj/", "/srv/daten/proj/P.PRJ", ""},
  };
  for (const Case& c : cases) {
    char out[260];
    MakeRelativePath(out, c.path, c.base, 259);
    EXPECT_STREQ(out, c.expected) << c.path << " @ " << c.base;
  }
  // The caller's buffers keep their case.
  char path[] = "c:\\db\\x.bmp";
  char base[] = "c:\\db\\p.prj";
  char out[260] = "untouched";
  MakeRelativePath(out, path, base, 259);
  EXPECT_STREQ(path, "c:\\db\\x.bmp");
  EXPECT_STREQ(out, "x.bmp");
  // A null base leaves the output as it was, here with the text of the previous call.
  MakeRelativePath(out, path, nullptr, 259);
  EXPECT_STREQ(out, "x.bmp");
}

TEST_F(KrPathTest, RelativeAndBackAgain) {
  const char* base = "/srv/Daten/Proj/p.prj";
  for (const char* path :
       {"/srv/Daten/Proj/Bilder/a.bmp", "/srv/Andere/x.pcx", "/srv/Daten/y.gif"}) {
    // The relative form uses backslashes even for these paths, such as ..\..\Andere\x.pcx, and has
    // to return with slashes.
    char relative[260], absolute[260];
    MakeRelativePath(relative, path, base, 259);
    ASSERT_EQ(MakeAbsolutePath(absolute, relative, base, 259), 0) << relative;
    EXPECT_STREQ(absolute, path) << relative;
  }
}

TEST_F(KrPathTest, SplitAndAppend) {
  char out[260];
  SplitPathDirectory(out, "C:\\DATA\\X.DAT", 259);
  EXPECT_STREQ(out, "C:\\DATA\\");
  SplitPathFileName(out, "C:\\DATA\\X.DAT", 259);
  EXPECT_STREQ(out, "X.DAT");
  SplitPathDirectory(out, "/srv/x.dat", 259);
  EXPECT_STREQ(out, "/srv/");
  SplitPathDirectory(out, "X.DAT", 259);
  EXPECT_STREQ(out, "");
  // A drive colon ends the directory part just as a separator does.
  SplitPathFileName(out, "C:X.DAT", 259);
  EXPECT_STREQ(out, "X.DAT");

  char dir[16] = "C:\\DATA";
  AppendPathBackslash(dir, 15);
  EXPECT_STREQ(dir, "C:\\DATA\\");
  AppendPathBackslash(dir, 15);
  EXPECT_STREQ(dir, "C:\\DATA\\");
  // The added separator follows the style of the path, so a path with slashes gets a slash.
  char linux[16] = "/srv/x";
  AppendPathBackslash(linux, 15);
  EXPECT_STREQ(linux, "/srv/x/");
  char empty[4] = "";
  // An empty path stays empty; a lone separator would mean the root directory.
  AppendPathBackslash(empty, 3);
  EXPECT_STREQ(empty, "");
}

}  // namespace
}  // namespace cvn
