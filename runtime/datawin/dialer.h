// Dialling a telephone number for the user: the dial dialog drives a modem on
// a serial port with AT commands. The modem's port and dialling mode come
// from the settings ([Modem]); a settings section [Schnittstellen] can map a
// port name ("COM2") to another device ("/dev/ttyUSB0"), since a path does
// not fit into the four characters of the port setting.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/krlib/krobject.h"
#include "runtime/krlib/win/krdlgs20.h"

class QWidget;

namespace cvn {

inline constexpr int kDialDialog = 12400;
inline constexpr int kDialNumberEdit = 200;
inline constexpr int kDialButton = 210;

// The party a call is placed for when none is named.
inline constexpr const char* kDefaultParty = "CVN Dial";

// The modem: a port name (default "COM1"), tone or pulse dialling (default
// tone) and the port while it is open. Writes go straight to the port and
// their results are ignored: a port that cannot be opened makes them fail
// silently.
class TModem : public TkrObject {
 public:
  TModem();
  ~TModem() override;
  TModem(const TModem&) = delete;
  TModem& operator=(const TModem&) = delete;

  // An empty port is no port: the modem then opens nothing.
  void SetPort(const char* port, bool tone);
  const char* Port() const { return port_.c_str(); }
  bool ToneDialling() const { return tone_; }

  // Opens the port and resets the modem ("AT X3").
  void Open();
  // "AT DT," or "AT DP," with the number's dial characters and ";" with the
  // line end; the whole command stays within 99 characters.
  void Dial(const char* number);
  void HangUp();
  void Close();
  bool IsOpen() const { return port_handle_ >= 0; }

 private:
  void Write(const std::string& text);

  std::string port_ = "COM1";
  bool tone_ = true;
  int32_t port_handle_ = -1;
};

// The program's modem.
TModem& Modem();

// The dial command of a number: "AT DT," (tone) or "AT DP," (pulse), the
// number's dial characters (digits, blank and "+*#,()-/PTW"; anything else,
// a line end above all, would end the command or start another one on the
// modem), cut so that the whole command with ";\r\n" has at most 99
// characters.
std::string DialCommand(const char* number, bool tone);

// Reads the [Schnittstellen] section of the settings file: each key "COMn"
// maps that port to the device its value names.
void LoadPortDevices(const char* settingsFile);

// Dialog 12400 "Nummer wählen": the modem opens when the dialog is made,
// "&Wählen" dials the edit's number, "&Abbrechen" hangs up and closes, and
// the port closes with the dialog.
class TDialDlg : public TCenteredDlg {
 public:
  TDialDlg(QWidget* parent, const char* number, TModem& modem = Modem());
  ~TDialDlg() override;
  void SetupWindow() override;
  bool EvCommand(int id) override;
  void CmCancel() override;

  const std::string& Number() const { return number_; }
  // The party the call is for (the telephony request's name).
  std::string Party = kDefaultParty;

 private:
  TModem& modem_;
  std::string number_;
};

// Places a call: there is no telephony service here, so the dial dialog runs
// modally with the number. An empty or null party is "CVN Dial".
void DialNumber(QWidget* parent, const char* number, const char* party);

// Puts the dial dialog's template into the module unless it holds it.
void AddDialDialog(zem::ui::ResourceModule& module);

}  // namespace cvn
