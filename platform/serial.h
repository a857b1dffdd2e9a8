// Serial ports the way the engine knows them from Windows, on termios: open a
// port by name, read and write its control block (baud rate, byte size,
// parity, stop bits and the flag word), set its queue sizes, read with
// time-outs, write, query and clear its error state, close it.
//
// Port names: "COM1" .. "COM255" (also "COM1:" and "\\.\COM1") are mapped to
// a device by a setting, by default COMn -> /dev/ttyS<n-1>; any other name is
// a device path (stored Windows paths are normalised as for files). Only
// terminals open, and only once at a time (an exclusive flock and TIOCEXCL
// stand in for the missing share mode). A port opens in raw mode, as Windows
// ports always are binary.
//
// Handles are descriptors, but only those this unit opened are ports: any
// other number fails as an invalid handle, so a program's wrong number never
// reaches a table file's descriptor.
//
// Flag word (the Windows control block's bit field; only these bits act):
//   bit 1       parity checking of input        -> INPCK
//   bit 2       CTS output flow control          -> CRTSCTS
//   bits 4-5    DTR line: 0 off, 1 on, 2 on      -> TIOCMBIC / TIOCMBIS
//   bit 8       XON/XOFF output flow control     -> IXON
//   bit 9       XON/XOFF input flow control      -> IXOFF
//   bits 12-13  RTS line: 0 off, 1 on, 2 handshake (CRTSCTS)
// The other bits are kept and read back but change nothing.
//
// Queue sizes: Linux drivers have fixed queues; the sizes are accepted and
// kept. Error bits come from the driver's error counters (TIOCGICOUNT) where
// it has them; a pseudo terminal has none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zem::platform {

// Parity values of the control block.
inline constexpr uint8_t kParityNone = 0;
inline constexpr uint8_t kParityOdd = 1;
inline constexpr uint8_t kParityEven = 2;
inline constexpr uint8_t kParityMark = 3;
inline constexpr uint8_t kParitySpace = 4;
// Stop bits of the control block.
inline constexpr uint8_t kOneStopBit = 0;
inline constexpr uint8_t kOne5StopBits = 1;
inline constexpr uint8_t kTwoStopBits = 2;

// Error bits of ClearError.
inline constexpr uint32_t kCommRxOver = 0x01;
inline constexpr uint32_t kCommOverrun = 0x02;
inline constexpr uint32_t kCommRxParity = 0x04;
inline constexpr uint32_t kCommFrame = 0x08;
inline constexpr uint32_t kCommBreak = 0x10;

// Hold bits of the status record's first byte.
inline constexpr uint8_t kHoldCts = 0x01;
inline constexpr uint8_t kHoldDsr = 0x02;

struct CommControlBlock {
  uint32_t baudRate = 0;
  uint8_t byteSize = 8;
  uint8_t parity = kParityNone;
  uint8_t stopBits = kOneStopBit;
  uint32_t flags = 0;
};

struct CommStatus {
  uint8_t holds = 0;  // CTS, DSR, RLSD, XOFF hold, XOFF sent, EOF, Tx immediate
  uint32_t inQueue = 0;
  uint32_t outQueue = 0;
};

// A read waits at most totalMs for its bytes and at most intervalMs between
// two of them; a write waits at most writeTotalMs for room (then it reports
// the bytes that went out, as a Windows write time-out does).
struct CommTimeouts {
  int32_t intervalMs = 50;
  int32_t totalMs = 100;
  int32_t writeTotalMs = 5000;
};

// The device of a port name "COMn": the mapped one, else /dev/ttyS<n-1>.
void SetCommPortDevice(int number, std::string_view device);
void ClearCommPortDevices();
// The native device path of a port name (CP1252).
std::string CommDeviceName(std::string_view name);

// The serial services. Tests may install their own (a subclass of the real
// one) to inject error bits; every call answers false with errno set when it
// fails.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // -1 when the port cannot be opened.
  virtual int32_t Open(std::string_view name);
  virtual bool SetQueues(int32_t port, uint32_t inQueue, uint32_t outQueue);
  virtual bool GetState(int32_t port, CommControlBlock& dcb);
  virtual bool SetState(int32_t port, const CommControlBlock& dcb);
  virtual bool SetTimeouts(int32_t port, const CommTimeouts& timeouts);
  virtual bool Read(int32_t port, void* buffer, uint32_t n, uint32_t& got);
  virtual bool Write(int32_t port, const void* buffer, uint32_t n, uint32_t& written);
  // The error bits since the last call, and the status record.
  virtual bool ClearError(int32_t port, uint32_t& errors, CommStatus& status);
  virtual bool Close(int32_t port);
};

SerialPorts& Serial();
// Installs a replacement (not owned; null restores the real one) and answers
// the previous one.
SerialPorts* SetSerialPorts(SerialPorts* ports);

}  // namespace zem::platform
