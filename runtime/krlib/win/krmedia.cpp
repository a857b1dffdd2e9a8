/*
 * Sends the player's calls to the current media backend and keeps the latest result in LastError.
 * Open turns the file name into UTF-8 and stores the device id, which the later commands pass on
 * until Close clears it. Play, Stop and Resume need a successful Open first, while GetMode asks
 * the backend even without one.
 */
#include "runtime/krlib/win/krmedia.h"

#include "platform/codepage.h"
#include "platform/ui/media.h"
#include "runtime/krlib/krstring.h"

namespace cvn {

namespace {

zem::ui::MediaBackend& Media() {
  return zem::ui::CurrentMediaBackend();
}

}  // namespace

TMediaPlayer::~TMediaPlayer() {
  Close();
  delete[] FileName;
}

void TMediaPlayer::SetFileName(const char* name) {
  delete[] FileName;
  FileName = NewStringCopy(name);
}

int32_t TMediaPlayer::Open() {
  if (IsOpen) Close();
  if (!FileName) return LastError = zem::ui::kMediaCannotOpen;
  uint32_t device = 0;
  LastError = Media().Open(zem::platform::Cp1252ToUtf8(FileName), device);
  if (LastError == 0) {
    IsOpen = true;
    DeviceId = device;
  }
  return LastError;
}

void TMediaPlayer::Close() {
  if (DeviceId == 0) return;
  LastError = Media().Close(DeviceId);
  // A refused close keeps the id and IsOpen, so Close can be called again.
  if (LastError == 0) {
    IsOpen = false;
    DeviceId = 0;
  }
}

void TMediaPlayer::Play() {
  if (IsOpen) LastError = Media().Play(DeviceId, Wait);
}

void TMediaPlayer::Stop() {
  if (IsOpen) LastError = Media().Stop(DeviceId);
}

void TMediaPlayer::Resume() {
  if (!IsOpen) return;
  LastError = Media().Resume(DeviceId, Wait);
  // Play overwrites the refusal in LastError, so the caller sees the result of the fallback.
  if (LastError != 0) Play();
}

void TMediaPlayer::TogglePause() {
  int32_t mode = GetMode();
  if (mode == zem::ui::kMediaPlaying) {
    if (IsOpen) LastError = Media().Pause(DeviceId);
  } else if (mode == zem::ui::kMediaPaused) {
    Resume();
  }
}

int32_t TMediaPlayer::GetMode() {
  int32_t mode = zem::ui::kMediaNotReady;
  LastError = Media().Status(DeviceId, mode);
  return LastError == 0 ? mode : zem::ui::kMediaNotReady;
}

void TMediaPlayer::SetWindow(QWidget* window) {
  LastError = Media().SetWindow(DeviceId, window);
}

}  // namespace cvn
