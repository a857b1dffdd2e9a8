/*
 * Prompts for a password with a numeric code, puts the engine's errors into message boxes, warns
 * about doubtful characters in file names and shows the wait cursor. AskPasswordAndCode registers
 * the dialog template, runs the dialog and reads the results from its transfer buffer before the
 * dialog's destructor overwrites them. Both ShowEngineError functions fetch the engine's last
 * error and leave its wording to EngineErrorText, but the one with a cursor tries TableLockText
 * first when the engine gave no message.
 */
#include "runtime/krlib/win/zemdlgs.h"

#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/messagebox.h"
#include "platform/ui/resources.h"
#include "runtime/krlib/krnumber.h"
#include "runtime/krlib/krstring.h"
#include "runtime/krlib/win/krdlgs20.h"
#include "zemcore.h"

namespace cvn {

namespace {

using zem::ui::DialogItem;
using zem::ui::DialogTemplate;
using Kind = zem::ui::DialogItem::Kind;

constexpr int kPasswordCaption = 50903;
constexpr int kFileNameCharWarning = 50904;
constexpr int kFailedWithCode = 53627;     // "Der Vorgang ist fehlgeschlagen (Fehler %d)."
constexpr int kFailedWithoutCode = 53690;  // "Der Vorgang konnte nicht ausgeführt werden."
constexpr int kQuoteTextHint = 53692;      // "Ein Text steht in Anführungszeichen: "%s""
constexpr int16_t kErrUnknownName = 50;    // the engine's "Unbekannter Bezeichner: %s"
constexpr int kEnterNumber = 53803;
constexpr int kEnterNumberCaption = 53801;
constexpr int kPromptLength = 255;
constexpr int kPasswordLength = 40;
// Room for the lowest accepted code, "-2147483647": a sign and ten digits.
constexpr int kCodeLength = 11;

// The ids tie the template to TPasswordDlg: 200 receives the prompt, 201 and 202 are the edits
// named in the transfer calls. A change here must be made there too.
DialogTemplate PasswordTemplate() {
  DialogTemplate t;
  t.cx = 212;
  t.cy = 98;
  auto item = [](Kind kind, int id, int x, int y, int cx, int cy, const char* text) {
    return zem::ui::MakeDialogItem(kind, id, x, y, cx, cy, text, false, false);
  };
  t.items = {item(Kind::Static, 200, 7, 6, 198, 26, ""),
             item(Kind::Static, -1, 7, 37, 60, 10, "&Passwort:"),
             item(Kind::Edit, 201, 70, 35, 135, 12, ""),
             item(Kind::Static, -1, 7, 55, 60, 10,
                  "&Schl\xFC"
                  "ssel:"),
             item(Kind::Edit, 202, 70, 53, 80, 12, ""),
             item(Kind::DefButton, 1, 101, 77, 50, 14, "&Ok"),
             item(Kind::Button, 2, 155, 77, 50, 14, "&Abbrechen")};
  return t;
}

// The password dialog: its transfer buffer holds the password (201) and the
// code's text (202); both start empty.
class TPasswordDlg : public TCenteredDlg {
 public:
  TPasswordDlg(QWidget* parent, const char* prompt)
      : TCenteredDlg(parent, kPasswordDialog, TkrString(kPasswordCaption).c_str(),
                     kPasswordDialog) {
    CopyStringOrEmpty(prompt_, prompt, kPromptLength);
    // These calls follow buffer_ in order and size: 40 characters, then 11, each field having one
    // byte more for the terminating zero.
    AddTransfer(201, kPasswordLength);
    AddTransfer(202, kCodeLength);
    SetTransferBuffer(&buffer_);
  }
  ~TPasswordDlg() override { Clear(); }

  void SetupWindow() override {
    TCenteredDlg::SetupWindow();
    if (auto* edit = qobject_cast<QLineEdit*>(Control(201))) edit->setEchoMode(QLineEdit::Password);
    SetDlgItemText(200, prompt_);
  }

