// The output procedures of engine jobs: the engine lays out and prints the
// database jobs of the macro language and draws through these procedures,
// which the program hands it at start-up. They forward to one job spooler
// (the print target) and its page context, with one job font. The shell's
// job command makes a spooler the target before it runs a job and clears it
// afterwards. Coordinates and sizes are tenths of a millimetre (the
// spooler's mapping 0).
//
// The procedures keep the types of the engine's procedure records
// (zemcore.h). WuiInput, WuiMessage, WuiChooseFile, WuiMenuCommand,
// WuiSendKey and ZemBeep are for libraries that macros load: the program
// exports them and never hands them to the engine.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/gditypes.h"
#include "platform/ui/logfont.h"

namespace cvn {

class TkrGraphic;
class TSpooler;

// The module's state, one for the program.
struct TJobOutputState {
  TSpooler* Target = nullptr;  // not owned
  char FaceName[32] = "Courier New";
  int16_t Points = 12;
  bool Italic = false;
  bool Bold = false;
  bool Underline = false;
  // Built from the settings: height -(points x 254 / 72) in tenths of a
  // millimetre, weight 700 or 400.
  zem::ui::LogFont LogFont;
  // The font selected into each page's context; present while a target is.
  bool HasFont = false;
  zem::ui::Font Font;
  int32_t PageWidth = 0;
  int32_t PageHeight = 0;
  zem::ui::TextMetrics Metrics;
};

const TJobOutputState& JobOutputState();

// Clears the target and hands the print-control, print, font and output
// procedures to the engine. Called once before the application starts.
void RegisterEngineOutputCallbacks();

// The spooler becomes the target with mapping 0; the job font is the
// font's face at its size (lfHeight in tenths of a point), not italic, bold
// or underlined.
void SetJobPrintTarget(TSpooler* spooler, const zem::ui::LogFont& jobFont);
void ClearJobPrintTarget();

// The picture of a blob column (cursor > 0), or of a picture file (cursor 0:
// field is the file's path): null when the column is missing or empty or
// its kind has no picture. A linked picture's path is taken relative to the
// directory of the cursor's relation. A sound stands as its symbol.
TkrGraphic* LoadJobPicture(int8_t cursor, const char* field);

}  // namespace cvn

extern "C" {
int16_t WuiBeginPrinting(void);
int16_t WuiBeginPage(void);
int16_t WuiEndPage(int16_t state);
void WuiEndPrinting(void);
void WuiGetPageSize(int16_t* width, int16_t* height);
void WuiPrintXY(int16_t x, int16_t y, const char* text);
void WuiGetCharCell(int16_t* width, int16_t* height);
int16_t WuiGetTextSize(const char* text, int16_t* width, int16_t* height);
void WuiMoveTo(int16_t x, int16_t y);
void WuiLineTo(int16_t x, int16_t y);
int16_t WuiSetFont(const char* face, int16_t points, uint8_t italic, uint8_t bold,
                   uint8_t underline);
void WuiSetBoldFace(uint8_t bold);
void WuiSetItalic(uint8_t italic);
int16_t WuiDrawBlobXY(int8_t cursor, const char* field, int16_t x, int16_t y, int16_t width,
                      int16_t height);
int16_t WuiPlaySound(int8_t cursor, const char* field);

// Exported from the program (its dynamic symbol table, cvnrun.exports).
#define CVN_PROGRAM_EXPORT __attribute__((visibility("default")))

// The input-string dialog on the main window (mode 1: a password); its
// answer (1 OK, 2 cancel). The buffer holds length + 1 bytes.
CVN_PROGRAM_EXPORT int32_t WuiInput(const char* caption, const char* prompt, char* buffer,
                                    int16_t length, int16_t mode);
// A message box on the main window: type 0 information with OK, 1
// exclamation with OK, 2 information with OK and Cancel, 3 question with Yes
// and No, 4 question with Yes, No and Cancel; the pressed button. -1 for
// another type, showing nothing.
CVN_PROGRAM_EXPORT int16_t WuiMessage(const char* caption, const char* text, int16_t type);
// A file-open dialog starting with the buffer's name: 1 and the chosen path
// (at most length characters) in the buffer, 2 when cancelled.
CVN_PROGRAM_EXPORT int32_t WuiChooseFile(const char* filter, char* buffer, int16_t length);
// Posts the menu command to the main window.
CVN_PROGRAM_EXPORT void WuiMenuCommand(uint16_t command);
CVN_PROGRAM_EXPORT void WuiSendKey(uint16_t key, uint16_t flags);
CVN_PROGRAM_EXPORT void ZemBeep(void);
}
