// Sounds: WAV data read from streams and written back byte for byte, reads
// that stop where the RIFF header says, the WAV layout handed to the audio
// device, and playing through the silent output.
#include "runtime/imaging/krsound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base/bytes.h"
#include "picbytes.h"
#include "platform/ui/sound.h"
#include "uitest.h"

namespace cvn {
namespace {

using test::Bytes;
using test::MemStream;

// Each case has sox make a tone file, loads it into a TSound through a memory stream and writes
// the sound back to a second stream. cmp then compares that copy with the original, and soxi
// confirms that an outside reader still finds the same sample width and channel count.
TEST(SoundTest, WavFilesReadAndWriteBackUnchanged) {
  // Both programs are run through the shell below; GTEST_SKIP leaves the test at once, so nothing
  // after it may be needed for cleanup.
  if (!test::HaveProgram("sox") || !test::HaveProgram("soxi"))
    GTEST_SKIP() << "sox is not installed";
  test::TempDir dir;
  struct Case {
    const char* name;
    int bits, channels;
    double seconds;
  } cases[] = {
      {"mono8.wav", 8, 1, 0.1},    {"stereo16.wav", 16, 2, 0.1}, {"mono16.wav", 16, 1, 0.05},
      {"stereo8.wav", 8, 2, 0.05}, {"long.wav", 16, 2, 2.5},  // above 64 KiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both paths go into shell commands unquoted, so case names must stay free of blanks and shell
    // characters.
    std::string in = dir.File(c.name), out = dir.File(std::string("copy-") + c.name);
    std::string make = "sox -n -r 8000 -b " + std::to_string(c.bits) + " -c " +
                       std::to_string(c.channels) + " " + in + " synth " +
                       std::to_string(c.seconds) + " sine 440 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::string bytes = test::ReadFile(in);
    MemStream stream(Bytes(bytes.begin(), bytes.end()));
    TSound sound(stream);
    EXPECT_EQ(sound.Status, 1);
    // The size counts the whole file with its headers, not just the samples.
    EXPECT_EQ(sound.GetSize(), int32_t(bytes.size()));
    // 2.5 s at 8000 frames of 4 bytes are 80000 bytes of samples, so a size held in 16 bits would
    // show up here.
    if (c.seconds >= 1) {
      EXPECT_GT(sound.GetSize(), 65535);
    }
    MemStream written;
    EXPECT_EQ(sound.Write(written), 0);
    Bytes copy = written.Contents();
    test::WriteFile(out, std::string(copy.begin(), copy.end()));
    EXPECT_EQ(std::system(("cmp -s " + in + " " + out).c_str()), 0);
    // grep -x matches the whole line, so 8 is not found in a longer number, and && makes the
    // command fail if either value is wrong.
    std::string check = "soxi -b " + out + " | grep -qx " + std::to_string(c.bits) +
                        " && soxi -c " + out + " | grep -qx " + std::to_string(c.channels);
    EXPECT_EQ(std::system(check.c_str()), 0);
  }
}

// Compressed WAV data plays as the samples of its PCM form: each encoding
// decodes to what sox makes of the same file as 16-bit PCM, as long as the
// original.
TEST(SoundTest, CompressedWavDecodesToTheSamplesOfItsPcmForm) {
  if (!test::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
  test::TempDir dir;
  const std::string original = dir.File("original.wav");
  // The two channels carry different tones, so a decoder that swaps or mixes them fails the
  // comparison below.
  ASSERT_EQ(std::system(("sox -n -r 8000 -c 2 -b 16 " + original +
                         " synth 0.2 sine 440 sine 1000 2>/dev/null")
                            .c_str()),
            0);
  for (const char* encoding : {"ima-adpcm", "ms-adpcm", "u-law", "a-law", "gsm-full-rate"}) {
    SCOPED_TRACE(encoding);
    const std::string packed = dir.File(std::string(encoding) + ".wav");
    const std::string pcm = dir.File(std::string(encoding) + "-pcm.wav");
    // GSM is mono only.
    const std::string channels = std::string(encoding) == "gsm-full-rate" ? " -c 1" : "";
    // The first sox run packs the original. The second unpacks that same packed file, so the
    // reference already contains the losses of the encoding and can be compared exactly.
    ASSERT_EQ(std::system(("sox " + original + " -e " + encoding + channels + " " + packed +
                           " 2>/dev/null && sox " + packed + " -e signed-integer -b 16 " + pcm)
                              .c_str()),
              0);
    const std::string packedBytes = test::ReadFile(packed), pcmBytes = test::ReadFile(pcm);
    zem::ui::WaveFormat plain;
    // ParseWave takes uncompressed layouts and turns these encodings down; DecodeWave is the call
    // that accepts them and unpacks the samples.
    ASSERT_FALSE(zem::ui::ParseWave(reinterpret_cast<const uint8_t*>(packedBytes.data()),
                                    packedBytes.size(), plain));
    zem::ui::DecodedWave decoded, reference;
    ASSERT_TRUE(zem::ui::DecodeWave(reinterpret_cast<const uint8_t*>(packedBytes.data()),
                                    packedBytes.size(), decoded));
    ASSERT_TRUE(zem::ui::DecodeWave(reinterpret_cast<const uint8_t*>(pcmBytes.data()),
                                    pcmBytes.size(), reference));
    EXPECT_TRUE(reference.decoded.empty());  // plain PCM is taken as it stands
    EXPECT_EQ(decoded.format.sample, zem::ui::WaveFormat::Int16);
    EXPECT_EQ(decoded.format.channels, reference.format.channels);
    EXPECT_EQ(decoded.format.rate, 8000);
    // As many frames as the original had (0.2 s); sox's own decoding may
    // add the rest of the last block.
    ASSERT_EQ(decoded.format.size, size_t(1600 * 2 * decoded.format.channels));
    // 0.2 s at 8000 Hz are 1600 frames, so decoded holds 6400 bytes in stereo and 3200 for mono
    // GSM. The reference must be at least that long, or memcmp would read past its end.
    ASSERT_GE(reference.format.size, decoded.format.size);
    EXPECT_EQ(std::memcmp(decoded.format.samples, reference.format.samples, decoded.format.size),
              0);
  }
  // The RIFF size of 4 covers just the WAVE tag, and the two stray bytes after it are too short
  // for a chunk header.
  const Bytes foreign = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 'x', 'y'};
  zem::ui::DecodedWave none;
  EXPECT_FALSE(zem::ui::DecodeWave(foreign.data(), foreign.size(), none));
  EXPECT_FALSE(zem::ui::DecodeWave(nullptr, 0, none));
}

// Status is 1 for a usable WAV and -3 for other data. Even with -3 the bytes read are kept and
// counted, so size and stream position are checked for bad input too.
TEST(SoundTest, ReadsAsMuchAsTheRiffHeaderSays) {
  Bytes wave = test::MakeWav(1, 8, Bytes(40, 0x80));
  struct Case {
    const char* what;
    Bytes bytes;
    int16_t status;
    int32_t size;
    int32_t position;  // where the stream stands afterwards
  } cases[] = {
      {"a sound followed by more",
       [&] {
         Bytes b = wave;
         test::Append(b, {1, 2, 3});
         return b;
       }(),
       1, int32_t(wave.size()), int32_t(wave.size())},
      {"a RIFF size past the end takes what is there", Bytes(wave.begin(), wave.end() - 10), 1,
       int32_t(wave.size() - 10), int32_t(wave.size() - 10)},
      {"the RIFF header alone", Bytes(wave.begin(), wave.begin() + 16), -3, 16, 16},
      {"not RIFF: everything", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}, -3, 10, 10},
      {"RIFF of another kind",
       [&] {
         Bytes b = wave;
         // This spoils the first letter of the WAVE tag and leaves the RIFF size intact, so the
         // whole length is still read but the status becomes -3.
         b[8] = 'A';
         return b;
       }(),
       -3, int32_t(wave.size()), int32_t(wave.size())},
      {"nothing", {}, -3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemStream stream(c.bytes);
    TSound sound(stream);
    EXPECT_EQ(sound.Status, c.status);
    EXPECT_EQ(sound.GetSize(), c.size);
    EXPECT_EQ(stream.GetPos(), c.position);
    // Cut short or not, RIFF data held says its own size.
    if (sound.GetSize() >= 8 && std::memcmp(sound.Data.data(), "RIFF", 4) == 0) {
      // The field at offset 4 counts what follows the first 8 bytes, so cut data needs it
      // rewritten: the 16 bytes of the header alone must say 8, whatever the source said.
      EXPECT_EQ(zem::LoadU32(sound.Data.data() + 4), uint32_t(c.size - 8));
    }
    MemStream out;
    // A sound whose status is not 1 refuses to write and leaves the target empty, so no partial
    // data reaches it.
    EXPECT_EQ(sound.Write(out), c.status == 1 ? 0 : -1);
    EXPECT_EQ(out.GetSize(), c.status == 1 ? c.size : 0);
  }
  // A stream that is already in error.
  MemStream failed(wave);
  // The error is set before the sound is built. The constructor answers with -2, which keeps a
  // broken stream apart from readable data that is no WAV (-3).
  failed.Error(-3, 0);
  EXPECT_EQ(TSound(failed).Status, -2);
}

TEST(SoundTest, PlaysValidSoundsOnceThroughTheOutput) {
  zem::ui::SilentSoundOutput silent;
  // The output is shared by all sounds and is set by pointer, so silent has to stay alive while it
  // is installed.
  zem::ui::SetSoundOutput(&silent);
  Bytes wave = test::MakeWav(2, 16, Bytes(64, 0));
  MemStream good(wave);
  TSound sound(good);
  EXPECT_TRUE(sound.Play());
  ASSERT_EQ(silent.Played.size(), 1u);
  // The output receives the complete WAV with its headers, not bare samples.
  EXPECT_EQ(silent.Played[0], wave);

  MemStream bad(Bytes(wave.begin(), wave.begin() + 16));
  TSound foreign(bad);
  EXPECT_EQ(foreign.Status, -3);
  EXPECT_FALSE(foreign.Play());
  EXPECT_FALSE(TSound().Play());
  // The count is still 1, so neither the damaged nor the default-constructed sound reached the
  // output.
  EXPECT_EQ(silent.Played.size(), 1u);
  // Takes the local output out of use before it is destroyed.
  zem::ui::SetSoundOutput(nullptr);
}

TEST(SoundTest, WaveLayoutForTheAudioDevice) {
  Bytes odd = test::MakeWav(2, 16, Bytes(10, 0));  // 2.5 frames of 4 bytes
  // The LIST chunk says 3 bytes but occupies 4. A parser that stepped by 3 would look for the next
  // chunk one byte too early. The RIFF size is left at 0, and the layout must be found all the
  // same.
  Bytes padded = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                  'L', 'I', 'S', 'T', 3, 0, 0, 0, 'x', 'y', 'z', 0};  // an odd chunk padded to even
  Bytes tail = test::MakeWav(1, 8, Bytes(4, 0x80));
  Bytes empty = test::MakeWav(1, 8, {});
  // Skips the 12 bytes of tail's own RIFF header, so that its format and data chunks follow the
  // LIST chunk directly.
  padded.insert(padded.end(), tail.begin() + 12, tail.end());
  struct Case {
    const char* what;
    Bytes bytes;
    bool ok;
    zem::ui::WaveFormat::Sample sample;
    int channels;
    // Counted in bytes and cut to whole frames: 10 bytes of 16-bit stereo give 8.
    size_t size;
  } cases[] = {
      {"8-bit mono", test::MakeWav(1, 8, Bytes(5, 0x80)), true, zem::ui::WaveFormat::UInt8, 1, 5},
      {"16-bit stereo cut to whole frames", odd, true, zem::ui::WaveFormat::Int16, 2, 8},
      {"float", test::MakeWav(1, 32, Bytes(8, 0), 3), true, zem::ui::WaveFormat::Float, 1, 8},
      {"a chunk before the format", padded, true, zem::ui::WaveFormat::UInt8, 1, 4},
      {"compressed", test::MakeWav(1, 4, Bytes(8, 0), 2), false, {}, 0, 0},
      {"12 bits", test::MakeWav(1, 12, Bytes(8, 0)), false, {}, 0, 0},
      {"no data chunk", Bytes(empty.begin(), empty.end() - 8), false, {}, 0, 0},
      {"format cut", Bytes(tail.begin(), tail.begin() + 30), false, {}, 0, 0},
      {"not a WAV", Bytes(44, 0), false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zem::ui::WaveFormat format;
    ASSERT_EQ(zem::ui::ParseWave(c.bytes.data(), c.bytes.size(), format), c.ok);
    // For refused data the expected values in the table are mere fillers, and the contents of
    // format are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(format.sample, c.sample);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.rate, 8000);
    EXPECT_EQ(format.size, c.size);
  }
}

}  // namespace
}  // namespace cvn
