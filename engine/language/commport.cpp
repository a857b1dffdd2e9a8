/*
 * Runs serial port operations over platform Serial() and turns their outcomes into small integer
 * results. The port's error state is shared through the language context: a successful open or
 * read clears it, and a failed read or state query sets it to -1. SerialSetMode and SerialWrite
 * leave it alone and report through their results. SerialOpen supplies the port number that the
 * other calls take.
 */
#include "engine/language/commport.h"

#include "engine/language/language_context.h"
#include "platform/serial.h"

namespace zem {

namespace {

using platform::Serial;

int32_t& ErrorState() {
  return LanguageCtx().commPort.errorState;
}

}  // namespace

void InitCommPortUnit(CommPortState& s) {
  s.errorState = 0;
}

int32_t CommErrorState() {
  return ErrorState();
}

int32_t SerialOpen(const ShortStr& device, int16_t inQueue, int16_t outQueue) {
  int32_t port = Serial().Open(device.view());
  if (port == -1) return -1;
  Serial().SetQueues(port, uint32_t(int32_t(inQueue)), uint32_t(int32_t(outQueue)));
  ErrorState() = 0;
  return port;
}

int16_t SerialSetMode(int32_t port, int32_t a, int16_t b, int16_t c, int16_t d, int16_t,
                      int16_t f) {
  platform::CommControlBlock dcb;
  if (!Serial().GetState(port, dcb)) return -1;
  // The 16-bit form of 38400 arrives as -27136; the cast through uint16_t gives 38400 back.
  dcb.baudRate = a < 0 ? uint32_t(uint16_t(a)) : uint32_t(a);
  dcb.byteSize = uint8_t(b);
  dcb.parity = c == 1   ? platform::kParityOdd
               : c == 2 ? platform::kParityEven
                        : platform::kParityNone;
  dcb.stopBits = d == 2   ? platform::kOne5StopBits
                 : d == 3 ? platform::kTwoStopBits
                          : platform::kOneStopBit;
  // With f at 0 the flags that GetState read stay in force.
  if (f != 0) dcb.flags = uint32_t(int32_t(f));
  return Serial().SetState(port, dcb) ? 0 : -1;
}

const ShortStr& SerialRead(int32_t port, int16_t n) {
  ShortStr& out = LanguageCtx().dynstr.result;
  int count = n < 0 ? 0 : (n > ShortStr::kMax ? ShortStr::kMax : n);
  uint32_t got = 0;
  if (Serial().Read(port, out.data(), uint32_t(count), got)) {
    // The bytes went straight into the string's storage, so its length must be set afterwards.
    out.setLen(int(got));
    ErrorState() = 0;
  } else {
    out.clear();
    ErrorState() = -1;
  }
  return out;
}

int16_t SerialWrite(int32_t port, const ShortStr& text) {
  uint32_t written = 0;
  if (Serial().Write(port, text.data(), uint32_t(text.len()), written)) return int16_t(written);
  // A failure that sent nothing must still be negative.
  return written == 0 ? -1 : int16_t(-int32_t(written));
}

int16_t SerialState(int16_t code, int32_t port) {
  uint32_t errors = 0;
  platform::CommStatus status;
  if (!Serial().ClearError(port, errors, status)) {
    ErrorState() = -1;
    return -1;
  }
  // Stored before the code is looked at, so code 8 can answer with the hold bits while error bits
  // are still pending.
  ErrorState() = int32_t(errors);
  if (code == 8) return status.holds;
  if (errors != 0) return -1;
  if (code == 6) return int16_t(status.inQueue & 0xFFFF);
  if (code == 7) return int16_t(status.outQueue & 0xFFFF);
  return 0;
}

int16_t SerialClose(int32_t port) {
  Serial().Close(port);
  return 0;
}

}  // namespace zem
