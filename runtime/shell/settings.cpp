/*
 * Loads and saves the program's settings in an INI file, and keeps the path, password and code of
 * a bound project in the registry. The private directory has to be found first, because it decides
 * where the INI file lies: LoadSettings takes it from the registry or older fallbacks, builds the
 * file path from it and then reads the sections. SaveSettings goes the same way in reverse, with
 * the registry first. Small helpers turn texts into numbers, choices, fonts and window positions
 * and replace unusable input with defaults. The system settings directory is the one piece of
 * state shared between calls.
 */
#include "runtime/shell/settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/codepage.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/krpath.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

namespace zp = zem::platform;

// Ends in a backslash because the program name is appended directly.
constexpr const char* kRegistryKeyBase = "Software\\Pellworth\\";
constexpr const char* kRegistryFallbackKey = "Software\\Pellworth\\Calveron\\3.0";
constexpr const char* kPrivateDirValue = "PrivateDir";

// The settings file as the profile functions take it (UTF-8).
struct SettingsFile {
  std::string name;
  explicit SettingsFile(const char* storedPath) : name(zp::Cp1252ToUtf8(storedPath)) {}
};

// The user's login name (CP1252): the station name until one is set.
std::string LoginName() {
  // The account database comes first, then LOGNAME, then USER. An empty entry counts as missing,
  // and with none of them the result is an empty string.
  const char* name = nullptr;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name && *pw->pw_name)
    name = pw->pw_name;
  if (!name) name = std::getenv("LOGNAME");
  if (!name || !*name) name = std::getenv("USER");
  return name ? zp::Utf8ToCp1252(name) : std::string();
}

// The file name of the program's path without directory and extension.
void ProgramName(char* destination, int n, const char* programBasePath) {
  SplitPathFileName(destination, programBasePath ? programBasePath : "", n);
  // Only the last extension goes: "app.v2.exe" becomes "app.v2". A null program path gives an
  // empty name.
  if (char* dot = std::strrchr(destination, '.')) *dot = 0;
}

// At most n characters are kept, so destination needs n + 1 bytes; the callers size their buffers
// that way (text[41] with 40).
void ReadText(const SettingsFile& file, const char* section, const char* key, const char* def,
              char* destination, int n) {
  std::string value = zp::GetPrivateProfileString(section, key, def, file.name);
  CopyStringBounded(destination, value.c_str(), n);
}

void WriteText(const SettingsFile& file, const char* section, const char* key, const char* value) {
  zp::WritePrivateProfileString(section, key, value, file.name);
}

void WriteNumber(const SettingsFile& file, const char* section, const char* key, long value) {
  // Room for a 64-bit long: up to 20 characters with the sign, plus the terminator.
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  WriteText(file, section, key, text);
}

// A long read with ParseLongChecked; a text that is no number gives fallback.
int32_t ReadLong(const SettingsFile& file, const char* section, const char* key, const char* def,
                 int32_t fallback) {
  char text[41];
  ReadText(file, section, key, def, text, 40);
  // The parser may have touched value before it met an error, so the fallback is returned
  // explicitly when errorPos is not 0.
  int32_t value = fallback;
  int32_t errorPos = 0;
  ParseLongChecked(text, &value, &errorPos);
  return errorPos == 0 ? value : fallback;
}

// "Immer" or "Ja" (any case) against anything else.
bool ReadChoice(const SettingsFile& file, const char* section, const char* key, const char* def,
                const char* yes) {
  // A missing key yields def, so passing the same word as def and yes makes the choice true until
  // the file says otherwise.
  char text[41];
  ReadText(file, section, key, def, text, 40);
  return StringsEqualNoCase(text, yes);
}

// The directory is a function-local static, created on first use and therefore ready even for
// calls during static initialization. The reference lets SetSystemSettingsDirectory replace it.
std::string& SystemSettingsDirectory() {
  static std::string directory = "/etc";
  return directory;
}

// The first text that is not empty wins: the program's own registry key, the shared key, the
// machine's INI file, then the [WinZEM] section of win.ini. The text is tested rather than the
// query's result, so an empty registry value also passes on to the next source.
std::string PrivateDirFromFallbacks(const char* program) {
  std::string value;
  zp::RegQueryStringValue(std::string(kRegistryKeyBase) + program, kPrivateDirValue, value);
  if (value.empty()) zp::RegQueryStringValue(kRegistryFallbackKey, kPrivateDirValue, value);
  if (value.empty()) {
    // The machine's file, not the user's; found whatever the case of its name.
    std::string machineIni = SystemSettingsDirectory() + "/" + zp::Cp1252ToUtf8(program) + ".ini";
    value = zp::GetPrivateProfileString("Netzwerk", "PrivVerz", "", machineIni);
  }
  if (value.empty()) value = zp::GetPrivateProfileString("WinZEM", "PrivVerz", "", zp::kWinIni);
  return value;
}

}  // namespace

