/*
 * Turns WAV bytes into samples with a known layout. DecodeWave tries ParseWave first, which walks
 * the chunks and points format.samples into the caller's buffer, so that buffer must outlive the
 * format. When ParseWave refuses the data, libsndfile reads the same bytes through the MemoryFile
 * callbacks, and the 16-bit result is stored in wave.decoded, where format.samples then points.
 * Both ways start at byte 12, behind the RIFF and WAVE marks.
 */
#include "platform/wavedata.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>

namespace zem::platform {

namespace {

// Bytes are put together one by one, low byte first, so neither alignment nor the machine's byte
// order matters: 0x34 0x12 gives 0x1234.
uint16_t U16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
uint32_t U32(const uint8_t* p) {
  return uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16;
}

constexpr uint16_t kWavePcm = 1, kWaveFloat = 3, kWaveExtensible = 0xFFFE;

// WAV data in memory as libsndfile's file.
struct MemoryFile {
  const uint8_t* data;
  sf_count_t size;
  sf_count_t at = 0;
};

sf_count_t MemoryLength(void* file) {
  return static_cast<MemoryFile*>(file)->size;
}

sf_count_t MemorySeek(sf_count_t offset, int whence, void* file) {
  MemoryFile& f = *static_cast<MemoryFile*>(file);
  sf_count_t base = whence == SEEK_CUR ? f.at : whence == SEEK_END ? f.size : 0;
  sf_count_t to = base + offset;
  // The end itself is a valid position, where reads give 0 bytes. A refused seek leaves the old
  // position, so at stays within 0 and size, which MemoryRead relies on.
  if (to < 0 || to > f.size) return -1;
  f.at = to;
  return f.at;
}

sf_count_t MemoryRead(void* buffer, sf_count_t count, void* file) {
  MemoryFile& f = *static_cast<MemoryFile*>(file);
  sf_count_t n = std::max<sf_count_t>(0, std::min(count, f.size - f.at));
  if (n > 0) std::memcpy(buffer, f.data + f.at, size_t(n));
  f.at += n;
  return n;
}

sf_count_t MemoryWrite(const void*, sf_count_t, void*) {
  return 0;
}

sf_count_t MemoryTell(void* file) {
  return static_cast<MemoryFile*>(file)->at;
}

// The frame count of the "fact" chunk of compressed WAV data, -1 without one.
int64_t FactFrames(const uint8_t* data, size_t size) {
  // Needs at least 12 bytes: the sizes are unsigned, and size - at would wrap around to a huge
  // number. DecodeWave has checked this before.
  for (size_t at = 12; size - at >= 8;) {
    const uint8_t* chunk = data + at;
    size_t length = U32(chunk + 4);
    if (std::memcmp(chunk, "fact", 4) == 0)
      return length >= 4 && size - at - 8 >= 4 ? int64_t(U32(chunk + 8)) : -1;
    if (std::memcmp(chunk, "data", 4) == 0 || length > size - at - 8) break;
    at += 8 + length + (length & 1);
    // An odd chunk is followed by a pad byte. If that byte is missing at the end, at becomes size
    // + 1, and the loop test would wrap around.
    if (at > size) break;
  }
  return -1;
}

// Decodes the samples of WAV data to interleaved 16-bit samples: as many
// frames as its "fact" chunk names (a decoder gives whole blocks).
bool DecodeWithSndfile(const uint8_t* data, size_t size, DecodedWave& wave) {
  SF_VIRTUAL_IO io{MemoryLength, MemorySeek, MemoryRead, MemoryWrite, MemoryTell};
  MemoryFile file{data, sf_count_t(size)};
  SF_INFO info{};
  SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
  if (!sound) return false;
  bool ok = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV && info.channels >= 1 &&
            info.channels <= 64 && info.samplerate >= 1;
  // Read in pieces: the frame count of the header is not trusted.
  std::vector<int16_t> samples;
  // The channel count can still be unusable here, because ok is only tested by the loop; the
  // minimum of 1 keeps the size from turning negative or zero.
  std::vector<int16_t> piece(size_t(std::max(info.channels, 1)) * 4096);
  while (ok) {
    sf_count_t frames = sf_readf_short(sound, piece.data(), 4096);
    if (frames <= 0) break;
    samples.insert(samples.end(), piece.begin(), piece.begin() + frames * info.channels);
  }
  sf_close(sound);
  if (!ok || samples.empty()) return false;
  const int64_t frames = FactFrames(data, size);
  // The count can only shorten the result. With 1000 frames named and 1024 stereo frames decoded,
  // 2048 samples are cut to 2000; a larger count changes nothing.
  if (frames > 0 && size_t(frames) * size_t(info.channels) < samples.size())
    samples.resize(size_t(frames) * size_t(info.channels));
  wave.decoded.resize(samples.size() * 2);
  std::memcpy(wave.decoded.data(), samples.data(), wave.decoded.size());
  wave.format.sample = WaveFormat::Int16;
  wave.format.channels = info.channels;
  wave.format.rate = info.samplerate;
  // Taken after the resize, which may have moved the buffer.
  wave.format.samples = wave.decoded.data();
  wave.format.size = wave.decoded.size();
  return true;
}

}  // namespace

bool DecodeWave(const uint8_t* data, size_t size, DecodedWave& wave) {
  wave = DecodedWave{};
  if (ParseWave(data, size, wave.format)) return true;
  // ParseWave may have filled in channels, rate or samples before it refused the data.
  wave.format = WaveFormat{};
  if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 ||
      std::memcmp(data + 8, "WAVE", 4) != 0)
    return false;
  return DecodeWithSndfile(data, size, wave);
}

