// The runtime's per-user settings: where they live and how each value is
// read and written. The private directory comes from the registry (value
// "PrivateDir" of "Software\Pellworth\<program>", else of
// "Software\Pellworth\Calveron\3.0"), else from the machine's "<program>.ini"
// in /etc (section "Netzwerk", key "PrivVerz"; read only), else from WIN.INI
// (section "WinZEM", key "PrivVerz"); every other value lies in
// "<program>.INI" in the private directory, or in the user's configuration
// folder while there is none. The registry and WIN.INI are the stand-ins of
// platform/registry.h and platform/profile.h (both under
// $XDG_CONFIG_HOME/zemdra).
//
// The values have two owners: the project controller (private directory,
// network values, setup directory, modem, browser, tips and ADL switching)
// and the base window (placement, fonts, editors, tools, user and sender
// data). The network values (network directories, private directory, station
// number and name, read-only paths) are merged with the engine's network
// parameters when a project opens; that merge belongs to the project
// controller, and the defaults it fills in are to be stored back here.
//
// Texts are CP1252 and held in buffers of n characters plus the terminator;
// longer values are cut. Paths are in the stored form ('\' allowed) and are
// turned into native file names only when a file is opened.
#pragma once

#include <cstdint>

#include "platform/ui/logfont.h"

namespace cvn {

// The main window's placement as "Start"/"Position" stores it; State is the
// window's show state.
struct WindowPlacement {
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t State = 0;
};

// A text editor's tab width and font (its height field holds whole points).
struct EditorSettings {
  int16_t TabWidth = 2;
  zem::ui::LogFont Font;
};

struct TControllerSettings {
  char PrivateDir[261] = {};
  char NetworkDirs[255] = {};   // "NetzVerz": shared paths, "Auto" every remote drive
  char ReadOnlyPaths[40] = {};  // "NLVerz"
  char StationName[12] = {};
  int32_t StationNumber = 0;
  int16_t Takt = 1;  // timer ticks between looks for other stations' changes
  char SetupDir[256] = {};
  char ModemPort[5] = {};  // "COM2"
  uint8_t ToneDialling = 0;
  char BrowserPath[260] = {};
  uint8_t TipsAtStart = 1;
  uint8_t AdlSwitching = 1;
};

struct TBaseWindowSettings {
  WindowPlacement Placement;
  zem::ui::LogFont JobFont;  // height field: tenths of a point
  uint8_t AdlAutoNumber = 1;
  int32_t IndexPageSize = 4096;
  int32_t PictureBlockSize = 512;
  EditorSettings TextEditor;
  EditorSettings MemoEditor;
  char HelpCompiler[260] = {};
  char Compress[260] = {};
  char UserCompany[41] = {};
  char UserName[41] = {};
  char SenderCompany1[41] = {};
  char SenderCompany2[41] = {};
  char SenderDepartment[41] = {};
  char SenderFirstName[41] = {};
  char SenderName[41] = {};
  char SenderStreet[41] = {};
  char SenderPostalCode[11] = {};
  char SenderTown[41] = {};
};

struct TSettings {
  TControllerSettings Controller;
  TBaseWindowSettings Window;
};

constexpr int kSettingsPathLength = 260;

// The private directory, "\", the file name of programBasePath without its
// directory and extension, ".INI"; each step bounded by length characters
// (buffer holds length + 1 bytes). An empty private directory gives
// "<program>.INI" in the user's configuration folder (ConfigHomeDirectory).
void BuildSettingsFilePath(const TControllerSettings& controller, char* buffer, int length,
                           const char* programBasePath);

// The folder of the machine's "<program>.ini" (null or empty: /etc).
void SetSystemSettingsDirectory(const char* directory);

// Reads the private directory, then every value; missing keys, sections and
// files give the defaults. The screen size bounds the window placement.
void LoadSettings(TSettings& settings, const char* programBasePath, int32_t screenWidth,
                  int32_t screenHeight);

// Writes the registry value (creating the key) and every value into the
// settings file. Failures are not reported.
void SaveSettings(const TSettings& settings, const char* programBasePath);

// The "Tab-Weite"/"Schriftart" pair of an editor section ("Editor", "Memos")
// of the settings file.
void ReadEditorSettings(const char* section, EditorSettings& settings, const char* file);
void WriteEditorSettings(const char* section, const EditorSettings& settings, const char* file);

// Font values: "face, size[, Mono]". Parsing starts from a zeroed record; an
// empty value leaves it zeroed, a missing size gives 12. Formatting answers
// false (nothing to write) when the size is not positive; destination holds
// n + 1 bytes.
void ParseFontSetting(const char* value, zem::ui::LogFont& font);
bool FormatFontSetting(const zem::ui::LogFont& font, char* destination, int n);

// "x, y, width, height, state", fitted to the screen.
WindowPlacement ParseWindowPosition(const char* value, int32_t screenWidth, int32_t screenHeight);

// The project this build is bound to: its path (n characters), its password
// in the stored form (buffer of 41 bytes) and its code. They lie in the
// registry key "Projekt" below the program's key (values "Pfad", "Passwort"
// and "Schlüssel"); a value that is missing there takes the build's
// default (an empty path and password and code 0 unless the build says
// otherwise).
void GetBoundProject(const char* programBasePath, char* path, int n, char* storedPassword,
                     int32_t& code);
// Stores the three values (the password in the stored form); false when the
// registry cannot be written.
bool SetBoundProject(const char* programBasePath, const char* path, const char* storedPassword,
                     int32_t code);

}  // namespace cvn