// PrivateDir must be filled before the call, as it chooses the folder. With PrivateDir "C:\DATA"
// and program "APP" the result is "C:\DATA\APP.INI". The path is CP1252; SettingsFile converts it
// for the profile functions.
void BuildSettingsFilePath(const TControllerSettings& controller, char* buffer, int length,
                           const char* programBasePath) {
  char program[261];
  ProgramName(program, 260, programBasePath);
  if (controller.PrivateDir[0]) {
    CopyStringBounded(buffer, controller.PrivateDir, length);
    AppendStringBounded(buffer, "\\", length);
  } else {
    // Without a private directory the settings stay in the user's own
    // configuration folder: the root directory is not the user's to write.
    CopyStringBounded(buffer, zp::Utf8ToCp1252(zp::ConfigHomeDirectory()).c_str(), length);
    AppendStringBounded(buffer, "/", length);
  }
  AppendStringBounded(buffer, program, length);
  AppendStringBounded(buffer, ".INI", length);
}

// Null or an empty text restores the default "/etc".
void SetSystemSettingsDirectory(const char* directory) {
  SystemSettingsDirectory() = directory && *directory ? directory : "/etc";
}

// Reads "face, size, Mono", where size and Mono may be missing: "Arial" alone gives height 12 and
// weight 400. A null or empty value leaves the font wholly at its defaults, without the 400.
void ParseFontSetting(const char* value, zem::ui::LogFont& font) {
  font = zem::ui::LogFont{};
  if (IsNullOrEmptyString(value)) return;
  GetSeparatedItem(value, ',', 0, font.lfFaceName, 31);
  char item[41];
  if (GetSeparatedItem(value, ',', 1, item, 40)) {
    int32_t size = 0;
    int32_t errorPos = 0;
    ParseLongChecked(item, &size, &errorPos);  // no number: the height stays 0
    font.lfHeight = size;
  } else {
    font.lfHeight = 12;
  }
  font.lfWeight = 400;
  if (GetSeparatedItem(value, ',', 2, item, 40)) {
    // FormatFontSetting writes a blank after each comma, which must go before the word is
    // compared.
    TrimLeadingBlanks(item);
    if (StringsEqualNoCase(item, "MONO")) font.lfPitchAndFamily = 0x30;
  }
}

// The counterpart of ParseFontSetting: Arial with height 12 becomes "Arial, 12". A height of 0 or
// less gives false and an empty text, and the callers then write nothing, leaving the stored font
// entry as it was.
bool FormatFontSetting(const zem::ui::LogFont& font, char* destination, int n) {
  destination[0] = 0;
  if (font.lfHeight <= 0) return false;
  char size[16];
  std::snprintf(size, sizeof size, "%d", int(font.lfHeight));
  char face[32];
  CopyStringBounded(face, font.lfFaceName, 31);
  AppendStringBounded(destination, face, n);
  AppendStringBounded(destination, ", ", n);
  AppendStringBounded(destination, size, n);
  if (font.lfPitchAndFamily & 0x30) AppendStringBounded(destination, ", Mono", n);
  return true;
}

// At least four items are needed, otherwise the defaults of WindowPlacement stay. The fifth,
// State, is optional: "10, 20, 300, 200" sets the position and size and leaves State alone.
WindowPlacement ParseWindowPosition(const char* value, int32_t screenWidth, int32_t screenHeight) {
  WindowPlacement p;
  if (CountSeparatedItems(value, ',') >= 4) {
    int32_t* fields[] = {&p.X, &p.Y, &p.Width, &p.Height, &p.State};
    for (int i = 0; i < 5; i++) {
      char item[11];
      if (!GetSeparatedItem(value, ',', i, item, 10)) break;
      int32_t errorPos = 0;
      ParseLongUnchecked(item, fields[i], &errorPos);
    }
  }
  // Applies to parsed and default values alike. On a screen 1024 wide, X = 1500 becomes 0, so the
  // window does not start beyond the right edge; a negative width or height stands for the full
  // screen size.
  if (p.X < 0 || p.X > screenWidth) p.X = 0;
  if (p.Y < 0 || p.Y > screenHeight) p.Y = 0;
  if (p.Width < 0) p.Width = screenWidth;
  if (p.Height < 0) p.Height = screenHeight;
  return p;
}