bool ParseWave(const uint8_t* data, size_t size, WaveFormat& format) {
  format = WaveFormat{};
  if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 ||
      std::memcmp(data + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  int bits = 0, blockAlign = 0;
  uint16_t tag = 0;
  size_t at = 12;
  while (size - at >= 8) {
    const uint8_t* chunk = data + at;
    size_t length = U32(chunk + 4);
    size_t body = size - at - 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16 || length > body) return false;
      tag = U16(chunk + 8);
      format.channels = U16(chunk + 10);
      // The mask keeps the rate from turning negative as an int; a rate of 0 is refused after the
      // loop.
      format.rate = int(U32(chunk + 12) & 0x7FFFFFFF);
      blockAlign = U16(chunk + 20);
      bits = U16(chunk + 22);
      // The extensible form keeps its real tag 24 bytes into the chunk body, so 26 bytes are
      // needed. A shorter one gets tag 0, which matches no sample type below.
      if (tag == kWaveExtensible) tag = length >= 26 ? U16(chunk + 32) : 0;
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return false;
      format.samples = chunk + 8;
      // A data chunk that names more bytes than are there is cut to what is left, while other
      // chunks of that kind make the parse fail.
      format.size = std::min(length, body);
      break;
    }
    if (length > body) return false;
    at += 8 + length + (length & 1);
    if (at > size) return false;
  }
  if (!haveFormat || !format.samples || format.channels < 1 || format.rate < 1) return false;
  if (tag == kWavePcm && bits == 8)
    format.sample = WaveFormat::UInt8;
  else if (tag == kWavePcm && bits == 16)
    format.sample = WaveFormat::Int16;
  else if (tag == kWavePcm && bits == 32)
    format.sample = WaveFormat::Int32;
  else if (tag == kWaveFloat && bits == 32)
    format.sample = WaveFormat::Float;
  else
    return false;
  // Stereo with 16 bits must give 2 * 16 / 8 = 4. The test also rules out a block size of 0, by
  // which the next line would divide.
  if (blockAlign != format.channels * bits / 8) return false;
  // Drops a broken last frame: 1003 bytes with blocks of 4 become 1000.
  format.size -= format.size % size_t(blockAlign);
  return true;
}

}  // namespace zem::platform
