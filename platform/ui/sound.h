// Sound output: WAV data handed over in memory is played by the installed
// output, which returns when the sound has ended. The program plays through
// the machine's audio device; tests install the silent output, which only
// records what it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/wavedata.h"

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

// The sound data the output takes (platform/wavedata.h).
using platform::DecodedWave;
using platform::DecodeWave;
using platform::ParseWave;
using platform::WaveFormat;

// The output sounds go to: the one installed, else the audio device's.
SoundOutput& CurrentSoundOutput();
// Installs an output (not owned; null goes back to the audio device's).
void SetSoundOutput(SoundOutput* output);

}  // namespace zem::ui
