// The media player the main frame owns for the macro commands that play,
// pause and stop sound and video files: one file, one device at a time, and
// the result of the last command sent to it.
#pragma once

#include <cstdint>

class QWidget;

namespace cvn {

class TMediaPlayer {
 public:
  TMediaPlayer() = default;
  // Closes the device when open.
  ~TMediaPlayer();
  TMediaPlayer(const TMediaPlayer&) = delete;
  TMediaPlayer& operator=(const TMediaPlayer&) = delete;

  // CP1252 text; an empty one leaves no file.
  void SetFileName(const char* name);
  void SetWait(bool wait) { Wait = wait; }
  // Closes an open device first. Without a file name it fails without
  // sending a command. Answers the result.
  int32_t Open();
  void Close();
  // Play, stop and resume do nothing while no device is open; a resume the
  // device refuses plays instead.
  void Play();
  void Stop();
  void Resume();
  // Playing: pause; paused: resume; otherwise nothing.
  void TogglePause();
  // The device's mode (1 stopped, 2 playing, 5 paused ...); 0 when it
  // cannot be asked (no device open).
  int32_t GetMode();
  // The window video shows in; null: the device's own.
  void SetWindow(QWidget* window);

  char* FileName = nullptr;
  bool IsOpen = false;
  uint32_t DeviceId = 0;
  int32_t LastError = 0;
  bool Wait = false;
};

}  // namespace cvn
