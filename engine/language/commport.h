// The serial port routines behind the macro language's CommOpen, CommMode,
// CommRead, CommWrite, CommIn, CommOut, CommState and CommClose: thin
// operations over platform/serial.h. They raise no engine errors; failures
// come back as results and, for open, read and state, in the port error
// state that the macro functions pass on.
#pragma once

#include <cstdint>

#include "engine/base/shortstr.h"

namespace zem {

struct CommPortState {
  // 0 after a successful open or read, -1 after a failed read or state query,
  // else the error bits of the last state query.
  int32_t errorState = 0;
};

void InitCommPortUnit(CommPortState& s);
int32_t CommErrorState();

// The port handle, or -1 when the device cannot be opened.
int32_t SerialOpen(const ShortStr& device, int16_t inQueue, int16_t outQueue);

// a baud rate (a negative a is read as an unsigned 16-bit number, so 38400
// and 57600 can also be given as they fit a 16-bit word), b byte
// size, c parity (1 odd, 2 even, else none), d stop bits (2: 1.5, 3: 2, else
// 1), e unused, f the control block's flag word when not 0. 0, or -1 when the
// port's state cannot be read or set.
int16_t SerialSetMode(int32_t port, int32_t a, int16_t b, int16_t c, int16_t d, int16_t e,
                      int16_t f);

// Up to n (at most 255) bytes, in the general result buffer (dynstr.h).
const ShortStr& SerialRead(int32_t port, int16_t n);

// The number of bytes written; negative when the write failed (-1 when
// nothing went out).
int16_t SerialWrite(int32_t port, const ShortStr& text);

// Code 6: bytes waiting to be read; 7: bytes waiting to be sent; 8: the hold
// bits of the status record. -1 for 6 and 7 while error bits are pending, and
// for every code when the port cannot be asked.
int16_t SerialState(int16_t code, int32_t port);

// 0.
int16_t SerialClose(int32_t port);

}  // namespace zem
