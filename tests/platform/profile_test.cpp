#include "platform/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>

#include "base/temp_dir.h"
#include "platform/registry.h"

// Tables of CP1252 texts keep their hand layout.
// clang-format off
namespace zem::platform {
namespace {

using testing::TempDir;

// Points $XDG_CONFIG_HOME at a temporary folder for one test.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_CONFIG_HOME");
    Save("HOME");
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
  }
  // gtest calls this even after a failed ASSERT has left the test body, so a changed HOME or
  // XDG_CONFIG_HOME cannot leak into later tests.
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
  }
  // Must run before the variable is changed. An unset variable is stored as nullopt, so that
  // TearDown unsets it again instead of leaving it empty.
  void Save(const char* name) {
    const char* v = getenv(name);
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  TempDir dir_;
  TempDir config_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Used by both the reading and the enumeration test, so a changed line can affect either.
// "[Broken" lacks its closing bracket, which leaves "Tail" in the section "Other".
constexpr const char* kSample =
    "; comment=not a key\r\n"
    "orphan=before any section\r\n"
    "[Start]\r\n"
    "  Position = 1, 2, 3 \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Half=\"open\r\n"
    "Empty=\r\n"
    "no equals sign\r\n"
    "position=second, ignored\r\n"
    "[ \xC4nderung ]\r\n"
    "Anschlu\xDF=COM2\r\n"
    "[start]\r\n"
    "Later=in a second Start section\r\n"
    "[Other]\r\n"
    "[Broken\r\n"
    "Tail=last line without end";

TEST_F(ProfileTest, ReadsValuesByWindowsRules) {
  std::string file = dir_.Write("a.ini", kSample);
  struct Case { const char* section; const char* key; const char* def; const char* expected; } cases[] = {
    {"Start", "Position", "d", "1, 2, 3"},           // blanks around name and value go
    {"START", "POSITION", "d", "1, 2, 3"},           // names ignore case; the first key wins
    {"Start", "Quoted", "d", "  padded  "},          // matching quotes go, inner blanks stay
    {"Start", "Single", "d", "x"},
    {"Start", "Half", "d", "\"open"},                // an unmatched quote stays
    {"Start", "Empty", "d", ""},                     // an empty value is a value
    {"Start", "no equals sign", "d", "d"},           // a line without '=' is no key
    {"Start", "Later", "d", "d"},                    // only the first matching section counts
    {"Start", "orphan", "d", "d"},
    {"\xE4nderung", "ANSCHLU\xDF", "d", "COM2"},     // CP1252 letters fold too
    {"Start", "Missing", "def  ", "def"},            // the default loses its trailing blanks
    {"Nowhere", "Position", "", ""},
    {"other", "Tail", "d", "last line without end"}, // "[Broken" is no header
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, file), c.expected)
        << c.section << "/" << c.key;
  EXPECT_EQ(GetPrivateProfileString("Start", "Position", "d", dir_.File("missing.ini")), "d");
  EXPECT_FALSE(ReadPrivateProfileValue("Start", "Missing", file));
}

