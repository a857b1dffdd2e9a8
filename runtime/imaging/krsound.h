// Sounds: one WAV sound held in memory, read from a stream (a blob field's or
// a file's), written back byte for byte, and played from memory through the
// window layer's sound output.
//
// WAV data as stored (little-endian): "RIFF", uint32 size of what follows
// (the whole sound is that size + 8 bytes), "WAVE", then chunks, the first
// being "fmt ". Sizes are 32-bit throughout: a sound may be larger than 64 KiB.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/krlib/krstream.h"

namespace cvn {

class TSound {
 public:
  // No sound, status 0.
  TSound() = default;
  // Reads a sound: RIFF data as long as its RIFF header says (at most to the
  // stream's end), so that what follows it in the stream stays for its
  // readers; other data to the stream's end. RIFF data that the stream's end
  // cuts short has its size set to what was read.
  explicit TSound(TkrStream& stream);
  // Data and status copied.
  TSound(const TSound&) = default;
  TSound& operator=(const TSound&) = delete;
  virtual ~TSound() = default;

  // 1 valid sound, 0 no sound, -1 no memory, -2 the stream failed, -3 the
  // data is not a WAV file (16 bytes or less, or without "RIFF" at 0 and
  // "WAVEfmt" at 8).
  int16_t Status = 0;
  std::vector<uint8_t> Data;

  int32_t GetSize() const { return int32_t(Data.size()); }
  // Plays a valid sound from memory and returns when it has ended: whether it
  // played. Anything but status 1 answers false and plays nothing.
  // (imaging/win/krsoundplay.cpp)
  bool Play() const;
  // Writes the data: 0 done, -1 no valid sound (nothing written), -2 the
  // stream reported an error.
  int16_t Write(TkrStream& stream) const;
};

}  // namespace cvn
