// The abstract byte stream of the run-time library that the engine's stream
// classes derive from. Slot order: SetSize, Read, Write, Seek.
#pragma once

#include <cstdint>

namespace zem {

class TStream {
 public:
  virtual ~TStream() = default;
  virtual void SetSize(int32_t) {}
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // origin 0 from the start, 1 from the current position, 2 from the end.
  virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
};

}  // namespace zem
