// Little-endian integers in the byte layouts of the engine's files, read and
// written byte by byte so that nothing depends on alignment or padding.
#pragma once

#include <cstdint>

namespace zem {

inline uint16_t LoadU16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}
inline int16_t LoadI16(const uint8_t* p) {
  return int16_t(LoadU16(p));
}
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t LoadI32(const uint8_t* p) {
  return int32_t(LoadU32(p));
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreI32(uint8_t* p, int32_t v) {
  StoreU32(p, uint32_t(v));
}

}  // namespace zem
