#include "platform/ui/sound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QMediaDevices>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/ui/eventloop.h"

namespace zem::ui {

namespace {

// Plays through the default audio device with the PCM data as it is, waiting
// in a nested loop (the windows keep painting) until the device has taken
// every sample.
class DeviceSoundOutput : public SoundOutput {
 public:
  bool PlayWave(const uint8_t* data, size_t size) override {
    DecodedWave decoded;
    if (!DecodeWave(data, size, decoded)) return false;
    const WaveFormat& wave = decoded.format;
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) return false;
    QAudioFormat format;
    format.setSampleRate(wave.rate);
    format.setChannelCount(wave.channels);
    static const QAudioFormat::SampleFormat samples[] = {QAudioFormat::UInt8, QAudioFormat::Int16,
                                                         QAudioFormat::Int32, QAudioFormat::Float};
    format.setSampleFormat(samples[wave.sample]);
    if (!device.isFormatSupported(format)) return false;
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(wave.samples), qsizetype(wave.size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QAudioSink sink(device, format);
    NestedLoop loop;
    QObject::connect(&sink, &QAudioSink::stateChanged, [&](QAudio::State state) {
      if (state == QAudio::IdleState) loop.Quit(1);
      if (state == QAudio::StoppedState && sink.error() != QAudio::NoError) loop.Quit(0);
    });
    sink.start(&buffer);
    if (sink.error() != QAudio::NoError) return false;
    // A device that never reports the end does not hold the program: the
    // wait ends a few seconds after the sound's own length.
    qint64 bytesPerSecond = qint64(format.bytesPerFrame()) * wave.rate;
    qint64 ms = bytesPerSecond > 0 ? qint64(wave.size) * 1000 / bytesPerSecond : 0;
    QTimer::singleShot(std::chrono::milliseconds(ms + 3000), &sink, [&loop] { loop.Quit(0); });
    bool played = loop.Run() == 1;
    sink.stop();
    return played;
  }
};

SoundOutput* installed = nullptr;

}  // namespace

SoundOutput& CurrentSoundOutput() {
  static DeviceSoundOutput device;
  return installed ? *installed : device;
}

void SetSoundOutput(SoundOutput* output) {
  installed = output;
}

}  // namespace zem::ui
