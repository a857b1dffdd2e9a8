/*
 * Runs a telephone call through a modem on a serial port. DialNumber shows a modal dialog that
 * opens the port when it is made, turns the number in its edit field into an AT command on the
 * dial button, hangs up on cancel and closes the port when it is destroyed. The modem has to be
 * open before dialling, because writes without a port are dropped. LoadPortDevices fills the
 * platform's map from COM numbers to devices.
 */
#include "runtime/datawin/dialer.h"

#include <QLineEdit>
#include <algorithm>
#include <cstring>

#include "platform/profile.h"
#include "platform/serial.h"
#include "platform/ui/resources.h"

namespace cvn {

namespace {

constexpr size_t kCommandLength = 99;
constexpr size_t kNumberEditLength = 40;
constexpr const char* kDialCharacters = "0123456789 +*#,()-/PTW";

// Called among the base class arguments of TDialDlg, so the template is in the program's resources
// before the base constructor runs.
const zem::ui::ResourceModule* WithDialDialog() {
  AddDialDialog(zem::ui::ProgramResources());
  return nullptr;
}

}  // namespace

void AddDialDialog(zem::ui::ResourceModule& module) {
  if (module.FindDialog(kDialDialog)) return;
  using Kind = zem::ui::DialogItem::Kind;
  zem::ui::DialogTemplate t;
  t.caption = "Nummer w\xE4hlen";
  t.cx = 190;
  t.cy = 62;
  t.items = {
      zem::ui::MakeDialogItem(Kind::Static, -1, 7, 9, 45, 9, "Rufnummer"),
      zem::ui::MakeDialogItem(Kind::Edit, kDialNumberEdit, 55, 7, 128, 12, ""),
      zem::ui::MakeDialogItem(Kind::DefButton, kDialButton, 7, 40, 54, 14, "&W\xE4hlen"),
      zem::ui::MakeDialogItem(Kind::Button, zem::ui::kIdCancel, 68, 40, 54, 14, "&Abbrechen"),
      zem::ui::MakeDialogItem(Kind::Button, zem::ui::kIdHelp, 129, 40, 54, 14, "&Hilfe")};
  module.AddDialog(kDialDialog, std::move(t));
}

// TModem

TModem::TModem() = default;

TModem::~TModem() {
  Close();
}

void TModem::SetPort(const char* port, bool tone) {
  port_ = port ? port : "";
  tone_ = tone;
}

// An earlier port is closed first, so opening twice leaks no handle. When opening fails the handle
// is negative, and the later writes and Close return at once.
void TModem::Open() {
  Close();
  port_handle_ = zem::platform::Serial().Open(port_);
  Write("AT X3\r\n");
}

void TModem::Dial(const char* number) {
  Write(DialCommand(number, tone_));
}

void TModem::HangUp() {
  Write("ATH\r\n");
}

// Resetting the handle to -1 makes a second call harmless, as when the dialog has closed the port
// and the modem's destructor runs later.
void TModem::Close() {
  if (port_handle_ < 0) return;
  zem::platform::Serial().Close(port_handle_);
  port_handle_ = -1;
}

void TModem::Write(const std::string& text) {
  if (port_handle_ < 0) return;
  uint32_t written = 0;
  zem::platform::Serial().Write(port_handle_, text.data(), uint32_t(text.size()), written);
}

TModem& Modem() {
  static TModem modem;
  return modem;
}

std::string DialCommand(const char* number, bool tone) {
  std::string command = tone ? "AT DT," : "AT DP,";
  const std::string end = ";\r\n";
  for (const char* p = number ? number : ""; *p; ++p) {
    // Stops at 96 characters, as the three of the end bring the command to 99. The prefix takes
    // six, which leaves room for 90 dial characters.
    if (command.size() + end.size() >= kCommandLength) break;
    if (std::strchr(kDialCharacters, *p)) command += *p;
  }
  return command + end;
}

void LoadPortDevices(const char* settingsFile) {
  namespace zp = zem::platform;
  const char* section = "Schnittstellen";
  for (const std::string& key : zp::GetPrivateProfileKeyNames(section, settingsFile)) {
    if (key.size() < 4 || !zp::ProfileNamesEqual(key.substr(0, 3), "COM")) continue;
    int n = 0;
    // Leaving the loop above 255 keeps long digit strings from overflowing n: "COM99999" stops at
    // 999 and is skipped below. "COM2x" falls back to 0 and is skipped as well.
    for (size_t i = 3; i < key.size() && n <= 255; ++i) {
      if (key[i] < '0' || key[i] > '9') {
        n = 0;
        break;
      }
      n = n * 10 + (key[i] - '0');
    }
    if (n < 1 || n > 255) continue;
    std::string device = zp::GetPrivateProfileString(section, key, "", settingsFile);
    if (!device.empty()) zp::SetCommPortDevice(n, device);
  }
}

// TDialDlg

TDialDlg::TDialDlg(QWidget* parent, const char* number, TModem& modem)
    : TCenteredDlg(parent, kDialDialog, nullptr, kDialDialog, WithDialDialog()),
      modem_(modem),
      number_(number ? number : "") {
  modem_.Open();
}

TDialDlg::~TDialDlg() {
  modem_.Close();
}

void TDialDlg::SetupWindow() {
  TCenteredDlg::SetupWindow();
  // The limit is for typing; a longer number handed over stays whole.
  if (auto* edit = qobject_cast<QLineEdit*>(Control(kDialNumberEdit)))
    edit->setMaxLength(int(std::max(kNumberEditLength, number_.size())));
  SetDlgItemText(kDialNumberEdit, number_.c_str());
}

// Dials what the edit holds now, not the number handed over, and leaves the dialog open, so the
// user can dial again or hang up.
bool TDialDlg::EvCommand(int id) {
  if (id != kDialButton) return TCenteredDlg::EvCommand(id);
  std::string number = GetDlgItemText(kDialNumberEdit);
  if (number.size() > kCommandLength) number.resize(kCommandLength);
  modem_.Dial(number.c_str());
  return true;
}

// The hang-up has to go out while the port is still open; the destructor closes it afterwards.
void TDialDlg::CmCancel() {
  modem_.HangUp();
  TCenteredDlg::CmCancel();
}

void DialNumber(QWidget* parent, const char* number, const char* party) {
  TDialDlg dialog(parent, number);
  if (party && *party) dialog.Party = party;
  dialog.Execute();
}

}  // namespace cvn