// Serves both the "Editor" and the "Memos" section, which use the same keys.
void ReadEditorSettings(const char* section, EditorSettings& settings, const char* file) {
  SettingsFile f(file);
  // A text that is no number keeps the default, as values out of range do.
  int32_t tabWidth = ReadLong(f, section, "Tab-Weite", "2", 2);
  // The range is checked on the 32-bit value before it is narrowed; 65540 would otherwise turn
  // into 4 and pass as valid. The limits 0 and 50 are themselves allowed.
  settings.TabWidth = tabWidth < 0 || tabWidth > 50 ? 2 : int16_t(tabWidth);
  char font[81];
  ReadText(f, section, "Schriftart", "Arial", font, 80);
  ParseFontSetting(font, settings.Font);
}

void WriteEditorSettings(const char* section, const EditorSettings& settings, const char* file) {
  SettingsFile f(file);
  char font[81];
  if (FormatFontSetting(settings.Font, font, 80)) WriteText(f, section, "Schriftart", font);
  WriteNumber(f, section, "Tab-Weite", settings.TabWidth);
}

// The order matters: PrivateDir is settled first, then the path derived from it, and only then is
// the file read. Each entry has a default, so a missing file still gives a complete set of
// settings.
void LoadSettings(TSettings& settings, const char* programBasePath, int32_t screenWidth,
                  int32_t screenHeight) {
  TControllerSettings& c = settings.Controller;
  TBaseWindowSettings& w = settings.Window;
  char program[261];
  ProgramName(program, 260, programBasePath);
  CopyStringBounded(c.PrivateDir, PrivateDirFromFallbacks(program).c_str(), 260);

  char path[kSettingsPathLength + 1];
  BuildSettingsFilePath(c, path, kSettingsPathLength, programBasePath);
  SettingsFile f(path);

  c.TipsAtStart = zp::GetPrivateProfileInt("Tips", "BeimStart", 1, f.name) != 0;
  char text[81];
  // The text buffer is shared by several entries, so each must be parsed before the next read
  // overwrites it.
  ReadText(f, "Start", "Position", "", text, 40);
  w.Placement = ParseWindowPosition(text, screenWidth, screenHeight);
  ReadText(f, "Start", "Setup-Verzeichnis", "", c.SetupDir, 255);

  ReadText(f, "Datenbankjobs", "Schriftart", "Courier New, 120, Mono", text, 80);
  ParseFontSetting(text, w.JobFont);
  // Only "Immer" switches this on; SaveSettings writes "Standard" for off, which is simply a
  // different word.
  w.AdlAutoNumber = ReadChoice(f, "ADL", "Auto-Nummer", "Immer", "Immer");
  c.AdlSwitching = ReadChoice(f, "ADL", "ADL-Umschaltung", "Immer", "Immer");
  w.IndexPageSize = ReadLong(f, "Einstellungen", "Index-Seite", "4096", 4096);
  w.PictureBlockSize = ReadLong(f, "Einstellungen", "Bild-Block", "512", 512);
  ReadEditorSettings("Editor", w.TextEditor, path);
  ReadEditorSettings("Memos", w.MemoEditor, path);

  // \xDF is the sharp s in CP1252. The key must have the same bytes here and in SaveSettings, or
  // the stored port would not be found again.
  ReadText(f, "Modem", "Anschlu\xDF", "", c.ModemPort, 4);
  c.ToneDialling = ReadChoice(f, "Modem", "Tonwahl", "Nein", "Ja");
  ReadText(f, "Werkzeuge", "Hilfe-Compiler", "", w.HelpCompiler, 259);
  ReadText(f, "Werkzeuge", "Compress", "Nein", w.Compress, 259);
  ReadText(f, "Werkzeuge", "WWW-Browser", "", c.BrowserPath, 259);

  ReadText(f, "Netzwerk", "StatName", "", c.StationName, 11);
  // The login name is cut to 11 characters like a stored one. SaveSettings writes it out, so from
  // then on it is read as an ordinary station name.
  if (!c.StationName[0]) CopyStringBounded(c.StationName, LoginName().c_str(), 11);
  c.StationNumber = ReadLong(f, "Netzwerk", "StatNr", "0", 0);
  ReadText(f, "Netzwerk", "NetzVerz", "Auto", c.NetworkDirs, 254);
  ReadText(f, "Netzwerk", "NLVerz", "", c.ReadOnlyPaths, 39);
  ReadText(f, "Netzwerk", "Takt", "1", text, 40);
  c.Takt = 1;
  int32_t errorPos = 0;
  ParseShortChecked(text, &c.Takt, &errorPos);
  // Set again because a failed parse may have changed the value.
  if (errorPos != 0) c.Takt = 1;

  ReadText(f, "Benutzer", "Firma", "", w.UserCompany, 40);
  ReadText(f, "Benutzer", "Name", "", w.UserName, 40);
  ReadText(f, "Absender", "Firma1", "", w.SenderCompany1, 40);
  ReadText(f, "Absender", "Firma2", "", w.SenderCompany2, 40);
  ReadText(f, "Absender", "Abteilung", "", w.SenderDepartment, 40);
  ReadText(f, "Absender", "Vorname", "", w.SenderFirstName, 40);
  ReadText(f, "Absender", "Name", "", w.SenderName, 40);
  ReadText(f, "Absender", "Strasse", "", w.SenderStreet, 40);
  ReadText(f, "Absender", "PLZ", "", w.SenderPostalCode, 10);
  ReadText(f, "Absender", "Ort", "", w.SenderTown, 40);
}

