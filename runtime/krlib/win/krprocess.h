// Starting other programs (without a shell) and waiting for them while the
// program's windows keep painting; the user's decimal separator from the
// desktop's locale; text extents for shortening texts.
#pragma once

#include <QFont>
#include <cstdint>
#include <functional>
#include <string>

#include "runtime/krlib/krutil.h"

class QPaintDevice;

namespace cvn {

// Starts the command line (split by the Windows rules; the program is looked
// up on PATH). With wait, the main window is disabled while a nested event
// loop waits for the program to end, then enabled and raised. 0, or -1 when
// the program could not be started.
int32_t StartProcessAndWait(const char* commandLine, bool wait, int showState);

// Opens a document, file or address with the desktop's opener ("xdg-open"),
// the CP1252 text handed over as its one argument, never through a shell.
// False when the opener could not be started; when it starts but ends with a
// failure (no program found that shows the text, or that program failing at
// once), whenFailed is called later from the event loop. Tests install their
// own opener (it gets the text as given; an empty function restores the
// desktop's).
bool OpenWithDesktop(const char* text, std::function<void()> whenFailed = {});
void SetDesktopOpener(std::function<bool(const std::string& text)> opener);

// DecimalSeparator from the user's locale; an empty value keeps ".".
void ReadDecimalSeparator();

// Text widths in a font on a paint device (null: the screen).
class FontTextMeasure : public TextMeasure {
 public:
  FontTextMeasure(const QFont& font, QPaintDevice* device) : font_(font), device_(device) {}
  int32_t TextWidth(const char* text, int length) const override;

 private:
  QFont font_;
  QPaintDevice* device_;
};

}  // namespace cvn
