/*
 * Runs the serial port functions on a pseudo-terminal, so no hardware is needed. The engine opens
 * one end through SerialOpen, and the test sends and receives on the other as the device would.
 * Two tests put a driver subclass in place to watch or change what passes between engine and
 * system, and restore the previous driver before it goes out of scope. Device names mapped by a
 * test are cleared in TearDown.
 */
#include "engine/language/commport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "base/print_shortstr.h"
#include "base/temp_dir.h"
#include "engine/context.h"
#include "helpers/pty_pair.h"
#include "platform/serial.h"

namespace zem {
namespace {

using platform::CommControlBlock;

// A pseudo-terminal pair: the engine opens the slave as its port, the test
// plays the device on the master.
class CommPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEngineContext();
    ASSERT_TRUE(pty.Open());
    master = pty.master;
    device = pty.device;
  }
  void TearDown() override {
    // A test that closes the port itself must set port to -1, or it would be closed twice.
    if (port >= 0) SerialClose(port);
    platform::ClearCommPortDevices();
  }
  void OpenPort() {
    port = SerialOpen(ShortStr(device), 256, 256);
    ASSERT_GE(port, 0);
    platform::CommTimeouts quick;
    // Short limits, so a read for which nothing arrives ends after some 50 ms.
    quick.intervalMs = 20;
    quick.totalMs = 50;
    platform::Serial().SetTimeouts(port, quick);
  }
  std::string FromDevice() {
    std::string got;
    char buf[512];
    // Gives the bytes time to cross the terminal before they are collected.
    usleep(20000);
    ssize_t n;
    int fl = fcntl(master, F_GETFL);
    // Without blocking, the read loop ends once the queue is empty instead of waiting for more;
    // the old flags are put back afterwards.
    fcntl(master, F_SETFL, fl | O_NONBLOCK);
    while ((n = read(master, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    fcntl(master, F_SETFL, fl);
    return got;
  }
  void ToDevice(const std::string& bytes) { ASSERT_TRUE(pty.Send(bytes)); }

  testing::PtyPair pty;
  int master = -1;
  std::string device;
  int32_t port = -1;
};

TEST_F(CommPortTest, PortNamesMapToDevices) {
  platform::SetCommPortDevice(2, "/dev/ttyUSB0");
  // COMn means ttyS(n-1), so "com12:" gives ttyS11, unless a mapping was set, as for COM2. A
  // number out of range such as 0 or 256 leaves the name unchanged.
  struct Case {
    std::string name;
    std::string device;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"com12:", "/dev/ttyS11"},
      {"\\\\.\\COM3", "/dev/ttyS2"},
      {"COM2", "/dev/ttyUSB0"},
      {"COM0", "COM0"},
      {"COM256", "COM256"},
      {"COMX", "COMX"},
      {"/dev/pts/x", "/dev/pts/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::CommDeviceName(c.name), c.device) << c.name;
}

TEST_F(CommPortTest, OpenRefusesWhatIsNoFreePort) {
  testing::TempDir dir;
  std::string file = dir.Write("plain.txt", "x");
  EXPECT_EQ(SerialOpen(ShortStr(dir.File("fehlt")), 256, 256), -1);
  EXPECT_EQ(SerialOpen(ShortStr(file), 256, 256), -1);  // not a terminal
  platform::SetCommPortDevice(9, dir.File("fehlt"));
  EXPECT_EQ(SerialOpen(ShortStr("COM9"), 256, 256), -1);

  // Replaces the mapping to a missing file, so the same name now opens.
  platform::SetCommPortDevice(9, device);
  port = SerialOpen(ShortStr("COM9"), 256, 256);
  EXPECT_GE(port, 0);
  EXPECT_EQ(CommErrorState(), 0);
  // The port is still open from the call above, and a second open of the same device must fail.
  EXPECT_EQ(SerialOpen(ShortStr(device), 256, 256), -1);  // no sharing
}

// Notes each control block that reaches the driver.
struct SpyPorts : platform::SerialPorts {
  // The block is noted before the driver judges it, so refused settings can be checked as well.
  bool SetState(int32_t p, const CommControlBlock& dcb) override {
    last = dcb;
    return SerialPorts::SetState(p, dcb);
  }
  CommControlBlock last;
};

TEST_F(CommPortTest, SetModeSetsTheLine) {
  OpenPort();
  SpyPorts spy;
  platform::SerialPorts* previous = platform::SetSerialPorts(&spy);
  using namespace platform;
  // A pseudo terminal keeps speed, stop bits and flow control, but always
  // reports 8 bits without parity: those two are checked at the driver's door.
  struct Case {
    // The order of SerialSetMode: speed, data bits, parity, stop bits and, after a fixed 0, the
    // flag word. For the stop bits 0 and 1 mean one, 2 means one and a half and 3 means two.
    int16_t a, b, c, d, f;
    int16_t result;
    uint8_t parity, stopBits;
    speed_t speed;
    // What the terminal reports afterwards. It knows one or two stop bits, so one and a half shows
    // as CSTOPB. A refused row repeats the values of the 57600 row.
    tcflag_t stop, flow;
  } cases[] = {
      {9600, 8, 0, 0, 0, 0, kParityNone, kOneStopBit, B9600, 0, 0},
      {2400, 7, 2, 3, 0, 0, kParityEven, kTwoStopBits, B2400, CSTOPB, 0},
      {1200, 7, 1, 1, 0, 0, kParityOdd, kOneStopBit, B1200, 0, 0},
      {300, 5, 5, 2, 0, 0, kParityNone, kOne5StopBits, B300, CSTOPB, 0},
      {int16_t(38400), 8, 0, 0, 0, 0, kParityNone, kOneStopBit, B38400, 0, 0},
      {int16_t(57600), 8, 0, 0, 0x0005, 0, kParityNone, kOneStopBit, B57600, 0, CRTSCTS},
      // Refused: the line keeps the last good setting.
      {9600, 9, 0, 0, 0, -1, kParityNone, kOneStopBit, B57600, 0, CRTSCTS},
      {14400, 8, 0, 0, 0, -1, kParityNone, kOneStopBit, B57600, 0, CRTSCTS},
      {9600, 8, 0, 2, 0, -1, kParityNone, kOne5StopBits, B57600, 0, CRTSCTS},
      {9600, 5, 0, 3, 0, -1, kParityNone, kTwoStopBits, B57600, 0, CRTSCTS},
      {8, 1, 1, 0, 0, -1, kParityOdd, kOneStopBit, B57600, 0, CRTSCTS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialSetMode(port, c.a, c.b, c.c, c.d, 0, c.f), c.result) << c.a;
    // 38400 and 57600 do not fit an int16_t and arrive as negative numbers; 38400 is passed as
    // -27136. Read as unsigned they are the real speed again.
    EXPECT_EQ(spy.last.baudRate, uint16_t(c.a)) << c.a;
    EXPECT_EQ(spy.last.byteSize, c.b) << c.a;
    EXPECT_EQ(spy.last.parity, c.parity) << c.a;
    EXPECT_EQ(spy.last.stopBits, c.stopBits) << c.a;
    termios t;
    ASSERT_EQ(tcgetattr(port, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.a;
    EXPECT_EQ(t.c_cflag & CSTOPB, c.stop) << c.a;
    EXPECT_EQ(t.c_cflag & CRTSCTS, c.flow) << c.a;
  }
  // spy is a local object, so the driver must be switched back before it is destroyed.
  platform::SetSerialPorts(previous);
  // The flag word reads back as set; XON/XOFF bits act.
  EXPECT_EQ(SerialSetMode(port, 9600, 8, 0, 0, 0, 0x0301), 0);
  CommControlBlock dcb;
  ASSERT_TRUE(platform::Serial().GetState(port, dcb));
  EXPECT_EQ(dcb.flags, 0x0301u);
  EXPECT_EQ(dcb.baudRate, 9600u);
  termios t;
  tcgetattr(port, &t);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), tcflag_t(IXON | IXOFF));
  EXPECT_EQ(SerialSetMode(12345, 9600, 8, 0, 0, 0, 0), -1);
}

TEST_F(CommPortTest, WriteSendsBytesUnchanged) {
  OpenPort();
  std::string bytes =
      "W\r\n\x00\xFF\x13"
      "x";
  ShortStr text(bytes);
  EXPECT_EQ(SerialWrite(port, text), int16_t(bytes.size()));
  // Line ends come out as CR LF just as written, so the terminal may not translate output.
  EXPECT_EQ(FromDevice(), bytes);
  EXPECT_EQ(SerialWrite(port, ShortStr()), 0);
}

TEST_F(CommPortTest, ReadTakesWhatArrivesWithinTheTimeOuts) {
  OpenPort();
  ToDevice("hello\r\n");
  EXPECT_EQ(SerialRead(port, 3), ShortStr("hel"));
  // The four bytes left by the first read were kept in the queue. The request for 1000 ends by
  // time-out and returns what is there.
  EXPECT_EQ(SerialRead(port, 1000), ShortStr("lo\r\n"));
  EXPECT_EQ(CommErrorState(), 0);
  // Nothing arrives: empty, no error.
  EXPECT_EQ(SerialRead(port, 10), ShortStr(""));
  EXPECT_EQ(CommErrorState(), 0);
  // At most 255 bytes per read.
  ToDevice(std::string(300, 'z'));
  // A short string holds 255 bytes; the other 45 of the 300 wait for the next read.
  EXPECT_EQ(SerialRead(port, 1000).len(), 255);
  EXPECT_EQ(SerialRead(port, 1000).len(), 45);
  EXPECT_EQ(SerialRead(port, 0), ShortStr(""));
}

TEST_F(CommPortTest, StateReportsQueuesAndErrors) {
  OpenPort();
  ToDevice("12345");
  EXPECT_EQ(SerialState(6, port), 5);
  EXPECT_EQ(SerialState(8, port), 0);
  EXPECT_EQ(CommErrorState(), 0);

  // A driver that reports a framing error and a CTS hold.
  struct Faulty : platform::SerialPorts {
    // The real driver fills in the counts first and the faults are added to them, so the input
    // queue still holds its 5 bytes.
    bool ClearError(int32_t p, uint32_t& errors, platform::CommStatus& status) override {
      bool ok = SerialPorts::ClearError(p, errors, status);
      errors |= platform::kCommFrame;
      status.holds |= platform::kHoldCts;
      return ok;
    }
  } faulty;
  platform::SerialPorts* previous = platform::SetSerialPorts(&faulty);
  // A pending error turns the queue codes into -1, while code 8 still reports the holds.
  struct Case {
    int16_t code, result;
  } cases[] = {{6, -1}, {7, -1}, {8, platform::kHoldCts}};
  for (const Case& c : cases) {
    EXPECT_EQ(SerialState(c.code, port), c.result) << c.code;
    EXPECT_EQ(CommErrorState(), int32_t(platform::kCommFrame)) << c.code;
  }
  platform::SetSerialPorts(previous);
  // The error belongs to one call; with the normal driver back, the same 5 bytes are counted
  // again.
  EXPECT_EQ(SerialState(6, port), 5);
  EXPECT_EQ(CommErrorState(), 0);
}

TEST_F(CommPortTest, NumbersThatAreNoPortReachNothing) {
  testing::TempDir dir;
  std::string file = dir.Write("TABELLE.DAT", "daten");
  // A valid descriptor for the system, but not one that SerialOpen returned, so the engine has to
  // know its own ports to refuse it.
  int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(SerialWrite(fd, ShortStr("kaputt")), -1);
  EXPECT_EQ(SerialRead(fd, 5), ShortStr(""));
  EXPECT_EQ(CommErrorState(), -1);
  EXPECT_EQ(SerialState(8, fd), -1);
  // Reports 0 but leaves the descriptor open, which the pread below proves.
  EXPECT_EQ(SerialClose(fd), 0);
  EXPECT_EQ(SerialSetMode(fd, 9600, 8, 0, 0, 0, 0), -1);
  // The descriptor is still open and the file untouched.
  char buf[16] = {};
  EXPECT_EQ(pread(fd, buf, sizeof buf, 0), 5);
  EXPECT_STREQ(buf, "daten");
  close(fd);

  OpenPort();
  EXPECT_EQ(SerialClose(port), 0);
  EXPECT_EQ(SerialWrite(port, ShortStr("x")), -1);
  port = -1;
}

}  // namespace
}  // namespace zem
