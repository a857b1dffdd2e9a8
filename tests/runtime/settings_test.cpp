/*
 * Checks where the program's settings are looked for, how each value is read, limited or
 * defaulted, and what is written back. Loading first settles the private directory from the
 * registry or one of two older INI files, then reads cvnrun.INI there, or in the user's folder if
 * no directory is named. Saving chooses its file by the same rule and merges the values into what
 * the file already holds. Each test points XDG_CONFIG_HOME at a temporary folder before it loads
 * or saves, and puts the old value back afterwards.
 */
#include "runtime/shell/settings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "../base/temp_dir.h"
#include "platform/profile.h"
#include "platform/registry.h"

// Tables of CP1252 texts keep their hand layout.
// clang-format off
namespace cvn {
namespace {

using zem::testing::TempDir;
namespace zp = zem::platform;

// Its last part, without folders, names the settings file cvnrun.INI and matches the registry key
// the tests write to.
constexpr const char* kProgram = "/opt/zemdra/bin/cvnrun";
// The screen handed to LoadSettings. A window position is fitted to it, so the expected values of
// the Position cases depend on these two numbers.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

// $XDG_CONFIG_HOME in a temporary folder, and a private directory beside it.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied at once, because setenv may make the pointer from getenv invalid. The optional keeps
    // a variable that was not set apart from one set to an empty text, so that TearDown can
    // restore either.
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    // Made only after the variable is set, so that the path is worked out from the temporary
    // folder. The tests write WIN.INI and other files into it.
    mkdir(zp::WindowsDirectory().c_str(), 0700);
  }
  void TearDown() override {
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  // Names the private directory in the registry and writes the settings file.
  void UsePrivateDir(const std::string& content) {
    // A failure here leaves only this helper; the calling test runs on and is reported as failed.
    ASSERT_TRUE(zp::RegSetStringValue("Software\\Pellworth\\cvnrun", "PrivateDir", private_.path()));
    private_.Write("cvnrun.INI", content);
  }
  // Starts from fresh settings each time, so a value can only come from the files, the registry or
  // the defaults.
  TSettings Load() {
    TSettings s;
    LoadSettings(s, kProgram, kScreenWidth, kScreenHeight);
    return s;
  }
  TempDir config_;
  TempDir private_;
  std::optional<std::string> saved_;
};

// The places are asked in a fixed order: the program's registry key, the common registry key, the
// INI file in the Windows directory and WIN.INI. In the cases the later places stay filled while
// an earlier one should win, so a wrong order shows up as another path.
TEST_F(SettingsTest, FindsThePrivateDirectory) {
  // The machine's file, under a name of another letter case.
  TempDir machine;
  SetSystemSettingsDirectory(machine.path().c_str());
  const std::string winDirIni = machine.path() + "/CVNRUN.INI";
  const std::string winIni = zp::WindowsDirectory() + "/WIN.INI";
  // A null pointer means the entry is not written at all, while an empty string writes it without
  // a value. Both must let the search go on to the next place.
  struct Case {
    const char* own;       // registry value under the program's key
    const char* fallback;  // under "Calveron\3.0"
    const char* winDir;    // "Netzwerk"/"PrivVerz" of the Windows directory's file
    const char* win;       // "WinZEM"/"PrivVerz" of WIN.INI
    const char* expected;
  } cases[] = {
    {"/p/own", "/p/fb", "/p/wd", "/p/win", "/p/own"},
    {"", "/p/fb", "/p/wd", "/p/win", "/p/fb"},  // an empty value counts as missing
    {nullptr, nullptr, "/p/wd", "/p/win", "/p/wd"},
    {nullptr, "", nullptr, "/p/win", "/p/win"},
    {nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote, since a leftover entry in an earlier place would win
    // over the one under test. A file that is not there makes unlink fail, which does not matter
    // here.
    unlink(zp::RegistryFilePath().c_str());
    unlink(winDirIni.c_str());
    unlink(winIni.c_str());
    if (c.own) zp::RegSetStringValue("Software\\Pellworth\\cvnrun", "PrivateDir", c.own);
    if (c.fallback) zp::RegSetStringValue("Software\\Pellworth\\Calveron\\3.0", "PrivateDir", c.fallback);
    if (c.winDir) zp::WritePrivateProfileString("Netzwerk", "PrivVerz", c.winDir, winDirIni);
    if (c.win) zp::WritePrivateProfileString("WinZEM", "PrivVerz", c.win, winIni);
    EXPECT_STREQ(Load().Controller.PrivateDir, c.expected) << c.expected;
  }
  // The user's folder that stands for the Windows directory is not asked.
  unlink(winDirIni.c_str());
  // The last case left all four places empty, so this entry is the only one that could answer, and
  // the result must still be empty.
  zp::WritePrivateProfileString("Netzwerk", "PrivVerz", "/p/user", zp::WindowsDirectory() + "/cvnrun.INI");
  EXPECT_STREQ(Load().Controller.PrivateDir, "");
  // Undone before the temporary folder it points to goes out of scope, so that later tests do not
  // look there.
  SetSystemSettingsDirectory(nullptr);
}

TEST_F(SettingsTest, BuildsTheSettingsFilePath) {
  // The program's folders and its extension are dropped and ".INI" is added, whichever of the two
  // slashes the path uses. The directory is joined with a backslash even if it is written with
  // forward slashes. The limit counts characters without the closing null: "C:\CVN\" has 7, so a
  // length of 12 leaves 5 for the name, "CVNRU".
  struct Case { const char* privateDir; const char* program; int length; const char* expected; } cases[] = {
    {"C:\\CVN", "C:\\PROGRAMME\\CVNRUN.EXE", 260, "C:\\CVN\\CVNRUN.INI"},
    {"/home/u/cvn", "/opt/bin/cvnrun", 260, "/home/u/cvn\\cvnrun.INI"},
    {"", "/opt/bin/cvnrun", 260, nullptr},  // no private directory: the user's folder
    {"C:\\CVN", "CVNRUN.EXE", 12, "C:\\CVN\\CVNRU"},  // every step bounded
  };
  for (const auto& c : cases) {
    TControllerSettings controller;
    std::strcpy(controller.PrivateDir, c.privateDir);
    char buffer[261];
    BuildSettingsFilePath(controller, buffer, c.length, c.program);
    // The user's folder is known only when the test runs, so the table marks that case with a null
    // pointer and the path is put together here.
    EXPECT_EQ(buffer, c.expected ? std::string(c.expected) : config_.path() + "/cvnrun.INI");
  }
}

TEST_F(SettingsTest, WithoutAPrivateDirectoryTheUserFolderKeepsTheSettings) {
  // Two levels that do not exist yet, so saving has to create the whole path before it can write
  // the file.
  setenv("XDG_CONFIG_HOME", (config_.path() + "/new/config").c_str(), 1);  // not made yet
  TSettings s;
  // Differs from the default of 1, so reading back a 3 proves that the value came from the file.
  s.Controller.Takt = 3;
  std::strcpy(s.Window.SenderTown, "Kiel");
  SaveSettings(s, kProgram);
  EXPECT_NE(TempDir::Read(config_.path() + "/new/config/cvnrun.INI").find("Takt=3"), std::string::npos);
  TSettings again = Load();
  // Falling back to the user's folder is not recorded as a private directory, neither in the
  // settings nor for the next start.
  EXPECT_STREQ(again.Controller.PrivateDir, "");
  EXPECT_EQ(again.Controller.Takt, 3);
  EXPECT_STREQ(again.Window.SenderTown, "Kiel");
}

TEST_F(SettingsTest, DefaultsWithoutAnyFile) {
  // An empty settings file in a known directory: the directory is found, but every value has to
  // come from its default.
  UsePrivateDir("");
  TSettings s = Load();
  const TControllerSettings& c = s.Controller;
  const TBaseWindowSettings& w = s.Window;
  EXPECT_STREQ(c.PrivateDir, private_.path().c_str());
  EXPECT_EQ(c.TipsAtStart, 1);
  // Without a stored position all five numbers are 0.
  EXPECT_EQ(w.Placement.X + w.Placement.Y + w.Placement.Width + w.Placement.Height + w.Placement.State, 0);
  EXPECT_STREQ(w.JobFont.lfFaceName, "Courier New");
  EXPECT_EQ(w.JobFont.lfHeight, 120);
  EXPECT_EQ(w.JobFont.lfWeight, 400);
  // The same bits that the word Mono sets in a font value. The editor fonts below have 0 here and
  // are therefore written without that word.
  EXPECT_EQ(w.JobFont.lfPitchAndFamily, 0x30);
  EXPECT_EQ(w.AdlAutoNumber, 1);
  EXPECT_EQ(c.AdlSwitching, 1);
  EXPECT_EQ(w.IndexPageSize, 4096);
  EXPECT_EQ(w.PictureBlockSize, 512);
  for (const EditorSettings* e : {&w.TextEditor, &w.MemoEditor}) {
    EXPECT_EQ(e->TabWidth, 2);
    EXPECT_STREQ(e->Font.lfFaceName, "Arial");
    EXPECT_EQ(e->Font.lfHeight, 12);
    EXPECT_EQ(e->Font.lfPitchAndFamily, 0);
  }
  EXPECT_STREQ(c.ModemPort, "");
  EXPECT_EQ(c.ToneDialling, 0);
  EXPECT_STREQ(w.Compress, "Nein");
  EXPECT_STREQ(c.NetworkDirs, "Auto");
  EXPECT_STREQ(c.ReadOnlyPaths, "");
  EXPECT_EQ(c.StationNumber, 0);
  EXPECT_EQ(c.Takt, 1);
  // The station is named after the user's login until a name is set.
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  // The name keeps 11 characters, so a longer login is cut before it is compared.
  EXPECT_EQ(std::string(c.StationName), std::string(pw->pw_name).substr(0, 11));
}

TEST_F(SettingsTest, ReadsEachValueByItsRule) {
  using Check = std::function<void(const TSettings&)>;
  // Each case writes a file with a single entry and checks the fields it affects. Texts are cut to
  // their field: COM12 keeps 4 characters, the station name 11, the postal code 10. A number that
  // is malformed or out of range gives the default and is not cut or clamped: 8k gives 4096, a tab
  // width of 51 gives 2, a Takt of 40000 gives 1. A tab width of 0 is valid. Section names, keys
  // and words such as "immer" match in any letter case, but "Jawohl" does not count as "ja".
  struct Case { const char* section; const char* key; const char* value; Check check; } cases[] = {
    {"Tips", "BeimStart", "0", [](auto& s) { EXPECT_EQ(s.Controller.TipsAtStart, 0); }},
    {"Tips", "BeimStart", "7", [](auto& s) { EXPECT_EQ(s.Controller.TipsAtStart, 1); }},
    {"Start", "Position", "10, 20, 300, 400, 3", [](auto& s) {
       auto& p = s.Window.Placement;
       EXPECT_EQ(p.X, 10); EXPECT_EQ(p.Y, 20); EXPECT_EQ(p.Width, 300); EXPECT_EQ(p.Height, 400); EXPECT_EQ(p.State, 3); }},
    {"Start", "Position", "-5, 20, -1, -1, 2", [](auto& s) {
       // X lies left of the screen and becomes 0, while Y is kept. A width or height of -1 stands
       // for the whole screen, here 1280 by 1024.
       auto& p = s.Window.Placement;
       EXPECT_EQ(p.X, 0); EXPECT_EQ(p.Y, 20); EXPECT_EQ(p.Width, kScreenWidth); EXPECT_EQ(p.Height, kScreenHeight); EXPECT_EQ(p.State, 2); }},
    {"Start", "Position", "10, 20, 300", [](auto& s) {  // fewer than four items: all 0
       auto& p = s.Window.Placement;
       EXPECT_EQ(p.X, 0); EXPECT_EQ(p.Y, 0); EXPECT_EQ(p.Width, 0); EXPECT_EQ(p.Height, 0); EXPECT_EQ(p.State, 0); }},
    {"Start", "Position", "2000, 2000, 5, 6", [](auto& s) {  // off the screen; no state
       // 2000 lies beyond both 1280 and 1024, so each coordinate goes back to 0. The size is kept
       // however small it is, and the missing fifth number gives a state of 0.
       auto& p = s.Window.Placement;
       EXPECT_EQ(p.X, 0); EXPECT_EQ(p.Y, 0); EXPECT_EQ(p.Width, 5); EXPECT_EQ(p.Height, 6); EXPECT_EQ(p.State, 0); }},
    {"Start", "Setup-Verzeichnis", "D:\\SETUP", [](auto& s) { EXPECT_STREQ(s.Controller.SetupDir, "D:\\SETUP"); }},
    {"Datenbankjobs", "Schriftart", "Times New Roman, 100, mono", [](auto& s) {
       // Only commas separate the parts, so the name may contain spaces.
       EXPECT_STREQ(s.Window.JobFont.lfFaceName, "Times New Roman");
       EXPECT_EQ(s.Window.JobFont.lfHeight, 100); EXPECT_EQ(s.Window.JobFont.lfPitchAndFamily, 0x30); }},
    {"Datenbankjobs", "Schriftart", "", [](auto& s) {  // empty: the whole font zeroed
       // An entry that is present but empty is not the same as a missing one: Courier New and its
       // size do not come back.
       EXPECT_STREQ(s.Window.JobFont.lfFaceName, "");
       EXPECT_EQ(s.Window.JobFont.lfHeight, 0); EXPECT_EQ(s.Window.JobFont.lfWeight, 0); }},
    {"Datenbankjobs", "Schriftart", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefgh, x, Fett", [](auto& s) {
       // The name has 34 letters and loses the last 3. "x" is no number and gives a size of 0, and
       // a third word other than Mono is ignored, so "Fett" changes neither the weight nor the
       // pitch.
       EXPECT_STREQ(s.Window.JobFont.lfFaceName, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcde");  // 31 characters
       EXPECT_EQ(s.Window.JobFont.lfHeight, 0); EXPECT_EQ(s.Window.JobFont.lfWeight, 400);
       EXPECT_EQ(s.Window.JobFont.lfPitchAndFamily, 0); }},
    {"ADL", "Auto-Nummer", "Standard", [](auto& s) { EXPECT_EQ(s.Window.AdlAutoNumber, 0); }},
    {"ADL", "ADL-Umschaltung", "iMMER", [](auto& s) { EXPECT_EQ(s.Controller.AdlSwitching, 1); }},
    {"ADL", "ADL-Umschaltung", "nie", [](auto& s) { EXPECT_EQ(s.Controller.AdlSwitching, 0); }},
    {"Einstellungen", "Index-Seite", "8192", [](auto& s) { EXPECT_EQ(s.Window.IndexPageSize, 8192); }},
    {"Einstellungen", "Index-Seite", "8k", [](auto& s) { EXPECT_EQ(s.Window.IndexPageSize, 4096); }},
    {"Einstellungen", "Bild-Block", "x", [](auto& s) { EXPECT_EQ(s.Window.PictureBlockSize, 512); }},
    {"Editor", "Tab-Weite", "8", [](auto& s) { EXPECT_EQ(s.Window.TextEditor.TabWidth, 8); }},
    {"Editor", "Tab-Weite", "51", [](auto& s) { EXPECT_EQ(s.Window.TextEditor.TabWidth, 2); }},
    {"Editor", "Tab-Weite", "-1", [](auto& s) { EXPECT_EQ(s.Window.TextEditor.TabWidth, 2); }},
    {"Editor", "Tab-Weite", "abc", [](auto& s) { EXPECT_EQ(s.Window.TextEditor.TabWidth, 2); }},
    {"Memos", "Tab-Weite", "0", [](auto& s) { EXPECT_EQ(s.Window.MemoEditor.TabWidth, 0); }},
    {"Memos", "Schriftart", "Courier New, 9", [](auto& s) {
       EXPECT_STREQ(s.Window.MemoEditor.Font.lfFaceName, "Courier New");
       EXPECT_EQ(s.Window.MemoEditor.Font.lfHeight, 9);
       // The two editors read their fonts from sections of their own, so the entry under Memos
       // leaves the text editor at its default.
       EXPECT_STREQ(s.Window.TextEditor.Font.lfFaceName, "Arial"); }},
    {"Modem", "Anschlu\xDF", "COM12", [](auto& s) { EXPECT_STREQ(s.Controller.ModemPort, "COM1"); }},
    {"MODEM", "anschlu\xDF", "COM2", [](auto& s) { EXPECT_STREQ(s.Controller.ModemPort, "COM2"); }},
    {"Modem", "Tonwahl", "ja", [](auto& s) { EXPECT_EQ(s.Controller.ToneDialling, 1); }},
    {"Modem", "Tonwahl", "Jawohl", [](auto& s) { EXPECT_EQ(s.Controller.ToneDialling, 0); }},
    {"Werkzeuge", "WWW-Browser", "/usr/bin/firefox", [](auto& s) { EXPECT_STREQ(s.Controller.BrowserPath, "/usr/bin/firefox"); }},
    {"Netzwerk", "StatName", "Station-Nummer-12", [](auto& s) { EXPECT_STREQ(s.Controller.StationName, "Station-Num"); }},
    {"Netzwerk", "StatNr", "34", [](auto& s) { EXPECT_EQ(s.Controller.StationNumber, 34); }},
    {"Netzwerk", "StatNr", "34a", [](auto& s) { EXPECT_EQ(s.Controller.StationNumber, 0); }},
    {"Netzwerk", "NetzVerz", "F:\\;G:\\", [](auto& s) { EXPECT_STREQ(s.Controller.NetworkDirs, "F:\\;G:\\"); }},
    {"Netzwerk", "NetzVerz", "", [](auto& s) { EXPECT_STREQ(s.Controller.NetworkDirs, ""); }},
    {"Netzwerk", "NLVerz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdef", [](auto& s) {
       // 39 of the 42 characters are kept.
       EXPECT_STREQ(s.Controller.ReadOnlyPaths, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc"); }},
    {"Netzwerk", "Takt", "5", [](auto& s) { EXPECT_EQ(s.Controller.Takt, 5); }},
    {"Netzwerk", "Takt", "40000", [](auto& s) { EXPECT_EQ(s.Controller.Takt, 1); }},
    {"Absender", "PLZ", "12345-67890-X", [](auto& s) { EXPECT_STREQ(s.Window.SenderPostalCode, "12345-6789"); }},
    {"Absender", "Name", "M\xFCller", [](auto& s) {
       // The key "Name" also exists in the section Benutzer, and the sender's name must not turn
       // up as the user's.
       EXPECT_STREQ(s.Window.SenderName, "M\xFCller"); EXPECT_STREQ(s.Window.UserName, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.value);
    // The file holds nothing but this entry, so no case can see the value of the one before it.
    UsePrivateDir(std::string("[") + c.section + "]\r\n" + c.key + "=" + c.value + "\r\n");
    c.check(Load());
  }
}

TEST_F(SettingsTest, SavesEveryValueAndReadsItBack) {
  // An existing file with a comment, a number and a font without a size, to show that saving
  // merges into the file and does not replace it.
  UsePrivateDir("; kept\r\n[Netzwerk]\r\nStatNr=7\r\n[Memos]\r\nSchriftart=Arial\r\n");
  // Loaded first so that the settings know their private directory and carry the station number 7
  // into the save.
  TSettings s = Load();
  s.Window.Placement = {-5, 20, 640, 480, 1};  // written as held
  std::strcpy(s.Window.SenderTown, "K\xF6ln");
  std::strcpy(s.Controller.ModemPort, "COM2");
  s.Controller.ToneDialling = 1;
  s.Window.AdlAutoNumber = 0;
  // The section Editor therefore gets no Schriftart line, and the name set next must not appear
  // anywhere in the file.
  s.Window.TextEditor.Font.lfHeight = 0;  // a size of 0 writes no font
  std::strcpy(s.Window.TextEditor.Font.lfFaceName, "Unused");
  SaveSettings(s, kProgram);

  // Compared byte for byte, so the order of sections and keys counts too. A known key is rewritten
  // where it stands, as "Arial" becomes "Arial, 12" under Memos. Missing keys follow at the end of
  // their section, and missing sections go to the end of the file, each after an empty line. A new
  // setting needs its line here, in the place where saving writes it.
  std::string expected =
      "; kept\r\n"
      "[Netzwerk]\r\n"
      "StatNr=7\r\n"
      "PrivVerz=" + private_.path() + "\r\n"
      "StatName=" + std::string(getpwuid(getuid())->pw_name).substr(0, 11) + "\r\n"
      "NetzVerz=Auto\r\n"
      "NLVerz=\r\n"
      "Takt=1\r\n"
      "[Memos]\r\n"
      "Schriftart=Arial, 12\r\n"
      "Tab-Weite=2\r\n"
      "\r\n[Tips]\r\nBeimStart=1\r\n"
      "\r\n[Start]\r\nPosition=-5, 20, 640, 480, 1\r\nSetup-Verzeichnis=\r\n"
      "\r\n[Datenbankjobs]\r\nSchriftart=Courier New, 120, Mono\r\n"
      "\r\n[Editor]\r\nTab-Weite=2\r\n"
      "\r\n[ADL]\r\nAuto-Nummer=Standard\r\nADL-Umschaltung=Immer\r\n"
      "\r\n[Einstellungen]\r\nIndex-Seite=4096\r\nBild-Block=512\r\n"
      "\r\n[Modem]\r\nAnschlu\xDF=COM2\r\nTonwahl=Ja\r\n"
      "\r\n[Werkzeuge]\r\nHilfe-Compiler=\r\nCompress=Nein\r\nWWW-Browser=\r\n"
      "\r\n[Benutzer]\r\nFirma=\r\nName=\r\n"
      "\r\n[Absender]\r\nFirma1=\r\nFirma2=\r\nAbteilung=\r\nVorname=\r\nName=\r\nStrasse=\r\nPLZ=\r\nOrt=K\xF6ln\r\n";
  EXPECT_EQ(TempDir::Read(private_.File("cvnrun.INI")), expected);

  std::string value;
  // Saving leaves the directory named in the registry as well, where the next start looks first.
  EXPECT_TRUE(zp::RegQueryStringValue("Software\\Pellworth\\cvnrun", "PrivateDir", value));
  EXPECT_EQ(value, private_.path());
  // The Windows directory's file gets no "PrivVerz".
  EXPECT_FALSE(zp::ReadPrivateProfileValue("Netzwerk", "PrivVerz", zp::WindowsDirectory() + "/cvnrun.INI"));

  TSettings again = Load();
  // The file still says -5; only the loaded value is moved to the edge of the screen.
  EXPECT_EQ(again.Window.Placement.X, 0);  // fitted to the screen on reading
  EXPECT_EQ(again.Window.Placement.Width, 640);
  EXPECT_STREQ(again.Window.SenderTown, "K\xF6ln");
  EXPECT_EQ(again.Controller.ToneDialling, 1);
  // The number that was in the file before the save has come through both loads and the save
  // between them.
  EXPECT_EQ(again.Controller.StationNumber, 7);
  EXPECT_STREQ(again.Window.TextEditor.Font.lfFaceName, "Arial");  // the default again
}

TEST_F(SettingsTest, FontValuesRoundTrip) {
  // Reading accepts loose spacing and any letter case, and writing gives one fixed form. A missing
  // size is read as 12 and therefore written out. Words other than Mono are lost on the way, so
  // "Arial, 10, Fett" comes back as "Arial, 10".
  struct Case { const char* in; const char* out; } cases[] = {
    {"Courier New, 120, Mono", "Courier New, 120, Mono"},
    {"Arial", "Arial, 12"},
    {"Arial,10,   MONO", "Arial, 10, Mono"},
    {"Arial, 10, Fett", "Arial, 10"},
    {"Arial, -3", nullptr},  // no positive size: not written
    {"", nullptr},
  };
  for (const auto& c : cases) {
    zem::ui::LogFont font;
    ParseFontSetting(c.in, font);
    // One more than the length passed on, for the closing null.
    char out[81];
    EXPECT_EQ(FormatFontSetting(font, out, 80), c.out != nullptr) << c.in;
    // When the font is refused the buffer may hold nothing, so it is read only after a success.
    if (c.out) {
      EXPECT_STREQ(out, c.out) << c.in;
    }
  }
  zem::ui::LogFont chosen;  // a font whose family has one of the bits 0x30
  std::strcpy(chosen.lfFaceName, "Lucida");
  chosen.lfHeight = 90;
  // FF_SWISS is 0x20 and FIXED_PITCH is 0x01, together 0x21. Masked with 0x30 that leaves 0x20,
  // which is not 0, so the font is written with Mono although it does not have both bits.
  chosen.lfPitchAndFamily = zem::ui::FF_SWISS | zem::ui::FIXED_PITCH;
  char out[81];
  ASSERT_TRUE(FormatFontSetting(chosen, out, 80));
  EXPECT_STREQ(out, "Lucida, 90, Mono");
}

}  // namespace
}  // namespace cvn
// clang-format on
