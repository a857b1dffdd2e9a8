#pragma once
// Little-endian whole numbers of the project and configuration files, read
// from and written to the program's streams. A failed read gives 0; the
// stream's status tells the caller.

#include <cstdint>

#include "engine/base/bytes.h"
#include "runtime/krlib/krstream.h"

namespace cvn::projio {

inline int16_t ReadI16(TkrStream& stream) {
  uint8_t b[2] = {0, 0};
  stream.Read(b, 2);
  return zem::LoadI16(b);
}

inline uint16_t ReadU16(TkrStream& stream) {
  uint8_t b[2] = {0, 0};
  stream.Read(b, 2);
  return zem::LoadU16(b);
}

inline int32_t ReadI32(TkrStream& stream) {
  uint8_t b[4] = {0, 0, 0, 0};
  stream.Read(b, 4);
  return zem::LoadI32(b);
}

inline void WriteI16(TkrStream& stream, int16_t value) {
  uint8_t b[2];
  zem::StoreU16(b, uint16_t(value));
  stream.Write(b, 2);
}

inline void WriteI32(TkrStream& stream, int32_t value) {
  uint8_t b[4];
  zem::StoreI32(b, value);
  stream.Write(b, 4);
}

}  // namespace cvn::projio