  // The code must be a whole number from -2147483647 to 2147483647.
  bool CanClose() override {
    std::string text = GetDlgItemText(202);
    // An empty field is allowed and means no code. The null pointer asks ParseCode for the test
    // alone.
    if (text.empty() || ParseCode(text.c_str(), nullptr)) return true;
    zem::ui::MessageBoxRequest request;
    request.text = TkrString(kEnterNumber).c_str();
    request.caption = TkrString(kEnterNumberCaption).c_str();
    request.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
    zem::ui::RunMessageBox(request);
    if (QWidget* edit = Control(202)) edit->setFocus();
    return false;
  }

  // Stores the value only on success. INT32_MIN is refused because AskPasswordAndCode returns it
  // for a typed 0. The text is parsed a second time as a double to catch fractions: 2.5 differs
  // from its truncated value 2 and fails.
  static bool ParseCode(const char* text, int32_t* code) {
    int32_t value = 0, errorPos = 0;
    ParseLongChecked(text, &value, &errorPos);
    if (errorPos != 0 || value == INT32_MIN) return false;
    // A whole number: a fraction is refused, not cut off.
    double exact = 0;
    ParseDoubleChecked(text, &exact, &errorPos);
    if (exact != std::trunc(exact)) return false;
    if (code) *code = value;
    return true;
  }

  // Writes through a volatile pointer because the compiler could drop ordinary writes to a buffer
  // that is about to be destroyed.
  void Clear() {
    volatile char* p = reinterpret_cast<volatile char*>(&buffer_);
    for (size_t i = 0; i < sizeof buffer_; ++i) p[i] = 0;
  }

  struct {
    char password[kPasswordLength + 1];
    char code[kCodeLength + 1];
  } buffer_ = {};

 private:
  char prompt_[kPromptLength + 1];
};

}  // namespace

void AddShellDialogs(zem::ui::ResourceModule& module) {
  if (!module.FindDialog(kPasswordDialog)) module.AddDialog(kPasswordDialog, PasswordTemplate());
}

bool AskPasswordAndCode(QWidget* parent, const char* prompt, char* password, int length,
                        int32_t* code, const char*) {
  AddShellDialogs(zem::ui::ProgramResources());
  TPasswordDlg dialog(parent, prompt);
  if (dialog.Execute() != zem::ui::kIdOk) return false;
  // The smaller limit wins: a length of 8 copies at most 8 characters, a length of 100 at most 40.
  int n = length < kPasswordLength ? length : kPasswordLength;
  CopyStringOrEmpty(password, dialog.buffer_.password, n);
  // An empty field gives 0, "17" gives 17 and "0" gives INT32_MIN, so the caller can tell the last
  // from the first.
  int32_t value = 0;
  if (dialog.buffer_.code[0] == 0)
    value = 0;
  else if (!TPasswordDlg::ParseCode(dialog.buffer_.code, &value))
    value = 0;
  else if (value == 0)
    value = INT32_MIN;  // a typed 0 differs from no code
  if (code) *code = value;
  return true;
}

std::string EngineErrorText(int16_t code, const char* message) {
  if (!message || !message[0]) {
    if (code == 0) return TkrString(kFailedWithoutCode).c_str();
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, TkrString(kFailedWithCode).c_str(), int(code));
    return buffer;
  }
  std::string text = message;
  // The engine's code arrives negated, so this tests for -50. The name is what follows the last ":
  // "; without that separator it stays empty and no hint is added. Names that start with '$' or
  // contain a quote get none either.
  if (code == -kErrUnknownName) {
    // "Unbekannter Bezeichner: name": a bare word where a text was meant.
    const size_t colon = text.rfind(": ");
    const std::string name = colon == std::string::npos ? std::string() : text.substr(colon + 2);
    if (!name.empty() && name[0] != '$' && name.find('"') == std::string::npos) {
      char hint[256];
      std::snprintf(hint, sizeof hint, TkrString(kQuoteTextHint).c_str(), name.c_str());
      text += "\r\n";
      text += hint;
    }
  }
  return text;
}

