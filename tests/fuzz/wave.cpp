// WAV data handed to the audio device: plain PCM as it stands, any other
// encoding decoded to 16-bit samples. The samples handed on lie inside the
// data or the decoded block, in whole frames.
#include <cstdlib>
#include <iostream>

#include "fuzz/fuzz_support.h"
#include "platform/wavedata.h"

using namespace zem::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zem::platform::DecodedWave wave;
  if (!zem::platform::DecodeWave(data, size, wave)) return 0;
  const zem::platform::WaveFormat& f = wave.format;
  const uint8_t* begin = wave.decoded.empty() ? data : wave.decoded.data();
  const size_t length = wave.decoded.empty() ? size : wave.decoded.size();
  static const size_t bytes[] = {1, 2, 4, 4};
  const size_t frame = bytes[f.sample] * size_t(f.channels);
  if (f.channels < 1 || f.rate < 1 || !f.samples || f.samples < begin ||
      f.samples + f.size > begin + length || f.size % frame != 0) {
    std::cerr << "samples outside the data or cut frames\n";
    std::abort();
  }
  return 0;
}

void zem::fuzz::MakeSeeds(Seeds& seeds) {
  auto wav = [](uint16_t tag, uint16_t channels, uint16_t align, uint16_t bits,
                const std::string& extra, const std::string& samples) {
    auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    std::string fmt =
        u16(tag) + u16(channels) + u32(8000) + u32(8000u * align) + u16(align) + u16(bits) + extra;
    std::string body = "WAVEfmt " + u32(uint32_t(fmt.size())) + fmt + "fact" + u32(4) +
                       u32(uint32_t(samples.size() * 2)) + "data" + u32(uint32_t(samples.size())) +
                       samples;
    return "RIFF" + u32(uint32_t(body.size())) + body;
  };
  seeds.Add("pcm16", wav(1, 1, 2, 16, "", std::string(32, '\x10')));
  seeds.Add("mulaw", wav(7, 1, 1, 8, std::string(2, '\0'), std::string(64, '\x7f')));
  seeds.Add("alaw", wav(6, 2, 2, 8, std::string(2, '\0'), std::string(64, '\x55')));
  // IMA ADPCM: a block of 256 bytes, 505 samples a block.
  seeds.Add("ima",
            wav(0x11, 1, 256, 4, std::string("\x02\x00\xf9\x01", 4), std::string(256, '\x21')));
}
