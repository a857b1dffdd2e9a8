/*
 * Plays media files by device number behind one interface with two implementations. Open hands out
 * a number; the other calls look it up and answer kMediaInvalidDevice when it is unknown. The
 * silent backend plays nothing: it logs each command as text and moves a stored mode between
 * stopped, playing and paused. The Qt backend keeps a player per number and uses a nested event
 * loop to turn asynchronous loading and playing into blocking calls. CurrentMediaBackend picks the
 * installed backend, else the Qt one.
 */
#include "platform/ui/media.h"

#include <sys/stat.h>

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

#include "platform/ui/eventloop.h"

namespace zem::ui {

// The silent backend

int32_t* SilentMediaBackend::ModeOf(uint32_t device) {
  // The result points into Devices, so it must be used before an Open or Close changes the list.
  for (auto& [id, mode] : Devices)
    if (id == device) return &mode;
  return nullptr;
}

// Logs before the lookup, so a command for an unknown device is recorded too: Stop on device 7
// adds "stop 7" whether or not 7 is open.
int32_t SilentMediaBackend::Record(const char* name, uint32_t device) {
  Commands.push_back(std::string(name) + " " + std::to_string(device));
  return ModeOf(device) ? 0 : kMediaInvalidDevice;
}

int32_t SilentMediaBackend::Open(const std::string& file, uint32_t& device) {
  Commands.push_back("open " + file);
  struct stat st;
  // The disk is consulted only with RequireExistingFiles; otherwise any name not listed in
  // Unopenable opens. A refused file leaves device unchanged and uses up no number.
  if (Unopenable.count(file) || (RequireExistingFiles && ::stat(file.c_str(), &st) != 0))
    return kMediaCannotOpen;
  device = next_++;
  Devices.emplace_back(device, kMediaStopped);
  return 0;
}

int32_t SilentMediaBackend::Close(uint32_t device) {
  // Record has to run before the erase, or closing an open device would answer
  // kMediaInvalidDevice.
  int32_t result = Record("close", device);
  std::erase_if(Devices, [device](const auto& d) { return d.first == device; });
  return result;
}

int32_t SilentMediaBackend::Play(uint32_t device, bool wait) {
  int32_t result = Record(wait ? "play wait" : "play", device);
  // Waiting plays the whole file: the device is stopped afterwards.
  if (int32_t* mode = ModeOf(device)) *mode = wait ? kMediaStopped : kMediaPlaying;
  return result;
}

int32_t SilentMediaBackend::Stop(uint32_t device) {
  int32_t result = Record("stop", device);
  if (int32_t* mode = ModeOf(device)) *mode = kMediaStopped;
  return result;
}

int32_t SilentMediaBackend::Pause(uint32_t device) {
  int32_t result = Record("pause", device);
  if (int32_t* mode = ModeOf(device)) *mode = kMediaPaused;
  return result;
}

int32_t SilentMediaBackend::Resume(uint32_t device, bool wait) {
  int32_t result = Record(wait ? "resume wait" : "resume", device);
  // Past this return the device is known to exist, which the unchecked dereference of ModeOf below
  // relies on.
  if (result != 0) return result;
  if (ResumeUnsupported) return kMediaUnsupported;
  *ModeOf(device) = wait ? kMediaStopped : kMediaPlaying;
  return 0;
}

int32_t SilentMediaBackend::Status(uint32_t device, int32_t& mode) {
  int32_t result = Record("status", device);
  if (int32_t* m = ModeOf(device)) mode = *m;
  return result;
}

int32_t SilentMediaBackend::SetWindow(uint32_t device, QWidget*) {
  return Record("window", device);
}

namespace {

// Qt Multimedia: one player with an audio output per device; the video goes
// to a widget of the device's own, shown when the media has a picture, or
// into the window given.
class QtMediaBackend : public MediaBackend {
 public:
  int32_t Open(const std::string& file, uint32_t& device) override {
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return kMediaCannotOpen;
    auto d = std::make_unique<Device>();
    d->player.setAudioOutput(&d->audio);
    d->player.setSource(QUrl::fromLocalFile(QString::fromStdString(file)));
    // Opening waits until the media is loaded or known to be unusable.
    NestedLoop loop;
    // InvalidMedia counts as settled as well; the checks after the wait tell success from failure.
    auto settled = [&d] {
      QMediaPlayer::MediaStatus s = d->player.mediaStatus();
      return s != QMediaPlayer::LoadingMedia && s != QMediaPlayer::NoMedia;
    };
    QObject::connect(&d->player, &QMediaPlayer::mediaStatusChanged, &d->player, [&] {
      if (settled()) loop.Quit(1);
    });
    QObject::connect(&d->player, &QMediaPlayer::errorOccurred, &d->player, [&] { loop.Quit(0); });
    // The state is tested before waiting because a source that settled during setSource may send
    // no further signal to end the loop.
    if (!settled() && d->player.error() == QMediaPlayer::NoError) {
      QTimer::singleShot(std::chrono::seconds(10), &d->player, [&loop] { loop.Quit(0); });
      loop.Run();
    }
    // The handlers refer to loop and d, locals of this call, while the player lives on in
    // devices_.
    QObject::disconnect(&d->player, nullptr, &d->player, nullptr);
    // The loop's result is not used; the player's own state decides. LoadingMedia here means that
    // the wait ended before loading did.
    if (d->player.error() != QMediaPlayer::NoError ||
        d->player.mediaStatus() == QMediaPlayer::InvalidMedia ||
        d->player.mediaStatus() == QMediaPlayer::LoadingMedia)
      return kMediaCannotOpen;
    device = next_++;
    devices_[device] = std::move(d);
    return 0;
  }