// Expects the same programBasePath as LoadSettings, since the program name in it selects both the
// registry key and the INI file.
void SaveSettings(const TSettings& settings, const char* programBasePath) {
  const TControllerSettings& c = settings.Controller;
  const TBaseWindowSettings& w = settings.Window;
  char program[261];
  ProgramName(program, 260, programBasePath);
  // PrivateDir goes to the registry, the first place LoadSettings looks; it cannot be looked up in
  // a file whose location depends on it.
  zp::RegSetStringValue(std::string(kRegistryKeyBase) + program, kPrivateDirValue, c.PrivateDir);

  char path[kSettingsPathLength + 1];
  BuildSettingsFilePath(c, path, kSettingsPathLength, programBasePath);
  SettingsFile f(path);
  if (c.PrivateDir[0] == 0) {
    // The configuration folder may not exist yet.
    std::string folder = zp::ConfigHomeDirectory();
    // Creates each level in turn, since mkdir makes only one: "/home/u/.config" is tried as
    // "/home", "/home/u" and the whole path. The search starts at 1 to skip the leading slash. An
    // existing level is no error; any other failure ends the loop. At npos, substr returns the
    // whole path, so the last level is made before the loop stops. New folders are open to their
    // owner only.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
      std::string part = folder.substr(0, slash);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) break;
      if (slash == std::string::npos) break;
    }
  }

  WriteNumber(f, "Tips", "BeimStart", c.TipsAtStart);
  char text[81];
  // The order must match the fields array in ParseWindowPosition: X, Y, width, height, state.
  std::snprintf(text, sizeof text, "%d, %d, %d, %d, %d", int(w.Placement.X), int(w.Placement.Y),
                int(w.Placement.Width), int(w.Placement.Height), int(w.Placement.State));
  WriteText(f, "Start", "Position", text);
  WriteText(f, "Start", "Setup-Verzeichnis", c.SetupDir);

  // The entry is skipped when the font has no positive height, so an unusable font does not
  // replace the stored one.
  if (FormatFontSetting(w.JobFont, text, 80)) WriteText(f, "Datenbankjobs", "Schriftart", text);
  WriteEditorSettings("Editor", w.TextEditor, path);
  WriteEditorSettings("Memos", w.MemoEditor, path);
  // The words must match the ones LoadSettings compares with: "Immer" here, "Ja" for the tone
  // dialling below.
  WriteText(f, "ADL", "Auto-Nummer", w.AdlAutoNumber ? "Immer" : "Standard");
  WriteText(f, "ADL", "ADL-Umschaltung", c.AdlSwitching ? "Immer" : "Standard");
  WriteNumber(f, "Einstellungen", "Index-Seite", w.IndexPageSize);
  WriteNumber(f, "Einstellungen", "Bild-Block", w.PictureBlockSize);

  WriteText(f, "Modem", "Anschlu\xDF", c.ModemPort);
  WriteText(f, "Modem", "Tonwahl", c.ToneDialling ? "Ja" : "Nein");
  WriteText(f, "Werkzeuge", "Hilfe-Compiler", w.HelpCompiler);
  WriteText(f, "Werkzeuge", "Compress", w.Compress);
  WriteText(f, "Werkzeuge", "WWW-Browser", c.BrowserPath);

  WriteText(f, "Netzwerk", "PrivVerz", c.PrivateDir);
  WriteText(f, "Netzwerk", "StatName", c.StationName);
  WriteNumber(f, "Netzwerk", "StatNr", c.StationNumber);
  WriteText(f, "Netzwerk", "NetzVerz", c.NetworkDirs);
  WriteText(f, "Netzwerk", "NLVerz", c.ReadOnlyPaths);
  WriteNumber(f, "Netzwerk", "Takt", c.Takt);

  WriteText(f, "Benutzer", "Firma", w.UserCompany);
  WriteText(f, "Benutzer", "Name", w.UserName);
  WriteText(f, "Absender", "Firma1", w.SenderCompany1);
  WriteText(f, "Absender", "Firma2", w.SenderCompany2);
  WriteText(f, "Absender", "Abteilung", w.SenderDepartment);
  WriteText(f, "Absender", "Vorname", w.SenderFirstName);
  WriteText(f, "Absender", "Name", w.SenderName);
  WriteText(f, "Absender", "Strasse", w.SenderStreet);
  WriteText(f, "Absender", "PLZ", w.SenderPostalCode);
  WriteText(f, "Absender", "Ort", w.SenderTown);
}

