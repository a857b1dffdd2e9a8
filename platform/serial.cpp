/*
 * Offers Windows COM port names and settings on top of Linux terminal devices. Opening turns a
 * name into a device, locks it, puts it in raw mode and files a record under the descriptor, which
 * is itself the port number callers pass back. The record keeps what the terminal settings cannot
 * express, and one mutex guards the records and the device table. The other port calls look the
 * record up first and fail with EBADF without one. Reading and writing copy the timeouts out and
 * wait with the mutex released, so a slow port does not hold up the others.
 */
#include "platform/serial.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/codepage.h"
#include "platform/files.h"

namespace zem::platform {

namespace {

// Control-block flag bits (see the header).
constexpr uint32_t kFlagBinary = 1u << 0;
constexpr uint32_t kFlagParityCheck = 1u << 1;
constexpr uint32_t kFlagCtsFlow = 1u << 2;
constexpr uint32_t kFlagDsrFlow = 1u << 3;
constexpr int kDtrShift = 4;
constexpr uint32_t kFlagOutX = 1u << 8;
constexpr uint32_t kFlagInX = 1u << 9;
constexpr int kRtsShift = 12;
// Values of the two-bit DTR and RTS fields, 0 being off. A port opened with CRTSCTS set and no
// other option starts with flags 1 + 4 + 0x10 + 0x2000 = 0x2015.
constexpr uint32_t kLineOn = 1, kLineHandshake = 2;

struct PortRecord {
  uint32_t flags = 0;
  uint8_t stopBits = kOneStopBit;  // 1.5 and 2 are both CSTOPB
  uint32_t inQueue = 0, outQueue = 0;
  CommTimeouts timeouts;
  serial_icounter_struct counts{};  // error counters at the last ClearError
};

struct Registry {
  std::mutex mutex;
  std::map<int, std::string> devices;  // COM number -> device
  std::map<int32_t, PortRecord> ports;
};

Registry& Reg() {
  static Registry r;
  return r;
}

// The record of an open port, or null with errno EBADF.
PortRecord* Port(int32_t port) {
  // The caller must hold the registry mutex and keep it while using the pointer, since Close
  // erases the record.
  auto it = Reg().ports.find(port);
  if (it == Reg().ports.end()) {
    errno = EBADF;
    return nullptr;
  }
  return &it->second;
}

struct Speed {
  uint32_t rate;
  speed_t code;
};
// The B codes need not equal the rates, hence the table. A rate missing here is refused by
// SetState, and a device running at one reads back as 0.
constexpr Speed kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedCode(uint32_t rate, speed_t& code) {
  for (const Speed& s : kSpeeds)
    if (s.rate == rate) {
      code = s.code;
      return true;
    }
  return false;
}

uint32_t SpeedRate(speed_t code) {
  for (const Speed& s : kSpeeds)
    if (s.code == code) return s.rate;
  return 0;
}

// The number n of "COMn", "COMn:" or "\\.\COMn"; 0 for other names.
int CommNumber(std::string_view name) {
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  // With prefix and colon gone, "COM1" to "COM255" have 4 to 6 characters. At most three digits
  // follow, so n cannot overflow.
  if (name.size() < 4 || name.size() > 6) return 0;
  for (int i = 0; i < 3; ++i)
    if ((name[size_t(i)] & 0xDF) != "COM"[i]) return 0;
  int n = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 255 ? n : 0;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits up to ms for the descriptor; true when it is ready.
bool WaitFor(int fd, short events, int64_t ms, bool& failed) {
  pollfd p{fd, events, 0};
  int r;
  // A negative ms, from a deadline already past, becomes 0. poll then looks once without waiting,
  // so bytes that are already there are still taken.
  do r = ::poll(&p, 1, int(ms < 0 ? 0 : ms));
  while (r < 0 && errno == EINTR);
  failed = r < 0;
  return r > 0;
}

void SetModemLine(int fd, int line, bool on) {
  // Pseudo terminals have no modem lines: nothing to do there.
  ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

SerialPorts*& Current() {
  static SerialPorts* current = nullptr;
  return current;
}

}  // namespace

void SetCommPortDevice(int number, std::string_view device) {
  std::lock_guard lock(Reg().mutex);
  Reg().devices[number] = std::string(device);
}

void ClearCommPortDevices() {
  std::lock_guard lock(Reg().mutex);
  Reg().devices.clear();
}

std::string CommDeviceName(std::string_view name) {
  int n = CommNumber(name);
  if (n == 0) return NativeFileName(name);
  std::lock_guard lock(Reg().mutex);
  auto it = Reg().devices.find(n);
  if (it != Reg().devices.end()) return it->second;
  return "/dev/ttyS" + std::to_string(n - 1);
}

int32_t SerialPorts::Open(std::string_view name) {
  std::string device = CommDeviceName(name);
  // O_NONBLOCK keeps open from waiting for a carrier and is cleared again below. O_NOCTTY keeps
  // the device from becoming the process's controlling terminal.
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t;
  // The name may have led to an ordinary file, which isatty turns away. The lock belongs to this
  // one opening, so a second Open of the same device fails, even within this process.
  bool ok = ::isatty(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::tcgetattr(fd, &t) == 0;
  if (ok) {
    ::ioctl(fd, TIOCEXCL);
    int fl = ::fcntl(fd, F_GETFL);
    ok = fl >= 0 && ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0;
  }
  if (ok) {
    // Binary, no echo, no line editing, no translation; reads are paced by
    // poll, so the driver's own timer stays off.
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ok = ::tcsetattr(fd, TCSANOW, &t) == 0;
  }
  if (!ok) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  PortRecord rec;
  rec.flags = kFlagBinary | (kLineOn << kDtrShift);
  rec.flags |= (t.c_cflag & CRTSCTS) ? (kFlagCtsFlow | (kLineHandshake << kRtsShift))
                                     : (kLineOn << kRtsShift);
  if (t.c_iflag & INPCK) rec.flags |= kFlagParityCheck;
  if (t.c_iflag & IXON) rec.flags |= kFlagOutX;
  if (t.c_iflag & IXOFF) rec.flags |= kFlagInX;
  rec.stopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
  ::ioctl(fd, TIOCGICOUNT, &rec.counts);
  // The record is entered once it is complete. Its error counts were taken just before, so the
  // first ClearError does not report errors from before the opening.
  std::lock_guard lock(Reg().mutex);
  Reg().ports[fd] = rec;
  return fd;
}

bool SerialPorts::SetQueues(int32_t port, uint32_t inQueue, uint32_t outQueue) {
  std::lock_guard lock(Reg().mutex);
  PortRecord* p = Port(port);
  if (!p) return false;
  p->inQueue = inQueue;
  p->outQueue = outQueue;
  return true;
}

bool SerialPorts::GetState(int32_t port, CommControlBlock& dcb) {
  std::lock_guard lock(Reg().mutex);
  PortRecord* p = Port(port);
  termios t;
  if (!p || ::tcgetattr(port, &t) != 0) return false;
  dcb.baudRate = SpeedRate(::cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5:
      dcb.byteSize = 5;
      break;
    case CS6:
      dcb.byteSize = 6;
      break;
    case CS7:
      dcb.byteSize = 7;
      break;
    default:
      dcb.byteSize = 8;
      break;
  }
  if (!(t.c_cflag & PARENB))
    dcb.parity = kParityNone;
  else if (t.c_cflag & CMSPAR)
    dcb.parity = (t.c_cflag & PARODD) ? kParityMark : kParitySpace;
  else
    dcb.parity = (t.c_cflag & PARODD) ? kParityOdd : kParityEven;
  // The terminal shows no more than "not one", so the record tells 1.5 from 2. If the record says
  // one, the device was changed by other means and 2 is reported.
  dcb.stopBits = (t.c_cflag & CSTOPB) ? (p->stopBits == kOneStopBit ? kTwoStopBits : p->stopBits)
                                      : kOneStopBit;
  dcb.flags = p->flags;
  return true;
}

bool SerialPorts::SetState(int32_t port, const CommControlBlock& dcb) {
  std::lock_guard lock(Reg().mutex);
  PortRecord* p = Port(port);
  termios t;
  if (!p || ::tcgetattr(port, &t) != 0) return false;
  speed_t speed;
  // Windows refuses 1.5 stop bits except with 5 data bits, and 2 with 5.
  bool valid = SpeedCode(dcb.baudRate, speed) && dcb.byteSize >= 5 && dcb.byteSize <= 8 &&
               dcb.parity <= kParitySpace && dcb.stopBits <= kTwoStopBits &&
               (dcb.stopBits != kOne5StopBits || dcb.byteSize == 5) &&
               (dcb.stopBits != kTwoStopBits || dcb.byteSize != 5);
  if (!valid) {
    errno = EINVAL;
    return false;
  }
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[dcb.byteSize - 5];
  t.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  if (dcb.parity != kParityNone) t.c_cflag |= PARENB;
  if (dcb.parity == kParityOdd || dcb.parity == kParityMark) t.c_cflag |= PARODD;
  // Mark and space are the two highest parity values, which the range test above relies on too.
  // Mark sets PARENB, PARODD and CMSPAR; space leaves out PARODD.
  if (dcb.parity >= kParityMark) t.c_cflag |= CMSPAR;
  if (dcb.stopBits != kOneStopBit) t.c_cflag |= CSTOPB;
  uint32_t rts = (dcb.flags >> kRtsShift) & 3, dtr = (dcb.flags >> kDtrShift) & 3;
  if ((dcb.flags & kFlagCtsFlow) || rts == kLineHandshake) t.c_cflag |= CRTSCTS;
  t.c_iflag &= ~(INPCK | IXON | IXOFF);
  if (dcb.flags & kFlagParityCheck) t.c_iflag |= INPCK;
  if (dcb.flags & kFlagOutX) t.c_iflag |= IXON;
  if (dcb.flags & kFlagInX) t.c_iflag |= IXOFF;
  if (::tcsetattr(port, TCSANOW, &t) != 0) return false;
  SetModemLine(port, TIOCM_DTR, dtr != 0);
  // Under handshake the driver moves RTS itself through CRTSCTS, so setting the line here would
  // interfere.
  if (rts != kLineHandshake) SetModemLine(port, TIOCM_RTS, rts != 0);
  // Recorded after the driver has taken the settings, so that a failed tcsetattr leaves the record
  // as it was.
  p->flags = dcb.flags;
  p->stopBits = dcb.stopBits;
  return true;
}

bool SerialPorts::SetTimeouts(int32_t port, const CommTimeouts& timeouts) {
  std::lock_guard lock(Reg().mutex);
  PortRecord* p = Port(port);
  if (!p) return false;
  p->timeouts = timeouts;
  return true;
}

bool SerialPorts::Read(int32_t port, void* buffer, uint32_t n, uint32_t& got) {
  got = 0;
  CommTimeouts to;
  {
    std::lock_guard lock(Reg().mutex);
    PortRecord* p = Port(port);
    if (!p) return false;
    to = p->timeouts;
  }
  int64_t deadline = NowMs() + to.totalMs;
  while (got < n) {
    int64_t left = deadline - NowMs();
    // With totalMs 1000 and intervalMs 20, the first byte may take the whole second, but each
    // later wait ends after 20 ms, or sooner when less of the total is left.
    if (got > 0 && left > to.intervalMs) left = to.intervalMs;
    bool failed;
    // A timeout is a success with got below n, so callers must compare the two; a failed poll
    // gives false.
    if (!WaitFor(port, POLLIN, left, failed)) return !failed;
    ssize_t r = ::read(port, static_cast<char*>(buffer) + got, n - got);
    if (r < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (r == 0) break;  // the other side hung up: no more bytes will come
    if (r > 0) got += uint32_t(r);
  }
  return true;
}

bool SerialPorts::Write(int32_t port, const void* buffer, uint32_t n, uint32_t& written) {
  written = 0;
  CommTimeouts to;
  {
    std::lock_guard lock(Reg().mutex);
    PortRecord* p = Port(port);
    if (!p) return false;
    to = p->timeouts;
  }
  int64_t deadline = NowMs() + to.writeTotalMs;
  while (written < n) {
    bool failed;
    // One deadline covers the whole buffer, however many partial writes it takes. Running out of
    // time returns true with written below n.
    if (!WaitFor(port, POLLOUT, deadline - NowMs(), failed)) return !failed;
    ssize_t r = ::write(port, static_cast<const char*>(buffer) + written, n - written);
    if (r < 0 && errno != EINTR && errno != EAGAIN) return false;
    if (r > 0) written += uint32_t(r);
  }
  return true;
}

bool SerialPorts::ClearError(int32_t port, uint32_t& errors, CommStatus& status) {
  std::lock_guard lock(Reg().mutex);
  errors = 0;
  status = CommStatus();
  PortRecord* p = Port(port);
  if (!p) return false;
  serial_icounter_struct now{};
  if (::ioctl(port, TIOCGICOUNT, &now) == 0) {
    // The counters are running totals, so a difference means new errors. Parity errors going from
    // 3 to 5 set the bit once; the next call, still at 5, reports nothing.
    if (now.buf_overrun != p->counts.buf_overrun) errors |= kCommRxOver;
    if (now.overrun != p->counts.overrun) errors |= kCommOverrun;
    if (now.parity != p->counts.parity) errors |= kCommRxParity;
    if (now.frame != p->counts.frame) errors |= kCommFrame;
    if (now.brk != p->counts.brk) errors |= kCommBreak;
    p->counts = now;
  }
  int count = 0;
  if (::ioctl(port, TIOCINQ, &count) == 0) status.inQueue = uint32_t(count);
  count = 0;
  if (::ioctl(port, TIOCOUTQ, &count) == 0) status.outQueue = uint32_t(count);
  int lines = 0;
  termios t;
  if (::ioctl(port, TIOCMGET, &lines) == 0 && ::tcgetattr(port, &t) == 0) {
    if ((t.c_cflag & CRTSCTS) && !(lines & TIOCM_CTS)) status.holds |= kHoldCts;
    if ((p->flags & kFlagDsrFlow) && !(lines & TIOCM_DSR)) status.holds |= kHoldDsr;
  }
  return true;
}

bool SerialPorts::Close(int32_t port) {
  std::lock_guard lock(Reg().mutex);
  if (!Port(port)) return false;
  // Erased before closing, because the kernel may hand the same number to the next open, which
  // must not meet the old record. The record is gone even if close fails.
  Reg().ports.erase(port);
  return ::close(port) == 0;
}

SerialPorts& Serial() {
  static SerialPorts real;
  return Current() ? *Current() : real;
}

// The object is not owned and must outlive its use. Passing the returned pointer back restores the
// former state, and null brings back the real ports.
SerialPorts* SetSerialPorts(SerialPorts* ports) {
  SerialPorts* previous = Current();
  Current() = ports;
  return previous;
}

}  // namespace zem::platform
