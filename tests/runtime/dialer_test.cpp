// The phone dialer: the AT commands a modem on a pseudo terminal receives
// from the dial dialog, the dial command's cut and its filter of the
// number's characters, and the port mapping of the settings.
#include "runtime/datawin/dialer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <QLineEdit>
#include <string>

#include "platform/profile.h"
#include "platform/serial.h"
#include "uitest.h"

namespace cvn {
namespace {

// A pseudo terminal whose other end the modem's port "COM3" is mapped to.
class PtyModem {
 public:
  // If openpty fails, no port is mapped and Ok() stays false, which is why the tests assert Ok()
  // before they touch the modem.
  PtyModem() {
    char name[256];
    int slave = -1;
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    ::close(slave);
    // Only the path of the slave end is kept: the code under test opens the device itself by that
    // name, as it would a real serial port.
    device_ = name;
    zem::platform::SetCommPortDevice(3, device_);
  }
  // The port mapping is shared by the whole process, so it is cleared here before the next test
  // looks up a COM port.
  ~PtyModem() {
    zem::platform::ClearCommPortDevices();
    if (master_ >= 0) ::close(master_);
  }
  bool Ok() const { return master_ >= 0; }
  // What the modem received until now.
  std::string Received() {
    // Each call drains the terminal until it has been quiet for 100 ms, so a later call returns
    // only what was sent after the previous one.
    std::string bytes;
    char buffer[512];
    pollfd p{master_, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, size_t(n));
    }
    return bytes;
  }

  std::string device_;

 private:
  int master_ = -1;
};

// The third case shows the filter: CR, LF, A, H, e, l and the full stop go, while digits, blanks
// and T stay. The last shows the cut: 6 characters of prefix, 90 digits and 3 of ending make the
// 99 allowed.
TEST(DialCommand, DialCharactersOnlyAndTheCut) {
  struct Case {
    std::string number;
    bool tone;
    std::string command;
  } cases[] = {
      {"0711 / 47 11-0", true, "AT DT,0711 / 47 11-0;\r\n"},
      {"+43 (1) 234*5#", false, "AT DP,+43 (1) 234*5#;\r\n"},
      {"0\r12ATH\r\n34 Tel.", true, "AT DT,012T34 T;\r\n"},
      {"9W0P123,T5", true, "AT DT,9W0P123,T5;\r\n"},
      {"", false, "AT DP,;\r\n"},
      {std::string(95, '7'), true, "AT DT," + std::string(90, '7') + ";\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    std::string command = DialCommand(c.number.c_str(), c.tone);
    EXPECT_EQ(command, c.command);
    EXPECT_LE(command.size(), 99u);
  }
}

TEST(DialDialog, ModemReceivesResetDialAndHangUp) {
  PtyModem pty;
  ASSERT_TRUE(pty.Ok());
  TModem modem;
  modem.SetPort("COM3", false);
  {
    // Constructing the dialog is enough to open the port and send the reset, before any window is
    // created.
    TDialDlg dialog(nullptr, "0711-12 abc 34", modem);
    EXPECT_TRUE(modem.IsOpen());
    EXPECT_EQ(pty.Received(), "AT X3\r\n");
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.GetDlgItemText(kDialNumberEdit), "0711-12 abc 34");
    dialog.EvCommand(kDialButton);
    // Only the letters of "abc" are dropped; the blanks on both sides stay, hence two in a row.
    // The false given to SetPort selects DP.
    EXPECT_EQ(pty.Received(), "AT DP,0711-12  34;\r\n");
    dialog.CmCancel();
    EXPECT_EQ(pty.Received(), "ATH\r\n");
  }
  EXPECT_FALSE(modem.IsOpen());
}

TEST(DialDialog, NumberLongerThanTheEditLimitStaysWholeAndTheCommandIsCut) {
  PtyModem pty;
  ASSERT_TRUE(pty.Ok());
  TModem modem;
  modem.SetPort("COM3", true);
  std::string number(95, '5');
  TDialDlg dialog(nullptr, number.c_str(), modem);
  ASSERT_TRUE(dialog.Create());
  EXPECT_EQ(dialog.GetDlgItemText(kDialNumberEdit), number);
  // Discards the reset line, so that the next call returns the dial command alone.
  pty.Received();
  dialog.EvCommand(kDialButton);
  EXPECT_EQ(pty.Received(), "AT DT," + std::string(90, '5') + ";\r\n");
}

TEST(DialDialog, WithoutAPortTheDialogShowsAllTheSame) {
  TModem modem;
  modem.SetPort("", true);
  TDialDlg dialog(nullptr, "123", modem);
  EXPECT_FALSE(modem.IsOpen());
  ASSERT_TRUE(dialog.Create());
  dialog.EvCommand(kDialButton);  // writes go nowhere
  dialog.CmCancel();
}

TEST(DialNumber, RunsTheDialogWithTheDefaultParty) {
  PtyModem pty;
  ASSERT_TRUE(pty.Ok());
  // DialNumber takes no modem argument and works on the shared one, so the port has to be set
  // there.
  Modem().SetPort("COM3", true);
  struct Case {
    const char* party;
    const char* expected;
  } cases[] = {{"", kDefaultParty}, {nullptr, kDefaultParty}, {"Huber", "Huber"}};
  for (const Case& c : cases) {
    std::string party, number, title;
    // Registered before the call because DialNumber blocks in its modal loop; the callback reads
    // the fields and cancels, which lets it return.
    test::WhenModalShown([&](QWidget* w) {
      auto* dialog = dynamic_cast<TDialDlg*>(w);
      ASSERT_NE(dialog, nullptr);
      party = dialog->Party;
      number = dialog->GetDlgItemText(kDialNumberEdit);
      title = dialog->windowTitle().toStdString();
      dialog->CmCancel();
    });
    EXPECT_TRUE(test::RunWithTimeout([&] { DialNumber(nullptr, "123", c.party); }, 5000));
    EXPECT_EQ(party, c.expected);
    EXPECT_EQ(number, "123");
    EXPECT_EQ(title, "Nummer w\xC3\xA4hlen");
    // Reset and hang-up with no dial command between them: opening the dialog doesn't dial by
    // itself.
    EXPECT_EQ(pty.Received(), "AT X3\r\nATH\r\n");
  }
  EXPECT_FALSE(Modem().IsOpen());
  // The shared modem outlives this test, while the COM3 mapping ends with pty.
  Modem().SetPort("COM1", true);
}

// Port names match in either case, as com2 shows. COM1 isn't in the section and keeps its default
// device despite the odd entries beside it.
TEST(PortDevices, SettingsSectionMapsPortsToDevices) {
  test::TempDir dir;
  std::string file = dir.File("CVN.INI");
  test::WriteFile(file,
                  "[Schnittstellen]\r\ncom2=/dev/ttyUSB0\r\nCOM7=/dev/ttyACM1\r\n"
                  "COMX=/dev/null\r\nLPT1=/dev/lp0\r\nCOM300=/dev/null\r\n");
  LoadPortDevices(file.c_str());
  EXPECT_EQ(zem::platform::CommDeviceName("COM2"), "/dev/ttyUSB0");
  EXPECT_EQ(zem::platform::CommDeviceName("COM7"), "/dev/ttyACM1");
  EXPECT_EQ(zem::platform::CommDeviceName("COM1"), "/dev/ttyS0");
  zem::platform::ClearCommPortDevices();
}

}  // namespace
}  // namespace cvn
