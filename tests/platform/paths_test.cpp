#include "platform/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

// Tables of CP1252 texts keep their hand layout ("\xF6" "ffnet").
// clang-format off
namespace zem::platform {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearDriveMappings();
    root_ = fs::temp_directory_path() / ("zem_paths_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "Daten" / "Sub");
    std::ofstream(root_ / "Daten" / "Kunden.dat") << "x";
    std::ofstream(root_ / "Daten" / "Sub" /
                  "M\xC3\xBC" "ller.DAT")
        << "x";  // Müller
  }
  void TearDown() override {
    ClearDriveMappings();
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_F(PathsTest, Normalize) {
  SetDriveMapping('c', "/srv/laufwerk_c/");
  SetDriveMapping('D', "D:\\x");  // a mapping given with backslashes
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\DATEN\\KUNDEN.DAT", "/srv/laufwerk_c/DATEN/KUNDEN.DAT"},
      {"c:KUNDEN.DAT", "/srv/laufwerk_c/KUNDEN.DAT"},
      {"C:\\", "/srv/laufwerk_c"},
      {"E:\\DATEN\\A.DAT", "/DATEN/A.DAT"},  // unmapped drive: the root
      {"lib\\", "lib/"},
      {"daten/kunden.dat", "daten/kunden.dat"},
      {"\\\\server\\share\\A.DAT", "//server/share/A.DAT"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeStoredPath(c.in), c.out) << c.in;
  EXPECT_EQ(NormalizeStoredPath("D:\\a"), "D:/x/a");
}

TEST_F(PathsTest, ResolvesEachComponentWithoutCase) {
  SetDriveMapping('X', root_.string());
  std::string r = root_.string();
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"X:\\DATEN\\KUNDEN.DAT", r + "/Daten/Kunden.dat"},
      {"X:\\daten\\kunden.DAT", r + "/Daten/Kunden.dat"},
      {"X:\\DATEN\\SUB\\M\xC3\x9CLLER.dat", r + "/Daten/Sub/M\xC3\xBCller.DAT"},
      {r + "/Daten/Kunden.dat", r + "/Daten/Kunden.dat"},
      // Missing names keep the case given (so the path can be created).
      {"X:\\DATEN\\NEU.DAT", r + "/Daten/NEU.DAT"},
      {"X:\\NEU\\KUNDEN.DAT", r + "/NEU/KUNDEN.DAT"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveExistingPath(c.in), c.out) << c.in;
}

TEST_F(PathsTest, RelativePathsResolveInTheCurrentDirectory) {
  fs::path old = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(ResolveExistingPath("DATEN\\KUNDEN.DAT"), "Daten/Kunden.dat");
  EXPECT_EQ(ResolveExistingPath("./daten/sub"), "./Daten/Sub");
  fs::current_path(old);
}

// Names on disk that are no valid UTF-8 match only themselves: a stray lead
// byte does not swallow the letter after it.
TEST_F(PathsTest, IllFormedNamesMatchOnlyThemselves) {
  std::string r = root_.string();
  std::ofstream(r + "/\xC3" "A.DAT") << "x";
  struct Case {
    std::string in, out;
  } cases[] = {
      {r + "/\xC3\xA1.DAT", r + "/\xC3\xA1.DAT"},  // no such file: kept as given
      {r + "/\xC3" "a.dat", r + "/\xC3" "A.DAT"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveExistingPath(c.in), c.out) << c.in;
}

TEST_F(PathsTest, SeveralMatchesChooseTheSmallestName) {
  std::ofstream(root_ / "Daten" / "KUNDEN.dat") << "y";
  std::string r = root_.string();
  EXPECT_EQ(ResolveExistingPath(r + "/Daten/kunden.DAT"), r + "/Daten/KUNDEN.dat");
  EXPECT_EQ(ResolveExistingPath(r + "/Daten/Kunden.dat"), r + "/Daten/Kunden.dat");
}

}  // namespace
}  // namespace zem::platform
// clang-format on
