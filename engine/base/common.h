// Engine errors and the last-error record; the break and idle checks that long
// loops use; the few globals every unit shares (decimal separator, program
// directory, the extra name character).
//
// Every failure inside the engine ends as one engine error number n that a
// reporter turns into the last error: the code -n and a German message of at
// most 80 characters (CP1252). The host reads and clears it through
// ZemGetLastError.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/base/dynstr.h"
#include "engine/base/shortstr.h"
#include "zemcore.h"

namespace zem {

// The host's text provider for host-defined error codes (1000 and up):
// (code, buffer, size) -> ignored. The buffer holds size + 1 bytes.
using GetUserErrMsgProc = int16_t (*)(int16_t code, char* buffer, int32_t size);

struct CommonState {
  int16_t lastErrorCode = 0;
  ShortStr lastErrorText;        // at most 80 characters
  ShortStr errorArgument{" "};   // at most 40 characters
  PShortStr messages[129] = {};  // keys 1000..1128 -> engine error 1..129 (heap short strings)
  GetUserErrMsgProc getUserErrMsg = nullptr;
  uint8_t breakFlag = 0;
  uint8_t breakEnabled = 1;
  // What the engine asks of its host while it waits or polls (the record of
  // zemcore.h; every member set, the defaults standing in for the host's).
  ZemIdleProcs idle{};
  std::string ownClipboard;  // the default clipboard
  // Shared globals of the base units.
  char decimalChar = ',';
  char extraNameChar = 'A';
  ShortStr programDirectory;  // with a trailing separator
  ShortStr programName;       // the program's file name without extension

  CommonState() = default;
  CommonState(const CommonState&) = delete;
  CommonState& operator=(const CommonState&) = delete;
  ~CommonState();
};

// Start-up: fills the message table and sets the defaults.
void InitCommonUnit(CommonState& s);
void FillErrorMessageTable(CommonState& s);
void SetEngineMessage(CommonState& s, int key, std::string_view text);

// The reporters. The file name is empty when none applies.
void ReportEngineError(int16_t n, const ShortStr& fileName = ShortStr());
void ReportEngineErrorArg(int16_t n, const ShortStr& argument);
void ReportEngineErrorIf(uint16_t status, int16_t n, const ShortStr& fileName = ShortStr());
void ReportOutOfMemory();
void ReportReadError();
void ReportWriteError();

// The text of engine message n with its "%s" replaced by the argument ("" for
// a number without a message); nothing is reported.
std::string EngineMessageText(int16_t n, std::string_view argument);

// Sets the "%s" detail for the next report (cut at 40 characters).
void SetErrorArgument(std::string_view text);

int16_t DefaultGetUserErrMsg(int16_t code, char* buffer, int32_t size);

// Copies the last error into a caller's buffer (at most size characters and a
// terminating zero) and clears it; answers the code.
int16_t TakeLastError(char* buffer, int32_t size);

// Installs the host's idle/input procedures; a null record or member puts
// back the default of that member.
void SetIdleProcs(const ZemIdleProcs* procs);

// Break and idle checks.
bool UserBreakRequested();
// The host's answer alone (its PollBreak), without the engine's break flag.
bool HostBreakRequested();
// A break is requested (the engine's break flag), without asking the host.
bool BreakRequested();
// One pending key among keys (any key for an empty set), else 0.
int16_t NextPendingKey(const char* keys);
// Whether the host's window is the active one.
bool ApplicationActive();
// The clipboard through the host's procedures, else the engine's own.
std::string ClipboardGetText();
void ClipboardSetText(std::string_view text);
// Waits ms milliseconds in steps of at most 10 through the host's Idle.
void DelayMilliseconds(int32_t ms);
void DelayMillisecondsScript(int32_t ms);
// Milliseconds of a steady clock (the tick counter).
uint32_t TickCount();

// An internal error: a condition that the engine's own code guarantees did not
// hold. It ends the current operation as an exception; the export layer turns
// it into the engine's error convention.
class EAssertionFailed : public std::logic_error {
 public:
  EAssertionFailed(std::string_view message, std::string_view unit);
  const std::string& unit() const { return unit_; }

 private:
  std::string unit_;
};

// Raises EAssertionFailed with "message (unit)".
[[noreturn]] void AssertionFailure(std::string_view message, std::string_view unit);

// Copies a short string into a caller's zero-terminated buffer of size + 1
// bytes: at most size characters, then a zero. Writes nothing for size <= 0 or
// a null buffer. This is the text-out rule of every export.
void CopyToCallerBuffer(std::string_view text, char* buffer, int32_t size);

}  // namespace zem