TEST_F(ProfileTest, ReadsIntegers) {
  std::string file = dir_.Write("n.ini",
      "[N]\na=42\nb= -17 \nc=12abc\nd=abc\ne=\nf=99999999999\ng=-99999999999\nh=+5\n");
  // The default 7 stands in for a missing key and for an empty value, but not for text: "abc"
  // gives 0, and "12abc" stops at 12. Numbers beyond 32 bits are clamped, so 99999999999 gives
  // INT32_MAX.
  struct Case { const char* key; int32_t expected; } cases[] = {
    {"a", 42}, {"b", -17}, {"c", 12}, {"d", 0}, {"e", 7}, {"f", INT32_MAX}, {"g", INT32_MIN},
    {"h", 5}, {"missing", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(GetPrivateProfileInt("N", c.key, 7, file), c.expected) << c.key;
}

// A replaced line keeps the key's spelling but loses its indent and the blanks around "=". A new
// key goes before the blank lines that close its section, so "z=3" follows "; note". A new section
// first ends an unfinished last line and adds a blank one. Existing files keep their line ends,
// while a new file gets CRLF. Deleting "a" removes only the first matching section, and the later
// "[a]" stays.
TEST_F(ProfileTest, WritesOnlyTheLinesConcerned) {
  using Edit = std::function<bool(const std::string&)>;
  // A null before means that no file exists. Each edit returns true when the calls did what the
  // row expects, so the refused rows negate the result, and their after equals their before.
  struct Case { const char* name; const char* before; Edit edit; const char* after; } cases[] = {
    {"replace keeps the file's spelling and line ends",
     "; c\r\n[Start]\r\n  POSITION = old\r\nX=1\r\n", [](auto& f) { return WritePrivateProfileString("start", "Position", "new", f); },
     "; c\r\n[Start]\r\nPOSITION=new\r\nX=1\r\n"},
    {"new key after the section's last non-blank line, LF file",
     "[A]\nx=1\n; note\n\n[B]\ny=2\n", [](auto& f) { return WritePrivateProfileString("a", "z", "3", f); },
     "[A]\nx=1\n; note\nz=3\n\n[B]\ny=2\n"},
    {"new key in an empty section",
     "[A]\r\n[B]\r\n", [](auto& f) { return WritePrivateProfileString("A", "k", "v", f); },
     "[A]\r\nk=v\r\n[B]\r\n"},
    {"new section at the end, last line without end",
     "[A]\nx=1", [](auto& f) { return WritePrivateProfileString("B", "k", "v", f); },
     "[A]\nx=1\n\n[B]\nk=v\n"},
    {"new file",
     nullptr, [](auto& f) { return WritePrivateProfileString("Netzwerk", "Takt", "1", f); },
     "[Netzwerk]\r\nTakt=1\r\n"},
    {"mixed line ends stay as they are",
     "[A]\r\nx=1\ny=2\r\n", [](auto& f) { return WritePrivateProfileString("A", "x", "9", f); },
     "[A]\r\nx=9\ny=2\r\n"},
    {"delete key",
     "[A]\r\nx=1\r\ny=2\r\n", [](auto& f) { return DeletePrivateProfileKey("A", "X", f); },
     "[A]\r\ny=2\r\n"},
    {"delete section up to the next header",
     "[A]\nx=1\n; c\n[B]\ny=2\n[a]\nz=3\n", [](auto& f) { return DeletePrivateProfileSection("a", f); },
     "[B]\ny=2\n[a]\nz=3\n"},
    {"deleting what is not there changes nothing",
     "[A]\nx=1", [](auto& f) { return DeletePrivateProfileKey("A", "nope", f) && DeletePrivateProfileSection("B", f); },
     "[A]\nx=1"},
    {"refused: key with '='",
     "[A]\nx=1\n", [](auto& f) { return !WritePrivateProfileString("A", "a=b", "v", f); },
     "[A]\nx=1\n"},
    {"refused: value with a line break",
     "[A]\nx=1\n", [](auto& f) { return !WritePrivateProfileString("A", "x", "a\nb", f); },
     "[A]\nx=1\n"},
    {"refused: comment as key",
     "[A]\nx=1\n", [](auto& f) { return !WritePrivateProfileString("A", ";x", "v", f); },
     "[A]\nx=1\n"},
  };
  for (const auto& c : cases) {
    std::string file = dir_.File("w.ini");
    // The rows share one file name; without this the row for a new file would find what the
    // previous row left.
    unlink(file.c_str());
    if (c.before) dir_.Write("w.ini", c.before);
    EXPECT_TRUE(c.edit(file)) << c.name;
    EXPECT_EQ(TempDir::Read(file), c.after) << c.name;
  }
}

TEST_F(ProfileTest, FailedWritesKeepTheFile) {
  EXPECT_FALSE(WritePrivateProfileString("A", "k", "v", dir_.File("no/such/dir/x.ini")));
  std::string file = dir_.Write("ro.ini", "[A]\nk=old\n");
  chmod(dir_.path().c_str(), 0500);  // the replacement cannot be created
  if (access(dir_.path().c_str(), W_OK) != 0) {  // (root may write anyway)
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "new", file));
    EXPECT_EQ(TempDir::Read(file), "[A]\nk=old\n");
  }
  // The checks above are EXPECT and not ASSERT, so a failure still reaches this line. In a folder
  // left at 0500 an ordinary user could not delete ro.ini.
  chmod(dir_.path().c_str(), 0700);
}

TEST_F(ProfileTest, EnumeratesSectionsAndKeys) {
  std::string file = dir_.Write("a.ini", kSample);
  // Sections come in file order and in the file's spelling, without the blanks inside the
  // brackets. Repeats are listed, not merged, so "Start" and "start" both appear.
  EXPECT_EQ(GetPrivateProfileSectionNames(file),
            (std::vector<std::string>{"Start", "\xC4nderung", "start", "Other"}));
  // Only the first Start section is read, so "Later" is absent, yet both spellings of "Position"
  // are listed although a lookup returns just the first.
  EXPECT_EQ(GetPrivateProfileKeyNames("START", file),
            (std::vector<std::string>{"Position", "Quoted", "Single", "Half", "Empty", "position"}));
  EXPECT_TRUE(GetPrivateProfileKeyNames("Nowhere", file).empty());
  EXPECT_TRUE(GetPrivateProfileSectionNames(dir_.File("missing.ini")).empty());
}

