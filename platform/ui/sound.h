// Sound output: WAV data handed over in memory is played by the installed
// output, which returns when the sound has ended. The program plays through
// the machine's audio device; tests install the silent output, which only
// records what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zem::ui {

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;
  // Plays the WAV data (a whole RIFF file) and waits until it has ended:
  // whether it played.
  virtual bool PlayWave(const uint8_t* data, size_t size) = 0;
};

// Plays nothing and keeps a copy of every sound it was given.
class SilentSoundOutput : public SoundOutput {
 public:
  bool PlayWave(const uint8_t* data, size_t size) override {
    Played.emplace_back(data, data + size);
    return true;
  }
  std::vector<std::vector<uint8_t>> Played;
};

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

// The output sounds go to: the one installed, else the audio device's.
SoundOutput& CurrentSoundOutput();
// Installs an output (not owned; null goes back to the audio device's).
void SetSoundOutput(SoundOutput* output);

}  // namespace zem::ui
