// WAV data as the audio device takes it: the format and data chunks of
// plain PCM, and every other encoding decoded to 16-bit samples. It reads
// bytes only (no window layer), so it is built and fuzzed without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem::platform {

// The PCM samples of WAV data and how they are laid out.
struct WaveFormat {
  enum Sample { UInt8, Int16, Int32, Float } sample = Int16;
  int channels = 0;
  int rate = 0;
  const uint8_t* samples = nullptr;
  size_t size = 0;  // bytes of samples, whole frames
};

// Finds the format and data chunks of WAV data; false for anything the audio
// device cannot take as it is (compressed formats, odd sample sizes, chunks
// reaching past the data).
bool ParseWave(const uint8_t* data, size_t size, WaveFormat& format);

// WAV data as the audio device takes it: plain PCM (8, 16 or 32 bits, or
// 32-bit float) as it stands, every other encoding libsndfile reads (ADPCM,
// mu-law, A-law, GSM, 24-bit PCM, ...) decoded to 16-bit samples.
struct DecodedWave {
  WaveFormat format;             // samples point into the data or into decoded
  std::vector<uint8_t> decoded;  // the decoded samples, empty for plain PCM
};
// False for data that is no WAV file or whose samples cannot be read.
bool DecodeWave(const uint8_t* data, size_t size, DecodedWave& wave);

}  // namespace zem::platform