// ---- The bound project ----

#ifndef CVN_BOUND_PROJECT_PATH
#define CVN_BOUND_PROJECT_PATH ""
#endif
#ifndef CVN_BOUND_PROJECT_PASSWORD
// The build can define these three macros; GetBoundProject uses each one only where the registry
// has no such value.
#define CVN_BOUND_PROJECT_PASSWORD ""
#endif
#ifndef CVN_BOUND_PROJECT_CODE
#define CVN_BOUND_PROJECT_CODE 0
#endif

namespace {

constexpr const char* kBoundPathValue = "Pfad";
constexpr const char* kBoundPasswordValue = "Passwort";
// \xFC is u umlaut in CP1252. The escape ends there because the following s is no hexadecimal
// digit.
constexpr const char* kBoundCodeValue = "Schl\xFCssel";

// A subkey of the program's own key: for program "APP" it ends in "APP\Projekt". Reading and
// writing both get it here, so they cannot drift apart.
std::string BoundProjectKey(const char* programBasePath) {
  char program[261];
  ProgramName(program, 260, programBasePath);
  return std::string(kRegistryKeyBase) + program + "\\Projekt";
}

}  // namespace

// Path, password and code are decided separately, so a registry path can go with a built-in
// password. The query's result decides, not the text it returns. The path buffer needs n + 1 bytes
// and storedPassword 41.
void GetBoundProject(const char* programBasePath, char* path, int n, char* storedPassword,
                     int32_t& code) {
  std::string key = BoundProjectKey(programBasePath);
  std::string value;
  if (zp::RegQueryStringValue(key, kBoundPathValue, value))
    CopyStringOrEmpty(path, value.c_str(), n);
  else
    CopyStringOrEmpty(path, CVN_BOUND_PROJECT_PATH, n);
  if (zp::RegQueryStringValue(key, kBoundPasswordValue, value))
    CopyStringOrEmpty(storedPassword, value.c_str(), 40);
  else
    CopyStringOrEmpty(storedPassword, CVN_BOUND_PROJECT_PASSWORD, 40);
  // Overwrites the password before the string is used again for the code. The copy in
  // storedPassword belongs to the caller, who has to wipe it.
  std::fill(value.begin(), value.end(), '\0');
  code = CVN_BOUND_PROJECT_CODE;
  if (zp::RegQueryStringValue(key, kBoundCodeValue, value)) {
    int32_t number = 0, errorPos = 0;
    ParseLongChecked(value.c_str(), &number, &errorPos);
    // A registry text that is no number leaves the built-in code in force.
    if (errorPos == 0) code = number;
  }
}

// The values are written in order and the first failure stops the rest, so false can mean that the
// path is already stored but the password or code is not. Null texts are stored as empty ones.
bool SetBoundProject(const char* programBasePath, const char* path, const char* storedPassword,
                     int32_t code) {
  std::string key = BoundProjectKey(programBasePath);
  char number[24];
  std::snprintf(number, sizeof number, "%ld", long(code));
  return zp::RegSetStringValue(key, kBoundPathValue, path ? path : "") &&
         zp::RegSetStringValue(key, kBoundPasswordValue, storedPassword ? storedPassword : "") &&
         zp::RegSetStringValue(key, kBoundCodeValue, number);
}

}  // namespace cvn
