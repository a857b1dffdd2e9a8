// Playing sound and video files: a device per opened file that plays,
// pauses, resumes, stops and reports its mode. The program plays through Qt
// Multimedia (video in a window of its own or inside a given one); tests
// install the silent backend, which plays nothing and records every command.
//
// Every operation answers 0 on success or one of the error numbers below.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class QWidget;

namespace zem::ui {

// The modes a device reports.
inline constexpr int32_t kMediaNotReady = 0;
inline constexpr int32_t kMediaStopped = 1;
inline constexpr int32_t kMediaPlaying = 2;
inline constexpr int32_t kMediaPaused = 5;

// Error numbers.
inline constexpr int32_t kMediaInvalidDevice = 257;
inline constexpr int32_t kMediaUnsupported = 274;
inline constexpr int32_t kMediaCannotOpen = 275;

class MediaBackend {
 public:
  virtual ~MediaBackend() = default;
  // Opens the file (UTF-8 path); the device number is above 0.
  virtual int32_t Open(const std::string& file, uint32_t& device) = 0;
  virtual int32_t Close(uint32_t device) = 0;
  // Plays from the current position; with wait, returns when playing ended.
  virtual int32_t Play(uint32_t device, bool wait) = 0;
  virtual int32_t Stop(uint32_t device) = 0;
  virtual int32_t Pause(uint32_t device) = 0;
  virtual int32_t Resume(uint32_t device, bool wait) = 0;
  virtual int32_t Status(uint32_t device, int32_t& mode) = 0;
  // The window video is shown in; null: a window of the device's own.
  virtual int32_t SetWindow(uint32_t device, QWidget* window) = 0;
};

// Plays nothing. Each command goes into Commands as "<name> <device>" (open:
// "open <file>"), also those that fail; the device's mode follows the
// commands (play -> playing, pause -> paused, stop -> stopped).
class SilentMediaBackend : public MediaBackend {
 public:
  int32_t Open(const std::string& file, uint32_t& device) override;
  int32_t Close(uint32_t device) override;
  int32_t Play(uint32_t device, bool wait) override;
  int32_t Stop(uint32_t device) override;
  int32_t Pause(uint32_t device) override;
  int32_t Resume(uint32_t device, bool wait) override;
  int32_t Status(uint32_t device, int32_t& mode) override;
  int32_t SetWindow(uint32_t device, QWidget* window) override;

  std::vector<std::string> Commands;
  // Files that fail to open (besides those that do not exist when
  // RequireExistingFiles is set).
  std::set<std::string> Unopenable;
  bool RequireExistingFiles = true;
  // Devices cannot resume (as some drivers cannot).
  bool ResumeUnsupported = false;
  // The devices now open and their modes.
  std::vector<std::pair<uint32_t, int32_t>> Devices;

 private:
  int32_t* ModeOf(uint32_t device);
  int32_t Record(const char* name, uint32_t device);
  uint32_t next_ = 1;
};

// The backend media goes to: the one installed, else Qt Multimedia's.
MediaBackend& CurrentMediaBackend();
// Installs a backend (not owned; null goes back to Qt Multimedia's).
void SetMediaBackend(MediaBackend* backend);

}  // namespace zem::ui