std::string TableLockText(int8_t cursor) {
  std::vector<char> lines(4096, '\0');
  int16_t stations = 0, waiting = 0, state = 0;
  // One byte less than the buffer is offered, so the last zero always ends the text. A non-zero
  // result counts as no known holder.
  if (ZemGetNetMonitorInfo(cursor, &stations, &waiting, &state, lines.data(),
                           int32_t(lines.size() - 1)) != 0)
    return std::string();
  std::string holders;
  std::istringstream in(lines.data());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find('\t');
    // A missing first tab passes its npos on to second, so the one test below skips lines with
    // fewer than two tabs.
    const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    const std::string user = line.substr(first + 1, second - first - 1);
    const std::string how = line.substr(second + 1);
    // This station's own line ends its user with '*'.
    if (!user.empty() && user.back() == '*') continue;
    // Only the start of the third field counts, so text after the word does not matter. Lines
    // starting with neither word name no holder and are skipped.
    const char* kind = how.rfind("Schreiben", 0) == 0 ? "Schreiben"
                       : how.rfind("Lesen", 0) == 0   ? "Lesen"
                                                      : nullptr;
    if (!kind) continue;
    holders += "\r\nSperre durch " + user + " (" + kind + ").";
  }
  if (holders.empty()) return std::string();
  char name[256] = {};
  ZemTableGetRltnName(cursor, name, 255, 1);
  return std::string(name) + " ist momentan gesperrt." + holders;
}

int ShowEngineError(QWidget*, const char* caption) {
  char text[256] = {};
  int16_t code = ZemGetLastError(text, 255);
  zem::ui::MessageBoxRequest request;
  request.text = EngineErrorText(code, text);
  request.caption = caption ? caption : "";
  request.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
  return zem::ui::RunMessageBox(request);
}

int ShowEngineError(QWidget*, const char* caption, int8_t cursor) {
  char text[256] = {};
  int16_t code = ZemGetLastError(text, 255);
  zem::ui::MessageBoxRequest request;
  // The error was read above, before TableLockText calls the engine again, so those calls cannot
  // change the code used in the fallback. That fallback also serves when no other station holds a
  // lock.
  request.text = text[0] ? std::string() : TableLockText(cursor);
  if (request.text.empty()) request.text = EngineErrorText(code, text);
  request.caption = caption ? caption : "";
  request.style = zem::ui::MB_OK | zem::ui::MB_ICONEXCLAMATION;
  return zem::ui::RunMessageBox(request);
}

bool ConfirmFileNameChars(QWidget*, const char* name, const char* caption) {
  int32_t check = CheckPathName(name ? name : "");
  if (check > 0) return true;
  // A result of zero or below is the negated index of the character: -3 picks name[3].
  char bad = name[-check];
  std::string format = TkrString(kFileNameCharWarning).c_str();
  std::string text;
  // Replaces each %c by hand, leaving any other percent sign in the text as it stands.
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'c') {
      text += bad;
      ++i;
    } else {
      text += format[i];
    }
  }
  zem::ui::MessageBoxRequest request;
  request.text = text;
  request.caption = caption ? caption : "";
  request.style = zem::ui::MB_YESNO | zem::ui::MB_ICONEXCLAMATION;
  // Only an explicit No stops the caller; any other answer goes on.
  return zem::ui::RunMessageBox(request) != zem::ui::IDNO;
}

// Qt stacks override cursors, so nested objects each add one and must take one off.
WaitCursor::WaitCursor() {
  if (qApp) QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

// The flag limits each object to one pop: the destructor after an explicit Restore leaves an outer
// object's cursor in place.
void WaitCursor::Restore() {
  if (qApp && active_) QApplication::restoreOverrideCursor();
  active_ = false;
}

}  // namespace cvn