TEST_F(ProfileTest, FindsFilesAsWindowsNamesThem) {
  // A bare name lies in the Windows directory's stand-in.
  EXPECT_EQ(WindowsDirectory(), config_.path() + "/zemdra");
  mkdir(WindowsDirectory().c_str(), 0700);
  ASSERT_TRUE(WritePrivateProfileString("WinZEM", "PrivVerz", "/home/x", kWinIni));
  EXPECT_EQ(TempDir::Read(WindowsDirectory() + "/WIN.INI"), "[WinZEM]\r\nPrivVerz=/home/x\r\n");
  EXPECT_EQ(GetPrivateProfileString("winzem", "privverz", "", "win.ini"), "/home/x");
  // Other names may use backslashes and another letter case.
  dir_.Write("CVNRUN.INI", "[Tips]\r\nBeimStart=0\r\n");
  std::string stored = dir_.path() + "\\cvnrun.ini";
  EXPECT_EQ(GetPrivateProfileInt("Tips", "BeimStart", 1, stored), 0);
  // Must replace the existing file: taken literally, the stored name would create a second one,
  // and CVNRUN.INI would still hold 0.
  ASSERT_TRUE(WritePrivateProfileString("Tips", "BeimStart", "1", stored));
  EXPECT_EQ(TempDir::Read(dir_.File("CVNRUN.INI")), "[Tips]\r\nBeimStart=1\r\n");
  // A relative $XDG_CONFIG_HOME does not count.
  setenv("XDG_CONFIG_HOME", "relative", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(WindowsDirectory(), "/home/someone/.config/zemdra");
}

TEST_F(ProfileTest, RegistryKeepsStringValuesExactly) {
  std::string value = "old";
  EXPECT_FALSE(RegQueryStringValue("Software\\Pellworth\\cvnrun", "PrivateDir", value));
  EXPECT_EQ(value, "");
  // A plain INI read strips outer blanks and one pair of quotes. The registry stores a value
  // inside a pair of its own, as the raw file below shows for "a=b;c", so only that pair comes off
  // on reading and the value returns whole.
  struct Case { const char* value; } cases[] = {{"C:\\CVN"}, {"  blanks  "}, {"\"quoted\""}, {""}, {"a=b;c"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(RegSetStringValue("Software\\Pellworth\\cvnrun", "PrivateDir", c.value)) << c.value;
    EXPECT_TRUE(RegQueryStringValue("SOFTWARE\\pellworth\\CVNRUN", "privatedir", value));
    EXPECT_EQ(value, c.value);
  }
  EXPECT_FALSE(RegSetStringValue("Software\\Pellworth\\cvnrun", "PrivateDir", "two\nlines"));
  EXPECT_EQ(RegistryFilePath(), config_.path() + "/zemdra/registry.ini");
  EXPECT_EQ(TempDir::Read(RegistryFilePath()), "[Software\\Pellworth\\cvnrun]\r\nPrivateDir=\"a=b;c\"\r\n");
  struct stat st;
  ASSERT_EQ(stat(WindowsDirectory().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The file holds the bound project's stored password: one that others could
// read (made by hand or by an older program) is narrowed to its owner when a
// value is written.
TEST_F(ProfileTest, RegistryFileIsNarrowedToItsOwner) {
  // Masking with 0700 keeps the owner's bits and drops the rest: 0644 must become 0600, while 0700
  // stays. The trace prints the mode in decimal, 420 for 0644.
  for (mode_t wide : {0644, 0666, 0604, 0640, 0700}) {
    SCOPED_TRACE(wide);
    mkdir(WindowsDirectory().c_str(), 0700);
    std::ofstream(RegistryFilePath()) << "[Software\\Pellworth\\cvnrun]\r\nPrivateDir=\"x\"\r\n";
    ASSERT_EQ(chmod(RegistryFilePath().c_str(), wide), 0);
    // Goes to another section, so the query below shows that PrivateDir survived the narrowing.
    ASSERT_TRUE(RegSetStringValue("Software\\Pellworth\\cvnrun\\Projekt", "Passwort", "geheim"));
    struct stat st;
    ASSERT_EQ(stat(RegistryFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, wide & 0700);
    std::string value;
    EXPECT_TRUE(RegQueryStringValue("Software\\Pellworth\\cvnrun", "PrivateDir", value));
    EXPECT_EQ(value, "x");
  }
}

}  // namespace
}  // namespace zem::platform
// clang-format on
