// The shell's small dialogs: the password and code prompt (dialog 10900),
// the engine's last error in a box, and the warning about characters in
// file names that other stations may not read; the wait cursor of long work.
#pragma once

#include <cstdint>
#include <string>

class QWidget;

namespace zem::ui {
class ResourceModule;
}

namespace cvn {

inline constexpr int kPasswordDialog = 10900;

// Puts dialog 10900 into the module unless it holds it already.
void AddShellDialogs(zem::ui::ResourceModule& module);

// Prompts for a password (buffer of length + 1 bytes, at most 40 kept) and a
// numeric code: 0 for an empty field, INT32_MIN for a typed 0. True on OK;
// Cancel leaves both untouched.
bool AskPasswordAndCode(QWidget* parent, const char* prompt, char* password, int length,
                        int32_t* code, const char* help = nullptr);
// The engine's last error text with the caption; answers the button. An
// error without a text is told in words (with its code when it has one).
int ShowEngineError(QWidget* parent, const char* caption);
// The same for work on the cursor's table: an engine error without a
// message (a lock that could not be had) names the stations that hold the
// table's lock.
int ShowEngineError(QWidget* parent, const char* caption, int8_t cursor);
// The text of the engine's error (code as ZemGetLastError answers it, and
// its message) as the program shows it: the message; for a name the engine
// does not know, also how a text is written ("München" in quotes); the words
// for an error without a message.
std::string EngineErrorText(int16_t code, const char* message);
// Why the cursor's table cannot be locked now, as its station file tells it:
// "NAME ist momentan gesperrt." and, for the other stations that hold a lock
// on it, "Sperre durch USER (Schreiben)." or "(Lesen)"; "" for a table no
// other station holds.
std::string TableLockText(int8_t cursor);
// False when the name holds a character that may trouble other stations and
// the user does not want to go on.
bool ConfirmFileNameChars(QWidget* parent, const char* name, const char* caption);

// The wait cursor over the whole program while it lives, or until Restore.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
  void Restore();

 private:
  bool active_ = true;
};

}  // namespace cvn