  int32_t Close(uint32_t device) override {
    auto it = devices_.find(device);
    if (it == devices_.end()) return kMediaInvalidDevice;
    it->second->player.stop();
    // Erasing the device would not delete the widget, since a QPointer does not own it. If the
    // widget is already gone, this deletes null, which does nothing.
    delete it->second->video.data();
    devices_.erase(it);
    return 0;
  }

  int32_t Play(uint32_t device, bool wait) override {
    Device* d = Find(device);
    if (!d) return kMediaInvalidDevice;
    ShowVideo(*d);
    d->player.play();
    if (wait) WaitForEnd(*d);
    return 0;
  }

  int32_t Stop(uint32_t device) override {
    Device* d = Find(device);
    if (!d) return kMediaInvalidDevice;
    d->player.stop();
    return 0;
  }

  int32_t Pause(uint32_t device) override {
    Device* d = Find(device);
    if (!d) return kMediaInvalidDevice;
    d->player.pause();
    return 0;
  }

  int32_t Resume(uint32_t device, bool wait) override {
    Device* d = Find(device);
    if (!d) return kMediaInvalidDevice;
    // Only a paused player resumes; a stopped or playing one is left as it is.
    if (d->player.playbackState() != QMediaPlayer::PausedState) return kMediaUnsupported;
    d->player.play();
    if (wait) WaitForEnd(*d);
    return 0;
  }

  int32_t Status(uint32_t device, int32_t& mode) override {
    Device* d = Find(device);
    if (!d) return kMediaInvalidDevice;
    switch (d->player.playbackState()) {
      case QMediaPlayer::PlayingState:
        mode = kMediaPlaying;
        break;
      case QMediaPlayer::PausedState:
        mode = kMediaPaused;
        break;
      default:
        mode = kMediaStopped;
        break;
    }
    return 0;
  }

  int32_t SetWindow(uint32_t device, QWidget* window) override {
    Device* d = Find(device);
    if (!d) return kMediaInvalidDevice;
    // A second call replaces the earlier widget.
    delete d->video.data();
    auto* video = new QVideoWidget(window);
    // With a window the widget is its child and is deleted with it. Without one it is a window of
    // its own that deletes itself when closed; the QPointer becomes null in both cases.
    if (window) {
      if (!window->layout()) new QVBoxLayout(window);
      window->layout()->addWidget(video);
    } else {
      video->setAttribute(Qt::WA_DeleteOnClose);
      video->resize(640, 480);
    }
    d->video = video;
    d->player.setVideoOutput(video);
    return 0;
  }

 private:
  struct Device {
    QMediaPlayer player;
    QAudioOutput audio;
    QPointer<QVideoWidget> video;
  };

  Device* Find(uint32_t device) {
    auto it = devices_.find(device);
    return it == devices_.end() ? nullptr : it->second.get();
  }

  static void ShowVideo(Device& d) {
    if (d.video && d.player.hasVideo()) d.video->show();
  }

  static void WaitForEnd(Device& d) {
    // A player that is not playing might never change state, and the loop would then not end. A
    // pause ends the wait just as a stop does.
    if (d.player.playbackState() != QMediaPlayer::PlayingState) return;
    NestedLoop loop;
    QObject::connect(&d.player, &QMediaPlayer::playbackStateChanged, &d.player,
                     [&loop](QMediaPlayer::PlaybackState s) {
                       if (s != QMediaPlayer::PlayingState) loop.Quit(0);
                     });
    loop.Run();
    QObject::disconnect(&d.player, &QMediaPlayer::playbackStateChanged, &d.player, nullptr);
  }

  std::map<uint32_t, std::unique_ptr<Device>> devices_;
  // Numbers count up and are not given back by Close, so a closed device's number is not found
  // again.
  uint32_t next_ = 1;
};

MediaBackend* installed = nullptr;

}  // namespace

MediaBackend& CurrentMediaBackend() {
  if (installed) return *installed;
  // Built on first use, so no Qt backend is created while another one is installed.
  static QtMediaBackend qt;
  return qt;
}

void SetMediaBackend(MediaBackend* backend) {
  // The backend stays the caller's and must outlive its use here; null brings back the Qt backend.
  // Device numbers mean something only to the backend that gave them out.
  installed = backend;
}

}  // namespace zem::ui
